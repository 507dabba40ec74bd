// The SAMI demuxer through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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

std::string Repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// What a file's cues and block index give, seen from outside: a digest of
// the cues' text, then for each cue a seek to its start and one to the
// millisecond before it, each followed by one Read: "target:seek
// result>start/duration@block position" per seek.  The block position is the
// frame's rate word.
std::string IndexView(TextSubtitleSource& source, const std::vector<TextCue>& cues)
{
    // The cues' text by its FNV-1a digest, the same on every target.
    uint32_t u32Digest = 2166136261u;
    for (const TextCue& cue : cues) {
        for (const char c : cue.text + '|') {
            u32Digest = (u32Digest ^ static_cast<uint8_t>(c)) * 16777619u;
        }
    }
    std::string view = "text " + std::to_string(u32Digest) + ": ";
    for (const TextCue& cue : cues) {
        for (const int64_t s64Target : {cue.s64Pts, cue.s64Pts - 1}) {
            const int32_t s32Seek = source.Seek(s64Target);
            FmtFrame stFrame{};
            const int32_t s32Read = SVR_DEMUXER_Read(source.handle(), &stFrame);
            view += std::to_string(s64Target) + ":" + std::to_string(s32Seek) + ">";
            view += s32Read == 0 ? std::to_string(stFrame.s64Pts) + "/" + std::to_string(stFrame.u32Duration) + "@" +
                                       std::to_string(stFrame.u32FrameRate)
                                 : "read " + std::to_string(s32Read);
            view += " ";
            if (s32Read == 0) {
                SVR_DEMUXER_Free(source.handle(), &stFrame);
            }
        }
    }
    return view;
}

// The log lines joined by "|", each without its "[tag][file:line], "
// prefix, which moves with the code, and without its line end.
std::string Messages(const fmt_test::LogCapture& log)
{
    std::string messages;
    for (const std::string& line : log.Lines()) {
        const size_t comma = line.find("], ");
        std::string message = comma == std::string::npos ? line : line.substr(comma + 3);
        message.erase(message.find_last_not_of(" \n") + 1);
        messages += (messages.empty() ? "" : "|") + message;
    }
    return messages;
}

// Some hundred thousand bytes, past any buffer a search reads in, of blocks
// of every kind in turn: plain, lower case with "End=" and CR LF, clearing,
// two syncs on a line, lone CRs, a sync tag in a comment before a line longer
// than the line buffer, an empty paragraph.
std::string LongMixedFile()
{
    const std::string aBlocks[] = {
        "<SYNC Start=@><P Class=KRCC>\nText @<br>second\n",
        "<sync start=@ End=@5>\r\nLower @\r\n",
        "<SYNC Start=@><P Class=KRCC>&nbsp;\n",
        "  <SYNC Start=@>On the line @<SYNC Start=@7>next @\n",
        "<SYNC Start=@>\rLone CR @\r",
        "<!-- <SYNC Start=@> -->\n<SYNC Start=@>\n" + Repeated("long ", 600) + "\n",
        "<SYNC Start=@><P Class=KRCC></P>\n",
    };
    std::string file = kHead;
    for (int i = 0; file.size() < 400000; ++i) {
        std::string block = aBlocks[i % 7];
        for (size_t at = block.find('@'); at != std::string::npos; at = block.find('@', at)) {
            block.replace(at, 1, std::to_string(1000 + i * 100));
        }
        file += block;
    }
    return file;
}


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

// An end before the start would wrap to a duration of weeks and keep the
// cue up over every later one: it counts as no end, and the next sync (when
// it is later) or the default duration ends the cue.
TEST_F(SmiTest, EndBeforeTheStartCountsAsNoEnd)
{
    const std::string file = kHead +
                             "<SYNC Start=5000 End=1000><P Class=KRCC>\n"
                             "End before start\n"
                             "<SYNC Start=8000><P Class=KRCC>\n"
                             "Next sync earlier\n"
                             "<SYNC Start=7000><P Class=KRCC>\n"
                             "Last\n"
                             "</BODY>\n</SAMI>\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> expected = {
        {5000, 3000, "End before start\n"},
        {8000, 5000, "Next sync earlier\n"},
        {7000, 5000, "Last\n"},
    };
    EXPECT_EQ(source.ReadAll(), expected);
}

TEST_F(SmiTest, TextOnTheSyncLineAfterItsParagraphTag)
{
    // As common editors write SAMI: each sync, its paragraph and its text on one line.
    const std::string file = kHead +
                             "<SYNC Start=1000><P Class=KRCC>Hello<br>there\n"
                             "<SYNC Start=2000><P Class=KRCC>&nbsp;\n"
                             "<SYNC Start=2500><P Class=KRCC>First line\n"
                             "second line\n"
                             "<SYNC Start=4000><p class=\"KRCC\">lower case</p>\n"
                             "<SYNC Start=5000><P>Plain paragraph\n"
                             "<SYNC Start=6000><P Class=KRCC></P>\n"
                             "</BODY>\n</SAMI>\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    int32_t s32Failed = -1;
    const std::vector<TextCue> cues = source.ReadAll(&s32Failed);
    const std::vector<TextCue> expected = {
        {1000, 1000, "Hello\nthere\n"},
        {2500, 1500, "First line\nsecond line\n"},  // its own sync at 2000 was a clearing one
        {4000, 1000, "lower case</p>\n"},             // tags after the text stay, as in every block
        {5000, 1000, "Plain paragraph\n"},            // the empty paragraph at 6000 ends it
    };
    EXPECT_EQ(cues, expected);
    EXPECT_EQ(s32Failed, 0);
}

TEST_F(SmiTest, BodyOnOneLine)
{
    const std::string head =
        "<SAMI><HEAD><STYLE TYPE=\"text/css\"><!-- .KRCC { Name: Korean; lang: ko-KR; } --></STYLE></HEAD>";
    std::string body = "<BODY><SYNC Start=1000><P Class=KRCC>One<SYNC Start=2000><P Class=KRCC>&nbsp;"
                       "<SYNC Start=2500><P Class=KRCC>Two<br>lines<SYNC Start=4000><P Class=KRCC>Three";
    // Far past the line buffer: every sync is still reached.
    for (int i = 0; i < 100; ++i) {
        body += "<SYNC Start=" + std::to_string(10000 + i * 1000) + "><P Class=KRCC>Cue number " +
                std::to_string(i) + "<SYNC Start=" + std::to_string(10500 + i * 1000) + "><P Class=KRCC>&nbsp;";
    }
    // The long line ends in text: its line end is one line feed, as on a short line.
    body += "<SYNC Start=200000><P Class=KRCC>Last\r\n</BODY></SAMI>";
    ASSERT_GT(body.size(), 3u * SVR_SUB_STR_IN_MAX_LEN);
    TextSubtitleSource source("mem://v/movie.smi", head + body);
    ASSERT_EQ(source.Discover(), 0);
    EXPECT_STREQ(source.Info().astProgramInfo[0].astSubTitle[0].aszLanguage, "ko");
    int32_t s32Failed = -1;
    const std::vector<TextCue> cues = source.ReadAll(&s32Failed);
    EXPECT_EQ(s32Failed, 0);
    ASSERT_EQ(cues.size(), 104u);
    EXPECT_EQ(cues[0], (TextCue{1000, 1000, "One"}));
    EXPECT_EQ(cues[1], (TextCue{2500, 1500, "Two\nlines"}));
    EXPECT_EQ(cues[2], (TextCue{4000, 6000, "Three"}));
    EXPECT_EQ(cues[102], (TextCue{109000, 500, "Cue number 99"}));
    EXPECT_EQ(cues[103], (TextCue{200000, 5000, "Last\n"}));
    // The last sync's body end is no text of it.
    EXPECT_EQ(source.Seek(99200), 0);
    TextCue cue;
    ASSERT_EQ(source.ReadOne(&cue), 0);
    EXPECT_EQ(cue.text, "Cue number 89");
    EXPECT_EQ(cue.s64Pts, 99000);
}

TEST_F(SmiTest, BodyOnOneLineInUtf16)
{
    const std::string text = "<SAMI><BODY><SYNC Start=1000><P Class=A>One<SYNC Start=2000><P Class=A>&nbsp;"
                             "<SYNC Start=3000><P Class=A>Two</BODY></SAMI>\r\n";
    for (const uint32_t u32CodeType : {2u, 3u}) {
        std::string wide;
        for (const char c : text) {
            wide += u32CodeType == 2 ? std::string{c, '\0'} : std::string{'\0', c};
        }
        fmt_test::FakeCharsetScript script;
        script.u32CodeType = u32CodeType;
        script.eConvert = fmt_test::FakeConvert::kUtf16Narrow;
        fmt_test::FakeCharsetReset(script);
        TextSubtitleSource source("mem://v/wide.smi", wide);
        ASSERT_EQ(source.Discover(), 0);
        const std::vector<TextCue> expected = {{1000, 1000, "One"}, {3000, 5000, "Two"}};
        EXPECT_EQ(source.ReadAll(), expected) << u32CodeType;
    }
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

TEST_F(SmiTest, BlocksWithoutTextAreNoCuesAndTheIndexGoesOn)
{
    const std::string file = kHead +
                             "<SYNC Start=1000><P Class=KRCC>\n"
                             "A\n"
                             "<SYNC Start=2000><P Class=KRCC>\n"
                             "&nbsp;\n"
                             "<SYNC Start=3000><P Class=KRCC>\n"
                             "B\n"
                             "<SYNC Start=4000><P Class=KRCC>\n"
                             "<SYNC Start=5000><P Class=KRCC>\n"
                             "C\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    int32_t s32Failed = -1;
    const std::vector<TextCue> expected = {{1000, 1000, "A\n"}, {3000, 1000, "B\n"}, {5000, 5000, "C\n"}};
    EXPECT_EQ(source.ReadAll(&s32Failed), expected);
    EXPECT_EQ(s32Failed, 0);
    // Every cue is indexed, also those after a block without text.
    struct Case {
        int64_t s64Target;
        const char* pszText;
    };
    for (const Case& c : {Case{3000, "B\n"}, Case{5500, "C\n"}, Case{4500, "B\n"}, Case{1500, "A\n"}}) {
        ASSERT_EQ(source.Seek(c.s64Target), 0) << c.s64Target;
        TextCue cue;
        ASSERT_EQ(source.ReadOne(&cue), 0) << c.s64Target;
        EXPECT_EQ(cue.text, c.pszText) << c.s64Target;
    }
    EXPECT_EQ(source.Seek(20000), -1);
}

TEST_F(SmiTest, NewCodeTypeRestartsDelivery)
{
    const std::string file = kHead + "<SYNC Start=1000><P Class=KRCC>A\n<SYNC Start=2000><P Class=KRCC>B\n";
    TextSubtitleSource source("mem://v/movie.smi", file);
    ASSERT_EQ(source.Discover(), 0);
    TextCue cue;
    ASSERT_EQ(source.ReadOne(&cue), 0);
    uint32_t u32Code = 9;
    EXPECT_EQ(SVR_DEMUXER_Invoke(source.handle(), FMT_INVOKE_SET_CODETYPE, &u32Code), 0);
    const std::vector<TextCue> expected = {{1000, 1000, "A\n"}, {2000, 5000, "B\n"}};
    EXPECT_EQ(source.ReadAll(), expected);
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

namespace {

// Without a converter discovery reads the blocks from memory, and a block
// takes the sync line that ended the block before from that block's parse
// instead of reading it again; with the scripted service (which copies)
// every line is read.  Both give the same cues, positions, seeks and index,
// for blocks on lines of their own, text on the sync line, clearing syncs,
// empty blocks, "End=" times (also on the line carried), CR LF line ends, a
// body on one line far longer than the line buffer, and a long file of every
// kind of block.
TEST(SmiCarry, BlocksReadAlikeWithAndWithoutAService)
{
    std::string longBody = "<BODY><SYNC Start=1000><P Class=KRCC>One<SYNC Start=2000><P Class=KRCC>&nbsp;";
    for (int i = 0; i < 100; ++i) {
        longBody += "<SYNC Start=" + std::to_string(10000 + i * 1000) + "><P Class=KRCC>Cue " + std::to_string(i);
    }
    longBody += "\r\n</BODY></SAMI>";
    const std::string aFiles[] = {
        kHead + "<SYNC Start=1000><P Class=KRCC>\nA\n<SYNC Start=2000><P Class=KRCC>\nB\n<SYNC Start=3000>\nC\n",
        kHead + "<SYNC Start=1000 End=1500><P Class=KRCC>On the line\r\n<SYNC Start=2000><P Class=KRCC>&nbsp;\r\n"
                "<SYNC Start=2500><P Class=KRCC></P>\r\n<SYNC Start=3000 End=4000><P Class=KRCC>Two<br>lines\r\n"
                "  <sync start=5000><p class=KRCC>\r\nlast\r\n</BODY>\r\n</SAMI>\r\n",
        // The sync line that ends a block with an "End=" of its own carries one
        // that block never looked for: the next block needs it.
        kHead + "<SYNC Start=1000 End=1500><P Class=KRCC>\nA\n<SYNC Start=2000 End=2600><P Class=KRCC>\nB\n"
                "<SYNC Start=3000><P Class=KRCC>\nC\n",
        "<SAMI><HEAD><STYLE><!-- .KRCC { lang: ko-KR; } --></STYLE></HEAD>" + longBody,
        LongMixedFile(),
    };
    for (const std::string& file : aFiles) {
        fmt_test::FakeCharsetReset();
        TextSubtitleSource withService("mem://v/a.smi", file, true);
        TextSubtitleSource withoutService("mem://v/b.smi", file, false);
        ASSERT_EQ(withService.Discover(), 0);
        ASSERT_EQ(withoutService.Discover(), 0);
        const std::vector<TextCue> cues = withService.ReadAll();
        ASSERT_FALSE(cues.empty());
        const std::vector<TextCue> carried = withoutService.ReadAll();
        ASSERT_EQ(carried, cues);
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(carried[i].s64Pos, cues[i].s64Pos) << i;
        }
        EXPECT_EQ(IndexView(withoutService, cues), IndexView(withService, cues));
        // Seeks between reads, forward and back, then reads on from there.
        for (const int64_t s64Target : {cues.back().s64Pts, int64_t{0}, cues[cues.size() / 2].s64Pts, int64_t{1500}}) {
            ASSERT_EQ(withoutService.Seek(s64Target), withService.Seek(s64Target)) << s64Target;
            for (int k = 0; k < 3; ++k) {
                TextCue a;
                TextCue b;
                ASSERT_EQ(withoutService.ReadOne(&b), withService.ReadOne(&a)) << s64Target;
                EXPECT_EQ(b, a) << s64Target << " read " << k;
            }
        }
    }
}

}  // namespace

namespace {

struct DiscoveryFile {
    const char* pszName;
    std::string bytes;
};

// Files that hold what discovery must take as the block parser does: case
// and spacing variants of the sync tag, attributes in another order, a sync
// tag inside a comment, lone CRs and a CR at the end, lines longer than the
// line buffer, a block that overflows the text buffer, clearing syncs and
// blocks without text.
std::vector<DiscoveryFile> DiscoveryFiles()
{
    const std::string longLine = Repeated("0123456789", 300);
    return {
        {"tag variants",
         kHead + "<sync start=1000><p class=KRCC>\nA\n<Sync Start=2000 end=2600><P Class=KRCC>\nB\n"
                 "<SYNC  Start=3000>\nC\n<SYNC End=5000 Start=4000>\nD\n   <SYNC Start=6000>\nE\n"
                 "<SYNC Start=>\nF\n<SYNC Start=7000\n</BODY></SAMI>\n"},
        {"comment in the header",
         "<SAMI>\n<HEAD>\n<!-- <SYNC Start=500> old -->\n<STYLE><!-- .KRCC { lang: ko-KR; } --></STYLE>\n</HEAD>\n"
         "<BODY>\n<SYNC Start=1000><P Class=KRCC>\nA\n<!-- <SYNC Start=1500>x -->\n<SYNC Start=2000>\nB\n</BODY>\n"},
        {"line ends",
         kHead + "<SYNC Start=1000>\rA\r\r\n<SYNC Start=2000>\r\n\r\nB\n\n<SYNC Start=3000>\rC\r"},
        {"long lines",
         kHead + "<SYNC Start=1000><P Class=KRCC>\nA" + longLine + "\nB\n<SYNC Start=2000><P Class=KRCC>\nC\n"
                 "<SYNC Start=3000><P Class=KRCC>" + longLine + "<SYNC Start=4000>D<SYNC Start=5000>E" + longLine +
                 "\n<SYNC Start=6000>\nF\n"},
        {"overflowing block",
         kHead + "<SYNC Start=1000>\n" + Repeated("line of a block that goes on<br>and on\n", 80) +
                 "<SYNC Start=9000>Tag text " + Repeated("x", 200) + "\n" + Repeated("more text\n", 250) +
                 "<SYNC Start=20000>\nlast\n<SYNC Start=21000>\n" + Repeated("full block\n", 260) + longLine +
                 "\n<SYNC Start=22000>\nend\n"},
        {"clearing syncs and empty blocks",
         kHead + "<SYNC Start=1000><P Class=KRCC>&nbsp;\n<SYNC Start=1500><P Class=KRCC>\nA\n"
                 "<SYNC Start=2000><P Class=KRCC></P>\n<SYNC Start=2500>&NBSP\n<SYNC Start=3000><P Class=KRCC>\n"
                 "&nbsp;\n<SYNC Start=3500><P CLASS=KRCC>x\n<P Class=KRCC>Class text\n<SYNC Start=4000>\nB\n"},
    };
}

// The messages in short: the frequent ones by a letter, the three of a
// discovery without a service by N, a run of one message as it and its count.
std::string Short(const std::string& log)
{
    const std::pair<const char*, const char*> aLetters[] = {
        {"SVR_SUB_STR_IN_MAX_LEN <= s32SubBuffSize", "O"},
        {"WARNING! a line transcoded uncomplete!", "W"},
        {"WARNING! line is too long, the rest of it is dropped!", "L"},
    };
    std::string text = log;
    const std::string noService = "invalid param!, ret 0xffffffff|WARNING! Unknow CodeType!|invalid param!, ret 0x0";
    if (text.compare(0, noService.size(), noService) == 0) {
        text.replace(0, noService.size(), "N");
    }
    std::vector<std::pair<std::string, int>> runs;
    for (size_t from = 0; from <= text.size() && !text.empty();) {
        const size_t bar = std::min(text.find('|', from), text.size());
        std::string message = text.substr(from, bar - from);
        for (const auto& [pszFull, pszLetter] : aLetters) {
            message = message == pszFull ? pszLetter : message;
        }
        if (!runs.empty() && runs.back().first == message) {
            ++runs.back().second;
        } else {
            runs.emplace_back(message, 1);
        }
        from = bar + 1;
    }
    std::string shortened;
    for (const auto& [message, count] : runs) {
        shortened += (shortened.empty() ? "" : " ") + message + (count > 1 ? "*" + std::to_string(count) : "");
    }
    return shortened;
}

struct Discovered {
    std::string view;  // IndexView
    std::string log;   // Messages of the discovery, in Short
};

Discovered Discover(const std::string& bytes, bool bService)
{
    TextSubtitleSource source("mem://v/d.smi", bytes, bService);
    Discovered stFound;
    {
        fmt_test::LogCapture log;
        EXPECT_EQ(source.Discover(), 0);
        stFound.log = Short(Messages(log));
    }
    stFound.view = IndexView(source, source.ReadAll());
    return stFound;
}

// Without a service discovery finds the blocks in the file's bytes in
// memory.  The views and logs were taken from the line-by-line discovery.
TEST(SmiDiscovery, IndexAsTheBlockParserBuildsIt)
{
    const Discovered aExpected[] = {
        {"text 595954008: 1000:0>1000/1600@0 999:0>1000/1600@0 2000:0>1000/1600@0 1999:0>1000/1600@0 "
         "6000:0>6000/1000@266 5999:0>2000/600@173 ",
         "N"},
        {"text 1433965684: 500:0>500/500@0 499:0>500/500@0 1000:0>500/500@0 999:0>500/500@0 "
         "1500:0>1000/500@106 1499:0>1000/500@106 2000:0>1500/500@145 1999:0>1500/500@145 ",
         "N"},
        {"text 1817843713: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 "
         "3000:0>2000/1000@161 2999:0>2000/1000@161 ",
         "N"},
        {"text 982730130: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 "
         "3000:0>2000/1000@3175 2999:0>2000/1000@3175 6000:0>3000/3000@3209 5999:0>3000/3000@3209 ",
         "N O"},
        {"text 612520568: 1000:0>1000/8000@0 999:0>1000/8000@0 9000:0>1000/8000@0 8999:0>1000/8000@0 "
         "20000:0>9000/11000@3277 19999:0>9000/11000@3277 21000:0>20000/1000@6004 "
         "20999:0>20000/1000@6004 22000:0>21000/1000@6028 21999:0>21000/1000@6028 ",
         "N O*54"},
        {"text 257381539: 1500:0>1500/500@0 1499:0>1500/500@0 3500:0>3500/500@309 3499:0>1500/500@0 "
         "4000:0>3500/500@309 3999:0>3500/500@309 ",
         "N"},
    };
    const std::vector<DiscoveryFile> files = DiscoveryFiles();
    ASSERT_EQ(files.size(), std::size(aExpected));
    for (size_t i = 0; i < files.size(); ++i) {
        fmt_test::FakeCharsetReset();
        const Discovered stFound = Discover(files[i].bytes, false);
        EXPECT_EQ(stFound.view, aExpected[i].view) << files[i].pszName;
        EXPECT_EQ(stFound.log, aExpected[i].log) << files[i].pszName;
    }
}

// With a service every piece goes through its converter (but for the sync
// piece that ends a block and starts the next, converted once where its
// conversion logged nothing): a converter that copies, one that reports each
// line short (a warning per line, each logged as often as before) and one
// that upper-cases.  The views and logs were taken from the line-by-line
// parse.
TEST(SmiDiscovery, IndexWithAServiceAsTheBlockParserBuildsIt)
{
    struct Row {
        size_t file;
        fmt_test::FakeConvert eConvert;
        Discovered stExpected;
    };
    const Row aRows[] = {
        {0, fmt_test::FakeConvert::kCopy,
         {"text 595954008: 1000:0>1000/1600@0 999:0>1000/1600@0 2000:0>1000/1600@0 1999:0>1000/1600@0 "
          "6000:0>6000/1000@266 5999:0>2000/600@173 ",
          ""}},
        {0, fmt_test::FakeConvert::kShort,
         {"text 980605682: 1000:0>1000/1600@0 999:0>1000/1600@0 2000:0>1000/1600@0 1999:0>1000/1600@0 "
          "6000:0>6000/5000@266 5999:0>2000/600@173 ",  // its End= cut below its start: no end
          "W*27"}},
        {0, fmt_test::FakeConvert::kUpper,
         {"text 3545876312: 1000:0>1000/1600@0 999:0>1000/1600@0 2000:0>1000/1600@0 1999:0>1000/1600@0 "
          "6000:0>6000/1000@266 5999:0>2000/600@173 ",
          ""}},
        {1, fmt_test::FakeConvert::kCopy,
         {"text 1433965684: 500:0>500/500@0 499:0>500/500@0 1000:0>500/500@0 999:0>500/500@0 "
          "1500:0>1000/500@106 1499:0>1000/500@106 2000:0>1500/500@145 1999:0>1500/500@145 ",
          ""}},
        {1, fmt_test::FakeConvert::kShort,
         {"text 3109237652: 500:0>500/500@0 499:0>500/500@0 1000:0>500/500@0 999:0>500/500@0 "
          "1500:0>1000/500@106 1499:0>1000/500@106 2000:0>1500/500@145 1999:0>1500/500@145 ",
          "W*17"}},
        {1, fmt_test::FakeConvert::kUpper,
         {"text 1662614708: 500:0>500/500@0 499:0>500/500@0 1000:0>500/500@0 999:0>500/500@0 "
          "1500:0>1000/500@106 1499:0>1000/500@106 2000:0>1500/500@145 1999:0>1500/500@145 ",
          ""}},
        {2, fmt_test::FakeConvert::kCopy,
         {"text 1817843713: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 "
          "3000:0>2000/1000@161 2999:0>2000/1000@161 ",
          ""}},
        {2, fmt_test::FakeConvert::kShort,
         {"text 801269982: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 ",
          "W*18"}},
        {2, fmt_test::FakeConvert::kUpper,
         {"text 1817843713: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 "
          "3000:0>2000/1000@161 2999:0>2000/1000@161 ",
          ""}},
        {3, fmt_test::FakeConvert::kCopy,
         {"text 982730130: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 "
          "3000:0>2000/1000@3175 2999:0>2000/1000@3175 6000:0>3000/3000@3209 5999:0>3000/3000@3209 ",
          "L O L"}},
        {3, fmt_test::FakeConvert::kShort,
         {"text 3325074300: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 "
          "3000:0>2000/1000@3175 2999:0>2000/1000@3175 6000:0>3000/3000@3209 5999:0>3000/3000@3209 ",
          "W*11 L W*2 O W*3 L W*5"}},
        {3, fmt_test::FakeConvert::kUpper,
         {"text 982730130: 1000:0>1000/1000@0 999:0>1000/1000@0 2000:0>1000/1000@0 1999:0>1000/1000@0 "
          "3000:0>2000/1000@3175 2999:0>2000/1000@3175 6000:0>3000/3000@3209 5999:0>3000/3000@3209 ",
          "L O L"}},
        {4, fmt_test::FakeConvert::kCopy,
         {"text 612520568: 1000:0>1000/8000@0 999:0>1000/8000@0 9000:0>1000/8000@0 8999:0>1000/8000@0 "
          "20000:0>9000/11000@3277 19999:0>9000/11000@3277 21000:0>20000/1000@6004 "
          "20999:0>20000/1000@6004 22000:0>21000/1000@6028 21999:0>21000/1000@6028 ",
          "O*53 L O"}},
        {4, fmt_test::FakeConvert::kShort,
         {"text 1835165608: 1000:0>1000/8000@0 999:0>1000/8000@0 9000:0>1000/8000@0 8999:0>1000/8000@0 "
          "20000:0>9000/11000@3277 19999:0>9000/11000@3277 21000:0>20000/1000@6004 "
          "20999:0>20000/1000@6004 22000:0>21000/1000@6028 21999:0>21000/1000@6028 ",
          "W*85 O W O W O W O W O W O W O W*513 O W O W O W O W O L W O W*3"}},
        {4, fmt_test::FakeConvert::kUpper,
         {"text 3519602484: 1000:0>1000/8000@0 999:0>1000/8000@0 9000:0>1000/8000@0 8999:0>1000/8000@0 "
          "20000:0>9000/11000@3277 19999:0>9000/11000@3277 21000:0>20000/1000@6004 "
          "20999:0>20000/1000@6004 22000:0>21000/1000@6028 21999:0>21000/1000@6028 ",
          "O*59 L O"}},
        {5, fmt_test::FakeConvert::kCopy,
         {"text 257381539: 1500:0>1500/500@0 1499:0>1500/500@0 3500:0>3500/500@309 3499:0>1500/500@0 "
          "4000:0>3500/500@309 3999:0>3500/500@309 ",
          ""}},
        {5, fmt_test::FakeConvert::kShort,
         {"text 2306273119: 1500:0>1500/500@0 1499:0>1500/500@0 3500:0>3500/500@309 3499:0>1500/500@0 "
          "4000:0>3500/500@309 3999:0>3500/500@309 ",
          "W*24"}},
        {5, fmt_test::FakeConvert::kUpper,
         {"text 28975427: 1500:0>1500/500@0 1499:0>1500/500@0 3500:0>3500/500@309 3499:0>1500/500@0 "
          "4000:0>3500/500@309 3999:0>3500/500@309 ",
          ""}},
    };
    const std::vector<DiscoveryFile> files = DiscoveryFiles();
    for (const Row& stRow : aRows) {
        fmt_test::FakeCharsetScript script;
        script.eConvert = stRow.eConvert;
        fmt_test::FakeCharsetReset(script);
        const Discovered stFound = Discover(files[stRow.file].bytes, true);
        EXPECT_EQ(stFound.view, stRow.stExpected.view) << files[stRow.file].pszName << " " << static_cast<int>(stRow.eConvert);
        EXPECT_EQ(stFound.log, stRow.stExpected.log) << files[stRow.file].pszName << " " << static_cast<int>(stRow.eConvert);
    }
}

}  // namespace
