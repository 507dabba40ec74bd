// The OTT demuxer and its stream adapter against a web server of the test's
// own on 127.0.0.1: ffmpeg-made VOD, AES-128 and live playlists, redirects,
// failures and a server that stalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "hls_server.h"
#include "log_capture.h"
#include "ott_play.h"
#include "qoe_stream_target.h"

namespace {

using fmt_test::Bytes;
using fmt_test::FixtureSegment;
using fmt_test::FixtureStreamFrom;
using fmt_test::HlsServer;
using fmt_test::LogCapture;
using fmt_test::Played;
using fmt_test::PlayOut;
using namespace std::chrono_literals;

std::string Text(const Bytes& vBytes) { return std::string(vBytes.begin(), vBytes.end()); }

std::string VodPlaylist(const std::vector<std::string>& vUris)
{
    std::string sText = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (const std::string& sUri : vUris) {
        sText += "#EXTINF:1.000000,\n" + sUri + "\n";
    }
    return sText + "#EXT-X-ENDLIST\n";
}

// A live window of segments first..last (fixture segment n % 3 under seg<n>.ts).
std::string LiveWindow(int first, int last, bool bEnded = false)
{
    std::string sText = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int n = first; n <= last; ++n) {
        sText += "#EXTINF:1.000000,\nseg" + std::to_string(n) + ".ts\n";
    }
    return sText + (bEnded ? "#EXT-X-ENDLIST\n" : "");
}

Bytes Concat(const std::vector<Bytes>& vParts)
{
    Bytes vAll;
    for (const Bytes& vPart : vParts) {
        vAll.insert(vAll.end(), vPart.begin(), vPart.end());
    }
    return vAll;
}

// Reads on its own thread until a read answers other than 0, as a player's
// reading thread would while its control thread pre-closes.
class ReaderThread {
public:
    explicit ReaderThread(void* pFmtHandle) : pFmtHandle_(pFmtHandle), stThread_([this] { Run(); }) {}
    ~ReaderThread()
    {
        if (stThread_.joinable()) {
            stThread_.join();
        }
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    bool Returned() const { return bReturned_.load(); }
    // Pre-closes from this thread; the last read's answer.
    int32_t PreCloseAndJoin()
    {
        tPreClose_ = std::chrono::steady_clock::now();
        EXPECT_EQ(0, SVR_DEMUXER_Invoke(pFmtHandle_, FMT_INVOKE_PRE_CLOSE, nullptr));
        stThread_.join();
        return s32Last_;
    }
    std::chrono::steady_clock::duration PreCloseToReturn() const { return tReturned_ - tPreClose_; }

private:
    void Run()
    {
        for (;;) {
            FmtFrame stFrame{};
            const int32_t s32Ret = SVR_DEMUXER_Read(pFmtHandle_, &stFrame);
            if (s32Ret != 0) {
                tReturned_ = std::chrono::steady_clock::now();
                s32Last_ = s32Ret;
                bReturned_ = true;
                return;
            }
            SVR_DEMUXER_Free(pFmtHandle_, &stFrame);
        }
    }

    void* pFmtHandle_;
    std::atomic<bool> bReturned_{false};
    int32_t s32Last_ = 0;
    std::chrono::steady_clock::time_point tReturned_;
    std::chrono::steady_clock::time_point tPreClose_;
    std::thread stThread_;  // last: starts once the rest is set up
};

class OttHttpTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (pFmtHandle_ != nullptr) {
            EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle_));
        }
    }

    int32_t Open(const std::string& sPath)
    {
        return SVR_DEMUXER_Open(stServer_.Url(sPath).c_str(), nullptr, &pFmtHandle_);
    }

    uint32_t UserCmd(uint32_t u32Cmd)
    {
        QoeUserCmd stCmd{u32Cmd, 0xFFFFFFFFu};
        EXPECT_EQ(0, SVR_DEMUXER_Invoke(pFmtHandle_, FMT_INVOKE_USER_CMD, &stCmd));
        return stCmd.u32Value;
    }

    HlsServer stServer_;
    void* pFmtHandle_ = nullptr;
};

TEST_F(OttHttpTest, ServedVodPlaysByteExactlyAndSeeksOverOneConnection)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    ASSERT_EQ(0, Open("/vod/index.m3u8"));
    EXPECT_EQ(&g_stOTT_demuxer, static_cast<FmtHandle*>(pFmtHandle_)->pstDescriptor);
    FmtFileInfo stInfo{};
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle_, &stInfo));
    EXPECT_EQ(3000, stInfo.s64Duration);
    EXPECT_EQ(1421, stInfo.s64StartTime);
    EXPECT_STREQ("index.m3u8", stInfo.aszFileName);
    ASSERT_EQ(1u, stInfo.u32ProgramNum);
    EXPECT_EQ(0x100u, stInfo.astProgramInfo[0].u32VideoPID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_VIDEO_H264), stInfo.astProgramInfo[0].u32VideoFormat);

    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(0));
    const struct {
        int64_t s64TimeMs;
        int firstSegment;
    } kSeeks[] = {{1500, 1}, {2999, 2}, {0, 0}};
    for (const auto& stSeek : kSeeks) {
        ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, stSeek.s64TimeMs, 0));
        const Played stAfter = PlayOut(pFmtHandle_);
        EXPECT_TRUE(stAfter.vBytes == FixtureStreamFrom(stSeek.firstSegment)) << stSeek.s64TimeMs;
        ASSERT_FALSE(stAfter.vFrames.empty());
        EXPECT_EQ(static_cast<uint32_t>(FMT_FRAME_TS_SEEK_DATA), stAfter.vFrames[0].u32FrameType);
        EXPECT_EQ(stSeek.s64TimeMs, stAfter.vFrames[0].s64Pts);
    }
    // Playlist, probe, three plays: every request over the one connection.
    std::set<int> sPorts;
    for (const HlsServer::Request& stRequest : stServer_.Requests()) {
        sPorts.insert(stRequest.s32RemotePort);
    }
    EXPECT_EQ(1u, sPorts.size());
    EXPECT_EQ(1u, stServer_.RequestsFor("/vod/index.m3u8").size());
}

// Relative addresses resolve against the address a redirect led to, with
// their percent-encoding and queries as written; absolute paths and full
// URLs of the same server work too.
TEST_F(OttHttpTest, AddressesResolveAfterRedirectsKeepingEncodingAndQueries)
{
    stServer_.Redirect("/entry/master.m3u8", "/tv/main/master.m3u8");
    stServer_.Serve("/tv/main/master.m3u8",
                    "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\n../media%20a/index.m3u8?v=2&t=%2F\n");
    stServer_.Serve("/tv/media%20a/index.m3u8",
                    VodPlaylist({"s%2F0.ts?sig=a%3Db", "/abs/seg1.ts", stServer_.Url("/x/./y/../seg2.ts")}));
    stServer_.Serve("/tv/media%20a/s%2F0.ts", Text(FixtureSegment(0)));
    stServer_.Serve("/abs/seg1.ts", Text(FixtureSegment(1)));
    stServer_.Serve("/x/seg2.ts", Text(FixtureSegment(2)));
    ASSERT_EQ(0, Open("/entry/master.m3u8?token=1"));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(0));
    EXPECT_EQ(500000u, UserCmd(QOE_USER_CMD_GET_BANDWIDTH));
    std::vector<std::string> vTargets;
    for (const HlsServer::Request& stRequest : stServer_.Requests()) {
        vTargets.push_back(stRequest.sTarget);
    }
    const std::vector<std::string> vExpected = {
        "/entry/master.m3u8?token=1", "/tv/main/master.m3u8", "/tv/media%20a/index.m3u8?v=2&t=%2F",
        "/tv/media%20a/s%2F0.ts?sig=a%3Db",  // the probe's bytes are played, the segment fetched once
        "/abs/seg1.ts", "/x/seg2.ts"};
    EXPECT_EQ(vExpected, vTargets);
}

TEST_F(OttHttpTest, NetworkPlaylistsNameNoLocalFiles)
{
    const struct {
        const char* pszUri;
    } kCases[] = {{"file:///etc/passwd"}, {"ftp://127.0.0.1/seg0.ts"}, {"seg\x01.ts"}};
    for (const auto& stCase : kCases) {
        stServer_.Serve("/bad/index.m3u8", VodPlaylist({stCase.pszUri}));
        LogCapture stLog;
        EXPECT_EQ(-1, Open("/bad/index.m3u8")) << stCase.pszUri;
        EXPECT_TRUE(stLog.Contains("segment address refused (not an http or https address)")) << stCase.pszUri;
    }
    stServer_.Serve("/bad/index.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"file:///k\"\n" +
                                           VodPlaylist({"seg0.ts"}).substr(8));
    LogCapture stLog;
    EXPECT_EQ(-1, Open("/bad/index.m3u8"));
    EXPECT_TRUE(stLog.Contains("key address refused"));
}

TEST_F(OttHttpTest, Aes128PlaylistsPlayDecryptedWithTheKeyFetchedOnce)
{
    stServer_.ServeFolder("/aes/", FMT_FIXTURE_DIR "/stream/hls-aes");
    ASSERT_EQ(0, Open("/aes/index.m3u8"));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(0));
    ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, 1000, 0));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(1));
    EXPECT_EQ(1u, stServer_.RequestsFor("/aes/key.bin").size());
    EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle_));
    pFmtHandle_ = nullptr;

    stServer_.ServeFolder("/seq/", FMT_FIXTURE_DIR "/stream/hls-aes-seq");
    ASSERT_EQ(0, Open("/seq/index.m3u8"));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(1));
}

// A variant answering 404 (and one answering 500) leads to the next lower
// bandwidth; the audio rendition of its group is named.
TEST_F(OttHttpTest, MasterFallsBackToLowerBandwidthsAndNamesSeparateAudio)
{
    stServer_.Serve("/m/master.m3u8",
                    "#EXTM3U\n"
                    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",URI=\"audio/en.m3u8\"\n"
                    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"other\",NAME=\"Other\",URI=\"audio/xx.m3u8\"\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"aud\"\nhigh/index.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=300000,AUDIO=\"aud\"\nlow/index.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=600000,AUDIO=\"aud\"\nmid/index.m3u8\n");
    stServer_.Fail("/m/high/index.m3u8", 404);
    stServer_.Fail("/m/mid/index.m3u8", 500);
    stServer_.ServeFolder("/m/low/", fmt_test::kHlsFixtureDir);
    LogCapture stLog;
    ASSERT_EQ(0, Open("/m/master.m3u8"));
    EXPECT_EQ(300000u, UserCmd(QOE_USER_CMD_GET_BANDWIDTH));
    EXPECT_TRUE(stLog.Contains("HTTP 404"));
    EXPECT_TRUE(stLog.Contains("variant high/index.m3u8 cannot be played; trying the next variant (BANDWIDTH=600000)"));
    EXPECT_TRUE(stLog.Contains("variant mid/index.m3u8 cannot be played; trying the next variant (BANDWIDTH=300000)"));
    EXPECT_TRUE(stLog.Contains(
        "audio rendition \"English\" (audio/en.m3u8) has a playlist of its own; only the variant's own streams are played"));
    EXPECT_FALSE(stLog.Contains("\"Other\""));
    // A 404 is not retried, a 500 is, a bounded number of times.
    EXPECT_EQ(1u, stServer_.RequestsFor("/m/high/index.m3u8").size());
    EXPECT_EQ(3u, stServer_.RequestsFor("/m/mid/index.m3u8").size());
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(0));
}

TEST_F(OttHttpTest, SegmentAnswering500FailsOneReadThenPlayGoesOn)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    stServer_.Fail("/vod/seg1.ts", 500);
    ASSERT_EQ(0, Open("/vod/index.m3u8"));
    LogCapture stLog;
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_TRUE(stPlayed.vBytes == Concat({FixtureSegment(0), FixtureSegment(2)}));
    EXPECT_EQ(1, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    EXPECT_TRUE(stLog.Contains("HTTP 500 (attempt 3 of 3)"));
    EXPECT_TRUE(stLog.Contains("cannot open segment " + stServer_.Url("/vod/seg1.ts")));
    EXPECT_EQ(3u, stServer_.RequestsFor("/vod/seg1.ts").size());
}

TEST_F(OttHttpTest, PreCloseEndsAReadOnAStalledServerWithin100Ms)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    const Bytes vSegment = FixtureSegment(1);
    stServer_.StallAfter("/vod/seg1.ts", Text(vSegment), vSegment.size() / 2);
    ASSERT_EQ(0, Open("/vod/index.m3u8"));
    ReaderThread stReader(pFmtHandle_);
    ASSERT_TRUE(stServer_.WaitForStall(10s));
    std::this_thread::sleep_for(200ms);  // the read is waiting for bytes now
    EXPECT_FALSE(stReader.Returned());
    EXPECT_EQ(-1, stReader.PreCloseAndJoin());
    EXPECT_LT(stReader.PreCloseToReturn(), 100ms);
}

// The live playlist grows and slides while it plays: playing starts three
// target durations before its end, takes each new segment once, reloads
// a target duration after a change and half of it after none, and ends at
// #EXT-X-ENDLIST.
TEST_F(OttHttpTest, LivePlaylistIsFollowedSegmentBySegmentUntilItEnds)
{
    for (int n = 0; n <= 7; ++n) {
        stServer_.Serve("/live/seg" + std::to_string(n) + ".ts", Text(FixtureSegment(n % 3)));
    }
    stServer_.Serve("/live/index.m3u8", LiveWindow(0, 4));
    ASSERT_EQ(0, Open("/live/index.m3u8"));
    FmtFileInfo stInfo{};
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle_, &stInfo));
    EXPECT_EQ(0, stInfo.s64Duration);
    EXPECT_EQ(2u, UserCmd(QOE_USER_CMD_GET_NEXT_SEGMENT));
    LogCapture stLog;
    EXPECT_EQ(-1, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, 0, 0));
    EXPECT_TRUE(stLog.Contains("is a live playlist"));

    Played stPlayed;
    std::thread stPlayer([&] { stPlayed = PlayOut(pFmtHandle_); });
    // One new segment at a time once the last one was fetched; the window
    // slides by two the second time, and the third brings the end.
    const struct {
        const char* pszLastFetched;
        int first;
        int last;
        bool bEnded;
    } kSteps[] = {{"/live/seg4.ts", 0, 5, false}, {"/live/seg5.ts", 2, 6, false}, {"/live/seg6.ts", 3, 7, true}};
    for (const auto& stStep : kSteps) {
        ASSERT_TRUE(stServer_.WaitForRequests(stStep.pszLastFetched, 1, 10s)) << stStep.pszLastFetched;
        stServer_.Serve("/live/index.m3u8", LiveWindow(stStep.first, stStep.last, stStep.bEnded));
    }
    stPlayer.join();
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_EQ(0, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    EXPECT_TRUE(stPlayed.vBytes == Concat({FixtureSegment(2), FixtureSegment(0), FixtureSegment(1),
                                           FixtureSegment(2), FixtureSegment(0), FixtureSegment(1)}));
    for (int n = 2; n <= 7; ++n) {
        // Segment 2 plays on from the bytes the probe read.
        EXPECT_EQ(1u, stServer_.RequestsFor("/live/seg" + std::to_string(n) + ".ts").size()) << n;
    }
    const std::vector<HlsServer::Request> vLoads = stServer_.RequestsFor("/live/index.m3u8");
    ASSERT_GE(vLoads.size(), 4u);
    for (size_t i = 1; i < vLoads.size(); ++i) {
        const bool bGrew = i == 1 || vLoads[i - 1].s32Version != vLoads[i - 2].s32Version;
        const auto tGap = vLoads[i].tAt - vLoads[i - 1].tAt;
        if (bGrew) {
            EXPECT_GE(tGap, 950ms) << "reload " << i;
        } else {
            EXPECT_GE(tGap, 450ms) << "reload " << i;
            EXPECT_LT(tGap, 900ms) << "reload " << i;
        }
    }
}

// A reader that falls behind a sliding window goes on at the oldest segment
// still listed, and says which ones were lost.
TEST_F(OttHttpTest, LivePlaylistThatMovedOnIsJoinedAtItsOldestSegment)
{
    for (int n = 0; n <= 12; ++n) {
        stServer_.Serve("/live/seg" + std::to_string(n) + ".ts", Text(FixtureSegment(n % 3)));
    }
    stServer_.Serve("/live/index.m3u8", LiveWindow(0, 4));
    ASSERT_EQ(0, Open("/live/index.m3u8"));
    LogCapture stLog;
    Played stPlayed;
    std::thread stPlayer([&] { stPlayed = PlayOut(pFmtHandle_); });
    ASSERT_TRUE(stServer_.WaitForRequests("/live/seg4.ts", 1, 10s));
    stServer_.Serve("/live/index.m3u8", LiveWindow(9, 12, true));
    stPlayer.join();
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_TRUE(stPlayed.vBytes == Concat({FixtureStreamFrom(2, 2), FixtureStreamFrom(0, 1), FixtureStreamFrom(0),
                                           FixtureSegment(0)}));
    EXPECT_TRUE(stLog.Contains("moved on past segment 5; playing on at 9"));
}

// A read waiting for a live playlist to grow ends at a pre-close too.
TEST_F(OttHttpTest, PreCloseEndsAReadWaitingForTheLivePlaylist)
{
    stServer_.Serve("/live/seg0.ts", Text(FixtureSegment(0)));
    stServer_.Serve("/live/index.m3u8", LiveWindow(0, 0));
    ASSERT_EQ(0, Open("/live/index.m3u8"));
    ReaderThread stReader(pFmtHandle_);
    // The reload after the open comes a target duration (1 s) later; the
    // one segment is played out long before.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(stReader.Returned());
    EXPECT_EQ(-1, stReader.PreCloseAndJoin());
    EXPECT_LT(stReader.PreCloseToReturn(), 100ms);
    EXPECT_EQ(1u, stServer_.RequestsFor("/live/index.m3u8").size());
}

}  // namespace
