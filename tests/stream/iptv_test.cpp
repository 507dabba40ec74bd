#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/fmt_iptv.h"
#include "log_capture.h"
#include "mem_protocol.h"

namespace {

using fmt_test::LogCapture;

const DemuxerOps& Iptv() { return g_stIptv_demuxer.stDemuxerOps; }

// An opened IPTV handle with its file information, closed at the end.
class Channel {
public:
    explicit Channel(const std::string& sUrl)
    {
        s32Open_ = Iptv().fmt_open(sUrl.c_str(), nullptr, &hDemuxer_);
        if (s32Open_ == 0) {
            EXPECT_EQ(0, Iptv().fmt_getinfo(hDemuxer_, &stInfo_));
        }
    }
    ~Channel()
    {
        if (s32Open_ == 0) {
            EXPECT_EQ(0, Iptv().fmt_close(hDemuxer_));
        }
    }
    int32_t OpenResult() const { return s32Open_; }
    const FmtFileInfo& Info() const { return stInfo_; }
    const FmtProgramInfo& Program(int i) const { return stInfo_.astProgramInfo[i]; }
    void* Handle() const { return hDemuxer_; }

private:
    void* hDemuxer_ = nullptr;
    int32_t s32Open_ = -1;
    FmtFileInfo stInfo_{};
};

uint16_t PageId(const FmtSubtitleInfo& stSubtitle, int i)
{
    uint16_t au16Ids[2];
    std::memcpy(au16Ids, stSubtitle.pu8ExtraData, sizeof(au16Ids));
    return au16Ids[i];
}

TEST(IptvParse, IdReadsTheNumberAfterTheFirstEqualSign)
{
    struct Case {
        const char* pszText;
        int32_t s32Result;
        uint32_t u32Value;
    } const kCases[] = {
        {"vpid=100&aformat=7", 0, 100},
        {"vpid=0", 0, 0},
        {"vpid=x12", 0, FMT_INVALID_PID},
        {"vpid=", 0, FMT_INVALID_PID},
        {"vpid=12ab", 0, 12},
        {"demux-ts://demuxid=3", 0, 3},
        {"vpid=99999999999999999999", 0, UINT32_MAX},  // no wrap onto a small PID
        {"novalue", -1, 0},
    };
    for (const Case& stCase : kCases) {
        uint32_t u32Value = 0;
        EXPECT_EQ(stCase.s32Result, _IPTV_PARSE_URL_Id(stCase.pszText, &u32Value)) << stCase.pszText;
        EXPECT_EQ(stCase.u32Value, u32Value) << stCase.pszText;
    }
    uint32_t u32Value = 0;
    LogCapture stLog;
    EXPECT_EQ(-1, _IPTV_PARSE_URL_Id(nullptr, &u32Value));
    EXPECT_EQ(-1, _IPTV_PARSE_URL_Id("a=1", nullptr));
    EXPECT_EQ(2, stLog.Count("invalid param!"));
}

TEST(IptvParse, FormatWordsByTheirFirstCharactersIgnoringCase)
{
    using Parser = int32_t (*)(const char*, uint32_t*);
    struct Case {
        Parser pfnParse;
        const char* pszText;
        uint32_t u32Value;
        bool bUnknownLog;
    } const kCases[] = {
        {_IPTV_PARSE_URL_Vformat, "vformat=h264", FMT_VIDEO_H264, false},
        {_IPTV_PARSE_URL_Vformat, "vformat=H264", FMT_VIDEO_H264, false},
        {_IPTV_PARSE_URL_Vformat, "vformat=h264high&apid=1", FMT_VIDEO_H264, false},
        {_IPTV_PARSE_URL_Vformat, "vformat=MPEG2", FMT_VIDEO_MPEG2, false},
        {_IPTV_PARSE_URL_Vformat, "vformat=mpeg", FMT_VIDEO_UNKNOWN, true},
        {_IPTV_PARSE_URL_Vformat, "vformat=hevc", FMT_VIDEO_UNKNOWN, true},
        {_IPTV_PARSE_URL_Aformat, "aformat=mp2", FMT_AUDIO_MP2, false},
        {_IPTV_PARSE_URL_Aformat, "aformat=MP3", FMT_AUDIO_MP3, false},
        {_IPTV_PARSE_URL_Aformat, "aformat=aac_latm", FMT_AUDIO_AAC, false},
        {_IPTV_PARSE_URL_Aformat, "aformat=Ac3", FMT_AUDIO_AC3, false},
        {_IPTV_PARSE_URL_Aformat, "aformat=mp1", FMT_AUDIO_MP1, false},
        {_IPTV_PARSE_URL_Aformat, "aformat=dts", FMT_AUDIO_UNKNOWN, true},
        {_IPTV_PARSE_URL_Aformat, "aformat=", FMT_AUDIO_UNKNOWN, true},
    };
    for (const Case& stCase : kCases) {
        LogCapture stLog;
        uint32_t u32Value = 12345;
        EXPECT_EQ(0, stCase.pfnParse(stCase.pszText, &u32Value)) << stCase.pszText;
        EXPECT_EQ(stCase.u32Value, u32Value) << stCase.pszText;
        const bool bLogged = stLog.Contains("UNKONW VIDEO FORMAT!") || stLog.Contains("UNKONW AUDIO FORMAT!");
        EXPECT_EQ(stCase.bUnknownLog, bLogged) << stCase.pszText;
    }
    uint32_t u32Value = 0;
    EXPECT_EQ(-1, _IPTV_PARSE_URL_Vformat("h264", &u32Value));
    EXPECT_EQ(-1, _IPTV_PARSE_URL_Aformat("aac", &u32Value));
    EXPECT_EQ(-1, _IPTV_PARSE_URL_Vformat(nullptr, &u32Value));
    EXPECT_EQ(-1, _IPTV_PARSE_URL_Aformat("a=aac", nullptr));
}

TEST(IptvDemuxer, FindsByTheUrlPrefixOnly)
{
    LogCapture stLog;
    EXPECT_EQ(0, Iptv().fmt_find("demux-ts://demuxid=0", nullptr));
    EXPECT_TRUE(stLog.Contains("use movara iptv demuxer!"));
    EXPECT_EQ(0, Iptv().fmt_find("udp://239.1.1.1:1234?demux-ts://demuxid=2&vpid=1", nullptr));
    EXPECT_EQ(-1, Iptv().fmt_find("/media/channel.iptv", nullptr));
    EXPECT_TRUE(stLog.Contains("not iptv file!"));
    EXPECT_EQ(-1, Iptv().fmt_find(nullptr, nullptr));
    EXPECT_TRUE(stLog.Contains("invalid param"));
}

TEST(IptvDemuxer, TwoProgramsWithAllStreamKinds)
{
    LogCapture stLog;
    Channel stChannel(
        "demux-ts://demuxid=0&vpid=100&vformat=h264&apid=101&aformat=aac&spid=102&spageid=1"
        "&saccilaryid=1&#vpid=200&vformat=mpeg2&apid=201&aformat=mp2");
    ASSERT_EQ(0, stChannel.OpenResult());
    const FmtFileInfo& stInfo = stChannel.Info();
    EXPECT_EQ(static_cast<uint32_t>(FMT_SOURCE_TS), stInfo.u32SourceType);
    EXPECT_EQ(0, stInfo.s64FileSize);
    EXPECT_EQ(0, stInfo.s64StartTime);
    EXPECT_EQ(0, stInfo.s64Duration);
    EXPECT_EQ(0u, stInfo.u32Bitrate);
    ASSERT_EQ(2u, stInfo.u32ProgramNum);

    const FmtProgramInfo& stFirst = stChannel.Program(0);
    EXPECT_EQ(100u, stFirst.u32VideoPID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_VIDEO_H264), stFirst.u32VideoFormat);
    ASSERT_EQ(1u, stFirst.u32AudioStreamNum);
    EXPECT_EQ(101u, stFirst.astAudioStream[0].u32PID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_AUDIO_AAC), stFirst.astAudioStream[0].u32Format);
    ASSERT_EQ(1u, stFirst.u32SubTitleNum);
    const FmtSubtitleInfo& stSubtitle = stFirst.astSubTitle[0];
    EXPECT_EQ(102u, stSubtitle.u32PID);
    EXPECT_EQ(0u, stSubtitle.bExtSubTitle);
    EXPECT_EQ(static_cast<uint32_t>(FMT_SUB_DVB), stSubtitle.u32SubType);
    ASSERT_EQ(4u, stSubtitle.u32ExtraDataSize);
    ASSERT_NE(nullptr, stSubtitle.pu8ExtraData);
    EXPECT_EQ(1, PageId(stSubtitle, 0));
    EXPECT_EQ(1, PageId(stSubtitle, 1));
    EXPECT_TRUE(stLog.Contains("Program[0].SubTitle[0]: PID:102, PageID:1, AncillaryPageID:1 "));

    const FmtProgramInfo& stSecond = stChannel.Program(1);
    EXPECT_EQ(200u, stSecond.u32VideoPID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_VIDEO_MPEG2), stSecond.u32VideoFormat);
    ASSERT_EQ(1u, stSecond.u32AudioStreamNum);
    EXPECT_EQ(201u, stSecond.astAudioStream[0].u32PID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_AUDIO_MP2), stSecond.astAudioStream[0].u32Format);
    EXPECT_EQ(0u, stSecond.u32SubTitleNum);
}

TEST(IptvDemuxer, BareIdGivesOneEmptyProgram)
{
    Channel stChannel("demux-ts://demuxid=0");
    ASSERT_EQ(0, stChannel.OpenResult());
    EXPECT_EQ(1u, stChannel.Info().u32ProgramNum);
    EXPECT_EQ(0u, stChannel.Program(0).u32VideoPID);
    EXPECT_EQ(0u, stChannel.Program(0).u32VideoFormat);
    EXPECT_EQ(0u, stChannel.Program(0).u32AudioStreamNum);
    EXPECT_EQ(0u, stChannel.Program(0).u32SubTitleNum);
}

TEST(IptvDemuxer, TextBeforeThePrefixIsIgnored)
{
    Channel stChannel("igmp://239.0.0.1&vpid=7&vformat=h264 demux-ts://demuxid=4&apid=33&aformat=ac3");
    ASSERT_EQ(0, stChannel.OpenResult());
    EXPECT_EQ(0u, stChannel.Program(0).u32VideoPID);
    ASSERT_EQ(1u, stChannel.Program(0).u32AudioStreamNum);
    EXPECT_EQ(33u, stChannel.Program(0).astAudioStream[0].u32PID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_AUDIO_AC3), stChannel.Program(0).astAudioStream[0].u32Format);
}

TEST(IptvDemuxer, ParseKeepsTheDemuxId)
{
    IptvDemuxerHdl stHdl{};
    ASSERT_EQ(0, _IPTV_PARSE_Url("demux-ts://demuxid=17&VPID=5&VFORMAT=H264", &stHdl));
    EXPECT_EQ(17u, stHdl.u32DemuxId);
    EXPECT_EQ(5u, stHdl.stFileInfo.astProgramInfo[0].u32VideoPID);
    EXPECT_EQ(0u, stHdl.u32Opened);  // only open marks a channel as open
}

TEST(IptvDemuxer, UrlsThatFailTheOpen)
{
    struct Case {
        const char* pszUrl;
        const char* pszMessage;  // debug line of the failure, or "" when it writes none
    } const kCases[] = {
        {"demux-ts://demuxid=x", "Demux id Parse failed!"},
        {"demux-ts://demuxid=", "Demux id Parse failed!"},
        {"demux-ts://demuxid=8191", "Demux id Parse failed!"},
        {"demux-ts:/demuxid=0", "invalid URL!"},
        {"demux-ts://demuxid=0&vpid=1&vformat=h264&vpid=2&vformat=h264", "video num is larger than 1 in first program!"},
        {"demux-ts://demuxid=0&vpid=1", "parse Vformat failed!"},
        {"demux-ts://demuxid=0&vpid=1&vfor", "parse Vformat failed!"},
        {"demux-ts://demuxid=0&apid=1&aformat", "parse Aformat failed!"},
        {"demux-ts://demuxid=0&spid=1&spageid=2", ""},
        {"demux-ts://demuxid=0&spid=1&saccilaryid=2", ""},
        {"demux-ts://demuxid=0&spid=1&spageid=x&saccilaryid=2", ""},
        {"demux-ts://demuxid=0&spid=1&spageid=3&saccilaryid=8191", ""},
    };
    for (const Case& stCase : kCases) {
        LogCapture stLog;
        void* hDemuxer = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(-1, Iptv().fmt_open(stCase.pszUrl, nullptr, &hDemuxer)) << stCase.pszUrl;
        EXPECT_EQ(reinterpret_cast<void*>(0x1), hDemuxer) << stCase.pszUrl;
        EXPECT_TRUE(stLog.Contains("parse url failed!")) << stCase.pszUrl;
        if (stCase.pszMessage[0] != '\0') {
            EXPECT_TRUE(stLog.Contains(stCase.pszMessage)) << stCase.pszUrl;
        }
    }
}

TEST(IptvDemuxer, FailureAfterSubtitlesFreesTheirExtraData)
{
    // The leak checker of the sanitizer build catches extra data left behind.
    void* hDemuxer = nullptr;
    EXPECT_EQ(-1, Iptv().fmt_open("demux-ts://demuxid=0&spid=9&spageid=1&saccilaryid=2&spid=10&spageid=3"
                                  "&saccilaryid=4&vpid=1&vformat=h264&vpid=2&vformat=h264",
                                  nullptr, &hDemuxer));
    LogCapture stLog;
    EXPECT_EQ(-1, Iptv().fmt_open(nullptr, nullptr, &hDemuxer));
    EXPECT_EQ(-1, Iptv().fmt_open("demux-ts://demuxid=0", nullptr, nullptr));
    EXPECT_EQ(2, stLog.Count("invalid param!"));
}

TEST(IptvDemuxer, LaterVideoPidWinsAfterTheFirstProgram)
{
    Channel stChannel("demux-ts://demuxid=1&vpid=10&vformat=h264&#vpid=20&vformat=h264&vpid=21&vformat=mpeg2");
    ASSERT_EQ(0, stChannel.OpenResult());
    ASSERT_EQ(2u, stChannel.Info().u32ProgramNum);
    EXPECT_EQ(21u, stChannel.Program(1).u32VideoPID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_VIDEO_MPEG2), stChannel.Program(1).u32VideoFormat);
}

TEST(IptvDemuxer, UnnamedPidsAreSkippedSilently)
{
    LogCapture stLog;
    Channel stChannel("demux-ts://demuxid=1&vpid=8191&apid=x&aformat=aac&spid=8191&apid=5&aformat=mp3");
    ASSERT_EQ(0, stChannel.OpenResult());
    EXPECT_EQ(0u, stChannel.Program(0).u32VideoPID);
    ASSERT_EQ(1u, stChannel.Program(0).u32AudioStreamNum);
    EXPECT_EQ(5u, stChannel.Program(0).astAudioStream[0].u32PID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_AUDIO_MP3), stChannel.Program(0).astAudioStream[0].u32Format);
    EXPECT_EQ(0u, stChannel.Program(0).u32SubTitleNum);
}

TEST(IptvDemuxer, PageIdsAreKeptInSixteenBits)
{
    Channel stChannel("demux-ts://demuxid=0&spid=300&spageid=300&saccilaryid=65535");
    ASSERT_EQ(0, stChannel.OpenResult());
    ASSERT_EQ(1u, stChannel.Program(0).u32SubTitleNum);
    EXPECT_EQ(300, PageId(stChannel.Program(0).astSubTitle[0], 0));
    EXPECT_EQ(65535, PageId(stChannel.Program(0).astSubTitle[0], 1));
}

TEST(IptvDemuxer, SixthProgramStopsAtFive)
{
    std::string sUrl = "demux-ts://demuxid=0&vpid=1&vformat=h264";
    for (int i = 2; i <= 6; ++i) {
        sUrl += "&#vpid=" + std::to_string(i) + "&vformat=mpeg2";
    }
    LogCapture stLog;
    Channel stChannel(sUrl);
    ASSERT_EQ(0, stChannel.OpenResult());
    EXPECT_TRUE(stLog.Contains("Program number is larger than QV_FORMAT_MAX_PROGRAM_NUM!"));
    ASSERT_EQ(5u, stChannel.Info().u32ProgramNum);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(i + 1), stChannel.Program(i).u32VideoPID);
    }
}

TEST(IptvDemuxer, StreamsBeyondThirtyTwoAreIgnoredWithAWarning)
{
    std::string sUrl = "demux-ts://demuxid=0";
    for (int i = 0; i < 33; ++i) {
        sUrl += "&apid=" + std::to_string(1000 + i) + "&aformat=aac";
        sUrl += "&spid=" + std::to_string(2000 + i) + "&spageid=" + std::to_string(i) + "&saccilaryid=1";
    }
    sUrl += "&#apid=77&aformat=mp2";  // a new program starts with room again
    LogCapture stLog;
    Channel stChannel(sUrl);
    ASSERT_EQ(0, stChannel.OpenResult());
    const FmtProgramInfo& stFirst = stChannel.Program(0);
    ASSERT_EQ(32u, stFirst.u32AudioStreamNum);
    EXPECT_EQ(1031u, stFirst.astAudioStream[31].u32PID);
    ASSERT_EQ(32u, stFirst.u32SubTitleNum);
    EXPECT_EQ(2031u, stFirst.astSubTitle[31].u32PID);
    EXPECT_EQ(31, PageId(stFirst.astSubTitle[31], 0));
    EXPECT_TRUE(stLog.Contains("apid ignored"));
    EXPECT_TRUE(stLog.Contains("spid ignored"));
    ASSERT_EQ(2u, stChannel.Info().u32ProgramNum);
    ASSERT_EQ(1u, stChannel.Program(1).u32AudioStreamNum);
    EXPECT_EQ(77u, stChannel.Program(1).astAudioStream[0].u32PID);
}

TEST(IptvDemuxer, UrlEndingInsideAParameterStaysInBounds)
{
    // Each of these ends right after a separator, a program mark or a key;
    // the sanitizer build fails on any read past the terminator.
    const char* const kUrls[] = {
        "demux-ts://demuxid=0&", "demux-ts://demuxid=0&#", "demux-ts://demuxid=0&&",
        "demux-ts://demuxid=0&#&#", "demux-ts://demuxid=0&vpid=", "demux-ts://demuxid=0&spid=",
        "demux-ts://demuxid=0&unknown",
    };
    for (const char* pszUrl : kUrls) {
        const std::string sExact(pszUrl);  // heap copy with nothing behind its terminator
        char* pszCopy = new char[sExact.size() + 1];
        std::memcpy(pszCopy, sExact.c_str(), sExact.size() + 1);
        void* hDemuxer = nullptr;
        if (Iptv().fmt_open(pszCopy, nullptr, &hDemuxer) == 0) {
            Iptv().fmt_close(hDemuxer);
        }
        delete[] pszCopy;
    }
    LogCapture stLog;
    Channel stChannel("demux-ts://demuxid=0&#");
    ASSERT_EQ(0, stChannel.OpenResult());
    EXPECT_EQ(2u, stChannel.Info().u32ProgramNum);
    EXPECT_TRUE(stLog.Contains("couldn't find IPTV_URL_VIDEO_PID/IPTV_URL_AUDIO_PID/IPTV_URL_SUBTITLE_PID"));
}

TEST(IptvDemuxer, OperationsWithoutData)
{
    Channel stChannel("demux-ts://demuxid=0&vpid=1&vformat=h264");
    ASSERT_EQ(0, stChannel.OpenResult());
    void* hDemuxer = stChannel.Handle();
    FmtFrame stFrame{};
    stFrame.u32DataLen = 99;
    EXPECT_EQ(-1, Iptv().fmt_read(hDemuxer, &stFrame));
    EXPECT_EQ(0u, stFrame.u32DataLen);
    EXPECT_EQ(0, Iptv().fmt_free(hDemuxer, &stFrame));
    EXPECT_EQ(-1, Iptv().fmt_invoke(hDemuxer, FMT_INVOKE_PRE_CLOSE, nullptr));
    EXPECT_EQ(-1, Iptv().fmt_seek_pts(hDemuxer, 1, 0, 0));
    EXPECT_EQ(-1, Iptv().fmt_seek_pos(hDemuxer, 0, 0));
    EXPECT_EQ(nullptr, Iptv().fmt_find_stream);

    LogCapture stLog;
    FmtFileInfo stInfo{};
    EXPECT_EQ(-1, Iptv().fmt_read(hDemuxer, nullptr));
    EXPECT_EQ(-1, Iptv().fmt_getinfo(nullptr, &stInfo));
    EXPECT_EQ(-1, Iptv().fmt_getinfo(hDemuxer, nullptr));
    EXPECT_EQ(-1, Iptv().fmt_free(hDemuxer, nullptr));
    EXPECT_EQ(4, stLog.Count("invalid param!"));
    EXPECT_EQ(-1, Iptv().fmt_close(nullptr));
    EXPECT_TRUE(stLog.Contains("invalid param"));

    IptvDemuxerHdl stClosed{};
    EXPECT_EQ(-1, Iptv().fmt_getinfo(&stClosed, &stInfo));
    EXPECT_TRUE(stLog.Contains("no Channel is open!"));
    EXPECT_EQ(-1, Iptv().fmt_free(&stClosed, &stFrame));
    EXPECT_TRUE(stLog.Contains("no channel is open"));
}

TEST(IptvDemuxer, ThroughTheDispatcher)
{
    void* pFmtHandle = nullptr;
    ASSERT_EQ(0, SVR_DEMUXER_Open("demux-ts://demuxid=2&vpid=100&vformat=h264&apid=101&aformat=mp3",
                                  nullptr, &pFmtHandle));
    EXPECT_EQ(&g_stIptv_demuxer, static_cast<FmtHandle*>(pFmtHandle)->pstDescriptor);
    EXPECT_EQ(0, SVR_DEMUXER_FindStream(pFmtHandle, 0, 0));
    FmtFileInfo stInfo;
    std::memset(&stInfo, 0xAB, sizeof(stInfo));
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(pFmtHandle, &stInfo));
    EXPECT_EQ(100u, stInfo.astProgramInfo[0].u32VideoPID);
    // All 27000 bytes are copied: the reserved words come out zero.
    EXPECT_EQ(0u, stInfo.u32Reserved0);
    EXPECT_EQ(0, stInfo.astProgramInfo[4].u32Reserved1);
    EXPECT_EQ(-1, SVR_DEMUXER_SeekPos(pFmtHandle, 0, 0));
    EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle));
}

}  // namespace
