// Every real subtitle fixture, and the samples of the SAMI and SUB family,
// read by the library gives the cues that ffprobe gives (recorded once in
// tests/fixtures/subtitle/reference_cues.txt by
// tests/support/record_reference_cues.py; ffprobe is not needed here).
//
// SRT, LRC and ASS files are read as a player reads them, with the
// character-set service: the same count, start times within 1 ms and the
// same texts, after each side's conventions are brought to one form (below).
// Files in a legacy character set or UTF-16 need the host's character-set
// service and are read only where it is built.
//
// SAMI and SUB-family files are compared with ffprobe's raw packets: SAMI with
// its <SYNC> and <P> tags and "<br>", MicroDVD with "|", SubViewer with
// "[br]".  The library turns those line-break markers into line feeds and
// keeps the rest of the text as the file has it.  Both sides therefore go
// through one normalisation: the format's line-break marker becomes a line
// feed, tags and "&nbsp;" go (a player shows neither), and each line is
// trimmed, blank lines dropped.  A SAMI packet that shows nothing is a
// clearing sync, which ends the cue before it and is no cue of its own for
// the library.  Starts agree within 1 ms, or one frame for MicroDVD.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_charset.h"
#include "format/fmt_plugin.h"
#include "log_capture.h"
#include "text_subtitle_source.h"
#ifdef FMT_HAVE_HOST_CHARSET
#include "charset_service.h"
#endif

namespace {

using fmt_test::TextCue;
using fmt_test::TextSubtitleSource;

struct ReferenceCue {
    double dStartMs;
    std::string text;
};

struct ReferenceFile {
    std::string name;
    std::string codec;        // ffprobe's: subrip, text (LRC), ass, sami, microdvd, subviewer
    std::string charset;
    int64_t s64OffsetMs = 0;  // of the LRC offset tag, which ffprobe was run without
    double dFrameMs = 0;      // MicroDVD: one frame; else 0
    std::vector<ReferenceCue> cues;
};

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

std::vector<ReferenceFile> LoadReference()
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/subtitle/reference_cues.txt");
    std::vector<ReferenceFile> files;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("file ", 0) == 0) {
            ReferenceFile file;
            std::istringstream(line.substr(5)) >> file.name >> file.codec >> file.charset >>
                file.s64OffsetMs >> file.dFrameMs;
            files.push_back(file);
        } else if (line != "end" && !files.empty()) {
            const size_t tab = line.find('\t');
            files.back().cues.push_back({std::stod(line.substr(0, tab)), Unescape(line.substr(tab + 1))});
        }
    }
    return files;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixture, else a sample.
std::string FileBytes(const std::string& name)
{
    const std::string fixture = ReadWhole(std::string(FMT_FIXTURE_DIR) + "/subtitle/" + name);
    return fixture.empty() ? ReadWhole(std::string(FMT_SOURCE_DIR) + "/samples/" + name) : fixture;
}

// The codecs whose packets ffprobe hands as the file writes them.
bool IsRawPacketCodec(const std::string& codec)
{
    return codec == "sami" || codec == "microdvd" || codec == "subviewer";
}

std::string Extension(const std::string& name) { return name.substr(name.rfind('.') + 1); }

// Line ends as LF, no spaces at line ends, no empty lines at either end.
std::string TrimLines(const std::string& text)
{
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of(" \t\r") + 1);
        out += line + "\n";
    }
    const size_t first = out.find_first_not_of('\n');
    if (first == std::string::npos) {
        return "";
    }
    return out.substr(first, out.find_last_not_of('\n') + 1 - first);
}

// ffprobe hands SRT text with its markup; the library hands it without
// font, bold, italic and underline tags (whole tags, any case), with a
// break tag as a line end and without one-line override blocks.
std::string SrtAsTheLibraryHandsIt(const std::string& text)
{
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    static const std::regex kBreak("<br(?=[>/\\s])[^>]*>", icase);
    static const std::regex kFormat("</?(b|i|u|font)(?=[>/\\s])[^>]*>", icase);
    static const std::regex kOverride("\\{\\\\[^}\n]*\\}");
    if (text.find_first_of("<{") == std::string::npos) {
        return text;
    }
    return std::regex_replace(std::regex_replace(std::regex_replace(text, kBreak, "\n"), kFormat, ""),
                              kOverride, "");
}

// The text field of an event: after the ninth comma of the library's raw
// "Dialogue:" line, after the eighth of ffprobe's packet (which starts with
// the read order instead of the marker and holds no times).
std::string EventText(const std::string& line, int32_t s32Commas)
{
    size_t at = 0;
    for (int32_t i = 0; i < s32Commas; ++i) {
        at = line.find(',', at);
        if (at == std::string::npos) {
            return "<no text field>";
        }
        ++at;
    }
    return TrimLines(line.substr(at));
}

struct Compared {
    int64_t s64StartMs;
    std::string text;
};

// The library's cues in the compared form.  A frame of merged events is one
// cue per event line; an SRT cue without text (an empty cue that ffprobe
// leaves out) is passed over; LRC text is taken without the spaces around it.
std::vector<Compared> LibraryCues(const std::string& format, const std::vector<TextCue>& cues)
{
    std::vector<Compared> out;
    for (const TextCue& cue : cues) {
        if (format == "ass") {
            std::istringstream lines(cue.text);
            for (std::string line; std::getline(lines, line);) {
                out.push_back({cue.s64Pts, EventText(line, 9)});
            }
        } else if (format == "srt") {
            const std::string text = TrimLines(cue.text);
            if (!text.empty()) {
                out.push_back({cue.s64Pts, text});
            }
        } else {
            const std::string text = TrimLines(cue.text);
            out.push_back({cue.s64Pts, text.substr(std::min(text.size(), text.find_first_not_of(" \t")))});
        }
    }
    return out;
}

// ffprobe's cues in the compared form.  The LRC offset tag moves lyrics
// earlier by its milliseconds, never before the start.
std::vector<Compared> ReferenceCues(const ReferenceFile& file)
{
    const std::string format = Extension(file.name);
    std::vector<Compared> out;
    for (const ReferenceCue& cue : file.cues) {
        const double dStart = std::max(0.0, cue.dStartMs - static_cast<double>(file.s64OffsetMs));
        const std::string text = format == "srt"   ? TrimLines(SrtAsTheLibraryHandsIt(cue.text))
                                 : format == "ass" ? EventText(cue.text, 8)
                                                   : TrimLines(cue.text);  // ffprobe drops the spaces in front
        out.push_back({static_cast<int64_t>(std::llround(dStart)), text});
    }
    return out;
}

// Where the library reads a file otherwise than ffprobe, on purpose.
struct Difference {
    const char* pszFile;
    const char* pszWhy;
    const char* pszTextPrefix;  // library cues that ffprobe drops
};
const Difference kDifferences[] = {
    // [02:83.375] and [02:83.37][08:33.75]: ffprobe drops a line whose first
    // tag has 60 seconds or more; the library reads the time as written.
    {"lrcparser_python__example_spec.lrc", "tag with 83 seconds", "Actually invalid lyric"},
    {"lrcparser_python__example_spec.lrc", "tag with 83 seconds", "<02:83.375>Totally"},
};

bool DroppedByReference(const std::string& file, const std::string& text)
{
    for (const Difference& d : kDifferences) {
        if (file == d.pszFile && text.rfind(d.pszTextPrefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Opens the file as a player does: the character-set service, UTF-8 out, and
// a legacy file's character set named with command 3.  False when this build
// has no service that reads the file's character set.
bool OpenAsAPlayer(TextSubtitleSource* pSource, const std::string& charset)
{
    uint32_t u32Utf8 = 1;
#ifdef FMT_HAVE_HOST_CHARSET
    const CharsetOps* pstOps = HOST_CHARSET_Ops();
    const uint32_t u32CodeType = HOST_CHARSET_CodeTypeOf(charset.c_str());
#else
    const CharsetOps* pstOps = fmt_test::FakeCharsetOps();  // passes UTF-8 through
    const uint32_t u32CodeType = 1;
    if (charset != "UTF-8") {
        return false;
    }
#endif
    EXPECT_EQ(SVR_DEMUXER_Invoke(pSource->handle(), FMT_INVOKE_SET_CHARSET, const_cast<CharsetOps*>(pstOps)), 0);
    EXPECT_EQ(SVR_DEMUXER_Invoke(pSource->handle(), FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8), 0);
    const int32_t s32Found = pSource->Discover();
    uint32_t u32Named = u32CodeType;
    EXPECT_EQ(SVR_DEMUXER_Invoke(pSource->handle(), FMT_INVOKE_SET_CODETYPE, &u32Named), 0);
    return s32Found == 0 || s32Found == -1;
}

// An SRT, LRC or ASS file against ffprobe's decoded cues; false when nothing
// was compared: this build has no service for the file's character set.
bool CompareDecodedCues(const ReferenceFile& file)
{
    const std::string format = Extension(file.name);
    TextSubtitleSource source("mem://real/" + file.name, FileBytes(file.name), false);
    EXPECT_TRUE(source.ok());
    if (!source.ok() || !OpenAsAPlayer(&source, file.charset)) {
        return false;
    }
    const std::vector<TextCue> read = source.ReadAll();
    std::vector<Compared> mine;
    for (const Compared& cue : LibraryCues(format, read)) {
        if (!DroppedByReference(file.name, cue.text)) {
            mine.push_back(cue);
        }
    }
    const std::vector<Compared> expected = ReferenceCues(file);
    EXPECT_EQ(mine.size(), expected.size());
    for (size_t i = 0; i < std::min(mine.size(), expected.size()); ++i) {
        EXPECT_LE(std::llabs(mine[i].s64StartMs - expected[i].s64StartMs), 1) << "cue " << i;
        EXPECT_EQ(mine[i].text, expected[i].text) << "cue " << i << " at " << expected[i].s64StartMs;
    }
    return true;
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

// The shown text of a raw packet or of the library's cue (see the top).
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

// A SAMI or SUB-family file against ffprobe's raw packets; or a copy of it
// in another character set, read as a player reads it, against the
// original's packets.
void CompareRawPacketCues(const ReferenceFile& file, const std::string& copy = "", const std::string& charset = "")
{
    const std::string name = copy.empty() ? file.name : copy;
    const std::string bytes = FileBytes(name);
    EXPECT_FALSE(bytes.empty());
    TextSubtitleSource source("mem://f/" + name, bytes, copy.empty());
    if (copy.empty()) {
        EXPECT_EQ(source.Discover(), 0);
    } else {
        ASSERT_TRUE(OpenAsAPlayer(&source, charset));
    }
    int32_t s32Failed = -1;
    // No rate from the caller: a MicroDVD file without a rate line reads at
    // the default rate, as ffprobe's does.
    const std::vector<TextCue> cues = source.ReadAll(&s32Failed, 0);
    EXPECT_EQ(s32Failed, 0);
    std::vector<ReferenceCue> expected;
    for (const ReferenceCue& cue : file.cues) {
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

TEST(ReferenceCues, EveryRealFileReadsAsFfprobeReadsIt)
{
    fmt_test::LogCapture quiet;
    const std::vector<ReferenceFile> files = LoadReference();
    size_t decodedFiles = 0;
    size_t rawPacketFiles = 0;
    int32_t s32Compared = 0;  // decoded-cue files this build reads
    for (const ReferenceFile& file : files) {
        SCOPED_TRACE(file.name);
        fmt_test::FakeCharsetReset();
        if (IsRawPacketCodec(file.codec)) {
            ++rawPacketFiles;
            CompareRawPacketCues(file);
            continue;
        }
        ++decodedFiles;
        if (CompareDecodedCues(file)) {
            ++s32Compared;
        }
    }
    ASSERT_GE(decodedFiles, 20u);
    ASSERT_GE(rawPacketFiles, 9u);
#ifdef FMT_HAVE_HOST_CHARSET
    EXPECT_EQ(static_cast<size_t>(s32Compared), decodedFiles);
#else
    EXPECT_GE(s32Compared, 10) << "the UTF-8 files";
#endif
}

#ifdef FMT_HAVE_HOST_CHARSET
// ffprobe reads no UTF-32 SAMI; a UTF-32 copy of a real file gives the cues
// ffprobe gives for the original.
TEST(ReferenceCues, Utf32SamiReadsAsItsOriginal)
{
    fmt_test::LogCapture quiet;
    for (const ReferenceFile& file : LoadReference()) {
        if (file.name == "UniversalMediaServer__subtitles.smi") {
            CompareRawPacketCues(file, "subtitles-utf32-be.smi", "UTF-32BE");
            return;
        }
    }
    FAIL() << "no reference for the original";
}
#endif

}  // namespace
