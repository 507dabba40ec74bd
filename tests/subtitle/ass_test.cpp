// The ASS/SSA demuxer through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_charset.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "text_subtitle_source.h"

namespace {

using fmt_test::LogCapture;
using fmt_test::TextCue;
using fmt_test::TextSubtitleSource;

const std::string kHeader =
    "[Script Info]\n"
    "Title: test\n"
    "ScriptType: v4.00+\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize\n"
    "Style: Default,Arial,20\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string Event(const char* pszStart, const char* pszEnd, const char* pszText)
{
    return std::string("Dialogue: 0,") + pszStart + "," + pszEnd + ",Default,,0,0,0,," + pszText + "\n";
}

class AssTest : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::FakeCharsetReset(); }
};

// The start field is read by hand now; sscanf's "%d:%d:%d%*c%d", which read
// it before, is the judge of which fields are times and what they are.
TEST_F(AssTest, StartTimesReadAsSscanfReadsThem)
{
    const char* const kStarts[] = {
        "1:02:03.04", "1:02:03,04", "1:02:03 04", "1:02:03.", "1:02:03", "1:02: 03. 4", "1:02:03.-4",
        "1 :02:03.04", "1:+2:03.04", "12:02:03.04", "1:02:03.04x", "4294967297:00:00.00",
        "99999999999999999999:00:00.00", "1:02:03x99", "1:02",
    };
    for (const char* pszStart : kStarts) {
        SCOPED_TRACE(pszStart);
        // What follows the field is what sscanf saw after it.  A start after
        // the end changes places with it.
        const std::string line = Event(pszStart, "99:00:00.00", "probe");
        const std::string rest = line.substr(line.find(pszStart));
        int h = 0, m = 0, s = 0, f = 0;
        const bool bTime = std::sscanf(rest.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f) == 4;
        TextSubtitleSource source("mem://v/probe.ass",
                                  kHeader + line + Event("99:00:01.00", "99:00:02.00", "last"));
        ASSERT_TRUE(source.ok());
        ASSERT_EQ(source.Discover(), 0);
        const std::vector<TextCue> cues = source.ReadAll();
        ASSERT_EQ(cues.size(), bTime ? 2u : 1u);
        if (bTime) {
            const int64_t s64Start = h * 3600000LL + m * 60000LL + s * 1000LL + f * 10LL;
            EXPECT_EQ(cues[0].s64Pts, std::min<int64_t>(s64Start, 99 * 3600000LL));
        }
    }
}

TEST_F(AssTest, HeaderIsExtraDataAndEventsAreRawLines)
{
    const std::string e1 = Event("0:00:01.00", "0:00:03.00", "First");
    const std::string comment = "Comment: 0,0:00:02.00,0:00:04.00,Default,,0,0,0,,note\n";
    const std::string e2 = Event("0:00:05.50", "0:00:06.00", "Second");
    TextSubtitleSource source("mem://v/Movie.ENG.ASS", kHeader + e1 + comment + e2);
    ASSERT_TRUE(source.ok());
    ASSERT_EQ(source.Discover(), 0);
    const FmtFileInfo info = source.Info();
    const FmtSubtitleInfo& sub = info.astProgramInfo[0].astSubTitle[0];
    EXPECT_STREQ(sub.aszFormat, "ASS");
    EXPECT_STREQ(sub.aszLanguage, "ENG");
    EXPECT_EQ(sub.u32SubType, static_cast<uint32_t>(FMT_SUB_ASS));
    // Blank lines are not part of the header; the comment is.
    std::string header = kHeader + comment;
    header.erase(header.find("\n\n"), 1);
    header.erase(header.find("\n\n"), 1);
    ASSERT_EQ(sub.u32ExtraDataSize, header.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.pu8ExtraData), sub.u32ExtraDataSize), header);

    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0], (TextCue{1000, 2000, e1}));
    EXPECT_EQ(cues[1], (TextCue{5500, 500, e2}));
    EXPECT_EQ(cues[0].s64Pos, static_cast<int64_t>(kHeader.size()));
}

TEST_F(AssTest, EqualTimingMergesInFileOrder)
{
    const std::string a = Event("0:00:01.00", "0:00:03.00", "A");
    const std::string b = Event("0:00:01.00", "0:00:03.00", "B");
    const std::string c = Event("0:00:01.00", "0:00:04.00", "C");
    const std::string late = Event("0:00:00.50", "0:00:00.70", "early");
    TextSubtitleSource source("mem://v/x.ass", kHeader + a + b + c + late);
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0], (TextCue{500, 200, late}));
    EXPECT_EQ(cues[1], (TextCue{1000, 2000, a + b}));
    // The merged frame's position is that of the last line merged into it.
    EXPECT_EQ(cues[1].s64Pos, static_cast<int64_t>(kHeader.size() + a.size()));
    EXPECT_EQ(cues[2], (TextCue{1000, 3000, c}));
}

TEST_F(AssTest, MergeStopsWhereTheLineBufferEnds)
{
    const std::string text(1000, 'x');
    std::string events;
    for (int i = 0; i < 4; ++i) {
        events += Event("0:00:01.00", "0:00:02.00", text.c_str());
    }
    TextSubtitleSource source("mem://v/x.ass", kHeader + events);
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_EQ(cues.size(), 2u);
    const size_t lineLen = events.size() / 4;
    EXPECT_EQ(cues[0].text.size(), 2 * lineLen);
    EXPECT_EQ(cues[1].text.size(), 2 * lineLen);
}

TEST_F(AssTest, TimesOfEventLines)
{
    struct Case {
        const char* pszName;
        std::string event;
        int64_t s64Start;
        uint32_t u32Duration;
    };
    const Case cases[] = {
        {"hundredths", Event("0:00:01.50", "0:00:02.00", "t"), 1500, 500},
        {"end before start is swapped", Event("0:00:05.00", "0:00:02.00", "t"), 2000, 3000},
        {"two hour digits", Event("10:00:00.00", "12:00:01.00", "t"), 36000000, 7201000},
        {"layer digits are not hours", "Dialogue: 12,1:00:00.00,1:00:02.00,Default,,0,0,0,,t\n", 3600000, 2000},
        {"marked field of SSA", "Dialogue: Marked=0,0:00:03.00,0:00:04.00,Default,,0,0,0,,t\n", 3000, 1000},
        {"minutes", Event("0:01:00.00", "0:02:30.00", "t"), 60000, 90000},
    };
    for (const Case& c : cases) {
        TextSubtitleSource source("mem://v/x.ass", kHeader + c.event);
        ASSERT_EQ(source.Discover(), 0) << c.pszName;
        const std::vector<TextCue> cues = source.ReadAll();
        ASSERT_EQ(cues.size(), 1u) << c.pszName;
        EXPECT_EQ(cues[0].s64Pts, c.s64Start) << c.pszName;
        EXPECT_EQ(cues[0].u32Duration, c.u32Duration) << c.pszName;
    }
}

TEST_F(AssTest, RefusedScripts)
{
    struct Case {
        const char* pszName;
        std::string script;
        const char* pszMessage;
    };
    const Case cases[] = {
        {"no script info", "Title: x\n" + kHeader, "missing [Script Info]!, not ass/ssa file!"},
        {"no dialogue", kHeader, "_ASS_PARSE failed!"},
        {"empty file", "", "_ASS_PARSE failed!"},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        TextSubtitleSource source("mem://v/x.ass", c.script);
        ASSERT_TRUE(source.ok()) << c.pszName;
        EXPECT_EQ(source.Discover(), -1) << c.pszName;
        EXPECT_TRUE(log.Contains(c.pszMessage)) << c.pszName;
    }
}

TEST_F(AssTest, EventsWithoutAFormatLineAreReadInTheStandardOrder)
{
    // Written by hand or from a format description: no Format line after
    // [Events].  The line found there instead is taken as the section's
    // first line; the times are the second and third fields.  A remark that
    // names "Dialogue:" is an event line without times: neither cue nor header.
    const std::string ssa = "Dialogue: Marked=0,0:00:03.00,0:00:04.50,Default,,0,0,0,,ssa\n";
    const std::string ass = Event("0:00:01.00", "0:00:02.00", "ass");
    const std::string remark = "(Format: \"Dialogue: Marked, Start, End, Style, Name, Text\")\n";
    const std::string head = "[Script Info]\nScriptType: v4.00\n[Events]\n";
    struct Case {
        const char* pszName;
        std::string events;
        std::string header;  // after head
        std::vector<TextCue> cues;
        bool bMissingLogged;
    };
    const Case cases[] = {
        {"event first", ass + ssa, "", {{1000, 1000, ass}, {3000, 1500, ssa}}, true},
        {"remark first", remark + ssa, "", {{3000, 1500, ssa}}, true},
        {"section first", "[V4 Styles]\nStyle: Default\n[Events]\nFormat: Layer, Start, End\n" + ass,
         "[V4 Styles]\nStyle: Default\n[Events]\nFormat: Layer, Start, End\n", {{1000, 1000, ass}}, true},
        // Unchanged: once a Format line was seen, the line where a later
        // [Events] would have its own is kept in the header.
        {"second events section", "Format: Layer, Start, End\n" + ass + "[Events]\n" + ssa,
         "Format: Layer, Start, End\n[Events]\n" + ssa, {{1000, 1000, ass}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        LogCapture log(1);
        TextSubtitleSource source("mem://v/x.ssa", head + c.events);
        ASSERT_TRUE(source.ok());
        ASSERT_EQ(source.Discover(), 0);
        EXPECT_EQ(log.Contains("missing FORMAT: after EVENTS!"), c.bMissingLogged);
        const FmtSubtitleInfo sub = source.Info().astProgramInfo[0].astSubTitle[0];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.pu8ExtraData), sub.u32ExtraDataSize),
                  head + c.header);
        EXPECT_EQ(source.ReadAll(), c.cues);
    }
}

TEST_F(AssTest, HeaderGrowsAsTheScriptNeeds)
{
    // Editors keep fonts and pictures in the header, far past its first 2560 bytes.
    std::string fonts = "[Script Info]\nScriptType: v4.00+\n[Fonts]\nfontname: a.ttf\n";
    while (fonts.size() < 300000) {
        fonts += "[" + std::string(79, 'M') + "\n";  // encoded lines may begin with "["
    }
    const std::string script = fonts + kHeader.substr(kHeader.find("[V4+ Styles]"));
    const std::string event = Event("0:00:01.00", "0:00:02.00", "after the fonts");
    TextSubtitleSource source("mem://v/fonts.ass", script + event);
    ASSERT_EQ(source.Discover(), 0);
    const FmtSubtitleInfo sub = source.Info().astProgramInfo[0].astSubTitle[0];
    std::string header = script;
    header.erase(header.find("\n\n"), 1);  // a blank line is not kept
    ASSERT_EQ(sub.u32ExtraDataSize, header.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.pu8ExtraData), sub.u32ExtraDataSize), header);
    EXPECT_EQ(source.ReadAll(), (std::vector<TextCue>{{1000, 1000, event}}));
}

TEST_F(AssTest, PublishedHeaderFollowsItsBufferWhenAReparseGrowsIt)
{
    std::string styles;
    while (styles.size() < 2400) {
        styles += "Style: S" + std::to_string(styles.size()) + ",Arial,20\n";
    }
    // First read with a converter that drops each line's last byte: the
    // header stays within its first 2560 bytes.  The new code type's whole
    // lines take it past them, so the buffer moves during the reparse.
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kShort;
    TextSubtitleSource source("mem://v/x.ass", "[Script Info]\n" + styles + kHeader +
                                                   Event("0:00:01.00", "0:00:02.00", "t"));
    ASSERT_EQ(source.Discover(), 0);
    const uint32_t u32Published = source.Info().astProgramInfo[0].astSubTitle[0].u32ExtraDataSize;
    ASSERT_LT(u32Published, 2560u);
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kCopy;
    uint32_t u32CodeType = 9;
    ASSERT_EQ(SVR_DEMUXER_Invoke(source.handle(), FMT_INVOKE_SET_CODETYPE, &u32CodeType), 0);
    const FmtSubtitleInfo sub = source.Info().astProgramInfo[0].astSubTitle[0];
    EXPECT_EQ(sub.u32ExtraDataSize, u32Published) << "the length stays as published";
    const std::string header(reinterpret_cast<const char*>(sub.pu8ExtraData), sub.u32ExtraDataSize);
    EXPECT_EQ(header.substr(0, 20), "[Script Info]\nStyle:") << "the reparsed header, read where it now lives";
}

TEST_F(AssTest, UnparsableEventsLeaveAnEmptyIndex)
{
    TextSubtitleSource source("mem://v/x.ass", kHeader + "Dialogue: garbage without times\n");
    ASSERT_EQ(source.Discover(), 0);
    TextCue cue;
    EXPECT_EQ(source.ReadOne(&cue), -2);
    EXPECT_EQ(source.Seek(1000), -1);
}

TEST_F(AssTest, SeekByEventEnd)
{
    const std::string script = kHeader + Event("0:00:01.00", "0:00:10.00", "long") +
                               Event("0:00:03.00", "0:00:04.00", "short") +
                               Event("0:00:20.00", "0:00:21.00", "last");
    TextSubtitleSource source("mem://v/x.ass", script);
    ASSERT_EQ(source.Discover(), 0);
    struct Case {
        int64_t s64Target;
        int32_t s32Result;
        int64_t s64NextPts;
    };
    // The early long event still covers 3500 and is chosen before the short one.
    const Case cases[] = {{3500, 0, 1000}, {10000, 0, 1000}, {15000, 0, 20000}, {0, 0, 1000}, {22000, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(source.Seek(c.s64Target), c.s32Result) << c.s64Target;
        if (c.s32Result == 0) {
            TextCue cue;
            ASSERT_EQ(source.ReadOne(&cue), 0);
            EXPECT_EQ(cue.s64Pts, c.s64NextPts) << c.s64Target;
        }
    }
}

TEST_F(AssTest, NamesFromTheUrl)
{
    struct Case {
        const char* pszUrl;
        const char* pszFormat;
        const char* pszLanguage;
    };
    const Case cases[] = {
        {"mem://v/movie.ssa", "SSA", ""},
        {"mem://v/a.b.chi.SSA", "SSA", "chi"},
        {"mem://v/film.eng.ass", "ASS", "eng"},
        {"mem://v/film.eng.ssa2", "SSA", ""},  // found by letters, but no language: not a whole item
        {"mem:film.eng.ass", "ASS", ""},  // no "/": no language
    };
    for (const Case& c : cases) {
        TextSubtitleSource source(c.pszUrl, kHeader + Event("0:00:01.00", "0:00:02.00", "t"));
        ASSERT_TRUE(source.ok()) << c.pszUrl;
        const FmtFileInfo info = source.Info();
        EXPECT_STREQ(info.astProgramInfo[0].astSubTitle[0].aszFormat, c.pszFormat) << c.pszUrl;
        EXPECT_STREQ(info.astProgramInfo[0].astSubTitle[0].aszLanguage, c.pszLanguage) << c.pszUrl;
    }
    // Open refuses a URL without any "." (reached directly: no extension, no find).
    LogCapture log(1);
    fmt_test::MemAddFile("mem:noext", kHeader);
    void* handle = nullptr;
    EXPECT_EQ(g_stAss_demuxer.stDemuxerOps.fmt_open("mem:noext", fmt_test::MemProtocol(), &handle), -1);
    EXPECT_TRUE(log.Contains("FileName Error mem:noext"));
    EXPECT_EQ(fmt_test::MemOpenHandles(), 0);
}

}  // namespace
