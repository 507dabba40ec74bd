// The OTT demuxer and its stream adapter against a web server of the test's
// own on 127.0.0.1: ffmpeg-made VOD, AES-128 and live playlists, redirects,
// failures and a server that stalls.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "hls_server.h"
#include "log_capture.h"
#include "ott_play.h"
#include "qoe_internal.h"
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
    void SetUp() override
    {
        // A stall shows within a third of a second; every other limit as shipped.
        qoe::SessionTiming() = qoe::Timing{};
        qoe::SessionTiming().stNet.s64RateWindowMs = 300;
    }
    void TearDown() override
    {
        qoe::SessionTiming() = qoe::Timing{};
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

// Connections that break off or stall after bytes went out, as proxies and
// CDNs do: the segment is asked for again from the byte reached, and the
// bytes played are the segments' bytes, every one, in order.
TEST_F(OttHttpTest, CutAndStalledSegmentsResumeFromTheByteReached)
{
    using Fault = HlsServer::Fault;
    const struct {
        const char* pszName;
        const char* pszPath;
        Fault stFault;
        std::vector<std::string> vRanges;  // of the requests of the faulty segment
    } kCases[] = {
        {"cut once", "/vod/seg1.ts", Fault{5000, false, 1, false}, {"", "bytes=5000-"}},
        {"every response cut", "/vod/seg1.ts", Fault{6000, false, -1, false}, {"", "bytes=6000-", "bytes=12000-"}},
        {"cut, range ignored", "/vod/seg1.ts", Fault{5000, false, 1, true}, {"", "bytes=5000-"}},
        {"stall once", "/vod/seg1.ts", Fault{7000, true, 1, false}, {"", "bytes=7000-"}},
        {"stall, range ignored", "/vod/seg2.ts", Fault{7000, true, 1, true}, {"", "bytes=7000-"}},
        {"first segment cut", "/vod/seg0.ts", Fault{9000, false, 1, false}, {"", "bytes=9000-"}},
    };
    for (const auto& stCase : kCases) {
        HlsServer stServer;
        stServer.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
        const int s32Segment = stCase.pszPath[8] - '0';
        stServer.ServeFaulty(stCase.pszPath, Text(FixtureSegment(s32Segment)), stCase.stFault);
        void* pFmtHandle = nullptr;
        ASSERT_EQ(0, SVR_DEMUXER_Open(stServer.Url("/vod/index.m3u8").c_str(), nullptr, &pFmtHandle))
            << stCase.pszName;
        const Played stPlayed = PlayOut(pFmtHandle);
        EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle));
        EXPECT_EQ(-2, stPlayed.vResults.back()) << stCase.pszName;
        EXPECT_EQ(0, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1)) << stCase.pszName;
        EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(0)) << stCase.pszName;
        std::vector<std::string> vRanges;
        for (const HlsServer::Request& stRequest : stServer.RequestsFor(stCase.pszPath)) {
            vRanges.push_back(stRequest.sRange);
        }
        EXPECT_EQ(stCase.vRanges, vRanges) << stCase.pszName;
    }
}

// A server that cuts every answer at the same byte and ignores ranges makes
// no progress: the read fails after the bytes that came, the log says what
// was lost, and play goes on with the next segment.
TEST_F(OttHttpTest, SegmentThatCannotBeCompletedFailsTheReadAndSaysWhatWasLost)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    const Bytes vSegment = FixtureSegment(1);
    stServer_.ServeFaulty("/vod/seg1.ts", Text(vSegment), HlsServer::Fault{5000, false, -1, true});
    ASSERT_EQ(0, Open("/vod/index.m3u8"));
    LogCapture stLog;
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_EQ(1, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    const Bytes vCut(vSegment.begin(), vSegment.begin() + 5000);
    EXPECT_TRUE(stPlayed.vBytes == Concat({FixtureSegment(0), vCut, FixtureSegment(2)}));
    // The failed read comes right after the cut segment's bytes.
    const size_t uFailed = static_cast<size_t>(
        std::find(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1) - stPlayed.vResults.begin());
    ASSERT_GT(uFailed, 0u);
    EXPECT_EQ(FixtureSegment(0).size() + vCut.size(), stPlayed.vFrames[uFailed - 1].u32DataLen);
    EXPECT_TRUE(stLog.Contains("segment " + stServer_.Url("/vod/seg1.ts") + " cut short: " +
                               std::to_string(vSegment.size() - 5000) + " of " + std::to_string(vSegment.size()) +
                               " bytes lost, 5000 delivered"));
    EXPECT_EQ(3u, stServer_.RequestsFor("/vod/seg1.ts").size());
}

// A peer that sends a byte now and then holds no open for long: each try
// ends when a window brings less than the minimum rate, and the log says so.
TEST_F(OttHttpTest, DribblingServerFailsTheOpenSayingWhy)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    for (const char* pszPath : {"/vod/index.m3u8", "/vod/seg0.ts"}) {
        HlsServer::Fault stDribble;
        stDribble.uCutAfter = 1;
        stDribble.s64DribbleMs = 50;
        const std::string sBody = Text(fmt_test::ReadFileBytes(fmt_test::kHlsFixtureDir + (pszPath + 5)));
        stServer_.ServeFaulty(pszPath, sBody, stDribble);
        LogCapture stLog;
        EXPECT_EQ(-1, Open("/vod/index.m3u8")) << pszPath;
        EXPECT_TRUE(stLog.Contains("stalled: ")) << pszPath;
        EXPECT_TRUE(stLog.Contains(" ms, below 1000 bytes/s")) << pszPath;
        EXPECT_TRUE(stLog.Contains(std::string(pszPath[5] == 'i' ? "playlist " : "segment ") +
                                   stServer_.Url(pszPath) + " cut short"))
            << pszPath;
        EXPECT_EQ(3u, stServer_.RequestsFor(pszPath).size()) << pszPath;
        stServer_.Serve(pszPath, sBody);
    }
}

// ffmpeg -hls_flags single_file: one file, each segment a byte range of
// it; ranges without an offset follow the one before.
std::string SingleFilePlaylist()
{
    const size_t uSize0 = FixtureSegment(0).size();
    const size_t uSize1 = FixtureSegment(1).size();
    const size_t uSize2 = FixtureSegment(2).size();
    return "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXTINF:1.000000,\n#EXT-X-BYTERANGE:" + std::to_string(uSize0) + "@0\nall.ts\n"
           "#EXTINF:1.000000,\n#EXT-X-BYTERANGE:" + std::to_string(uSize1) + "\nall.ts\n"
           "#EXTINF:1.000000,\n#EXT-X-BYTERANGE:" + std::to_string(uSize2) + "@" + std::to_string(uSize0 + uSize1) +
           "\nall.ts\n#EXT-X-ENDLIST\n";
}

TEST_F(OttHttpTest, ByteRangePlaylistPlaysByteExactlyWithRangeRequests)
{
    const Bytes vAll = FixtureStreamFrom(0);
    const std::string sFirst = std::to_string(FixtureSegment(0).size());
    const std::string sSecondEnd = std::to_string(FixtureSegment(0).size() + FixtureSegment(1).size());
    for (const bool bIgnoreRange : {false, true}) {
        HlsServer stServer;
        stServer.Serve("/one/index.m3u8", SingleFilePlaylist());
        stServer.ServeFaulty("/one/all.ts", Text(vAll), HlsServer::Fault{0, false, 0, bIgnoreRange});
        void* pFmtHandle = nullptr;
        ASSERT_EQ(0, SVR_DEMUXER_Open(stServer.Url("/one/index.m3u8").c_str(), nullptr, &pFmtHandle));
        const Played stPlayed = PlayOut(pFmtHandle);
        EXPECT_TRUE(stPlayed.vBytes == vAll) << bIgnoreRange;
        ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle, 0x100, 1500, 0));
        EXPECT_TRUE(PlayOut(pFmtHandle).vBytes == FixtureStreamFrom(1)) << bIgnoreRange;
        EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle));
        std::vector<std::string> vRanges;
        for (const HlsServer::Request& stRequest : stServer.RequestsFor("/one/all.ts")) {
            vRanges.push_back(stRequest.sRange);
        }
        const std::vector<std::string> vExpected = {
            "bytes=0-" + std::to_string(std::stoul(sFirst) - 1), "bytes=" + sFirst + "-" + std::to_string(std::stoul(sSecondEnd) - 1),
            "bytes=" + sSecondEnd + "-" + std::to_string(vAll.size() - 1),
            "bytes=" + sFirst + "-" + std::to_string(std::stoul(sSecondEnd) - 1),
            "bytes=" + sSecondEnd + "-" + std::to_string(vAll.size() - 1)};
        EXPECT_EQ(vExpected, vRanges) << bIgnoreRange;
    }
}

TEST_F(OttHttpTest, GzipPlaylistsAreAskedForAndDecoded)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    stServer_.ServeGzip("/z/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n../vod/live.m3u8\n");
    stServer_.ServeGzip("/vod/live.m3u8", VodPlaylist({"seg0.ts", "seg1.ts", "seg2.ts"}));
    ASSERT_EQ(0, Open("/z/master.m3u8"));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(0));
    for (const char* pszPath : {"/z/master.m3u8", "/vod/live.m3u8"}) {
        ASSERT_EQ(1u, stServer_.RequestsFor(pszPath).size()) << pszPath;
        EXPECT_NE(std::string::npos, stServer_.RequestsFor(pszPath)[0].sAcceptEncoding.find("gzip")) << pszPath;
    }
    // Segments are asked for as they are, so that ranges count their bytes.
    EXPECT_EQ("", stServer_.RequestsFor("/vod/seg1.ts")[0].sAcceptEncoding);
}

// ffmpeg -var_stream_map "a:0,agroup:aud v:0,agroup:aud" lists the audio
// rendition as a variant of its own with the video's BANDWIDTH, first.
TEST_F(OttHttpTest, AudioGroupMasterPlaysTheVideoVariant)
{
    const struct {
        const char* pszName;
        const char* pszAudio;
        const char* pszVideo;
    } kCases[] = {
        {"codecs", "BANDWIDTH=140800,CODECS=\"mp4a.40.2\"", "BANDWIDTH=140800,CODECS=\"avc1.64001e,mp4a.40.2\""},
        {"resolution", "BANDWIDTH=140800,CODECS=\"mp4a.40.2\"", "BANDWIDTH=140800,RESOLUTION=320x240"},
        {"undeclared video above audio", "BANDWIDTH=900000,CODECS=\"mp4a.40.2\"", "BANDWIDTH=140800"},
    };
    for (const auto& stCase : kCases) {
        HlsServer stServer;
        stServer.Serve("/m/master.m3u8",
                       std::string("#EXTM3U\n#EXT-X-VERSION:3\n"
                                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_aud\",NAME=\"audio_0\",DEFAULT=YES,"
                                   "URI=\"out_0.m3u8\"\n#EXT-X-STREAM-INF:") +
                           stCase.pszAudio + "\nout_0.m3u8\n\n#EXT-X-STREAM-INF:" + stCase.pszVideo +
                           ",AUDIO=\"group_aud\"\nout_1.m3u8\n");
        stServer.Serve("/m/out_0.m3u8", VodPlaylist({"audio0.ts"}));
        stServer.Serve("/m/audio0.ts", Text(FixtureSegment(0)));
        stServer.Serve("/m/out_1.m3u8", VodPlaylist({"/vod/seg0.ts", "/vod/seg1.ts", "/vod/seg2.ts"}));
        stServer.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
        LogCapture stLog;
        void* pFmtHandle = nullptr;
        ASSERT_EQ(0, SVR_DEMUXER_Open(stServer.Url("/m/master.m3u8").c_str(), nullptr, &pFmtHandle)) << stCase.pszName;
        EXPECT_TRUE(PlayOut(pFmtHandle).vBytes == FixtureStreamFrom(0)) << stCase.pszName;
        EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle));
        EXPECT_TRUE(stServer.RequestsFor("/m/out_0.m3u8").empty()) << stCase.pszName;
        EXPECT_TRUE(stLog.Contains("variant out_1.m3u8 chosen: BANDWIDTH=140800, ")) << stCase.pszName;
        EXPECT_TRUE(stLog.Contains("audio rendition \"audio_0\" (out_0.m3u8) has a playlist of its own")) << stCase.pszName;
    }
}

TEST_F(OttHttpTest, MasterOfManyUnplayableVariantsGivesUpAfterEight)
{
    std::string sMaster = "#EXTM3U\n";
    for (int i = 0; i < 200; ++i) {
        sMaster += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i) + "\nv" + std::to_string(i) + ".m3u8\n";
    }
    stServer_.Serve("/m/master.m3u8", sMaster);
    LogCapture stLog;
    EXPECT_EQ(-1, Open("/m/master.m3u8"));
    EXPECT_TRUE(stLog.Contains("gave up after trying 8 of the master playlist's 200 variants"));
    EXPECT_EQ(9u, stServer_.Requests().size());
}

// A live playlist that stops growing without #EXT-X-ENDLIST ends after a
// stretch of reloads that bring nothing: its bytes, then -2, no failures.
TEST_F(OttHttpTest, LivePlaylistThatStopsGrowingEnds)
{
    for (int n = 0; n <= 2; ++n) {
        stServer_.Serve("/live/seg" + std::to_string(n) + ".ts", Text(FixtureSegment(n)));
    }
    stServer_.Serve("/live/index.m3u8", LiveWindow(0, 2));
    ASSERT_EQ(0, Open("/live/index.m3u8"));
    LogCapture stLog;
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_EQ(0, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(0));
    EXPECT_TRUE(stLog.Contains("has not grown in "));
    EXPECT_TRUE(stLog.Contains("(3 target durations after a new segment was due); it ends here"));
    // Reloads a second, then half a second apart, for four seconds.
    const std::vector<HlsServer::Request> vLoads = stServer_.RequestsFor("/live/index.m3u8");
    EXPECT_GE(vLoads.size(), 7u);
    EXPECT_LE(vLoads.size(), 9u);
    EXPECT_GE(vLoads.back().tAt - vLoads.front().tAt, 4s);
}

// Sequence numbers that pass 2^64 - 1 go on at 0: each segment is played
// once, in order.
TEST_F(OttHttpTest, LiveSequenceIsFollowedAcrossTheWrap)
{
    const auto Window = [](uint64_t u64First, int s32Count, bool bEnded) {
        std::string sText = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(u64First) + "\n";
        for (int i = 0; i < s32Count; ++i) {
            sText += "#EXTINF:1.000000,\nseg" + std::to_string(u64First + static_cast<uint64_t>(i)) + ".ts\n";
        }
        return sText + (bEnded ? "#EXT-X-ENDLIST\n" : "");
    };
    const uint64_t u64Near = UINT64_MAX - 2;  // 2^64 - 3
    for (int i = 0; i < 6; ++i) {
        stServer_.Serve("/live/seg" + std::to_string(u64Near + static_cast<uint64_t>(i)) + ".ts",
                        Text(FixtureSegment(i % 3)));
    }
    stServer_.Serve("/live/index.m3u8", Window(u64Near, 3, false));
    ASSERT_EQ(0, Open("/live/index.m3u8"));
    Played stPlayed;
    std::thread stPlayer([&] { stPlayed = PlayOut(pFmtHandle_); });
    ASSERT_TRUE(stServer_.WaitForRequests("/live/seg" + std::to_string(UINT64_MAX) + ".ts", 1, 10s));
    stServer_.Serve("/live/index.m3u8", Window(u64Near + 1, 3, false));  // ... 2^64-1, 0
    ASSERT_TRUE(stServer_.WaitForRequests("/live/seg0.ts", 1, 10s));
    stServer_.Serve("/live/index.m3u8", Window(u64Near + 2, 4, true));  // 2^64-1, 0, 1, 2
    stPlayer.join();
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_TRUE(stPlayed.vBytes == Concat({FixtureStreamFrom(0), FixtureStreamFrom(0)}));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(1u, stServer_.RequestsFor("/live/seg" + std::to_string(u64Near + static_cast<uint64_t>(i)) + ".ts").size()) << i;
    }
}

// A key that cannot be had is asked for once in a session, however many
// segments name it.
TEST_F(OttHttpTest, FailedKeyIsNotFetchedAgain)
{
    stServer_.ServeFolder("/aes/", FMT_FIXTURE_DIR "/stream/hls-aes");
    stServer_.Fail("/aes/gone.bin", 404);
    stServer_.Serve("/aes/short.bin", "0123");
    const std::string sIv = ",IV=0x000102030405060708090a0b0c0d0e0f\n";
    stServer_.Serve("/aes/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
                                       "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"" + sIv + "#EXTINF:1,\nseg0.ts\n"
                                       "#EXT-X-KEY:METHOD=AES-128,URI=\"gone.bin\"" + sIv + "#EXTINF:1,\nseg1.ts\n#EXTINF:1,\nseg2.ts\n"
                                       "#EXT-X-KEY:METHOD=AES-128,URI=\"short.bin\"" + sIv + "#EXTINF:1,\nseg1.ts\n#EXTINF:1,\nseg2.ts\n"
                                       "#EXT-X-ENDLIST\n");
    ASSERT_EQ(0, Open("/aes/index.m3u8"));
    LogCapture stLog;
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_EQ(4, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    EXPECT_TRUE(stPlayed.vBytes == FixtureSegment(0));
    EXPECT_EQ(1u, stServer_.RequestsFor("/aes/gone.bin").size());
    EXPECT_EQ(1u, stServer_.RequestsFor("/aes/short.bin").size());
    EXPECT_TRUE(stLog.Contains("key " + stServer_.Url("/aes/gone.bin") + " failed before; not asked for again"));
    EXPECT_TRUE(stLog.Contains("key " + stServer_.Url("/aes/short.bin") + " failed before; not asked for again"));
}

// A CA of the test's own and server certificates it signs, made with the
// openssl tool in a folder that goes with it.
class TestCa {
public:
    TestCa()
    {
        char acDir[] = "/tmp/fmt_tls_XXXXXX";
        sDir_ = mkdtemp(acDir) != nullptr ? acDir : "";
        bOk_ = !sDir_.empty() &&
               Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
                   "-out ca.pem -days 2 -subj /CN=fmt-test-ca") &&
               Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
                   "-out server.csr -subj /CN=fmt-test-server");
    }
    ~TestCa() { Run("rm -rf " + sDir_); }
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    bool Ok() const { return bOk_; }
    std::string CaFile() const { return sDir_ + "/ca.pem"; }
    std::string KeyFile() const { return sDir_ + "/server.key"; }
    // A certificate of the server key for the subject name, valid for the days.
    std::string Issue(const std::string& sName, const std::string& sAltName, int s32Days)
    {
        std::ofstream(sDir_ + "/" + sName + ".ext") << "subjectAltName=" << sAltName << "\n";
        Run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + sName +
            ".pem -days " + std::to_string(s32Days) + " -extfile " + sName + ".ext");
        return sDir_ + "/" + sName + ".pem";
    }

private:
    bool Run(const std::string& sCommand) const
    {
        return std::system(("cd " + sDir_ + " && " + sCommand + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string sDir_;
    bool bOk_ = false;
};

// Sets an environment variable for the life of one case.
class EnvVar {
public:
    EnvVar(const char* pszName, const std::string& sValue) : pszName_(pszName)
    {
        if (!sValue.empty()) {
            setenv(pszName, sValue.c_str(), 1);
        }
    }
    ~EnvVar() { unsetenv(pszName_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* pszName_;
};

// HTTPS with a CA of its own: trusted through either variable the curl tool
// reads, and every refusal gives its own reason.
TEST(OttHttpsTest, OwnCaIsTrustedThroughTheEnvironmentAndRefusalsSayWhy)
{
    TestCa stCa;
    ASSERT_TRUE(stCa.Ok());
    const std::string sGood = stCa.Issue("good", "IP:127.0.0.1", 2);
    const std::string sOtherName = stCa.Issue("other", "DNS:elsewhere.invalid", 2);
    const std::string sExpired = stCa.Issue("expired", "IP:127.0.0.1", -1);
    const struct {
        const char* pszName;
        std::string sCert;
        const char* pszVariable;
        bool bTrusted;
        const char* pszReason;
    } kCases[] = {
        {"CURL_CA_BUNDLE", sGood, "CURL_CA_BUNDLE", true, ""},
        {"SSL_CERT_FILE", sGood, "SSL_CERT_FILE", true, ""},
        {"unknown issuer", sGood, nullptr, false, "unable to get local issuer certificate"},
        {"name mismatch", sOtherName, "CURL_CA_BUNDLE", false, "no alternative certificate subject name matches"},
        {"expired", sExpired, "SSL_CERT_FILE", false, "certificate has expired"},
    };
    for (const auto& stCase : kCases) {
        HlsServer stServer(HlsServer::Tls{stCase.sCert, stCa.KeyFile()});
        stServer.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
        EnvVar stTrust(stCase.pszVariable != nullptr ? stCase.pszVariable : "CURL_CA_BUNDLE",
                       stCase.pszVariable != nullptr ? stCa.CaFile() : "");
        LogCapture stLog;
        void* pFmtHandle = nullptr;
        const int32_t s32Open = SVR_DEMUXER_Open(stServer.Url("/vod/index.m3u8").c_str(), nullptr, &pFmtHandle);
        if (!stCase.bTrusted) {
            EXPECT_EQ(-1, s32Open) << stCase.pszName;
            EXPECT_TRUE(stLog.Contains(stCase.pszReason)) << stCase.pszName;
            EXPECT_FALSE(stLog.Contains("SSL peer certificate or SSH remote key was not OK")) << stCase.pszName;
            continue;
        }
        ASSERT_EQ(0, s32Open) << stCase.pszName;
        EXPECT_TRUE(PlayOut(pFmtHandle).vBytes == FixtureStreamFrom(0)) << stCase.pszName;
        EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle));
    }
}

}  // namespace
