// Every real SAMI and SUB-family file of the fixtures, and the samples of
// those formats, read as ffprobe reads them: the same cues, start times
// within 1 ms (one frame for MicroDVD) and the same texts.  ffprobe's reading
// was recorded once into tests/fixtures/subtitle/ffprobe_cues.txt (its first
// lines give the command); ffprobe is not needed here.
//
// ffprobe hands over raw packets: SAMI with its <SYNC> and <P> tags and
// "<br>", MicroDVD with "|", SubViewer with "[br]".  The library turns those
// line-break markers into line feeds and keeps the rest of the text as the
// file has it.  Both sides therefore go through one normalisation: the
// format's line-break marker becomes a line feed, tags and "&nbsp;" go (a
// player shows neither), and each line is trimmed, blank lines dropped.  A
// SAMI packet that shows nothing is a clearing sync, which ends the cue
// before it and is no cue of its own for the library.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fake_charset.h"
#include "text_subtitle_source.h"

namespace {

using fmt_test::TextCue;
using fmt_test::TextSubtitleSource;

struct ProbedCue {
    double dStartMs = 0;
    std::string text;
};

struct ProbedFile {
    std::string name;
    std::string codec;       // sami, microdvd, subviewer
    double dFrameMs = 0;     // MicroDVD: one frame; else 0
    std::vector<ProbedCue> cues;
};

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Unescape(const std::string& escaped)
{
    std::string text;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 == escaped.size()) {
            text += escaped[i];
            continue;
        }
        const char c = escaped[++i];
        text += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return text;
}

std::vector<ProbedFile> LoadExpectations()
{
    std::vector<ProbedFile> files;
    std::istringstream in(ReadWhole(std::string(FMT_FIXTURE_DIR) + "/subtitle/ffprobe_cues.txt"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "file") {
            ProbedFile file;
            std::string forced;
            fields >> file.name >> forced >> file.codec >> file.dFrameMs;
            files.push_back(file);
        } else if (kind == "cue" && !files.empty()) {
            ProbedCue cue;
            fields >> cue.dStartMs;
            std::string rest;
            std::getline(fields, rest);
            cue.text = Unescape(rest.empty() ? rest : rest.substr(1));
            files.back().cues.push_back(cue);
        }
    }
    return files;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to, bool bNoCase)
{
    for (size_t at = 0; at + from.size() <= text.size();) {
        const bool bHere = bNoCase ? strncasecmp(text.c_str() + at, from.c_str(), from.size()) == 0
                                   : text.compare(at, from.size(), from) == 0;
        if (bHere) {
            text.replace(at, from.size(), to);
            at += to.size();
        } else {
            ++at;
        }
    }
    return text;
}

std::string Normalised(std::string text, const std::string& codec)
{
    if (codec == "sami") {
        text = ReplaceAll(text, "<br>", "\n", true);
    } else if (codec == "microdvd") {
        text = ReplaceAll(text, "|", "\n", false);
    } else if (codec == "subviewer") {
        text = ReplaceAll(text, "[br]", "\n", false);
    }
    std::string untagged;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t close = text[i] == '<' ? text.find('>', i) : std::string::npos;
        if (close != std::string::npos) {
            i = close;
        } else {
            untagged += text[i];
        }
    }
    untagged = ReplaceAll(untagged, "&nbsp;", " ", true);
    std::string result;
    std::istringstream lines(untagged);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = line.find_last_not_of(" \t\r");
        result += (result.empty() ? "" : "\n") + line.substr(first, last - first + 1);
    }
    return result;
}

std::string FileBytes(const std::string& name)
{
    const std::string fixture = ReadWhole(std::string(FMT_FIXTURE_DIR) + "/subtitle/" + name);
    return fixture.empty() ? ReadWhole(std::string(FMT_SOURCE_DIR) + "/samples/" + name) : fixture;
}

class FfprobeAgreement : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::FakeCharsetReset(); }
};

TEST_F(FfprobeAgreement, SameCuesStartsAndTexts)
{
    const std::vector<ProbedFile> files = LoadExpectations();
    ASSERT_GE(files.size(), 9u);
    for (const ProbedFile& file : files) {
        SCOPED_TRACE(file.name);
        const std::string bytes = FileBytes(file.name);
        EXPECT_FALSE(bytes.empty());
        TextSubtitleSource source("mem://f/" + file.name, bytes);
        EXPECT_EQ(source.Discover(), 0);
        int32_t s32Failed = -1;
        // No rate from the caller: a MicroDVD file without a rate line reads
        // at the default rate, as ffprobe's does.
        const std::vector<TextCue> cues = source.ReadAll(&s32Failed, 0);
        EXPECT_EQ(s32Failed, 0);
        std::vector<ProbedCue> expected;
        for (const ProbedCue& cue : file.cues) {
            if (!Normalised(cue.text, file.codec).empty()) {
                expected.push_back(cue);
            }
        }
        EXPECT_EQ(cues.size(), expected.size());
        const double dTolerance = file.dFrameMs > 0 ? file.dFrameMs : 1.0;
        for (size_t i = 0; i < std::min(cues.size(), expected.size()); ++i) {
            EXPECT_LE(std::fabs(static_cast<double>(cues[i].s64Pts) - expected[i].dStartMs), dTolerance)
                << "cue " << i;
            EXPECT_EQ(Normalised(cues[i].text, file.codec), Normalised(expected[i].text, file.codec))
                << "cue " << i;
        }
    }
}

}  // namespace
