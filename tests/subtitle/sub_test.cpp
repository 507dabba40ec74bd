// The .sub family demuxer (MicroDVD, SubViewer, MPSub, DVDSubtitle) through
// the dispatcher.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_charset.h"
#include "log_capture.h"
#include "text_subtitle_source.h"

namespace {

using fmt_test::LogCapture;
using fmt_test::TextCue;
using fmt_test::TextSubtitleSource;

constexpr uint32_t Rate(uint32_t u32Whole, uint32_t u32Digits) { return u32Whole << 16 | u32Digits; }

class SubTest : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::FakeCharsetReset(); }
};

std::vector<TextCue> Cues(const std::string& file, uint32_t u32FrameRate = 0, int32_t* ps32Failed = nullptr)
{
    TextSubtitleSource source("mem://v/movie.fre.sub", file);
    EXPECT_TRUE(source.ok());
    EXPECT_EQ(source.Discover(), 0);
    return source.ReadAll(ps32Failed, u32FrameRate);
}

TEST_F(SubTest, FormatsAndTheirCues)
{
    struct Case {
        const char* pszName;
        std::string file;
        uint32_t u32FrameRate;
        std::vector<TextCue> cues;
    };
    const Case cases[] = {
        {"microdvd with rate line", "{1}{1}25\n{25}{50}One|Two\n{100}{}Open\n", 0,
         {{1000, 1000, "One\nTwo"}, {4000, 0, "Open"}}},
        {"microdvd 23.976 from the file", "{1}{1}23.976\n{2397}{2400}x\n", 0, {{99974, 125, "x"}}},
        {"microdvd rate from the caller", "{100}{}Hello|World\n", Rate(25, 0), {{4000, 0, "Hello\nWorld"}}},
        {"microdvd caller 29.97", "{2997}{5994}y\n", Rate(29, 97), {{100000, 100000, "y"}}},
        {"subviewer", "00:00:01.50,00:00:03.00\nLine one[br]two\nmore\n\n00:00:04.00,00:00:05.00\nB\n\n", 0,
         {{1500, 1500, "Line one\ntwo\nmore\n"}, {4000, 1000, "B\n"}}},
        {"subviewer last cue without blank line", "00:00:01.00,00:00:02.00\nA\n\n00:00:03.00,00:00:04.00\nB\n",
         0, {{1000, 1000, "A\n"}, {3000, 1000, "B\n"}}},
        {"subviewer last cue without line end", "00:00:01.00,00:00:02.00\nA\n\n00:00:03.00,00:00:04.00\nB", 0,
         {{1000, 1000, "A\n"}, {3000, 1000, "B"}}},
        {"subviewer time line ends the file", "00:00:01.00,00:00:02.00\nA\n\n00:00:03.00,00:00:04.00\n", 0,
         {{1000, 1000, "A\n"}}},
        {"mpsub last cue without blank line", "FORMAT=TIME\n\n1 2\nFirst\n\n0.5 1\nSecond\n", 0,
         {{1000, 2000, "First\n"}, {3500, 1000, "Second\n"}}},
        {"dvdsubtitle without closing brace", "{T 00:00:01:500\nA\n}\n{T 00:00:03:000\nB\n", 0,
         {{1500, 0, "A\n"}, {3000, 0, "B\n"}}},
        {"mpsub time", "FORMAT=TIME\n\n1 2\nFirst\n\n0.5 1\nSecond\n\n", 0,
         {{1000, 2000, "First\n"}, {3500, 1000, "Second\n"}}},
        {"mpsub frames", "FORMAT=25\n\n25 50\nF\n\n", 0, {{1000, 2000, "F\n"}}},
        {"dvdsubtitle", "{HEAD\n}\n{T 00:00:01:500\nText here\n}\n", 0, {{1500, 0, "Text here\n"}}},
        {"CR-only line ends", "00:00:01.00,00:00:02.00\rA\r\r00:00:05.00,00:00:06.00\rB\r\r", 0,
         {{1000, 1000, "A\r"}, {5000, 1000, "B\r"}}},  // raw bytes; the file's end ends the last cue
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cues(c.file, c.u32FrameRate), c.cues) << c.pszName;
    }
}

// The time lines are read by hand now; sscanf, which read them before, is the
// judge of which lines are cues and what their numbers are: blanks, signs,
// numbers past every range, missing parts.
TEST_F(SubTest, TimeLinesReadAsSscanfReadsThem)
{
    const char* const kMicroDvdLines[] = {
        "{5}{6}text", "{5}{}text", "{5}{6}", "{5}{}", "{ 5}{\t6}text", "{+5}{-6}text", "{-7}{8}text",
        "{5 }{6}text", "{5}{ }text", "{5} {6}text", "{}{6}text", "{5}{6}{7}", "{5}{x}text", "{5}{6}\r",
        "{99999999999999999999}{1}big", "{-99999999999999999999}{}small", "{9223372036854775807}{}max",
        "{-9223372036854775808}{}min", "5}{6}text", "{5}{-}text", "{5}{6} ",
    };
    for (const char* pszLine : kMicroDvdLines) {
        SCOPED_TRACE(pszLine);
        long long llStart = 0;
        long long llEnd = -1;
        char aszText[64] = {};
        const bool bCue = std::sscanf(pszLine, "{%lld}{%lld}%63[^\r\n]", &llStart, &llEnd, aszText) == 3 ||
                          std::sscanf(pszLine, "{%lld}{}%63[^\r\n]", &llStart, aszText) == 2;
        // At 1000 frames a second a frame number is its millisecond.
        const std::vector<TextCue> cues = Cues(std::string("{1}{1}1000\n") + pszLine + "\n{9000}{9001}end\n");
        ASSERT_EQ(cues.size(), bCue ? 2u : 1u);
        EXPECT_EQ(cues.back().text, "end");
        if (bCue) {
            EXPECT_EQ(cues[0].text, aszText);
            // Times beyond about 9e18 ms stand at half the range.
            const double dStart = static_cast<double>(llStart);
            const int64_t s64Pts = dStart >= 9.0e18    ? INT64_MAX / 2
                                   : dStart <= -9.0e18 ? INT64_MIN / 2
                                                       : static_cast<int64_t>(dStart);
            EXPECT_EQ(cues[0].s64Pts, s64Pts);
        }
    }
    const char* const kSubViewerLines[] = {
        "00:00:01.50,00:00:03.00", " 00: 00:\t01. 50, 00:00:03.00", "00 :00:01.50,00:00:03.00",
        "-1:+2:03.04,05:06:07.08", "00:00:01.50,00:00:03", "00:00:01,50,00:00:03.00",
        "99999999999:00:01.00,00:00:02.00", "4294967296:00:01.00,00:00:02.00",
        "2147483648:00:00.00,-2147483649:00:00.00", "00:00:01.50,00:00:03.00 trailing", "0:0:0.0,0:0:0.",
    };
    for (const char* pszLine : kSubViewerLines) {
        SCOPED_TRACE(pszLine);
        int t[8] = {};
        const bool bCue = std::sscanf(pszLine, "%d:%d:%d.%d,%d:%d:%d.%d", &t[0], &t[1], &t[2], &t[3], &t[4],
                                      &t[5], &t[6], &t[7]) == 8;
        const std::vector<TextCue> cues =
            Cues(std::string(pszLine) + "\nA\n\n00:00:09.00,00:00:10.00\nend\n\n");
        ASSERT_EQ(cues.size(), bCue ? 2u : 1u);
        EXPECT_EQ(cues.back().text, "end\n");
        if (bCue) {
            EXPECT_EQ(cues[0].s64Pts, t[0] * 3600000LL + t[1] * 60000LL + t[2] * 1000LL + t[3] * 10LL);
            EXPECT_EQ(cues[0].text, "A\n");
        }
    }
}

TEST_F(SubTest, DescribesTheFile)
{
    TextSubtitleSource source("mem://v/movie.fre.sub", "{1}{2}x\n");
    ASSERT_EQ(source.Discover(), 0);
    const FmtFileInfo info = source.Info();
    EXPECT_STREQ(info.astProgramInfo[0].astSubTitle[0].aszFormat, "SUB");
    EXPECT_STREQ(info.astProgramInfo[0].astSubTitle[0].aszLanguage, "fre");
    EXPECT_EQ(info.astProgramInfo[0].astSubTitle[0].u32SubType, static_cast<uint32_t>(FMT_SUB_TEXT));
}

TEST_F(SubTest, DetectionLimitsAndRefusals)
{
    std::string junk;
    for (int i = 0; i < 100; ++i) {
        junk += "not a subtitle line\n";
    }
    struct Case {
        const char* pszName;
        std::string file;
        int32_t s32Read;  // -1: no format was detected; -2: detected, nothing indexed
    };
    const Case cases[] = {
        {"100 junk lines", junk + "{1}{2}late\n", -1},
        {"empty", "", -1},
        {"mpsub rate 0", "FORMAT=0\n\n1 2\nX\n\n", -1},
        {"subviewer without any cue text", "00:00:01.00,00:00:02.00\n", -2},
        {"binary", std::string("\x00\x01\x02\xff\xfe\x00", 6), -1},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        TextSubtitleSource source("mem://v/x.sub", c.file);
        ASSERT_TRUE(source.ok()) << c.pszName;
        EXPECT_EQ(source.Discover(), -1) << c.pszName;
        EXPECT_TRUE(log.Contains("_SUB_PARSE failed!")) << c.pszName;
        TextCue cue;
        EXPECT_EQ(source.ReadOne(&cue), c.s32Read) << c.pszName;
    }
    // 99 junk lines leave room for the one that decides.
    std::string almost;
    for (int i = 0; i < 99; ++i) {
        almost += "junk\n";
    }
    EXPECT_EQ(Cues(almost + "{1}{2}x\n", Rate(1, 0)).size(), 1u);
}

TEST_F(SubTest, HugeFrameNumbersStayBounded)
{
    const std::vector<TextCue> cues =
        Cues("{99999999999999999}{99999999999999999}big\n{1}{9223372036854775807}long\n", Rate(25, 0));
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_GT(cues[0].s64Pts, 0);
    EXPECT_EQ(cues[0].u32Duration, 0u);
    EXPECT_EQ(cues[1].s64Pts, 40);
    EXPECT_GT(cues[1].u32Duration, 0u);
}

TEST_F(SubTest, FrameNumbersFarApartStayBounded)
{
    // The distance between these frame numbers does not fit a long long.
    const std::vector<TextCue> cues =
        Cues("{-9223372036854775808}{44444444444449}far\n{1}{2}x\n", Rate(25, 0));
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.back().s64Pts, 40);
}

TEST_F(SubTest, NoRateAnywhereReadsAndSeeksAtTheFilmRate)
{
    const std::vector<TextCue> cues = Cues("{250}{500}x\n", 0);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].s64Pts, 10427);  // 23.976 frames per second
    EXPECT_EQ(cues[0].u32Duration, 10427u);

    // Seeks count the same frames as Reads, before the first Read and after.
    TextSubtitleSource source("mem://v/x.sub", "{240}{300}a\n{2400}{2460}b\n");
    ASSERT_EQ(source.Discover(), 0);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(source.Seek(100000), 0) << pass;  // frame 2397: before b's end
        TextCue cue;
        ASSERT_EQ(source.ReadOne(&cue), 0) << pass;
        EXPECT_EQ(cue.text, "b") << pass;
        EXPECT_EQ(cue.s64Pts, 100100) << pass;
        EXPECT_EQ(source.Seek(5000), 0) << pass;  // frame 119: before a's start
        ASSERT_EQ(source.ReadOne(&cue), 0) << pass;
        EXPECT_EQ(cue.text, "a") << pass;
    }
}

TEST_F(SubTest, SeekChoosesByEndAndMovesToTheEnd)
{
    TextSubtitleSource source("mem://v/x.sub",
                              "00:00:01.00,00:00:02.00\nA\n\n00:00:05.00,00:00:06.00\nB\n\n");
    ASSERT_EQ(source.Discover(), 0);
    TextCue cue;
    EXPECT_EQ(source.Seek(3000), 0);
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.text, "B\n");
    EXPECT_EQ(source.Seek(10000), 0);  // beyond the last cue
    EXPECT_EQ(source.ReadOne(&cue), -2);
    EXPECT_EQ(source.Seek(0), 0);
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.text, "A\n");
}

TEST_F(SubTest, MicroDvdSeekCountsWholeSeconds)
{
    TextSubtitleSource source("mem://v/x.sub", "{1}{1}10\n{10}{19}a\n{30}{39}b\n");
    ASSERT_EQ(source.Discover(), 0);
    TextCue cue;
    // 2999 ms counts as 2 whole seconds, frame 20: after the first cue's end (19).
    EXPECT_EQ(source.Seek(2999), 0);
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.text, "b");
    EXPECT_EQ(cue.s64Pts, 3000);
}

}  // namespace
