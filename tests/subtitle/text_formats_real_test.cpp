// Real files from other projects' test data, and every format's samples cut
// and damaged: each operation answers as it may, with no crash or leak.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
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

std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/subtitle/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sample(const std::string& name)
{
    std::ifstream in(std::string(FMT_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RealTextFiles : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::FakeCharsetReset(); }
};

TEST_F(RealTextFiles, LyricsWithOffsetAndSharedTimes)
{
    TextSubtitleSource source("mem://f/example.lrc", Fixture("lrcparser_python__example.lrc"));
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_EQ(cues.size(), 7u);
    // [offset:250] shows every line 250 ms earlier; [00:00.02] cannot go before 0.
    EXPECT_EQ(cues[0], (TextCue{0, 0, "Line 1\n"}));
    EXPECT_EQ(cues[2], (TextCue{2830 - 250, 0, "Line 3\n"}));
    EXPECT_EQ(cues[3].s64Pts, 28330 - 250);
    EXPECT_EQ(cues[5].s64Pts, 28330 - 250);
    EXPECT_EQ(cues[6], (TextCue{28 * 60000 + 33750 - 250, 0, "Line 6\n"}));
}

TEST_F(RealTextFiles, LyricsWithByteOrderMark)
{
    TextSubtitleSource source("mem://f/credits.lrc", Fixture("lrcparser_python__example_credits_ex.lrc"));
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_GT(cues.size(), 700u);
    for (size_t i = 1; i < cues.size(); ++i) {
        ASSERT_LE(cues[i - 1].s64Pts, cues[i].s64Pts);
    }
    // The offset tag is written "OFFset" and counts all the same.
    EXPECT_EQ(cues[0].s64Pts, 5360 - 5020);  // [00:05.36]
    for (const TextCue& cue : cues) {
        ASSERT_EQ(cue.text.find("\xEF\xBB\xBF"), std::string::npos);
    }
}

TEST_F(RealTextFiles, SamiWithoutHeadSections)
{
    TextSubtitleSource source("mem://f/movie.smi", Fixture("UniversalMediaServer__subtitles.smi"));
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> expected = {
        {30886, 3151, "Oh no!  The eggs are hatching!\n<blank line>\n"},
        {34037, 5000, "Wait, never mind.  I was hallucinating."},
    };
    EXPECT_EQ(source.ReadAll(), expected);
}

TEST_F(RealTextFiles, MicroDvdAtTheCallersRate)
{
    TextSubtitleSource source("mem://f/movie.sub", Fixture("UniversalMediaServer__subtitles-microdvd.sub"));
    ASSERT_EQ(source.Discover(), 0);
    const std::vector<TextCue> expected = {
        {41000, 3400, "Oh no! \n The eggs are hatching!"},
        {55000, 3400, "Wait, never mind.\nI was hallucinating..."},
    };
    EXPECT_EQ(source.ReadAll(nullptr, 25u << 16), expected);
}

TEST_F(RealTextFiles, SubViewerAfterItsInformationSection)
{
    TextSubtitleSource source("mem://f/movie.sub", Fixture("UniversalMediaServer__subtitles-subviewer-v2.sub"));
    ASSERT_EQ(source.Discover(), 0);
    // The last cue has no blank line and no line end after it: the file's end ends it.
    const std::vector<TextCue> expected = {{60100, 60100, "Oh, no.\nThe eggs are hatching!\n"},
                                           {120300, 60100, "No, never mind, I was hallucinating."}};
    EXPECT_EQ(source.ReadAll(), expected);
}

TEST_F(RealTextFiles, ScriptWithoutAFormatLine)
{
    // SSA v4 written from a format description: "(Format: ...)" remarks
    // stand where the Format lines belong.  ffprobe reads its one event at
    // 152.85 s for 1.48 s; so does the library, after its warning.
    LogCapture log(1);
    const std::string script = Fixture("UniversalMediaServer__subtitles.ass");
    TextSubtitleSource source("mem://f/script.ssa", script);
    ASSERT_TRUE(source.ok());
    ASSERT_EQ(source.Discover(), 0);
    EXPECT_TRUE(log.Contains("missing FORMAT: after EVENTS!"));
    const size_t eventAt = script.find("\nDialogue:") + 1;
    // The header is every line up to [Events] but the blank ones; the remark
    // after it names "Dialogue:" and is taken for an event line without times.
    std::string header = script.substr(0, script.find("[Events]\n") + std::strlen("[Events]\n"));
    for (size_t at = header.find("\n\n"); at != std::string::npos; at = header.find("\n\n")) {
        header.erase(at, 1);
    }
    const FmtSubtitleInfo sub = source.Info().astProgramInfo[0].astSubTitle[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.pu8ExtraData), sub.u32ExtraDataSize), header);
    const std::vector<TextCue> cues = source.ReadAll();
    ASSERT_EQ(cues, (std::vector<TextCue>{{152850, 1480, script.substr(eventAt)}}));
    EXPECT_EQ(cues[0].s64Pos, static_cast<int64_t>(eventAt));
}

TEST_F(RealTextFiles, ScriptWithPicturesInItsHeader)
{
    // Saved by a common editor: a [Graphics] section takes the header past 2560 bytes.
    const std::string script = Fixture("pysubs2__subtitle_with_attached_images_aegisub.ass");
    TextSubtitleSource source("mem://f/script.ass", script);
    ASSERT_EQ(source.Discover(), 0);
    const FmtSubtitleInfo sub = source.Info().astProgramInfo[0].astSubTitle[0];
    const std::string header(reinterpret_cast<const char*>(sub.pu8ExtraData), sub.u32ExtraDataSize);
    EXPECT_GT(header.size(), 2560u);
    EXPECT_NE(header.find("[Graphics]"), std::string::npos);
    EXPECT_EQ(header.find("Dialogue:"), std::string::npos);
    EXPECT_EQ(source.ReadAll(), (std::vector<TextCue>{{0, 5000, "Dialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,,\n"}}));
}

// Drives one copy through every operation; results must be ones the
// operations may give.
void Exercise(const std::string& url, const std::string& bytes)
{
    TextSubtitleSource source(url, bytes);
    ASSERT_TRUE(source.ok());
    const int32_t s32Found = source.Discover();
    ASSERT_TRUE(s32Found == 0 || s32Found == -1);
    for (int64_t s64Seek : {int64_t{0}, int64_t{1500}, int64_t{99999999}}) {
        const int32_t s32Seek = source.Seek(s64Seek);
        ASSERT_TRUE(s32Seek == 0 || s32Seek == -1);
        int32_t s32Failed = 0;
        const std::vector<TextCue> cues = source.ReadAll(&s32Failed, 25u << 16);
        ASSERT_LT(cues.size() + static_cast<size_t>(s32Failed), 200000u) << "no end";
        for (const TextCue& cue : cues) {
            ASSERT_LE(cue.text.size(), static_cast<size_t>(SVR_SUB_STR_OUT_MAX_LEN));
        }
    }
}

TEST_F(RealTextFiles, CutAndDamagedCopiesOfEverySample)
{
    const std::pair<const char*, const char*> samples[] = {
        {"lyrics.lrc", "mem://s/lyrics.lrc"},
        {"movie.eng.ass", "mem://s/movie.eng.ass"},
        {"movie.kor.smi", "mem://s/movie.kor.smi"},
        {"microdvd.fre.sub", "mem://s/microdvd.fre.sub"},
        {"subviewer.ger.sub", "mem://s/subviewer.ger.sub"},
    };
    for (const auto& [name, url] : samples) {
        const std::string bytes = Sample(name);
        ASSERT_FALSE(bytes.empty()) << name;
        for (size_t cut = 0; cut <= bytes.size(); cut += 1 + cut / 16) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            Exercise(url, bytes.substr(0, cut));
        }
        for (size_t at = 0; at < bytes.size(); at += 7) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
            SCOPED_TRACE(std::string(name) + " flipped at " + std::to_string(at));
            Exercise(url, damaged);
        }
    }
    EXPECT_EQ(fmt_test::MemOpenHandles(), 0);
}

}  // namespace
