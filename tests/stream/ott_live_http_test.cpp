// The OTT demuxer on live playlists served by a web server of the test's
// own on 127.0.0.1: followed as they grow and slide, joined again when the
// reader fell behind, ended when they stop, across the sequence wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hls_server.h"
#include "log_capture.h"
#include "ott_http_fixture.h"
#include "ott_play.h"

namespace {

using namespace fmt_test;
using namespace std::chrono_literals;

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

}  // namespace
