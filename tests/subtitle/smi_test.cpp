// The SAMI demuxer through the dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_charset.h"
#include "format/svr_smi.h"
#include "log_capture.h"
#include "text_subtitle_source.h"

namespace {

using fmt_test::TextCue;
using fmt_test::TextSubtitleSource;

const std::string kHead =
    "<SAMI>\n"
    "<HEAD>\n"
    "<TITLE>t</TITLE>\n"
    "<STYLE TYPE=\"text/css\">\n"
    "<!--\n"
    ".KRCC { Name: Korean; lang: ko-KR; SAMIType: CC; }\n"
    "-->\n"
    "</STYLE>\n"
    "</HEAD>\n"
    "<BODY>\n";

class SmiTest : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::FakeCharsetReset(); }
};

TEST_F(SmiTest, InfomatchTable)
{
    const char* const rows[] = {"<SAMI>", "<HEAD>", "</HEAD>",  "<BODY>",      "</BODY>",
                                "</SAMI>", "&nbsp", "<P CLASS", "<sync start="};
    for (int i = 0; i < SMI_INFOMATCH_ROWS; ++i) {
        EXPECT_STREQ(SMI_INFOMATCH[i], rows[i]);
        for (size_t j = std::strlen(rows[i]); j < SMI_INFOMATCH_SLOT; ++j) {
            EXPECT_EQ(SMI_INFOMATCH[i][j], 0);
        }
    }
}

TEST_F(SmiTest, BlocksBetweenSyncLines)
{
    const std::string file = kHead +
                             "<SYNC Start=1000><P Class=KRCC>\n"
                             "Hello<br>World\n"
                             "Bye\n"
                             "<SYNC Start=3000>Same line\n"
                             "<SYNC Start=4000 End=4500><P Class=KRCC>\n"
                             "Timed\n"
                             "<SYNC Start=6000><P Class=KRCC>\n"
                             "Last\n"
                             "</BODY>\n</SAMI>\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    const FmtFileInfo info = source.Info();
    EXPECT_STREQ(info.astProgramInfo[0].astSubTitle[0].aszLanguage, "ko");
    EXPECT_STREQ(info.astProgramInfo[0].astSubTitle[0].aszFormat, "SMI");
    const std::vector<TextCue> cues = source.ReadAll();
    const std::vector<TextCue> expected = {
        {1000, 2000, "Hello\nWorld\nBye\n"},
        {3000, 1500, "Same line\n"},  // its end comes from the next sync line's End=
        {4000, 500, "Timed\n"},
        {6000, 5000, "Last\n"},  // no following sync: the default duration
    };
    EXPECT_EQ(cues, expected);
}

TEST_F(SmiTest, TextAfterAClassTagOnTheSyncLineIsNotGathered)
{
    const std::string file = kHead + "<SYNC Start=1000><P Class=KRCC>Dropped\nKept\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> expected = {{1000, 5000, "Kept\n"}};
    EXPECT_EQ(source.ReadAll(), expected);
}

TEST_F(SmiTest, ClearingSyncAndClassText)
{
    const std::string file = kHead +
                             "<SYNC Start=1000><P Class=KRCC>\n"
                             "One\n"
                             "<SYNC Start=2000>&nbsp;\n"
                             "<SYNC Start=2500><P Class=KRCC>\n"
                             "Two\n"
                             "<SYNC Start=9000><P Class=KRCC>\n"
                             "Three\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> cues = source.ReadAll();
    // The clearing sync at 2000 opens no block: the block after it starts at 2500.
    const std::vector<TextCue> expected = {
        {1000, 1000, "One\n"}, {2500, 6500, "Two\n"}, {9000, 5000, "Three\n"}};
    EXPECT_EQ(cues, expected);
}

TEST_F(SmiTest, EmptyBlockFailsOnceAndEndsTheIndex)
{
    const std::string file = kHead +
                             "<SYNC Start=1000><P Class=KRCC>\n"
                             "A\n"
                             "<SYNC Start=2000><P Class=KRCC>\n"
                             "&nbsp;\n"
                             "<SYNC Start=3000><P Class=KRCC>\n"
                             "B\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    TextCue cue;
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.text, "A\n");
    EXPECT_EQ(source.ReadOne(&cue), -1);
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.text, "B\n");
    EXPECT_EQ(source.ReadOne(&cue), -2);
    // The index ended before the empty block: 3000 lies beyond it.
    EXPECT_EQ(source.Seek(3000), -1);
    EXPECT_EQ(source.Seek(1500), 0);
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.s64Pts, 1000);
}

TEST_F(SmiTest, SeekPositionsAtABlock)
{
    const std::string file = kHead +
                             "<SYNC Start=1000 End=2000><P Class=KRCC>\nA\n"
                             "<SYNC Start=5000 End=6000><P Class=KRCC>\nB\n"
                             "<SYNC Start=8000><P Class=KRCC>\nC\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    struct Case {
        int64_t s64Target;
        int32_t s32Result;
        const char* pszText;
    };
    const Case cases[] = {
        {1500, 0, "A\n"},  // inside the first block
        {3000, 0, "A\n"},  // a gap: the block before it
        {5000, 0, "B\n"},
        {0, 0, "A\n"},
        {20000, -1, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source.Seek(c.s64Target), c.s32Result) << c.s64Target;
        if (c.pszText != nullptr) {
            TextCue cue;
            ASSERT_EQ(source.ReadOne(&cue), 0) << c.s64Target;
            EXPECT_EQ(cue.text, c.pszText) << c.s64Target;
        }
    }
}

TEST_F(SmiTest, FrameCarriesTheBlockPositionInItsRateWord)
{
    const std::string file = kHead + "<SYNC Start=1000><P Class=KRCC>\nA\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    FmtFrame frame{};
    ASSERT_EQ(SVR_DEMUXER_Read(source.handle(), &frame), 0);
    // The first parse of the file begins at its start (after the header lines).
    EXPECT_EQ(frame.u32FrameRate, 0u);
    EXPECT_EQ(frame.s64Pos, 0);
}

TEST_F(SmiTest, OverlongBlockKeepsWhatFits)
{
    std::string file = kHead + "<SYNC Start=1000><P Class=KRCC>\n";
    for (int i = 0; i < 40; ++i) {
        file += std::string(100, 'a' + (i % 26)) + "\n";
    }
    fmt_test::LogCapture log(1);
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_LT(cues[0].text.size(), 2560u);
    EXPECT_EQ(cues[0].text.size(), 25u * 101u);
    EXPECT_TRUE(log.Contains("SVR_SUB_STR_IN_MAX_LEN <= s32SubBuffSize"));
}

}  // namespace
