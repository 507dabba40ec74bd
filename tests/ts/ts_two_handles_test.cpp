// Two TS handles at once: whatever the order of open, discovery, seeks and
// close over two handles, and whether one thread or two drive them, each
// handle reports what the same file reports when it is opened alone, and a
// closed handle leaves nothing of the frame index pointing into it.  Run
// under ASan (scripts/test) and TSan (scripts/tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format/pvr_index.h"
#include "mem_protocol.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"

namespace fmt_test {
namespace {

using Clock = std::chrono::steady_clock;

// Two files that differ in everything a handle reports: codec, picture
// size, duration and bytes.
struct TsFile {
    const char* url;
    TsCodec codec;
    uint32_t u32Width, u32Height;
    int64_t s64Bytes;
};

constexpr TsFile kFileA{"mem://two/a.ts", TsCodec::H264, 720, 576, 3 << 20};
constexpr TsFile kFileB{"mem://two/b.ts", TsCodec::Mpeg2, 352, 288, 4 << 20};

void AddFile(const TsFile& file)
{
    TsSynthPlan plan;
    plan.codec = file.codec;
    plan.u32Width = file.u32Width;
    plan.u32Height = file.u32Height;
    plan.s64TargetBytes = file.s64Bytes;
    MemAddFile(file.url, MakeSyntheticTsBytes(plan));
}

uint64_t Fnv1a(const uint8_t* pu8Data, uint32_t u32Len)
{
    uint64_t u64Hash = 1469598103934665603ull;
    for (uint32_t i = 0; i < u32Len; ++i) {
        u64Hash = (u64Hash ^ pu8Data[i]) * 1099511628211ull;
    }
    return u64Hash;
}

// One handle driven the way a player does; every answer goes to the log, so
// that two runs of the same steps can be compared line by line.
class Player {
public:
    // The host word chooses the demultiplexer: handles that discover at the
    // same time need one each.
    Player(const char* pszUrl, uint32_t u32HostParam, const ProtocolOps* pstProtocol = MemProtocol())
    {
        g_stTs_demuxer.u32HostParam = u32HostParam;
        const int32_t s32Ret = TS_DEMUXER_Open(pszUrl, pstProtocol, &hDemuxer_);
        g_stTs_demuxer.u32HostParam = 0;
        Log("open %d", s32Ret);
    }
    ~Player() { Close(); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void Discover()
    {
        const int32_t s32Ret = TS_DEMUXER_FindStream(hDemuxer_, 0, 0);
        FmtFileInfo stInfo{};
        TS_DEMUXER_GetInfo(hDemuxer_, &stInfo);
        const FmtProgramInfo& stProgram = stInfo.astProgramInfo[0];
        u32VideoPid_ = stProgram.u32VideoPID;
        s64Start_ = stInfo.s64StartTime;
        s64Duration_ = stInfo.s64Duration;
        Log("find %d: %ux%u start %lld duration %lld rate %u", s32Ret, stProgram.u16Width,
            stProgram.u16Height, static_cast<long long>(stInfo.s64StartTime),
            static_cast<long long>(stInfo.s64Duration), stInfo.u32Bitrate);
    }

    // Seeks to tenths of the duration and reads the seek block and the one after.
    void Seek(int32_t s32Tenths)
    {
        const int64_t s64Time = s64Start_ + s64Duration_ * s32Tenths / 10;
        Log("seek %lld: %d", static_cast<long long>(s64Time),
            TS_DEMUXER_SeekPts(hDemuxer_, static_cast<int32_t>(u32VideoPid_), s64Time, 0));
        for (int i = 0; i < 2; ++i) {
            FmtFrame stFrame{};
            const int32_t s32Ret = TS_DEMUXER_Read(hDemuxer_, &stFrame);
            Log("read %d: type %u pts %lld len %u hash %016llx", s32Ret, stFrame.u32FrameType,
                static_cast<long long>(stFrame.s64Pts), stFrame.u32DataLen,
                static_cast<unsigned long long>(Fnv1a(stFrame.pu8Data, stFrame.u32DataLen)));
            TS_DEMUXER_Free(hDemuxer_, &stFrame);
        }
    }

    // Closes and answers whether an output pointer of the frame index was
    // left inside the released handle.
    bool Close()
    {
        if (hDemuxer_ == nullptr) {
            return false;
        }
        const auto* pu8Begin = static_cast<const uint8_t*>(hDemuxer_);
        const uint8_t* pu8End = pu8Begin + sizeof(TsDemuxerHdl);
        Log("close %d", TS_DEMUXER_Close(hDemuxer_));
        hDemuxer_ = nullptr;
        for (const uint32_t* pu32 :
             {g_pu32ImgWidth, g_pu32ImgHeight, g_pu32BitRate, g_pu32TimeCode0, g_pu32TimeCode1}) {
            const auto* pu8 = reinterpret_cast<const uint8_t*>(pu32);
            if (pu8 >= pu8Begin && pu8 < pu8End) {
                return true;
            }
        }
        return false;
    }

    void* Handle() const { return hDemuxer_; }
    const std::vector<std::string>& Lines() const { return log_; }

private:
    template <typename... Args>
    void Log(const char* pszFormat, Args... args)
    {
        char aszLine[160];
        std::snprintf(aszLine, sizeof aszLine, pszFormat, args...);
        log_.emplace_back(aszLine);
    }

    void* hDemuxer_ = nullptr;
    uint32_t u32VideoPid_ = 0;
    int64_t s64Start_ = 0;
    int64_t s64Duration_ = 0;
    std::vector<std::string> log_;
};

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A script is a list of steps "<op><handle>[tenths]": o open, d discover,
// s seek, c close; handle A or B.  bOnly picks the steps of one handle: the
// same file opened alone.
class ScriptRun {
public:
    ScriptRun(const std::string& script, char cOnly = 0)
    {
        std::istringstream steps(script);
        for (std::string step; steps >> step;) {
            if (cOnly == 0 || step[1] == cOnly) {
                Do(step);
            }
        }
        // Closing erases the player from the map: take the names first.
        std::vector<char> stillOpen;
        for (const auto& entry : players_) {
            stillOpen.push_back(entry.first);
        }
        for (char cHandle : stillOpen) {
            Do(std::string("c") + cHandle);
        }
    }

    std::vector<std::string> Lines(char cHandle) const { return lines_.at(cHandle); }
    bool PointerLeftBehind() const { return bPointerLeft_; }

private:
    void Do(const std::string& step)
    {
        const char cHandle = step[1];
        auto found = players_.find(cHandle);
        switch (step[0]) {
        case 'o':
            players_[cHandle].reset(new Player(cHandle == 'A' ? kFileA.url : kFileB.url, 0));
            break;
        case 'd':
            found->second->Discover();
            break;
        case 's':
            found->second->Seek(std::stoi(step.substr(2)));
            break;
        case 'c':
            if (found != players_.end()) {
                bPointerLeft_ |= found->second->Close();
                std::vector<std::string>& lines = lines_[cHandle];
                lines.insert(lines.end(), found->second->Lines().begin(),
                             found->second->Lines().end());
                players_.erase(found);
            }
            break;
        default:
            FAIL() << "bad step " << step;
        }
    }

    std::map<char, std::unique_ptr<Player>> players_;
    std::map<char, std::vector<std::string>> lines_;
    bool bPointerLeft_ = false;
};

class TsTwoHandlesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MemReset();
        AddFile(kFileA);
        AddFile(kFileB);
    }
    void TearDown() override
    {
        EXPECT_EQ(MemOpenHandles(), 0);
        MemReset();
    }
};

TEST_F(TsTwoHandlesTest, EachHandleReportsWhatItsFileReportsAlone)
{
    const char* const scripts[] = {
        // The player keeps the next item open: the first handle closes
        // before the second one seeks.
        "oA dA oB dB cA sB3 sB7",
        "oA oB dA dB sA5 sB5 sA2 sB8",
        "oA dA sA4 oB dB sB6 sA9 cB sA1",
        "oB dB oA dA sA3 cB sA6",
        // A handle closed and opened again while the other one stays open.
        "oA dA oB dB cA oA dA sB4 sA4 cB oB dB sA8 sB2",
        // Discovery of one handle between the seeks of the other.
        "oA dA sA2 oB sA5 dB sA7 sB7",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        const ScriptRun both(script);
        EXPECT_FALSE(both.PointerLeftBehind());
        for (char cHandle : {'A', 'B'}) {
            const ScriptRun alone(script, cHandle);
            EXPECT_EQ(Joined(both.Lines(cHandle)), Joined(alone.Lines(cHandle))) << cHandle;
        }
    }
    // The files are told apart: the table compares what differs.
    const ScriptRun probe("oA dA oB dB");
    EXPECT_NE(probe.Lines('A')[1].find("720x576"), std::string::npos) << probe.Lines('A')[1];
    EXPECT_NE(probe.Lines('B')[1].find("352x288"), std::string::npos) << probe.Lines('B')[1];
}

// The steps of one handle in a thread of its own: discovery, then seeks
// with reads, several rounds.
void Playback(Player* pstPlayer, int32_t s32Rounds)
{
    pstPlayer->Discover();
    for (int32_t r = 0; r < s32Rounds; ++r) {
        for (int32_t s32Tenths : {2, 7, 4, 9, 1}) {
            pstPlayer->Seek(s32Tenths);
        }
    }
}

// A player that shows a thumbnail of one file beside the playback of
// another: the library serialises the probes and seek searches itself.
TEST_F(TsTwoHandlesTest, TwoThreadsGetWhatOneThreadGets)
{
    constexpr int32_t kRounds = 3;
    std::vector<std::vector<std::string>> alone;
    for (const TsFile* pstFile : {&kFileA, &kFileB}) {
        Player player(pstFile->url, 0);
        Playback(&player, kRounds);
        player.Close();
        alone.push_back(player.Lines());
    }
    for (int32_t s32Try = 0; s32Try < 3; ++s32Try) {
        Player a(kFileA.url, 0);
        Player b(kFileB.url, (1u << 16) | 1u);  // demultiplexer 1, port 1
        std::atomic<int32_t> s32Ready{0};
        auto run = [&](Player* pstPlayer) {
            // Both threads start together, so that their discoveries meet.
            s32Ready.fetch_add(1);
            while (s32Ready.load() < 2) {
                std::this_thread::yield();
            }
            Playback(pstPlayer, kRounds);
        };
        std::thread threadA(run, &a);
        std::thread threadB(run, &b);
        threadA.join();
        threadB.join();
        EXPECT_FALSE(a.Close());
        EXPECT_FALSE(b.Close());
        EXPECT_EQ(Joined(a.Lines()), Joined(alone[0])) << "try " << s32Try;
        EXPECT_EQ(Joined(b.Lines()), Joined(alone[1])) << "try " << s32Try;
    }
}

// ---- a stop while the other handle holds the frame index ----------------------------------

// Reads of a whole probe buffer take their time and tell when they begin.
std::atomic<bool> g_bSlowReadBegun{false};
constexpr auto kSlowRead = std::chrono::milliseconds(150);

int32_t SlowRead(void* hUrl, uint8_t* pu8Buf, int32_t s32Len)
{
    if (s32Len >= TS_SEEK_BUF_LEN) {
        g_bSlowReadBegun.store(true);
        std::this_thread::sleep_for(kSlowRead);
    }
    return MemProtocol()->url_read(hUrl, pu8Buf, s32Len);
}

TEST_F(TsTwoHandlesTest, StopEndsTheWaitForTheOtherHandlesProbe)
{
    ProtocolOps stSlow = *MemProtocol();
    stSlow.url_read = SlowRead;
    g_bSlowReadBegun.store(false);
    Player slow(kFileB.url, (1u << 16) | 1u, &stSlow);
    Player waiting(kFileA.url, 0);
    Clock::time_point slowDone;
    std::thread slowThread([&] {
        slow.Discover();
        slowDone = Clock::now();
    });
    while (!g_bSlowReadBegun.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clock::time_point stopAt;
    std::thread stopper([&] {
        // Well after its discovery: the stopped handle waits for the probe.
        std::this_thread::sleep_for(kSlowRead);
        stopAt = Clock::now();
        TS_DEMUXER_Invoke(waiting.Handle(), FMT_INVOKE_PRE_CLOSE, nullptr);
    });
    waiting.Discover();
    const Clock::time_point waitingDone = Clock::now();
    stopper.join();
    slowThread.join();
    // The stopped handle gave up before the other probe ended, soon after the stop.
    EXPECT_LT(waitingDone, slowDone);
    EXPECT_LT(waitingDone - stopAt, std::chrono::milliseconds(100));
    // The probe that held the frame index was not disturbed.
    Player alone(kFileB.url, 0);
    alone.Discover();
    EXPECT_EQ(slow.Lines().at(1), alone.Lines().at(1));
}

}  // namespace
}  // namespace fmt_test
