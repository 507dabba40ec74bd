// Several TS handles at once, each driven by a thread of its own through the
// entry descriptor as a player drives it, with the host word left at 0 (one
// demultiplexer and one TS port for every handle) or one word per thread:
// each handle reports, reads and seeks exactly as its file does when it is
// opened alone.  A stop request ends a handle's wait for a demultiplexer that
// another handle's discovery holds, and discovery reads the same through a
// protocol that answers in small pieces.
//
// The table runs FMT_TS_SHARED_ROUNDS rounds per thread (2 unless set);
// scripts/ts-shared runs it with 100 in the release, ASan and TSan builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "mem_protocol.h"
#include "qv_unf_dmx.h"
#include "ts_muxer.h"

namespace fmt_test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

constexpr int32_t kReadsBeforeSeek = 3000;  // to the end of each file and beyond
constexpr int32_t kReadsAfterSeek = 5;

Bytes ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/ts/" + name, std::ios::binary | std::ios::ate);
    Bytes bytes(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Files that differ in everything a handle reports: video codec, packet
// size, audio only, duration and bytes.
const std::vector<std::string>& FileUrls()
{
    static const std::vector<std::string> urls{"mem://shared/h264.ts", "mem://shared/mpeg2.ts",
                                               "mem://shared/h264_204.ts", "mem://shared/ac3_only.ts"};
    return urls;
}

void AddFiles()
{
    const Bytes h264 = ReadFixture("probe_h264_bframes.ts");
    MemAddFile(FileUrls()[0], h264);
    MemAddFile(FileUrls()[1], ReadFixture("probe_mpeg2.ts"));
    MemAddFile(FileUrls()[2], RepackTs(h264, 204, TsTail::Random));
    MemAddFile(FileUrls()[3], ReadFixture("audio_only_ac3.ts"));
}

int32_t RoundsFromEnvironment()
{
    const char* pszRounds = std::getenv("FMT_TS_SHARED_ROUNDS");
    const int32_t s32Rounds = pszRounds != nullptr ? std::atoi(pszRounds) : 0;
    return s32Rounds > 0 ? s32Rounds : 2;
}

// FNV-1a over the bytes, eight at a time (a digest, not a checksum).
uint64_t Digest(const uint8_t* pu8Data, size_t len)
{
    uint64_t u64Hash = 1469598103934665603ull;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t u64Word = 0;
        std::memcpy(&u64Word, pu8Data + i, 8);
        u64Hash = (u64Hash ^ u64Word) * 1099511628211ull;
    }
    for (; i < len; ++i) {
        u64Hash = (u64Hash ^ pu8Data[i]) * 1099511628211ull;
    }
    return u64Hash;
}

template <typename... Args>
std::string Format(const char* pszFormat, Args... args)
{
    char aszLine[256];
    std::snprintf(aszLine, sizeof aszLine, pszFormat, args...);
    return aszLine;
}

// The description as text: the fields a player shows, and a digest of the
// whole record with the pointers (which differ from handle to handle) cleared.
std::string Description(FmtFileInfo stInfo)
{
    std::string text = Format("%s size %lld start %lld duration %lld rate %u programmes %u", stInfo.aszFileName,
                              static_cast<long long>(stInfo.s64FileSize), static_cast<long long>(stInfo.s64StartTime),
                              static_cast<long long>(stInfo.s64Duration), stInfo.u32Bitrate, stInfo.u32ProgramNum);
    for (uint32_t p = 0; p < QV_FORMAT_MAX_PROGRAM_NUM; ++p) {
        FmtProgramInfo& stProgram = stInfo.astProgramInfo[p];
        if (p < stInfo.u32ProgramNum) {
            text += Format(" | video %x/%u %ux%u audio", stProgram.u32VideoPID, stProgram.u32VideoFormat,
                           stProgram.u16Width, stProgram.u16Height);
            for (uint32_t a = 0; a < stProgram.u32AudioStreamNum && a < QV_FORMAT_MAX_STREAM_NUM; ++a) {
                const FmtAudioInfo& stAudio = stProgram.astAudioStream[a];
                text += Format(" %x/%u %s %u Hz %u ch %u kbit/s", stAudio.u32PID, stAudio.u32Format,
                               stAudio.aszLanguage, stAudio.u32SampleRate, stAudio.u16Channels, stAudio.u32Bitrate);
            }
        }
        stProgram.pu8VideoExtraData = nullptr;
        for (FmtSubtitleInfo& stSub : stProgram.astSubTitle) {
            stSub.pu8ExtraData = nullptr;
        }
    }
    return text + Format(" | record %016llx", static_cast<unsigned long long>(
                                                   Digest(reinterpret_cast<const uint8_t*>(&stInfo), sizeof stInfo)));
}

struct RoundShape {
    int32_t s32ReadsBeforeSeek = kReadsBeforeSeek;
    int32_t s32ReadsAfterSeek = kReadsAfterSeek;
    bool bFrameBytes = true;  // length and digest of each frame (one url_read each)
};

using OpenStep = std::function<int32_t(const char* pszUrl, const ProtocolOps* pstProtocol, void** phFmt)>;

// One round of the loop a player runs on a handle: open, find-stream, Reads,
// a seek by time to the middle, Reads, close.  Every answer becomes a line.
class Round {
public:
    Round(const std::string& url, const ProtocolOps* pstProtocol, const RoundShape& shape = RoundShape{},
          const OpenStep& open = g_stFormat_entry.stDemuxerOps.fmt_open)
        : shape_(shape)
    {
        const DemuxerOps& ops = g_stFormat_entry.stDemuxerOps;
        void* hFmt = nullptr;
        const int32_t s32Open = open(url.c_str(), pstProtocol, &hFmt);
        lines_.push_back(Format("open %d", s32Open));
        if (s32Open != 0) {
            return;
        }
        Play(ops, hFmt);
        lines_.push_back(Format("close %d", ops.fmt_close(hFmt)));
    }

    const Lines& lines() const { return lines_; }

private:
    void Play(const DemuxerOps& ops, void* hFmt)
    {
        const int32_t s32Find = ops.fmt_find_stream(hFmt, 0, 0);
        FmtFileInfo stInfo{};
        const int32_t s32Info = ops.fmt_getinfo(hFmt, &stInfo);
        lines_.push_back(Format("find %d info %d: ", s32Find, s32Info) + Description(stInfo));
        if (s32Find != 0) {
            return;
        }
        ReadFrames(ops, hFmt, shape_.s32ReadsBeforeSeek);
        const FmtProgramInfo& stFirst = stInfo.astProgramInfo[0];
        const uint32_t u32Pid =
            stFirst.u32VideoPID != 0xFFFFFFFFu ? stFirst.u32VideoPID : stFirst.astAudioStream[0].u32PID;
        const int64_t s64Middle = stInfo.s64StartTime + stInfo.s64Duration / 2;
        lines_.push_back(Format("seek %x %lld: %d", u32Pid, static_cast<long long>(s64Middle),
                                ops.fmt_seek_pts(hFmt, static_cast<int32_t>(u32Pid), s64Middle, 0)));
        ReadFrames(ops, hFmt, shape_.s32ReadsAfterSeek);
    }

    // Reads at the end of the file answer alike: they are counted, not listed.
    void ReadFrames(const DemuxerOps& ops, void* hFmt, int32_t s32Reads)
    {
        int32_t s32AtEnd = 0;
        for (int32_t i = 0; i < s32Reads; ++i) {
            FmtFrame stFrame{};
            const int32_t s32Ret = ops.fmt_read(hFmt, &stFrame);
            if (s32Ret == -2) {
                ++s32AtEnd;
            } else {
                std::string line = Format("read %d: type %u pid %x flag %u pts %lld", s32Ret, stFrame.u32FrameType,
                                          stFrame.u32StreamPID, stFrame.u32Flag,
                                          static_cast<long long>(stFrame.s64Pts));
                if (shape_.bFrameBytes) {
                    line += Format(" len %u digest %016llx", stFrame.u32DataLen,
                                   static_cast<unsigned long long>(Digest(stFrame.pu8Data, stFrame.u32DataLen)));
                }
                lines_.push_back(line);
            }
            ops.fmt_free(hFmt, &stFrame);
        }
        lines_.push_back(Format("reads at the end %d", s32AtEnd));
    }

    RoundShape shape_;
    Lines lines_;
};

// The first line where two transcripts differ, for the failure message.
std::string FirstDifference(const Lines& got, const Lines& alone)
{
    for (size_t i = 0; i < std::max(got.size(), alone.size()); ++i) {
        const std::string a = i < got.size() ? got[i] : "(none)";
        const std::string b = i < alone.size() ? alone[i] : "(none)";
        if (a != b) {
            return Format("line %zu: ", i) + a + "\n   alone: " + b;
        }
    }
    return "";
}

class SharedDemuxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MemReset();
        AddFiles();
        // Each file alone, before any thread runs: the first open also links
        // the demuxers, as a player's first call does.
        alone_ = new std::vector<Lines>();
        for (const std::string& url : FileUrls()) {
            alone_->push_back(Round(url, MemProtocol()).lines());
        }
    }
    static void TearDownTestSuite()
    {
        delete alone_;
        alone_ = nullptr;
        MemReset();
    }
    void TearDown() override { EXPECT_EQ(MemOpenHandles(), 0); }

    static const Lines& Alone(size_t file) { return (*alone_)[file]; }

private:
    static std::vector<Lines>* alone_;
};

std::vector<Lines>* SharedDemuxTest::alone_ = nullptr;

TEST_F(SharedDemuxTest, FilesAloneAreToldApart)
{
    for (size_t i = 0; i < FileUrls().size(); ++i) {
        SCOPED_TRACE(FileUrls()[i]);
        const Lines& lines = Alone(i);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[1].rfind("find 0 info 0", 0), 0u) << lines[1];
        EXPECT_EQ(lines.back(), "close 0");
        for (size_t k = 0; k < i; ++k) {
            EXPECT_NE(lines[1], Alone(k)[1]);
        }
        bool bSeekBlock = false;
        for (const std::string& line : lines) {
            bSeekBlock |= line.find("type 2 ") != std::string::npos;
        }
        EXPECT_TRUE(bSeekBlock) << "no block after the seek";
    }
}

// More files open at once than the frame index has slots (four): each is
// probed and seeks as it does alone.
TEST_F(SharedDemuxTest, SixFilesOpenAtOnceEachProbeAndSeek)
{
    const DemuxerOps& ops = g_stFormat_entry.stDemuxerOps;
    constexpr size_t kOpen = 6;
    void* ahFmt[kOpen] = {};
    for (size_t i = 0; i < kOpen; ++i) {
        ASSERT_EQ(ops.fmt_open(FileUrls()[i % FileUrls().size()].c_str(), MemProtocol(), &ahFmt[i]), 0);
        ASSERT_EQ(ops.fmt_find_stream(ahFmt[i], 0, 0), 0);
    }
    for (size_t i = 0; i < kOpen; ++i) {
        const Lines& alone = Alone(i % FileUrls().size());
        FmtFileInfo stInfo{};
        ASSERT_EQ(ops.fmt_getinfo(ahFmt[i], &stInfo), 0);
        EXPECT_EQ("find 0 info 0: " + Description(stInfo), alone[1]) << "handle " << i;
        // the seek line and the block after it
        const auto seek = std::find_if(alone.begin(), alone.end(),
                                       [](const std::string& line) { return line.rfind("seek ", 0) == 0; });
        ASSERT_NE(seek, alone.end());
        const FmtProgramInfo& stFirst = stInfo.astProgramInfo[0];
        const uint32_t u32Pid =
            stFirst.u32VideoPID != 0xFFFFFFFFu ? stFirst.u32VideoPID : stFirst.astAudioStream[0].u32PID;
        const int64_t s64Middle = stInfo.s64StartTime + stInfo.s64Duration / 2;
        EXPECT_EQ(Format("seek %x %lld: %d", u32Pid, static_cast<long long>(s64Middle),
                         ops.fmt_seek_pts(ahFmt[i], static_cast<int32_t>(u32Pid), s64Middle, 0)),
                  *seek);
        FmtFrame stFrame{};
        EXPECT_EQ(ops.fmt_read(ahFmt[i], &stFrame), 0);
        EXPECT_EQ(Format("read 0: type %u pid %x flag %u pts %lld len %u digest %016llx", stFrame.u32FrameType,
                         stFrame.u32StreamPID, stFrame.u32Flag, static_cast<long long>(stFrame.s64Pts),
                         stFrame.u32DataLen,
                         static_cast<unsigned long long>(Digest(stFrame.pu8Data, stFrame.u32DataLen))),
                  *(seek + 1));
        ops.fmt_free(ahFmt[i], &stFrame);
    }
    for (void* hFmt : ahFmt) {
        EXPECT_EQ(ops.fmt_close(hFmt), 0);
    }
}

// A protocol may answer a read with fewer bytes than asked: discovery, the
// probe and the seek search read the same through one that never gives more
// than 7 bytes at a time (the audio content check and the private streams
// that only their bytes name too).  A plain Read is one url_read and hands
// over what it got: the frames' bytes are left out here.
TEST_F(SharedDemuxTest, DiscoveryDoesNotDependOnHowTheProtocolSplitsItsReads)
{
    RoundShape shape;
    shape.s32ReadsBeforeSeek = 0;
    shape.s32ReadsAfterSeek = 1;
    shape.bFrameBytes = false;
    std::vector<std::string> urls = FileUrls();
    // AAC as a private stream without descriptors; two programmes with
    // three declared audio streams between them.
    for (const char* pszName : {"private_aac.m2ts", "program_sizes.ts"}) {
        urls.push_back(std::string("mem://shared/") + pszName);
        MemAddFile(urls.back(), ReadFixture(pszName));
    }
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const Lines whole = Round(url, MemProtocol(), shape).lines();
        MemFaults faults;
        faults.s32MaxChunk = 7;
        MemSetFaults(faults);
        const Lines pieces = Round(url, MemProtocol(), shape).lines();
        MemSetFaults(MemFaults{});
        EXPECT_EQ(pieces, whole) << FirstDifference(pieces, whole);
        ASSERT_GE(whole.size(), 2u);
        EXPECT_EQ(whole[1].rfind("find 0 ", 0), 0u) << whole[1];
    }
}

// ---- a stop while waiting ------------------------------------------------------------

// The H.264 file with its PAT packets made null packets: its discovery holds
// demultiplexer 0 and port 0 for the whole PAT wait (about 600 ms).
Bytes WithoutPat(Bytes bytes)
{
    for (size_t pos = 0; pos + 188 <= bytes.size(); pos += 188) {
        if (bytes[pos] == 0x47 && (bytes[pos + 1] & 0x1F) == 0 && bytes[pos + 2] == 0) {
            bytes[pos + 1] = static_cast<uint8_t>((bytes[pos + 1] & 0xE0) | 0x1F);
            bytes[pos + 2] = 0xFF;
        }
    }
    return bytes;
}

TEST_F(SharedDemuxTest, StopEndsTheWaitOfTwoHandlesForTheDemultiplexer)
{
    const DemuxerOps& ops = g_stFormat_entry.stDemuxerOps;
    MemAddFile("mem://shared/no_pat.ts", WithoutPat(ReadFixture("probe_h264_bframes.ts")));
    LogCapture log;
    void* hHolder = nullptr;
    void* ahWaiting[2] = {};
    ASSERT_EQ(ops.fmt_open("mem://shared/no_pat.ts", MemProtocol(), &hHolder), 0);
    ASSERT_EQ(ops.fmt_open(FileUrls()[0].c_str(), MemProtocol(), &ahWaiting[0]), 0);
    ASSERT_EQ(ops.fmt_open(FileUrls()[1].c_str(), MemProtocol(), &ahWaiting[1]), 0);
    int32_t s32Holder = 0;
    std::thread holder([&] { s32Holder = ops.fmt_find_stream(hHolder, 0, 0); });
    // The holder has the input once it has attached demultiplexer 0.
    uint32_t u32Port = 0;
    while (QV_UNF_DMX_GetTSPortId(0, &u32Port) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int32_t as32Found[2] = {0, 0};
    Clock::time_point aEnded[2];
    std::vector<std::thread> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.emplace_back([&, i] {
            as32Found[i] = ops.fmt_find_stream(ahWaiting[i], 0, 0);
            aEnded[i] = Clock::now();
        });
    }
    while (log.Count("in use by another discovery, waiting") < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        stoppedAt = Clock::now();
        for (void* hWaiting : ahWaiting) {
            ops.fmt_invoke(hWaiting, FMT_INVOKE_PRE_CLOSE, nullptr);
        }
    });
    stopper.join();
    for (std::thread& thread : waiting) {
        thread.join();
    }
    const bool bHolderStillAtIt = !log.Contains("TsGetPatInfo fail");
    holder.join();
    EXPECT_TRUE(bHolderStillAtIt) << "the stops came after the holder had finished";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(as32Found[i], -1);
        EXPECT_LT(aEnded[i] - stoppedAt, std::chrono::milliseconds(100)) << "handle " << i;
        EXPECT_EQ(ops.fmt_close(ahWaiting[i]), 0);
    }
    EXPECT_EQ(log.Count("stopped while waiting for the TS input"), 2);
    // The holder's discovery went on undisturbed to its own end, and gave
    // the input back: the next handle on it gets what it gets alone.
    EXPECT_EQ(s32Holder, -1);
    EXPECT_TRUE(log.Contains("TsGetPatInfo fail"));
    EXPECT_EQ(ops.fmt_close(hHolder), 0);
    EXPECT_EQ(Round(FileUrls()[0], MemProtocol()).lines(), Alone(0));
}

// A port that another demux reads (a user outside the library) is not fed:
// discovery fails cleanly and leaves that attachment as it was.
TEST_F(SharedDemuxTest, APortThatAnotherDemuxReadsIsNotFed)
{
    LogCapture log;
    ASSERT_EQ(QV_UNF_DMX_AttachTSPort(5, 0), 0);
    const Lines lines = Round(FileUrls()[0], MemProtocol()).lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("find -1 ", 0), 0u) << lines[1];
    EXPECT_TRUE(log.Contains("TS port read by another demux"));
    uint32_t u32Port = 99;
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(5, &u32Port), 0);
    EXPECT_EQ(u32Port, 0u);
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(0, &u32Port), QV_ERR_DMX_NOT_ATTACHED);
    EXPECT_EQ(QV_UNF_DMX_DetachTSPort(5), 0);
    EXPECT_EQ(Round(FileUrls()[0], MemProtocol()).lines(), Alone(0));
}

// ---- the table -------------------------------------------------------------------

enum class HostWords { kAllZero, kOnePerThread };

struct TableRow {
    int32_t s32Threads;
    HostWords eWords;
};

class SharedDemuxTable : public SharedDemuxTest, public ::testing::WithParamInterface<TableRow> {};

// A player that gives its handles different words writes the word and
// opens under one lock of its own: the entry descriptor has one word.
std::mutex g_hostWordLock;

Lines RoundWithHostWord(const std::string& url, HostWords eWords, uint32_t u32Word)
{
    if (eWords == HostWords::kAllZero) {
        return Round(url, MemProtocol()).lines();  // the word is never written
    }
    // The word is copied at open; the rest of the round needs no lock.
    const OpenStep open = [u32Word](const char* pszUrl, const ProtocolOps* pstProtocol, void** phFmt) {
        std::lock_guard<std::mutex> guard(g_hostWordLock);
        g_stFormat_entry.u32HostParam = u32Word;
        return g_stFormat_entry.stDemuxerOps.fmt_open(pszUrl, pstProtocol, phFmt);
    };
    return Round(url, MemProtocol(), RoundShape{}, open).lines();
}

TEST_P(SharedDemuxTable, EveryHandleGetsWhatItsFileGetsAlone)
{
    const TableRow row = GetParam();
    const int32_t s32Rounds = RoundsFromEnvironment();
    std::atomic<int32_t> s32Mismatches{0};
    std::atomic<int32_t> s32Ready{0};
    std::mutex firstLock;
    std::string first;
    auto run = [&](int32_t s32Thread) {
        const size_t file = static_cast<size_t>(s32Thread) % FileUrls().size();
        // demultiplexer n, port n
        const uint32_t u32Word = (static_cast<uint32_t>(s32Thread) << 16) | static_cast<uint32_t>(s32Thread);
        s32Ready.fetch_add(1);
        while (s32Ready.load() < row.s32Threads) {
            std::this_thread::yield();  // all start together, so that their discoveries meet
        }
        for (int32_t r = 0; r < s32Rounds; ++r) {
            const Lines got = RoundWithHostWord(FileUrls()[file], row.eWords, u32Word);
            if (got != Alone(file)) {
                s32Mismatches.fetch_add(1);
                std::lock_guard<std::mutex> guard(firstLock);
                if (first.empty()) {
                    first = Format("thread %d round %d %s ", s32Thread, r, FileUrls()[file].c_str()) +
                            FirstDifference(got, Alone(file));
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < row.s32Threads; ++t) {
        threads.emplace_back(run, t);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    g_stFormat_entry.u32HostParam = 0;
    EXPECT_EQ(s32Mismatches.load(), 0) << "of " << row.s32Threads * s32Rounds << " rounds; first: " << first;
}

INSTANTIATE_TEST_SUITE_P(ThreadsByHostWords, SharedDemuxTable,
                         ::testing::Values(TableRow{2, HostWords::kAllZero}, TableRow{2, HostWords::kOnePerThread},
                                           TableRow{4, HostWords::kAllZero}, TableRow{4, HostWords::kOnePerThread},
                                           TableRow{8, HostWords::kAllZero},
                                           TableRow{8, HostWords::kOnePerThread}));

}  // namespace
}  // namespace fmt_test
