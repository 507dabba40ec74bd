// The LRC lyrics demuxer through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_charset.h"
#include "format/svr_lrc.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "text_subtitle_source.h"

namespace {

using fmt_test::TextCue;
using fmt_test::TextSubtitleSource;

class LrcTest : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::FakeCharsetReset(); }
};

std::vector<TextCue> Lyrics(const std::string& text)
{
    TextSubtitleSource source("mem://music/song.lrc", text);
    EXPECT_TRUE(source.ok());
    EXPECT_EQ(source.Discover(), 0);
    return source.ReadAll();
}

// Time tags are read by hand now; sscanf, which read them before, is the
// judge: "[%d:%d.%n" with the fraction's digits after the point, else
// "[%d:%d]" (whose "]" it never checked); a head ends at "[%d:%d.%d]".
TEST_F(LrcTest, TimeTagsReadAsSscanfReadsThem)
{
    const char* const kTags[] = {
        "[01:02.50]", "[01:02.5]", "[01:02]", "[01:02", "[01:02x", "[ 1: 2. 5]", "[+1:-2.50]", "[1:2.]",
        "[1:2.x]", "[1 :2.50]", "[1:2.50x", "[1:2.5.6]", "[4294967297:00.10]", "[99999999999999999999:1]",
        "[:1.00]", "[1:.50]", "1:2.50]",
    };
    for (const char* pszTag : kTags) {
        SCOPED_TRACE(pszTag);
        int32_t m = 0, s = 0, f = 0, n = -1;
        int32_t s32Ms = -1;
        auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        if (std::sscanf(pszTag, "[%d:%d.%n", &m, &s, &n) == 2 && n > 0 && isDigit(pszTag[n])) {
            s32Ms = (pszTag[n] - '0') * 100;
            if (isDigit(pszTag[n + 1])) {
                s32Ms += (pszTag[n + 1] - '0') * 10 + (isDigit(pszTag[n + 2]) ? pszTag[n + 2] - '0' : 0);
            }
        } else if (std::sscanf(pszTag, "[%d:%d]", &m, &s) == 2) {
            s32Ms = 0;
        }
        n = -1;
        const bool bFull = std::sscanf(pszTag, "[%d:%d.%d]%n", &m, &s, &f, &n) == 3 && n > 0;
        // The offset line counts only inside the head, which a full tag ends.
        const std::vector<TextCue> cues =
            Lyrics(std::string(pszTag) + "probe\n[offset:1000]\n[99:00.00]last\n");
        // The cues come in time order, and where sscanf's minutes saturate
        // (a 32-bit long) the probe's time lies past the last line's: each
        // cue is found by its text.
        auto cueOf = [&cues](const char* pszText) {
            return std::find_if(cues.begin(), cues.end(), [pszText](const TextCue& c) { return c.text == pszText; });
        };
        const auto last = cueOf("last\n");
        ASSERT_NE(last, cues.end());
        EXPECT_EQ(last->s64Pts, bFull ? 5940000 : 5939000);
        // A line without a "]" ends inside its tag and has no text to show.
        const bool bCue = s32Ms >= 0 && std::string(pszTag).find(']') != std::string::npos;
        ASSERT_EQ(cues.size(), bCue ? 2u : 1u);
        if (bCue) {
            const int64_t s64Pts = s32Ms + (static_cast<int64_t>(m) * 60 + s) * 1000 - (bFull ? 0 : 1000);
            const auto probe = cueOf("probe\n");
            ASSERT_NE(probe, cues.end());
            EXPECT_EQ(probe->s64Pts, std::max<int64_t>(s64Pts, 0));
            EXPECT_TRUE(std::is_sorted(cues.begin(), cues.end(),
                                       [](const TextCue& a, const TextCue& b) { return a.s64Pts < b.s64Pts; }));
        }
    }
}

TEST_F(LrcTest, TimeTagsBecomeEntries)
{
    struct Case {
        const char* pszName;
        std::string text;
        std::vector<TextCue> cues;
    };
    const Case cases[] = {
        {"hundredths", "[00:12.50]Hello\n", {{12500, 0, "Hello\n"}}},
        {"fraction by its digits", "[00:01.5]a\n[00:02.05]b\n[00:03.005]c\n[00:04.1239]d\n",
         {{1500, 0, "a\n"}, {2050, 0, "b\n"}, {3005, 0, "c\n"}, {4123, 0, "d\n"}}},
        {"two tags, one text", "[00:01][00:05]Twice\n", {{1000, 0, "Twice\n"}, {5000, 0, "Twice\n"}}},
        // A positive offset shows the lyrics earlier, never before the start.
        {"positive offset", "[offset:500]\n[00:01.00]A\n[00:02.00]B\n", {{500, 0, "A\n"}, {1500, 0, "B\n"}}},
        {"negative offset", "[offset:-500]\n[00:01.00]A\n", {{1500, 0, "A\n"}}},
        {"later offset wins", "[offset:100]\n[offset:300]\n[00:01.00]A\n", {{700, 0, "A\n"}}},
        {"offset in any case, spaced", "[OFFset: 250 ]\n[00:01.00]A\n", {{750, 0, "A\n"}}},
        {"signed offset", "[Offset : +250]\n[00:01.00]A\n", {{750, 0, "A\n"}}},
        {"offset past the start", "[offset:1500]\n[00:01.00]A\n[00:02.00]B\n", {{0, 0, "A\n"}, {500, 0, "B\n"}}},
        {"out of order sorted", "[00:03.00]C\n[00:01.00]A\n[00:02.00]B\n",
         {{1000, 0, "A\n"}, {2000, 0, "B\n"}, {3000, 0, "C\n"}}},
        // 35800 minutes lie past 2^31 ms: the order takes whole times.
        {"far apart sorted", "[35800:00.00]C\n[00:01.00]A\n[17900:00.00]B\n",
         {{1000, 0, "A\n"}, {17900 * 60000LL, 0, "B\n"}, {35800 * 60000LL, 0, "C\n"}}},
        {"head tags ignored", "[ti:Song]\n[ar:Someone]\n[al:Album]\n[by:me]\n[00:00.10]Go\n", {{100, 0, "Go\n"}}},
        {"head tag before a time tag", "[ar:x][00:02.00]After\n", {{2000, 0, "After\n"}}},
        {"tags without fraction only", "[00:01]One\n[00:02]Two\n", {{1000, 0, "One\n"}, {2000, 0, "Two\n"}}},
        {"CR-only line ends", "[00:01.00]A\r[00:02.00]B\r", {{1000, 0, "A\n"}, {2000, 0, "B"}}},  // a CR at the very end has no byte after it
        {"text with brackets", "[00:01.00]x [y] z\n", {{1000, 0, " z\n"}}},
        {"stray lines", "just text\n\n[00:01.00]A\n", {{1000, 0, "A\n"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lyrics(c.text), c.cues) << c.pszName;
    }
}

TEST_F(LrcTest, DescribesTheFile)
{
    TextSubtitleSource source("mem://music/song.eng.lrc", "[00:01.00]A\n");
    ASSERT_TRUE(source.ok());
    ASSERT_EQ(source.Discover(), 0);
    const FmtFileInfo info = source.Info();
    EXPECT_EQ(info.u32SourceType, static_cast<uint32_t>(FMT_SOURCE_SUBTITLE));
    EXPECT_STREQ(info.aszFileName, "song.eng.lrc");
    EXPECT_EQ(info.u32ProgramNum, 0u);
    EXPECT_EQ(info.astProgramInfo[0].u32VideoPID, 0xFFFFFFFFu);
    const FmtSubtitleInfo& sub = info.astProgramInfo[0].astSubTitle[0];
    EXPECT_EQ(sub.u32PID, static_cast<uint32_t>(FMT_INVALID_PID));
    EXPECT_STREQ(sub.aszFormat, "LRC");
    EXPECT_STREQ(sub.aszLanguage, "");  // lyrics take no language from the name
    EXPECT_EQ(sub.u32CodeType, 1u);
}

TEST_F(LrcTest, SeekSelectsTheLineBeingSung)
{
    TextSubtitleSource source("mem://music/song.lrc",
                              "[00:01.00]1\n[00:02.00]2\n[00:03.00]3\n[00:04.00]4\n[00:05.00]5\n");
    ASSERT_EQ(source.Discover(), 0);
    struct Case {
        int64_t s64Target;
        int32_t s32Result;
        int64_t s64NextPts;  // -1: not looked at
    };
    const Case cases[] = {
        {3500, 0, 3000}, {4000, 0, 3000}, {500, 0, 1000}, {1000, 0, 1000},
        {0, 0, 1000},    {4500, -1, -1},  {99999, -1, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(source.Seek(0), 0);
        EXPECT_EQ(source.Seek(c.s64Target), c.s32Result) << c.s64Target;
        if (c.s64NextPts >= 0) {
            TextCue cue;
            ASSERT_EQ(source.ReadOne(&cue), 0);
            EXPECT_EQ(cue.s64Pts, c.s64NextPts) << c.s64Target;
        }
    }
    // A failed seek leaves the position: the next Read continues.
    ASSERT_EQ(source.Seek(0), 0);
    TextCue cue;
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(source.Seek(99999), -1);
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.s64Pts, 2000);
}

TEST_F(LrcTest, EndAndRefusals)
{
    {
        TextSubtitleSource source("mem://m/a.lrc", "[00:01.00]A\n");
        ASSERT_EQ(source.Discover(), 0);
        TextCue cue;
        EXPECT_EQ(source.ReadOne(&cue), 0);
        EXPECT_EQ(source.ReadOne(&cue), -2);
    }
    fmt_test::LogCapture log(1);
    EXPECT_EQ(SVR_DEMUXER_Find("/m/a.LRC", nullptr), 0);
    EXPECT_TRUE(log.Contains("use movara lrc demuxer!"));
    void* handle = nullptr;
    ASSERT_EQ(SVR_DEMUXER_Open("mem://missing.lrc", fmt_test::MemProtocol(), &handle), -1);
    EXPECT_TRUE(log.Contains("not support demuxer!"));
    EXPECT_EQ(g_stLrc_demuxer.stDemuxerOps.fmt_find("/m/a.srt", nullptr), -1);
    EXPECT_TRUE(log.Contains("not lrc file"));
    EXPECT_EQ(_LRC_PARSE_Line(nullptr, nullptr), -1);
    EXPECT_EQ(_LRC_PARSE_Head(nullptr), -1);
    EXPECT_EQ(g_stLrc_demuxer.stDemuxerOps.fmt_seek_pos(nullptr, 0, 0), -1);
}

TEST_F(LrcTest, ParseLineRejectsNonLyrics)
{
    TextSubtitleSource source("mem://m/a.lrc", "[00:01.00]A\n");
    ASSERT_EQ(source.Discover(), 0);
    void* hPrivate = static_cast<FmtHandle*>(source.handle())->hPrivate;
    fmt_test::LogCapture log(1);
    EXPECT_EQ(_LRC_PARSE_Line("no bracket at all\n", hPrivate), -1);
    EXPECT_TRUE(log.Contains("### invalid line"));
    EXPECT_EQ(_LRC_PARSE_Line("[ar:x]text\n", hPrivate), -1);
    EXPECT_TRUE(log.Contains("invalid line"));
    EXPECT_EQ(_LRC_PARSE_Line("[00:09.00]added\n", hPrivate), 0);
    EXPECT_EQ(source.ReadAll().size(), 2u);
}

TEST_F(LrcTest, IndexGrowsPastItsFirstCapacity)
{
    std::string text;
    for (int i = 0; i < 1300; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "[%02d:%02d.00]L%d\n", i / 60, i % 60, i);
        text += line;
    }
    const std::vector<TextCue> cues = Lyrics(text);
    ASSERT_EQ(cues.size(), 1300u);
    EXPECT_EQ(cues[1299].s64Pts, 1299000);
    EXPECT_EQ(cues[1299].text, "L1299\n");
}

TEST_F(LrcTest, ReparseWithNewCodeType)
{
    TextSubtitleSource source("mem://m/a.lrc", "[00:01.00]a\n[00:02.00]b\n");
    ASSERT_EQ(source.Discover(), 0);
    TextCue cue;
    ASSERT_EQ(source.ReadOne(&cue), 0);
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kUpper;
    uint32_t u32Code = 9;
    fmt_test::LogCapture log(1);
    EXPECT_EQ(SVR_DEMUXER_Invoke(source.handle(), FMT_INVOKE_SET_CODETYPE, &u32Code), 0);
    EXPECT_TRUE(log.Contains("Reset code type to: 9"));
    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "A\n");
}

}  // namespace
