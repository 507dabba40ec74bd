// The SRT demuxer through the dispatcher, over the in-memory protocol (with a
// scripted character-set service where the library's handling of it is under
// test) and over the real file protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_charset.h"
#include "format/fmt_plugin.h"
#include "format/fmt_subtitle.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "srt_clock.h"
#include "text_subtitle_source.h"

namespace {

using fmt_test::FakeCharsetOps;
using fmt_test::FakeCharsetReset;
using fmt_test::FakeCharsetScriptNow;

using Cue = fmt_test::TextCue;

// An SRT file opened through the entry descriptor over the in-memory protocol
// (with the scripted service handed over unless bCharset is false).
class SrtSource : public fmt_test::TextSubtitleSource {
public:
    explicit SrtSource(const std::string& bytes, bool bCharset = true,
                       const std::string& url = "mem://x/movie.eng.srt")
        : TextSubtitleSource(url, bytes, bCharset)
    {
        EXPECT_TRUE(ok()) << url;
    }
    // The next cue, or pts -1 when Read answers anything but 0.
    Cue Next()
    {
        Cue cue;
        if (ReadOne(&cue) != 0) {
            return {-1, 0, "<none>"};
        }
        return cue;
    }
};

class SrtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fmt_test::MemReset();
        FakeCharsetReset();
        g_stFormat_entry.u32HostParam = 0;
    }
    void TearDown() override { EXPECT_EQ(0, fmt_test::MemOpenHandles()) << "a file was left open"; }
};

const char kThreeCues[] =
    "1\n"
    "00:00:01,000 --> 00:00:02,500\n"
    "Hello\n"
    "\n"
    "2\r\n"
    "00:00:03,000 --> 00:00:04,000\r\n"
    "Two\r\n"
    "lines\r\n"
    "\r\n"
    "3\n"
    "00:01:00,000 --> 00:01:01,000\n"
    "Last";

TEST_F(SrtTest, FindAcceptsTheSrtExtensionOnly)
{
    fmt_test::LogCapture log;
    struct Case {
        const char* pszUrl;
        int32_t s32Expected;
    };
    for (const Case& c : {Case{"/x/movie.srt", 0}, Case{"clip.SRT", 0}, Case{"/x/movie", -1},
                          Case{"/x/movie.srt.txt", -1}, Case{"/x/movie.srtx", -1}}) {
        EXPECT_EQ(c.s32Expected, g_stSrt_demuxer.stDemuxerOps.fmt_find(c.pszUrl, nullptr)) << c.pszUrl;
    }
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_find(nullptr, nullptr));
    EXPECT_TRUE(log.Contains("use movara srt demuxer!"));
    EXPECT_EQ(2, log.Count("not srt file"));
    EXPECT_EQ(0, SVR_DEMUXER_Find("/x/movie.srt", nullptr)) << "registered with the dispatcher";
}

TEST_F(SrtTest, OpenDescribesOneExternalTextStream)
{
    FakeCharsetScriptNow().u32CodeType = 42;
    SrtSource src(kThreeCues);
    FmtFileInfo stInfo = src.Info();
    EXPECT_EQ(static_cast<uint32_t>(FMT_SOURCE_SUBTITLE), stInfo.u32SourceType);
    EXPECT_STREQ("movie.eng.srt", stInfo.aszFileName);
    EXPECT_EQ(0u, stInfo.u32ProgramNum);
    const FmtProgramInfo& stProgram = stInfo.astProgramInfo[0];
    EXPECT_EQ(0xFFFFFFFFu, stProgram.u32VideoPID);
    EXPECT_EQ(1u, stProgram.u32SubTitleNum);
    const FmtSubtitleInfo& stSub = stProgram.astSubTitle[0];
    EXPECT_EQ(static_cast<uint32_t>(FMT_INVALID_PID), stSub.u32PID);
    EXPECT_EQ(1u, stSub.bExtSubTitle);
    EXPECT_EQ(static_cast<uint32_t>(FMT_SUB_TEXT), stSub.u32SubType);
    EXPECT_EQ(0, std::memcmp(stSub.aszFormat, "SRT\0\0\0\0\0", 8));
    EXPECT_STREQ("eng", stSub.aszLanguage);
    EXPECT_EQ(0u, stSub.u32CodeType) << "not identified before discovery";
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ(42u, src.Info().astProgramInfo[0].astSubTitle[0].u32CodeType);
}

TEST_F(SrtTest, LanguageComesFromTheSegmentBeforeTheExtension)
{
    const std::string k30(30, 'l');
    struct Case {
        std::string url;
        std::string lang;
    };
    const std::vector<Case> cases = {
        {"mem://x/clip.en.SRT", "en"},    {"mem://x/clip.srt", ""},
        {"mem://x/a.b.c.srt", "c"},       {"mem:clip.eng.srt", ""},  // no "/": no language
        {"mem://x/a." + k30 + ".srt", k30}, {"mem://x/a." + k30 + "l.srt", ""},
        {"mem://x/a.srt.fre.srt", "fre"},
    };
    for (const Case& c : cases) {
        SrtSource src("", false, c.url);
        EXPECT_EQ(c.lang, std::string(src.Info().astProgramInfo[0].astSubTitle[0].aszLanguage))
            << c.url;
    }
}

TEST_F(SrtTest, CuesComeWithMillisecondTimesAndTheirTextLines)
{
    SrtSource src(kThreeCues);
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1000, 1500, "Hello\n\n"},
                                {3000, 1000, "Two\r\nlines\r\n\r\n"},
                                {60000, 1000, "Last"}}),
              src.ReadAll());
    FmtFrame stFrame{};
    EXPECT_EQ(-2, SVR_DEMUXER_Read(src.handle(), &stFrame));
}

TEST_F(SrtTest, FramePositionIsTheByteAfterTheTimeLine)
{
    SrtSource src(kThreeCues);
    ASSERT_EQ(0, src.Discover());
    FmtFrame stFrame{};
    ASSERT_EQ(0, SVR_DEMUXER_Read(src.handle(), &stFrame));
    EXPECT_EQ(static_cast<int64_t>(std::strlen("1\n00:00:01,000 --> 00:00:02,500\n")), stFrame.s64Pos);
    EXPECT_EQ(static_cast<uint32_t>(FMT_FRAME_SUBTITLE), stFrame.u32FrameType);
    EXPECT_EQ(static_cast<uint32_t>(FMT_INVALID_PID), stFrame.u32StreamPID);
    EXPECT_EQ(0u, stFrame.u32Flag);
    EXPECT_EQ(1000, stFrame.s64Pts);
    EXPECT_EQ(1500u, stFrame.u32Duration);
    ASSERT_EQ(0, SVR_DEMUXER_Free(src.handle(), &stFrame));
    const FmtFrame stZero{};
    EXPECT_EQ(0, std::memcmp(&stZero, &stFrame, sizeof(FmtFrame)));
}

TEST_F(SrtTest, TimeLinesAcceptAnyRunOfSeparatorsAndNeedAllTenFields)
{
    SrtSource src(
        "00:01:02.003 --> 00:01:04:5\n"
        "mixed\n"
        "\n"
        "00:00:01,000 --> 00:00:02\n"
        "nine fields\n"
        "\n"
        "00:00:01,5 --> 00:00:03,,.000\n"
        "short ms\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1005, 1995, "short ms\n"}, {62003, 2002, "mixed\n\n"}}),
              src.ReadAll());
}

TEST_F(SrtTest, CuesOutOfOrderAreDeliveredByStartTime)
{
    SrtSource src(
        "00:00:05,000 --> 00:00:06,000\nc\n\n"
        "00:00:01,000 --> 00:00:02,000\na\n\n"
        "00:00:03,000 --> 00:00:04,000\nb\n\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "a\n\n"}, {3000, 1000, "b\n\n"}, {5000, 1000, "c\n\n"}}),
              src.ReadAll());
}

// Start times 2^31 ms (about 597 hours) and more apart, such as those of a
// recording that runs for months, keep their order.
TEST_F(SrtTest, CuesFarApartInTimeAreDeliveredByStartTime)
{
    SrtSource src(
        "1194:00:00,000 --> 1194:00:01,000\nc\n\n"
        "00:00:01,000 --> 00:00:02,000\na\n\n"
        "597:00:00,000 --> 597:00:01,000\nb\n\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "a\n\n"},
                                {597 * 3600000LL, 1000, "b\n\n"},
                                {1194 * 3600000LL, 1000, "c\n\n"}}),
              src.ReadAll());
}

TEST_F(SrtTest, ZeroLengthCueLastsUntilTheNextLaterCue)
{
    SrtSource src(
        "00:00:01,000 --> 00:00:01,000\nA\n\n"
        "00:00:03,000 --> 00:00:02,000\nB\n\n"
        "00:00:04,000 --> 00:00:05,000\nC\n\n"
        "00:00:09,000 --> 00:00:09,000\nD\n\n");
    ASSERT_EQ(0, src.Discover());
    const std::vector<Cue> cues = src.ReadAll();
    ASSERT_EQ(4u, cues.size());
    EXPECT_EQ(2000u, cues[0].u32Duration);
    EXPECT_EQ(1000u, cues[1].u32Duration) << "end before start counts as no end";
    EXPECT_EQ(1000u, cues[2].u32Duration);
    EXPECT_EQ(0xFFFFFFFFu, cues[3].u32Duration) << "the last one keeps it";
    // A seek sees each such cue as Read delivers it; the last one covers its
    // start only, so a time after every cue still finds none.
    struct Case {
        int64_t s64Time;
        int32_t s32Result;
        int64_t s64ExpectedPts;
    };
    for (const Case& c : {Case{2500, 0, 1000}, Case{3500, 0, 3000}, Case{9000, 0, 9000},
                          Case{9001, -1, 9000}, Case{100000, -1, 9000}}) {
        ASSERT_EQ(0, src.Seek(0));
        ASSERT_EQ(0, src.Seek(8000));
        EXPECT_EQ(c.s32Result, src.Seek(c.s64Time)) << c.s64Time;
        EXPECT_EQ(c.s64ExpectedPts, src.Next().s64Pts) << c.s64Time;
    }
}

TEST_F(SrtTest, TimeLineRightAfterTheTextStartsTheNextCue)
{
    // As editors write them: the next cue's number (or only its time line)
    // follows the text without an empty line.
    SrtSource src(
        "1\n00:00:01,000 --> 00:00:02,000\nfirst\n"
        "2\n00:00:03,000 --> 00:00:04,000\nsecond\nline\n"
        "00:00:05,000 --> 00:00:06,000\n7\nthird\n"
        "00:00:07,000 --> 00:00:08,000\r\nlast\r\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "first\n"},
                                {3000, 1000, "second\nline\n"},
                                {5000, 1000, "7\nthird\n"},
                                {7000, 1000, "last\r\n"}}),
              src.ReadAll());
}

TEST_F(SrtTest, LineOfSpacesSeparatesCues)
{
    SrtSource src(
        "1\n00:00:01,000 --> 00:00:02,000\nA\n \t \n"
        "2\n00:00:03,000 --> 00:00:04,000\nB\r\n  \r\n"
        "3\n00:00:05,000 --> 00:00:06,000\nC\n\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "A\n"}, {3000, 1000, "B\r\n"}, {5000, 1000, "C\n\n"}}),
              src.ReadAll());
}

TEST_F(SrtTest, CuesOfOneStartKeepTheirFileOrder)
{
    std::string file;
    for (int i = 0; i < 40; ++i) {
        file += "00:00:0" + std::to_string(i % 3) + ",000 --> 00:00:09,000\n" + std::to_string(i) + "\n\n";
    }
    SrtSource src(file);
    ASSERT_EQ(0, src.Discover());
    std::vector<std::string> order;
    for (const Cue& cue : src.ReadAll()) {
        order.push_back(cue.text);
    }
    std::vector<std::string> expected;
    for (int start = 0; start < 3; ++start) {
        for (int i = start; i < 40; i += 3) {
            expected.push_back(std::to_string(i) + "\n\n");
        }
    }
    EXPECT_EQ(expected, order);
}

TEST_F(SrtTest, TagsAndOneLineOverrideBlocksAreStripped)
{
    struct Case {
        const char* pszText;
        const char* pszExpected;
    };
    const std::vector<Case> cases = {
        {"<b><i>x</i></b>", "x"},
        {"<font color=\"#ff0000\">red</font> and <u>under</u>", "red and under"},
        {"{\\an8}word", "word"},
        {"{\\i1\nx}", "{\\i1\nx}"},       // the closing brace is on the next line
        {"a <b c", "a <b c"},              // an opening tag without ">" stays
        {"<i>one</i> <i>two</i>", "one two"},
        // Whole tags only, in any letter case; a break is a line end.
        {"line one<br>line two", "line one\nline two"},
        {"a<br/>b<BR />c", "a\nb\nc"},
        {"<I>x</I> <B>y</B> <U>z</U> <FONT color=red>w</FONT> v</i>", "x y z w v"},
        {"<bdi>x</bdi> <invalid_tag>y</invalid_tag> <img src=a>", "<bdi>x</bdi> <invalid_tag>y</invalid_tag> <img src=a>"},
        {"2<3,5>1 <b>b</b>", "2<3,5>1 b"},
    };
    std::string file;
    int second = 1;
    for (const Case& c : cases) {
        file += "00:00:0" + std::to_string(second++) + ",000 --> 00:00:09,000\n" + c.pszText + "\n\n";
    }
    SrtSource src(file);
    ASSERT_EQ(0, src.Discover());
    const std::vector<Cue> cues = src.ReadAll();
    ASSERT_EQ(cases.size(), cues.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(std::string(cases[i].pszExpected) + "\n\n", cues[i].text) << cases[i].pszText;
    }
}

TEST_F(SrtTest, BreakTagTakesTheLineEndOfItsCue)
{
    SrtSource src("00:00:01,000 --> 00:00:02,000\r\none<br>two\r\n\r\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "one\r\ntwo\r\n\r\n"}}), src.ReadAll());
}

TEST_F(SrtTest, ByteOrderMarkIsNotPartOfTheFirstCue)
{
    SrtSource src("\xEF\xBB\xBF" "00:00:01,000 --> 00:00:02,000\nHi\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "Hi\n"}}), src.ReadAll());
}

TEST_F(SrtTest, SeekSelectsTheCueThatCoversOrFollowsTheTime)
{
    SrtSource src(
        "00:00:01,000 --> 00:00:02,000\na\n\n"
        "00:00:05,000 --> 00:00:06,000\nb\n\n"
        "00:00:10,000 --> 00:00:11,000\nc\n\n");
    ASSERT_EQ(0, src.Discover());
    struct Case {
        int64_t s64Time;
        int64_t s64ExpectedPts;
    };
    for (const Case& c : {Case{1500, 1000}, Case{3000, 5000}, Case{6000, 5000}, Case{6001, 10000},
                          Case{0, 1000}, Case{-5, 1000}}) {
        ASSERT_EQ(0, src.Seek(c.s64Time)) << c.s64Time;
        EXPECT_EQ(c.s64ExpectedPts, src.Next().s64Pts) << c.s64Time;
    }
    // Past the last cue's end: refused, and reading continues where it was.
    ASSERT_EQ(0, src.Seek(5500));
    EXPECT_EQ(-1, src.Seek(11001));
    EXPECT_EQ(5000, src.Next().s64Pts);
}

TEST_F(SrtTest, SeekAndReadRefuseWithoutCuesOrHandle)
{
    fmt_test::LogCapture log;
    SrtSource src("no cues here\n");
    EXPECT_EQ(-1, SVR_DEMUXER_Read(src.handle(), nullptr));
    FmtFrame stFrame{};
    EXPECT_EQ(-2, SVR_DEMUXER_Read(src.handle(), &stFrame)) << "before discovery the index is empty";
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ(-1, src.Seek(1000));
    EXPECT_TRUE(log.Contains("srt node num is 0"));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_seek_pts(nullptr, 0, 0, 0));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_read(nullptr, &stFrame));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_getinfo(nullptr, nullptr));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_free(nullptr, &stFrame));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_close(nullptr));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_find_stream(nullptr, 0, 0));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_seek_pos(src.handle(), 0, 0));
    EXPECT_TRUE(log.Contains("invalid param"));
}

TEST_F(SrtTest, OpenRefusesIncompleteTablesAndUnknownFiles)
{
    fmt_test::LogCapture log;
    void* hDemuxer = nullptr;
    ProtocolOps stPartial = *fmt_test::MemProtocol();
    stPartial.url_seek = nullptr;
    fmt_test::MemAddFile("mem://x/a.srt", std::string("x"));
    const DemuxerOps& ops = g_stSrt_demuxer.stDemuxerOps;
    EXPECT_EQ(-1, ops.fmt_open("mem://x/a.srt", &stPartial, &hDemuxer));
    EXPECT_EQ(-1, ops.fmt_open("mem://x/a.srt", nullptr, &hDemuxer));
    EXPECT_EQ(-1, ops.fmt_open(nullptr, fmt_test::MemProtocol(), &hDemuxer));
    EXPECT_EQ(-1, ops.fmt_open("mem://x/a.srt", fmt_test::MemProtocol(), nullptr));
    EXPECT_EQ(-1, ops.fmt_open("mem://x/missing.srt", fmt_test::MemProtocol(), &hDemuxer));
    EXPECT_TRUE(log.Contains("not support demuxer"));
    EXPECT_EQ(nullptr, hDemuxer);
}

TEST_F(SrtTest, LastLineTimeLineGivesAnEmptyCueThatIsSkipped)
{
    SrtSource src("00:00:01,000 --> 00:00:02,000\nA\n\n00:00:03,000 --> 00:00:04,000");
    ASSERT_EQ(0, src.Discover());
    int32_t s32Failed = 0;
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "A\n\n"}}), src.ReadAll(&s32Failed));
    EXPECT_EQ(1, s32Failed);
}

TEST_F(SrtTest, OversizedCuesFailAloneAndReadingGoesOn)
{
    fmt_test::LogCapture log;
    const std::string big(2600, 'x');
    const std::string wide(2100, 'w');
    SrtSource src("00:00:01,000 --> 00:00:02,000\n" + big + "\n\n"
                  "00:00:03,000 --> 00:00:04,000\n" + wide + "\n\n"
                  "00:00:05,000 --> 00:00:06,000\nok\n\n");
    ASSERT_EQ(0, src.Discover());
    EXPECT_TRUE(log.Contains("line is too long"));
    // The 2100-byte cue grows past 10240 bytes in the transcoding.
    FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kRepeat;
    int32_t s32Failed = 0;
    const std::vector<Cue> cues = src.ReadAll(&s32Failed);
    EXPECT_EQ(2, s32Failed);
    ASSERT_EQ(1u, cues.size());
    EXPECT_EQ(5000, cues[0].s64Pts);
    EXPECT_TRUE(log.Contains("a line is larger than SVR_SUB_STR_IN_MAX_LEN"));
    EXPECT_TRUE(log.Contains("SVR_SUB_TRANSCODE_Line failed!"));
}

TEST_F(SrtTest, JunkEmptyAndTruncatedFilesEndCleanly)
{
    std::string junk;
    uint32_t u32Seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        u32Seed = u32Seed * 1103515245u + 12345u;
        junk.push_back(static_cast<char>(u32Seed >> 24));
    }
    struct Case {
        std::string bytes;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {junk, {}},
        {"", {}},
        {"1\n00:00:0", {}},
        {"1\n00:00:01,000 --> 00:00:02,000\nTruncated te", {"Truncated te"}},
        {junk + "\n00:00:01,000 --> 00:00:02,000\nafter junk\n\n", {"after junk\n\n"}},
    };
    for (const Case& c : cases) {
        for (bool bCharset : {true, false}) {
            SrtSource src(c.bytes, bCharset);
            ASSERT_EQ(0, src.Discover()) << c.bytes.size();
            std::vector<std::string> texts;
            for (const Cue& cue : src.ReadAll()) {
                texts.push_back(cue.text);
            }
            EXPECT_EQ(c.texts, texts) << c.bytes.size() << " charset " << bCharset;
        }
    }
}

TEST_F(SrtTest, FileOverTheIdentificationLimitIsIdentifiedAndRead)
{
    // UTF-16 read as single-byte text would give no cue at all.
    std::string big;
    int32_t s32Cues = 0;
    const std::string text(1000, 'x');
    while (big.size() <= 6u * 1024 * 1024) {
        for (char c : fmt_test::SrtClock(s32Cues * 10) + " --> " + fmt_test::SrtClock(s32Cues * 10 + 5) +
                          "\r\n" + text + "\r\n\r\n") {
            big += c;
            big += '\0';
        }
        ++s32Cues;
    }
    FakeCharsetScriptNow().u32CodeType = 2;  // UTF-16 little-endian
    FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kUtf16Narrow;
    SrtSource src(big);
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ(1, fmt_test::FakeCharsetCallsNow().s32CodeType);
    const int32_t s32Sample = fmt_test::FakeCharsetCallsNow().s32LastCodeTypeLen;
    EXPECT_LE(s32Sample, static_cast<int32_t>(SVR_SUB_IDENTIFY_MAX_SIZE));
    EXPECT_EQ(0, s32Sample % 2) << "whole code units";
    const std::vector<Cue> cues = src.ReadAll();
    ASSERT_EQ(static_cast<size_t>(s32Cues), cues.size());
    EXPECT_EQ((Cue{(s32Cues - 1) * 10, 5, text + "\r\n\r\n"}), cues.back());
}

TEST_F(SrtTest, IndexGrowsPastItsFirstCapacity)
{
    std::string file;
    for (int i = 9999; i >= 0; --i) {  // reversed, so sorting has work to do
        file += std::to_string(i) + "\n" + fmt_test::SrtClock(i * 10) + " --> " + fmt_test::SrtClock(i * 10 + 5) +
                "\n" + std::to_string(i) + "\n\n";
    }
    SrtSource src(file);
    ASSERT_EQ(0, src.Discover());
    const std::vector<Cue> cues = src.ReadAll();
    ASSERT_EQ(10000u, cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        ASSERT_EQ((Cue{static_cast<int64_t>(i) * 10, 5, std::to_string(i) + "\n\n"}), cues[i]);
    }
}

TEST_F(SrtTest, CharsetServiceIsUsedAsHandedOver)
{
    fmt_test::LogCapture log;
    g_stFormat_entry.u32HostParam = 0x00770001;
    FakeCharsetScriptNow().u32CodeType = 33;
    FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kUpper;
    {
        SrtSource src(kThreeCues);
        uint32_t u32Dst = 44;
        ASSERT_EQ(0, SVR_DEMUXER_Invoke(src.handle(), FMT_INVOKE_SET_OUT_CODETYPE, &u32Dst));
        ASSERT_EQ(0, src.Discover());
        EXPECT_EQ(1, fmt_test::FakeCharsetCallsNow().s32Create);
        EXPECT_EQ(0x00770001u, fmt_test::FakeCharsetCallsNow().u32LastHostParam);
        EXPECT_EQ(static_cast<int32_t>(sizeof(kThreeCues) - 1),
                  fmt_test::FakeCharsetCallsNow().s32LastCodeTypeLen);
        EXPECT_EQ("HELLO\n\n", src.Next().text);
        EXPECT_EQ(33u, fmt_test::FakeCharsetCallsNow().u32LastSrc);
        EXPECT_EQ(44u, fmt_test::FakeCharsetCallsNow().u32LastDst);
    }
    EXPECT_EQ(1, fmt_test::FakeCharsetCallsNow().s32Destroy) << "close destroys the converter";
}

TEST_F(SrtTest, FailedConverterCreationMeansUntranslatedText)
{
    fmt_test::LogCapture log;
    FakeCharsetScriptNow().s32CreateResult = -1;
    FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kUpper;
    {
        SrtSource src(kThreeCues);
        ASSERT_EQ(0, src.Discover());
        EXPECT_TRUE(log.Contains("Charset Create failed"));
        EXPECT_EQ("Hello\n\n", src.Next().text);
        EXPECT_EQ(0, fmt_test::FakeCharsetCallsNow().s32Convert);
        EXPECT_EQ(0u, src.Info().astProgramInfo[0].astSubTitle[0].u32CodeType);
    }
    EXPECT_EQ(0, fmt_test::FakeCharsetCallsNow().s32Destroy);
}

TEST_F(SrtTest, RepeatedDiscoveryKeepsOneConverter)
{
    {
        SrtSource src(kThreeCues);
        ASSERT_EQ(0, src.Discover());
        ASSERT_EQ(0, src.Discover());
        EXPECT_EQ(2, fmt_test::FakeCharsetCallsNow().s32Create);
        EXPECT_EQ(3u, src.ReadAll().size());
    }
    EXPECT_EQ(2, fmt_test::FakeCharsetCallsNow().s32Destroy);
}

TEST_F(SrtTest, InvokeChecksItsArgumentsAndTheCharsetTable)
{
    fmt_test::LogCapture log;
    SrtSource src(kThreeCues, false);
    uint32_t u32Value = 1;
    EXPECT_EQ(-1, SVR_DEMUXER_Invoke(src.handle(), FMT_INVOKE_SET_CODETYPE, nullptr));
    EXPECT_TRUE(log.Contains("invalid argument"));
    EXPECT_EQ(-1, g_stSrt_demuxer.stDemuxerOps.fmt_invoke(nullptr, 7, &u32Value));
    EXPECT_EQ(0, SVR_DEMUXER_Invoke(src.handle(), 55, &u32Value)) << "other commands are accepted";
    for (int slot = 0; slot < 6; ++slot) {
        CharsetOps stOps = *FakeCharsetOps();
        void** ppSlots = reinterpret_cast<void**>(&stOps);
        ppSlots[slot] = nullptr;
        EXPECT_EQ(-1, SVR_DEMUXER_Invoke(src.handle(), FMT_INVOKE_SET_CHARSET, &stOps)) << slot;
    }
    // The table was never taken: discovery runs without a converter.
    ASSERT_EQ(0, src.Discover());
    EXPECT_EQ(0, fmt_test::FakeCharsetCallsNow().s32Create);
    EXPECT_EQ(3u, src.ReadAll().size());
}

TEST_F(SrtTest, SetCodeTypeReindexesUtf16FromTheFirstCue)
{
    fmt_test::LogCapture log;
    std::string utf16;
    for (char c : std::string("\xFF\xFE")) {
        utf16.push_back(c);
    }
    for (char c : std::string("1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n\r\n"
                              "2\r\n00:00:03,000 --> 00:00:04,000\r\nYo\r\n")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    FakeCharsetScriptNow().u32CodeType = 1;  // detection gets it wrong
    FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kUtf16Narrow;
    SrtSource src(utf16);
    ASSERT_EQ(0, src.Discover());
    EXPECT_TRUE(src.ReadAll().empty());
    uint32_t u32Utf16Le = 2;
    ASSERT_EQ(0, SVR_DEMUXER_Invoke(src.handle(), FMT_INVOKE_SET_CODETYPE, &u32Utf16Le));
    EXPECT_TRUE(log.Contains("Reset code type to: 2"));
    EXPECT_EQ((std::vector<Cue>{{1000, 1000, "Hi\r\n\r\n"}, {3000, 1000, "Yo\r\n"}}), src.ReadAll());
    // The same code type again changes nothing, not even the position.
    log.Clear();
    ASSERT_EQ(0, SVR_DEMUXER_Invoke(src.handle(), FMT_INVOKE_SET_CODETYPE, &u32Utf16Le));
    EXPECT_FALSE(log.Contains("Reset code type"));
    EXPECT_EQ(-1, src.Next().s64Pts);
}

TEST_F(SrtTest, TextThatIsNotReadAsLinesComesToAnEnd)
{
    for (uint32_t u32CodeType : {4u, 5u}) {
        FakeCharsetScriptNow().u32CodeType = u32CodeType;
        SrtSource src(kThreeCues);
        ASSERT_EQ(0, src.Discover());
        EXPECT_TRUE(src.ReadAll().empty());
    }
}

TEST_F(SrtTest, ReadsThroughTheRealFileProtocol)
{
    const std::string path = std::string(FMT_SOURCE_DIR) + "/samples/movie.eng.srt";
    void* hDemuxer = nullptr;
    ASSERT_EQ(0, SVR_DEMUXER_Open(path.c_str(), nullptr, &hDemuxer));
    ASSERT_EQ(0, SVR_DEMUXER_FindStream(hDemuxer, 0, 0));
    FmtFileInfo stInfo{};
    ASSERT_EQ(0, SVR_DEMUXER_GetInfo(hDemuxer, &stInfo));
    EXPECT_STREQ("eng", stInfo.astProgramInfo[0].astSubTitle[0].aszLanguage);
    std::vector<Cue> cues;
    FmtFrame stFrame{};
    while (SVR_DEMUXER_Read(hDemuxer, &stFrame) == 0) {
        cues.push_back({stFrame.s64Pts, stFrame.u32Duration,
                        std::string(reinterpret_cast<char*>(stFrame.pu8Data), stFrame.u32DataLen)});
        SVR_DEMUXER_Free(hDemuxer, &stFrame);
    }
    ASSERT_GE(cues.size(), 5u);
    for (size_t i = 1; i < cues.size(); ++i) {
        EXPECT_LE(cues[i - 1].s64Pts, cues[i].s64Pts);
    }
    for (const Cue& c : cues) {
        EXPECT_EQ(std::string::npos, c.text.find("<i>")) << c.text;
        EXPECT_EQ(std::string::npos, c.text.find("{\\")) << c.text;
    }
    EXPECT_EQ(0, SVR_DEMUXER_SeekPts(hDemuxer, 0, 0, 0));
    ASSERT_EQ(0, SVR_DEMUXER_Read(hDemuxer, &stFrame));
    EXPECT_EQ(cues[0].s64Pts, stFrame.s64Pts);
    EXPECT_EQ(0, SVR_DEMUXER_Close(hDemuxer));
}

}  // namespace
