#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "mem_protocol.h"
#include "ott_play.h"
#include "qoe_stream_target.h"

namespace {

using fmt_test::Bytes;
using fmt_test::FixtureSegment;
using fmt_test::FixtureStreamFrom;
using fmt_test::LogCapture;
using fmt_test::Played;
using fmt_test::PlayOut;

const std::string& kFixtureDir = fmt_test::kHlsFixtureDir;
const char* const* const kSegmentNames = fmt_test::kHlsSegmentNames;

// A media playlist over the named segments, each `durations` long.
std::string MediaPlaylist(const std::vector<std::string>& vUris, const std::string& sHeaderTags = "",
                          const std::string& sTail = "#EXT-X-ENDLIST\n")
{
    std::string sText = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + sHeaderTags;
    for (const std::string& sUri : vUris) {
        sText += "#EXTINF:1.000000,\n" + sUri + "\n";
    }
    return sText + sTail;
}

// The fixture's segments under dir/ in the in-memory protocol.
void AddFixtureSegments(const std::string& sDir)
{
    for (int i = 0; i < 3; ++i) {
        fmt_test::MemAddFile(sDir + kSegmentNames[i], FixtureSegment(i));
    }
}

class OttTest : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::MemReset(); }
    void TearDown() override
    {
        if (pFmtHandle_ != nullptr) {
            EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle_));
        }
        EXPECT_EQ(0, fmt_test::MemOpenHandles());
    }

    int32_t OpenMem(const std::string& sUrl)
    {
        return SVR_DEMUXER_Open(sUrl.c_str(), fmt_test::MemProtocol(), &pFmtHandle_);
    }

    uint32_t UserCmd(uint32_t u32Cmd)
    {
        QoeUserCmd stCmd{u32Cmd, 0xFFFFFFFFu};
        EXPECT_EQ(0, SVR_DEMUXER_Invoke(pFmtHandle_, FMT_INVOKE_USER_CMD, &stCmd));
        return stCmd.u32Value;
    }

    void* pFmtHandle_ = nullptr;
};

TEST(OttDemuxer, FindsPlaylistUrlsIgnoringCase)
{
    const DemuxerOps& stOtt = g_stOTT_demuxer.stDemuxerOps;
    LogCapture stLog;
    EXPECT_EQ(0, stOtt.fmt_find("http://cdn.example/live/INDEX.M3U8?token=1", nullptr));
    EXPECT_TRUE(stLog.Contains("URL: http://cdn.example/live/INDEX.M3U8?token=1 "));
    EXPECT_EQ(-1, stOtt.fmt_find("/media/list.m3u", nullptr));
    EXPECT_TRUE(stLog.Contains("URL not support: /media/list.m3u is not .m3u8."));
    EXPECT_EQ(-1, stOtt.fmt_find("", nullptr));
    EXPECT_EQ(-1, stOtt.fmt_find(nullptr, nullptr));
    EXPECT_EQ(2, stLog.Count("apple url is illegal."));
    EXPECT_EQ(nullptr, stOtt.fmt_find_stream);
}

TEST_F(OttTest, FfmpegPlaylistPlaysEverySegmentOnceInOrderThroughTheFileProtocol)
{
    const std::string sUrl = kFixtureDir + "index.m3u8";
    ASSERT_EQ(0, SVR_DEMUXER_Open(sUrl.c_str(), nullptr, &pFmtHandle_));
    EXPECT_EQ(&g_stOTT_demuxer, static_cast<FmtHandle*>(pFmtHandle_)->pstDescriptor);
    EXPECT_EQ(0, SVR_DEMUXER_FindStream(pFmtHandle_, 0, 0));

    FmtFileInfo stInfo;
    std::memset(&stInfo, 0xAB, sizeof(stInfo));
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle_, &stInfo));
    EXPECT_EQ(static_cast<uint32_t>(FMT_SOURCE_TS), stInfo.u32SourceType);
    EXPECT_EQ(3000, stInfo.s64Duration);
    EXPECT_EQ(1421, stInfo.s64StartTime);  // first video PTS, 1.421811 s by ffprobe
    EXPECT_STREQ("index.m3u8", stInfo.aszFileName);
    EXPECT_EQ(0u, stInfo.u32Reserved0);
    ASSERT_EQ(1u, stInfo.u32ProgramNum);
    const FmtProgramInfo& stProgram = stInfo.astProgramInfo[0];
    EXPECT_EQ(0x100u, stProgram.u32VideoPID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_VIDEO_H264), stProgram.u32VideoFormat);
    ASSERT_EQ(1u, stProgram.u32AudioStreamNum);
    EXPECT_EQ(0x101u, stProgram.astAudioStream[0].u32PID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_AUDIO_MP3), stProgram.astAudioStream[0].u32Format);
    EXPECT_EQ(0u, stProgram.u32SubTitleNum);
    EXPECT_EQ(0u, stInfo.astProgramInfo[1].u32AudioStreamNum);

    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(0));
    for (const FmtFrame& stFrame : stPlayed.vFrames) {
        EXPECT_EQ(static_cast<uint32_t>(FMT_FRAME_TS_DATA), stFrame.u32FrameType);
        EXPECT_EQ(0u, stFrame.u32Flag);
    }
    // Blocks run across segment boundaries: the second block holds the
    // first segment's end and the second segment's start.
    const size_t uFirstSegment = FixtureSegment(0).size();
    ASSERT_GE(stPlayed.vFrames.size(), 2u);
    EXPECT_LT(stPlayed.vFrames[0].u32DataLen, uFirstSegment);
    EXPECT_GT(stPlayed.vFrames[1].u32DataLen, uFirstSegment);
    FmtFrame stFrame{};
    EXPECT_EQ(-2, SVR_DEMUXER_Read(pFmtHandle_, &stFrame));
}

TEST_F(OttTest, SeekStartsAtTheSegmentHoldingTheTime)
{
    fmt_test::MemAddFile("mem/hls/index.m3u8", MediaPlaylist({"seg0.ts", "seg1.ts", "seg2.ts"},
                                                              "#EXT-X-MEDIA-SEQUENCE:7\n"));
    AddFixtureSegments("mem/hls/");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    EXPECT_EQ(3u, UserCmd(QOE_USER_CMD_GET_SEGMENT_COUNT));
    EXPECT_EQ(7u, UserCmd(QOE_USER_CMD_GET_NEXT_SEGMENT));

    struct Case {
        int64_t s64TimeMs;
        int firstSegment;
    } const kCases[] = {{1500, 1}, {2999, 2}, {1000, 1}, {999, 0}, {0, 0}};
    for (const Case& stCase : kCases) {
        ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, stCase.s64TimeMs, 0)) << stCase.s64TimeMs;
        EXPECT_EQ(7u + stCase.firstSegment, UserCmd(QOE_USER_CMD_GET_NEXT_SEGMENT));
        const Played stPlayed = PlayOut(pFmtHandle_);
        EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(stCase.firstSegment)) << stCase.s64TimeMs;
        ASSERT_FALSE(stPlayed.vFrames.empty());
        const FmtFrame& stFirst = stPlayed.vFrames[0];
        EXPECT_EQ(static_cast<uint32_t>(FMT_FRAME_TS_SEEK_DATA), stFirst.u32FrameType);
        EXPECT_EQ(1u, stFirst.u32Flag);
        EXPECT_EQ(0x100u, stFirst.u32StreamPID);
        EXPECT_EQ(stCase.s64TimeMs, stFirst.s64Pts);
        for (size_t i = 1; i < stPlayed.vFrames.size(); ++i) {
            EXPECT_EQ(static_cast<uint32_t>(FMT_FRAME_TS_DATA), stPlayed.vFrames[i].u32FrameType);
        }
    }
    LogCapture stLog;
    EXPECT_EQ(-1, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, 3000, 0));
    EXPECT_EQ(-1, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, -1, 0));
    EXPECT_TRUE(stLog.Contains("outside the playlist"));
    EXPECT_EQ(-1, SVR_DEMUXER_SeekPos(pFmtHandle_, 0, 0));
}

TEST_F(OttTest, ShortReadsStillDeliverEveryByte)
{
    fmt_test::MemSetFaults(fmt_test::MemFaults{100, -1, false});
    fmt_test::MemAddFile("mem/hls/index.m3u8", MediaPlaylist({"seg0.ts", "seg1.ts", "seg2.ts"}));
    AddFixtureSegments("mem/hls/");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(0));
}

TEST_F(OttTest, DiscontinuityEndsABlock)
{
    fmt_test::MemAddFile("mem/hls/index.m3u8",
                         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.5,\nseg0.ts\n#EXT-X-DISCONTINUITY\n"
                         "#EXTINF:0.5,\nseg1.ts\n#EXTINF:1,\nseg2.ts\n#EXT-X-ENDLIST\n");
    AddFixtureSegments("mem/hls/");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    FmtFileInfo stInfo{};
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle_, &stInfo));
    EXPECT_EQ(3000, stInfo.s64Duration);
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(0));
    // Some block ends exactly where the first segment does.
    const uint32_t u32FirstSegment = static_cast<uint32_t>(FixtureSegment(0).size());
    bool bEndsThere = false;
    for (const FmtFrame& stFrame : stPlayed.vFrames) {
        bEndsThere = bEndsThere || stFrame.u32DataLen == u32FirstSegment;
    }
    EXPECT_TRUE(bEndsThere);
    // 1.5 s lies in the second segment, which is only half a second long.
    ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle_, 0, 1500, 0));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(1));
}

TEST_F(OttTest, MasterPlaylistPicksTheHighestBandwidth)
{
    fmt_test::MemAddFile("mem/m/master.m3u8",
                         "#EXTM3U\n"
                         "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=900000,BANDWIDTH=100000,CODECS=\"avc1.4d401e,mp4a.40.2\"\n"
                         "low/index.m3u8\n"
                         "#EXT-X-STREAM-INF:CODECS=\"avc1,BANDWIDTH=5\",BANDWIDTH=300000,RESOLUTION=96x64\n"
                         "high/index.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=200000\n"
                         "mid/index.m3u8\n");
    // Only the high variant has playable segments; they sit in a sibling
    // directory, which stays inside the master's directory.
    fmt_test::MemAddFile("mem/m/high/index.m3u8", MediaPlaylist({"../media/seg0.ts", "../media/seg1.ts", "../media/seg2.ts"}));
    fmt_test::MemAddFile("mem/m/low/index.m3u8", MediaPlaylist({"x.ts"}));
    AddFixtureSegments("mem/m/media/");
    ASSERT_EQ(0, OpenMem("mem/m/master.m3u8"));
    EXPECT_EQ(300000u, UserCmd(QOE_USER_CMD_GET_BANDWIDTH));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(0));
}

TEST_F(OttTest, PlaylistsThatCannotBePlayedAreRefusedClearly)
{
    struct Case {
        const char* pszName;
        std::string sPlaylist;
        const char* pszLog;
    } const kCases[] = {
        {"key missing", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"),
         "cannot load key mem/hls/key.bin"},
        {"key outside", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=AES-128,URI=\"../key.bin\"\n"),
         "key address refused"},
        {"key without uri", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=AES-128,IV=0x01\n"),
         "AES-128 key without a URI"},
        {"bad iv", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=AES-128,URI=\"seg1.ts\",IV=0x0g\n"), "bad IV"},
        {"key format", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.x\"\n"),
         "key format not supported"},
        {"wrong key size", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=AES-128,URI=\"seg1.ts\"\n"),
         "cannot load key"},
        {"sample-encrypted", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n"),
         "SAMPLE-AES segments not supported"},
        {"sample-encrypted ctr", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n"),
         "SAMPLE-AES segments not supported"},
        {"other key method", MediaPlaylist({"seg0.ts"}, "#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n"),
         "encrypted playlist not supported"},
        {"local live", MediaPlaylist({"seg0.ts"}, "", ""), "live playlist (no #EXT-X-ENDLIST) not supported"},
        {"event", MediaPlaylist({"seg0.ts"}, "#EXT-X-PLAYLIST-TYPE:EVENT\n", ""), "live playlist"},
        {"climbs out", MediaPlaylist({"../seg0.ts"}), "segment address refused"},
        {"climbs out deeper", MediaPlaylist({"a/../../hls/seg0.ts"}), "segment address refused"},
        {"absolute", MediaPlaylist({"/etc/passwd"}), "segment address refused"},
        {"scheme", MediaPlaylist({"http://cdn.example/seg0.ts"}), "segment address refused"},
        {"file scheme", MediaPlaylist({"file:seg0.ts"}), "segment address refused"},
        {"byte window", MediaPlaylist({"seg0.ts::offset=188"}), "segment address refused"},
        {"control character", MediaPlaylist({"seg0.ts\x01"}), "segment address refused"},
        {"no header", "#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n", "no #EXTM3U header"},
        {"no extinf", "#EXTM3U\n#EXT-X-TARGETDURATION:1\nseg0.ts\n#EXT-X-ENDLIST\n", "segment without #EXTINF"},
        {"bad extinf", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:-1,\nseg0.ts\n#EXT-X-ENDLIST\n", "bad #EXTINF"},
        {"no target", "#EXTM3U\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n", "without #EXT-X-TARGETDURATION"},
        {"no segments", MediaPlaylist({}), "playlist without segments"},
        {"empty byte range", MediaPlaylist({"seg0.ts"}, "#EXT-X-BYTERANGE:0@0\n"), "bad #EXT-X-BYTERANGE"},
        {"byte range past 2^64", MediaPlaylist({"seg0.ts"}, "#EXT-X-BYTERANGE:2@18446744073709551615\n"),
         "bad #EXT-X-BYTERANGE"},
        {"byte range end past 2^64 by a digit", MediaPlaylist({"seg0.ts"}, "#EXT-X-BYTERANGE:18446744073709551612@5\n"),
         "bad #EXT-X-BYTERANGE"},
        {"byte range following nothing", MediaPlaylist({"seg0.ts"}, "#EXT-X-BYTERANGE:1000\n"),
         "#EXT-X-BYTERANGE without an offset must follow a range of the same file"},
        {"fmp4", MediaPlaylist({"seg0.ts"}, "#EXT-X-MAP:URI=\"init.mp4\"\n"),
         "fMP4 segments (#EXT-X-MAP) not supported"},
        {"variant outside", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n../other/index.m3u8\n", "variant address refused"},
        {"no variant", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nv.m3u8\n", "no usable variant"},
        {"nested master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nindex2.m3u8\n", "is a master playlist itself"},
        {"missing segment", MediaPlaylist({"gone.ts"}), "cannot open first segment"},
    };
    AddFixtureSegments("mem/hls/");
    fmt_test::MemAddFile("mem/hls/index2.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nindex2.m3u8\n");
    for (const Case& stCase : kCases) {
        fmt_test::MemAddFile("mem/hls/index.m3u8", stCase.sPlaylist);
        LogCapture stLog;
        EXPECT_EQ(-1, OpenMem("mem/hls/index.m3u8")) << stCase.pszName;
        EXPECT_EQ(nullptr, pFmtHandle_) << stCase.pszName;
        EXPECT_TRUE(stLog.Contains(stCase.pszLog)) << stCase.pszName;
        EXPECT_TRUE(stLog.Contains("Ott open url fail!")) << stCase.pszName;
        EXPECT_EQ(0, fmt_test::MemOpenHandles()) << stCase.pszName;
    }
    // Neither a clear key method nor ordinary tags stand in the way.
    fmt_test::MemAddFile("mem/hls/index.m3u8",
                         MediaPlaylist({"./seg0.ts", "sub/../seg1.ts"},
                                       "#EXT-X-VERSION:3\n#EXT-X-KEY:METHOD=NONE\n# a comment\n\n"));
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
}

// One file, each segment a byte range of it (ffmpeg -hls_flags
// single_file), on local storage: read by seeking the protocol handle.
TEST_F(OttTest, ByteRangeSegmentsOfOneLocalFilePlayByteExactly)
{
    const Bytes vAll = FixtureStreamFrom(0);
    fmt_test::MemAddFile("mem/one/all.ts", vAll);
    const size_t uSize0 = FixtureSegment(0).size();
    const size_t uSize1 = FixtureSegment(1).size();
    fmt_test::MemAddFile("mem/one/index.m3u8",
                         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
                         "#EXTINF:1,\n#EXT-X-BYTERANGE:" + std::to_string(uSize0) + "@0\nall.ts\n"
                         "#EXTINF:1,\n#EXT-X-BYTERANGE:" + std::to_string(uSize1) + "\nall.ts\n"
                         "#EXTINF:1,\n#EXT-X-BYTERANGE:" + std::to_string(vAll.size() - uSize0 - uSize1) + "\nall.ts\n"
                         "#EXT-X-ENDLIST\n");
    ASSERT_EQ(0, OpenMem("mem/one/index.m3u8"));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == vAll);
    ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, 1200, 0));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(1));
    ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, 2200, 0));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(2));
}

TEST_F(OttTest, CrLfAndByteOrderMarkAreAccepted)
{
    fmt_test::MemAddFile("mem/hls/index.m3u8",
                         "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:1\r\n#EXTINF:1.25,title\r\nseg0.ts\r\n"
                         "#EXT-X-ENDLIST\r\n");
    AddFixtureSegments("mem/hls/");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    FmtFileInfo stInfo{};
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle_, &stInfo));
    EXPECT_EQ(1250, stInfo.s64Duration);
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureSegment(0));
}

TEST_F(OttTest, MissingSegmentFailsOneReadAndPlayGoesOn)
{
    fmt_test::MemAddFile("mem/hls/index.m3u8", MediaPlaylist({"seg0.ts", "seg1.ts", "seg2.ts"}));
    AddFixtureSegments("mem/hls/");
    fmt_test::MemRemoveFile("mem/hls/seg1.ts");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    LogCapture stLog;
    const Played stPlayed = PlayOut(pFmtHandle_);
    Bytes vExpected = FixtureSegment(0);
    const Bytes vLast = FixtureSegment(2);
    vExpected.insert(vExpected.end(), vLast.begin(), vLast.end());
    EXPECT_TRUE(stPlayed.vBytes == vExpected);
    int failures = 0;
    for (int32_t s32Ret : stPlayed.vResults) {
        failures += s32Ret == -1;
    }
    EXPECT_EQ(1, failures);
    EXPECT_TRUE(stLog.Contains("cannot open segment mem/hls/seg1.ts"));
}

TEST_F(OttTest, PreCloseEndsReadsAndSeeks)
{
    fmt_test::MemAddFile("mem/hls/index.m3u8", MediaPlaylist({"seg0.ts", "seg1.ts", "seg2.ts"}));
    AddFixtureSegments("mem/hls/");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    FmtFrame stFrame{};
    ASSERT_EQ(0, SVR_DEMUXER_Read(pFmtHandle_, &stFrame));
    EXPECT_EQ(0, SVR_DEMUXER_Free(pFmtHandle_, &stFrame));
    EXPECT_EQ(1, fmt_test::MemOpenHandles());  // the segment being read
    EXPECT_EQ(0, SVR_DEMUXER_Invoke(pFmtHandle_, FMT_INVOKE_PRE_CLOSE, nullptr));
    EXPECT_EQ(-1, SVR_DEMUXER_Read(pFmtHandle_, &stFrame));
    EXPECT_EQ(nullptr, stFrame.pu8Data);
    EXPECT_EQ(-1, SVR_DEMUXER_SeekPts(pFmtHandle_, 0, 0, 0));
    FmtFileInfo stInfo{};
    EXPECT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle_, &stInfo));
    // Close (in TearDown) releases the segment handle.
}

TEST_F(OttTest, PreCloseFromAnotherThreadEndsARunningPlayback)
{
    // Reads of one byte each over thousands of segments: the playback is
    // still running, however late the pre-close comes.
    fmt_test::MemSetFaults(fmt_test::MemFaults{1, -1, false});
    std::vector<std::string> vUris;
    for (int i = 0; i < 3000; ++i) {
        vUris.push_back(kSegmentNames[i % 3]);
    }
    fmt_test::MemAddFile("mem/hls/index.m3u8", MediaPlaylist(vUris));
    AddFixtureSegments("mem/hls/");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    std::atomic<bool> bFirstFrame{false};
    int32_t s32LastResult = 0;
    size_t uFrames = 0;
    std::thread stReader([&] {
        for (;;) {
            FmtFrame stFrame{};
            s32LastResult = SVR_DEMUXER_Read(pFmtHandle_, &stFrame);
            if (s32LastResult != 0) {
                return;
            }
            SVR_DEMUXER_Free(pFmtHandle_, &stFrame);
            ++uFrames;
            bFirstFrame.store(true);
        }
    });
    while (!bFirstFrame.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(0, SVR_DEMUXER_Invoke(pFmtHandle_, FMT_INVOKE_PRE_CLOSE, nullptr));
    stReader.join();
    EXPECT_EQ(-1, s32LastResult);
    EXPECT_LT(uFrames, vUris.size());
}

TEST_F(OttTest, InvokeAndFreeChecks)
{
    fmt_test::MemAddFile("mem/hls/index.m3u8", MediaPlaylist({"seg0.ts"}));
    AddFixtureSegments("mem/hls/");
    ASSERT_EQ(0, OpenMem("mem/hls/index.m3u8"));
    void* hOtt = static_cast<FmtHandle*>(pFmtHandle_)->hPrivate;
    const DemuxerOps& stOtt = g_stOTT_demuxer.stDemuxerOps;

    LogCapture stLog;
    // A frame without data never reaches the adapter, which would clear it.
    FmtFrame stFrame{};
    stFrame.u32DataLen = 5;
    stFrame.u32FrameType = FMT_FRAME_TS_DATA;
    EXPECT_EQ(0, stOtt.fmt_free(hOtt, &stFrame));
    EXPECT_EQ(5u, stFrame.u32DataLen);
    EXPECT_TRUE(stLog.Contains("free valid frame"));

    EXPECT_EQ(-1, stOtt.fmt_invoke(hOtt, FMT_INVOKE_USER_CMD, nullptr));
    QoeUserCmd stUnknown{99, 0};
    EXPECT_EQ(-1, stOtt.fmt_invoke(hOtt, FMT_INVOKE_USER_CMD, &stUnknown));
    EXPECT_EQ(0, stOtt.fmt_invoke(hOtt, FMT_INVOKE_SET_OUT_CODETYPE, &stUnknown));
    EXPECT_EQ(0u, UserCmd(QOE_USER_CMD_GET_BANDWIDTH));  // no master playlist
    EXPECT_EQ(-1, stOtt.fmt_seek_pos(hOtt, 0, 0));

    stLog.Clear();
    FmtFileInfo stInfo{};
    EXPECT_EQ(-1, stOtt.fmt_getinfo(nullptr, &stInfo));
    EXPECT_EQ(-1, stOtt.fmt_getinfo(hOtt, nullptr));
    EXPECT_EQ(-1, stOtt.fmt_read(nullptr, &stFrame));
    EXPECT_EQ(-1, stOtt.fmt_free(nullptr, &stFrame));
    EXPECT_EQ(-1, stOtt.fmt_free(hOtt, nullptr));
    EXPECT_EQ(-1, stOtt.fmt_invoke(nullptr, FMT_INVOKE_PRE_CLOSE, nullptr));
    EXPECT_EQ(-1, stOtt.fmt_seek_pts(nullptr, 0, 0, 0));
    EXPECT_EQ(-1, stOtt.fmt_close(nullptr));
    EXPECT_EQ(-1, stOtt.fmt_read(hOtt, nullptr));  // the adapter refuses a null frame
    EXPECT_EQ(8, stLog.Count("param invalid"));
    struct {
        uint32_t u32Opened;
        QOE_HANDLE hAdapter;
    } stClosed{0, 0};
    EXPECT_EQ(-1, stOtt.fmt_getinfo(&stClosed, &stInfo));
    EXPECT_TRUE(stLog.Contains("file not open"));
    void* hOut = nullptr;
    EXPECT_EQ(-1, stOtt.fmt_open(nullptr, fmt_test::MemProtocol(), &hOut));
    EXPECT_EQ(-1, stOtt.fmt_open("mem/hls/index.m3u8", fmt_test::MemProtocol(), nullptr));
    EXPECT_EQ(-1, stOtt.fmt_open("mem/hls/index.m3u8", nullptr, &hOut));
    EXPECT_TRUE(stLog.Contains("Ott hdl init fail!"));
}

TEST(QoeAdapter, HandlesAreCheckedAndNotReused)
{
    fmt_test::MemReset();
    fmt_test::MemAddFile("mem/hls/index.m3u8", MediaPlaylist({"seg0.ts"}));
    AddFixtureSegments("mem/hls/");
    QOE_HANDLE hFirst = 0;
    ASSERT_EQ(0, QOE_STREAM_TARGET_Init(&hFirst, fmt_test::MemProtocol(), nullptr, 0));
    ASSERT_NE(0u, hFirst);
    FmtFileInfo stInfo{};
    EXPECT_EQ(-1, QOE_STREAM_TARGET_FileInfo(hFirst, &stInfo));  // nothing opened yet
    ASSERT_EQ(0, QOE_STREAM_TARGET_OpenUrl(hFirst, "mem/hls/index.m3u8"));
    EXPECT_EQ(-1, QOE_STREAM_TARGET_OpenUrl(hFirst, "mem/hls/index.m3u8"));
    EXPECT_EQ(0, QOE_STREAM_TARGET_UnInit(hFirst));
    EXPECT_EQ(-1, QOE_STREAM_TARGET_UnInit(hFirst));

    QOE_HANDLE hSecond = 0;
    ASSERT_EQ(0, QOE_STREAM_TARGET_Init(&hSecond, fmt_test::MemProtocol(), nullptr, 0));
    EXPECT_NE(hFirst, hSecond);  // the same slot, a new generation
    EXPECT_EQ(-1, QOE_STREAM_TARGET_OpenUrl(hFirst, "mem/hls/index.m3u8"));
    EXPECT_EQ(-1, QOE_STREAM_TARGET_PreClose(hFirst));
    EXPECT_EQ(-1, QOE_STREAM_TARGET_PreClose(0));
    EXPECT_EQ(0, QOE_STREAM_TARGET_UnInit(hSecond));

    ProtocolOps stNoRead = *fmt_test::MemProtocol();
    stNoRead.url_read = nullptr;
    QOE_HANDLE hNone = 0;
    EXPECT_EQ(-1, QOE_STREAM_TARGET_Init(&hNone, &stNoRead, nullptr, 0));
    EXPECT_EQ(-1, QOE_STREAM_TARGET_Init(nullptr, fmt_test::MemProtocol(), nullptr, 0));
    EXPECT_EQ(0, fmt_test::MemOpenHandles());
}

// Files of a test in a temporary folder, removed with it.
class TempFolder {
public:
    TempFolder()
    {
        char aszTemplate[] = "/tmp/fmt_ott_XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(aszTemplate));
        sPath_ = aszTemplate;
    }
    ~TempFolder()
    {
        for (const std::string& sName : vMade_) {
            std::remove(Path(sName).c_str());
        }
        rmdir(sPath_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Put(const std::string& sName, const Bytes& vBytes)
    {
        FILE* pstFile = std::fopen(Path(sName).c_str(), "wb");
        EXPECT_NE(nullptr, pstFile);
        std::fwrite(vBytes.data(), 1, vBytes.size(), pstFile);
        std::fclose(pstFile);
        vMade_.push_back(sName);
        return Path(sName);
    }
    std::string Put(const std::string& sName, const std::string& sText)
    {
        return Put(sName, Bytes(sText.begin(), sText.end()));
    }
    std::string Fifo(const std::string& sName)
    {
        EXPECT_EQ(0, mkfifo(Path(sName).c_str(), 0600));
        vMade_.push_back(sName);
        return Path(sName);
    }
    std::string Path(const std::string& sName) const { return sPath_ + "/" + sName; }

private:
    std::string sPath_;
    std::vector<std::string> vMade_;
};

// A FIFO would block the file protocol's open or read where no pre-close
// reaches it: as the playlist, the first segment or a later one it is
// refused with a line, and play goes on behind a later one.
TEST_F(OttTest, FifoAsPlaylistOrSegmentIsRefusedWithoutBlocking)
{
    TempFolder stFolder;
    for (int i = 0; i < 3; ++i) {
        stFolder.Put(kSegmentNames[i], FixtureSegment(i));
    }
    stFolder.Fifo("pipe.ts");
    const std::string sPipeList = stFolder.Fifo("pipe.m3u8");
    const std::string sFirst = stFolder.Put("first.m3u8", MediaPlaylist({"pipe.ts", "seg1.ts"}));
    const std::string sMiddle = stFolder.Put("middle.m3u8", MediaPlaylist({"seg0.ts", "pipe.ts", "seg2.ts"}));

    LogCapture stLog;
    EXPECT_EQ(-1, SVR_DEMUXER_Open(sPipeList.c_str(), nullptr, &pFmtHandle_));
    EXPECT_TRUE(stLog.Contains(sPipeList + " is not a regular file; refused"));
    EXPECT_EQ(-1, SVR_DEMUXER_Open(("file:" + sFirst).c_str(), nullptr, &pFmtHandle_));
    EXPECT_TRUE(stLog.Contains("file:" + stFolder.Path("pipe.ts") + " is not a regular file; refused"));
    EXPECT_TRUE(stLog.Contains("cannot open first segment"));
    EXPECT_EQ(nullptr, pFmtHandle_);

    ASSERT_EQ(0, SVR_DEMUXER_Open(sMiddle.c_str(), nullptr, &pFmtHandle_));
    const Played stPlayed = PlayOut(pFmtHandle_);
    Bytes vExpected = FixtureSegment(0);
    const Bytes vLast = FixtureSegment(2);
    vExpected.insert(vExpected.end(), vLast.begin(), vLast.end());
    EXPECT_TRUE(stPlayed.vBytes == vExpected);
    EXPECT_EQ(1, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    EXPECT_TRUE(stLog.Contains("cannot open segment " + stFolder.Path("pipe.ts")));
}

// Whether the network stack or libcurl is in the process.
bool NetworkStackIsLoaded()
{
    bool bLoaded = false;
    for (const char* pszLibrary : {"libqoenet.so", "libcurl.so.4", "libcrypto.so.3"}) {
        void* hLibrary = dlopen(pszLibrary, RTLD_LAZY | RTLD_NOLOAD);
        bLoaded = bLoaded || hLibrary != nullptr;
        if (hLibrary != nullptr) {
            dlclose(hLibrary);
        }
    }
    return bLoaded;
}

// Plays the playlist through the file protocol and tells whether the
// network stack or libcurl came into the process.
bool PlayingLoadsTheNetworkStack(const std::string& sUrl)
{
    void* pFmtHandle = nullptr;
    if (SVR_DEMUXER_Open(sUrl.c_str(), nullptr, &pFmtHandle) == 0) {
        PlayOut(pFmtHandle);
        SVR_DEMUXER_Close(pFmtHandle);
    }
    return NetworkStackIsLoaded();
}

// Each case in a fresh process of its own: a host that plays plain local
// playlists never loads libcurl or libcrypto; an encrypted one does.
TEST(QoeAdapterLoading, NetworkStackIsLoadedOnlyWhenNeeded)
{
    // Forked, not re-executed: under user-mode emulation the test binary
    // cannot exec itself.  ctest runs each case alone, so no other thread
    // is running at the fork.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The children inherit what this process has loaded: an earlier test of
    // the same run that played a network stream leaves nothing to measure.
    if (NetworkStackIsLoaded()) {
        GTEST_SKIP() << "the network stack is already loaded in this process (ctest runs this case alone)";
    }
    EXPECT_EXIT(std::exit(PlayingLoadsTheNetworkStack(kFixtureDir + "index.m3u8") ? 1 : 0),
                ::testing::ExitedWithCode(0), "");
#if FMT_QOE_NETWORK
    EXPECT_EXIT(std::exit(PlayingLoadsTheNetworkStack(FMT_FIXTURE_DIR "/stream/hls-aes/index.m3u8") ? 1 : 0),
                ::testing::ExitedWithCode(1), "");
#endif
}

#if FMT_QOE_NETWORK
// ffmpeg's AES-128 segments (explicit IV) and segments whose IV is their
// media sequence number decrypt to the plain fixture's bytes.
TEST_F(OttTest, Aes128SegmentsOnLocalStoragePlayDecrypted)
{
    const std::string sExplicit = FMT_FIXTURE_DIR "/stream/hls-aes/index.m3u8";
    ASSERT_EQ(0, SVR_DEMUXER_Open(sExplicit.c_str(), nullptr, &pFmtHandle_));
    FmtFileInfo stInfo{};
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle_, &stInfo));
    EXPECT_EQ(1421, stInfo.s64StartTime);  // the probe saw plain bytes
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(0));
    ASSERT_EQ(0, SVR_DEMUXER_SeekPts(pFmtHandle_, 0x100, 2500, 0));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(2));
    EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle_));
    pFmtHandle_ = nullptr;

    const std::string sBySequence = FMT_FIXTURE_DIR "/stream/hls-aes-seq/index.m3u8";
    ASSERT_EQ(0, SVR_DEMUXER_Open(sBySequence.c_str(), nullptr, &pFmtHandle_));
    EXPECT_TRUE(PlayOut(pFmtHandle_).vBytes == FixtureStreamFrom(1));
}

// With a wrong key the bytes are noise: the probe finds no program and the
// padding at the end does not check out.
TEST_F(OttTest, WrongKeyFailsTheOpenByItsPadding)
{
    TempFolder stFolder;
    const std::string sAes = FMT_FIXTURE_DIR "/stream/hls-aes/";
    for (int i = 0; i < 3; ++i) {
        stFolder.Put(kSegmentNames[i], fmt_test::ReadFileBytes(sAes + kSegmentNames[i]));
    }
    stFolder.Put("key.bin", std::string("0123456789abcdeX"));
    const std::string sList = stFolder.Put("index.m3u8", fmt_test::ReadFileBytes(sAes + "index.m3u8"));
    LogCapture stLog;
    EXPECT_EQ(-1, SVR_DEMUXER_Open(sList.c_str(), nullptr, &pFmtHandle_));
    EXPECT_TRUE(stLog.Contains("AES-128 segment ends without valid padding"));
    EXPECT_TRUE(stLog.Contains("no program with video or audio"));
}
#else
TEST_F(OttTest, BuildWithoutNetworkRefusesHttpAndEncryptionClearly)
{
    LogCapture stLog;
    EXPECT_EQ(-1, SVR_DEMUXER_Open("http://127.0.0.1:9/index.m3u8", nullptr, &pFmtHandle_));
    EXPECT_TRUE(stLog.Contains("HTTP(S) address: this build of the adapter has no network stack"));
    const std::string sExplicit = FMT_FIXTURE_DIR "/stream/hls-aes/index.m3u8";
    stLog.Clear();
    EXPECT_EQ(-1, SVR_DEMUXER_Open(sExplicit.c_str(), nullptr, &pFmtHandle_));
    EXPECT_TRUE(stLog.Contains("AES-128 segment: this build of the adapter has no network stack"));
}
#endif

}  // namespace
