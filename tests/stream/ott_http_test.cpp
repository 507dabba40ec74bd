// The OTT demuxer and its stream adapter against a web server of the test's
// own on 127.0.0.1: ffmpeg-made VOD, AES-128, byte-range and gzip
// playlists, redirects, and master playlists choosing their variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "hls_server.h"
#include "log_capture.h"
#include "ott_http_fixture.h"
#include "ott_play.h"

namespace {

using namespace fmt_test;
using namespace std::chrono_literals;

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

}  // namespace
