#include "probe_output.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "charset_service.h"
#include "names.h"

namespace fmtprobe {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint32_t kNoPid = 0xFFFFFFFFu;
constexpr uint32_t kUntilFurtherNotice = 0xFFFFFFFFu;

// Fixed-size text fields of the record: up to the first NUL or the field's end.
template <size_t N>
std::string Field(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

Json Pid(uint32_t pid)
{
    return pid == kNoPid ? Json(-1) : Json(pid);
}

Json AudioJson(const FmtAudioInfo& audio)
{
    return Json{{"pid", Pid(audio.u32PID)},
                {"format", audio.u32Format},
                {"codec", AudioCodecName(audio.u32Format)},
                {"sample_rate", audio.u32SampleRate},
                {"bits_per_sample", audio.u16BitPerSample},
                {"channels", audio.u16Channels},
                {"bitrate_kbps", audio.u32Bitrate},
                {"language", Field(audio.aszLanguage)}};
}

Json SubtitleJson(const FmtSubtitleInfo& sub)
{
    return Json{{"pid", Pid(sub.u32PID)},
                {"external", sub.bExtSubTitle},
                {"type", sub.u32SubType},
                {"type_name", SubtitleTypeName(sub.u32SubType)},
                {"language", Field(sub.aszLanguage)},
                {"format", Field(sub.aszFormat)},
                {"code_type", sub.u32CodeType},
                {"extra_data_size", sub.u32ExtraDataSize},
                {"bitmap_width", sub.u16BitmapWidth},
                {"bitmap_height", sub.u16BitmapHeight}};
}

Json ProgramJson(const FmtProgramInfo& program)
{
    Json audio = Json::array();
    for (uint32_t i = 0; i < program.u32AudioStreamNum && i < QV_FORMAT_MAX_STREAM_NUM; ++i) {
        audio.push_back(AudioJson(program.astAudioStream[i]));
    }
    Json subtitles = Json::array();
    for (uint32_t i = 0; i < program.u32SubTitleNum && i < QV_FORMAT_MAX_STREAM_NUM; ++i) {
        subtitles.push_back(SubtitleJson(program.astSubTitle[i]));
    }
    const bool bVideo = program.u32VideoPID != kNoPid;
    return Json{{"video_pid", Pid(program.u32VideoPID)},
                {"video_format", program.u32VideoFormat},
                {"video_codec", bVideo ? Json(VideoCodecName(program.u32VideoFormat)) : Json(nullptr)},
                {"width", program.u16Width},
                {"height", program.u16Height},
                {"audio", audio},
                {"subtitles", subtitles}};
}

uint32_t ProgramsShown(const FmtFileInfo& info)
{
    uint32_t count = info.u32ProgramNum > 1 ? info.u32ProgramNum : 1;
    return count > QV_FORMAT_MAX_PROGRAM_NUM ? QV_FORMAT_MAX_PROGRAM_NUM : count;
}

Json Id3v1Json(const FmtFileInfo& info)
{
    Json tags = Json::object();
    const std::pair<const char*, std::string> fields[] = {
        {"album", Field(info.aszAlbum)},     {"title", Field(info.aszTitle)},
        {"artist", Field(info.aszArtist)},   {"genre", Field(info.aszGenre)},
        {"comment", Field(info.aszComment)}, {"year", Field(info.aszYear)},
    };
    for (const auto& [key, value] : fields) {
        if (!value.empty()) {
            tags[key] = value;
        }
    }
    return tags;
}

}  // namespace

std::string Printable(std::string text)
{
    for (char& c : text) {
        if (c == '\n') {
            c = '|';
        } else if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return text;
}

Json InfoJson(const std::string& url, const std::string& demuxer, const FmtFileInfo& info)
{
    Json programs = Json::array();
    for (uint32_t i = 0; i < ProgramsShown(info); ++i) {
        programs.push_back(ProgramJson(info.astProgramInfo[i]));
    }
    Json json{{"url", url},
              {"demuxer", demuxer},
              {"source_type", info.u32SourceType},
              {"source", SourceTypeName(info.u32SourceType)},
              {"file_size", info.s64FileSize},
              {"start_time_ms", info.s64StartTime},
              {"duration_ms", info.s64Duration},
              {"bitrate_bps", info.u32Bitrate},
              {"file_name", Field(info.aszFileName)},
              {"program_num", info.u32ProgramNum},
              {"programs", programs}};
    Json id3v1 = Id3v1Json(info);
    if (!id3v1.empty()) {
        json["id3v1"] = id3v1;
    }
    return json;
}

Json LibraryJson(const FmtDescriptor& entry)
{
    char word[16];
    std::snprintf(word, sizeof word, "0x%08x", entry.u32Version);
    return Json{{"version", entry.u32Version},
                {"version_hex", word},
                {"description", entry.pszDescription != nullptr ? entry.pszDescription : ""}};
}

std::string VersionText(const Library& library)
{
    const FmtDescriptor& entry = *library.entry();
    char text[512];
    std::snprintf(text, sizeof text, "fmtprobe %s\nlibrary %s: %s, version word 0x%08x, %s\n", FMT_PROBE_VERSION,
                  library.loadedPath().c_str(), entry.pszLibName != nullptr ? entry.pszLibName : "",
                  entry.u32Version, entry.pszDescription != nullptr ? entry.pszDescription : "");
    return text;
}

namespace {

// "unknown" for what the library leaves at zero (or, for times, below zero).
std::string Known(int64_t value, const char* unit, bool bZeroKnown = false)
{
    if (value < 0 || (value == 0 && !bZeroKnown)) {
        return "unknown";
    }
    return std::to_string(value) + " " + unit;
}

std::string VideoLine(const FmtProgramInfo& program)
{
    std::ostringstream out;
    out << " video pid " << program.u32VideoPID << ": " << VideoCodecName(program.u32VideoFormat);
    if (program.u16Width != 0 && program.u16Height != 0) {
        out << ", " << program.u16Width << "x" << program.u16Height;
    } else {
        out << ", size unknown";
    }
    return out.str();
}

std::string AudioLine(const FmtAudioInfo& audio)
{
    const std::string language = Field(audio.aszLanguage);
    std::ostringstream out;
    out << "    audio pid " << audio.u32PID << ": " << AudioCodecName(audio.u32Format)
        << ", sample rate " << Known(audio.u32SampleRate, "Hz") << ", channels "
        << (audio.u16Channels != 0 ? std::to_string(audio.u16Channels) : "unknown");
    if (audio.u16BitPerSample != 0) {
        out << ", " << audio.u16BitPerSample << " bits per sample";
    }
    out << ", bit rate " << Known(audio.u32Bitrate, "kbit/s") << ", language "
        << (language.empty() ? "unknown" : language) << "\n";
    return out.str();
}

// The character set by the host service's name for the code type.
std::string CharacterSet(uint32_t u32CodeType)
{
    const char* pszName = HOST_CHARSET_NameOf(u32CodeType);
    return pszName != nullptr ? std::string("character set ") + pszName
                              : "code type " + std::to_string(u32CodeType);
}

std::string SubtitleLine(const FmtSubtitleInfo& sub)
{
    const std::string language = Field(sub.aszLanguage);
    std::ostringstream out;
    out << "    subtitle pid " << sub.u32PID << ": " << Field(sub.aszFormat) << " ("
        << SubtitleTypeName(sub.u32SubType) << "), language " << (language.empty() ? "unknown" : language);
    if (sub.u32SubType == FMT_SUB_TEXT || sub.u32SubType == FMT_SUB_ASS) {
        out << ", " << CharacterSet(sub.u32CodeType);
    }
    out << (sub.bExtSubTitle ? ", external file" : "") << "\n";
    return out.str();
}

// The record's size, else the file's own.
std::string SizeText(const FmtFileInfo& info, const SummaryFacts& facts)
{
    if (info.s64FileSize <= 0 && facts.fileBytes) {
        return std::to_string(*facts.fileBytes) + " bytes (the file's)";
    }
    return Known(info.s64FileSize, "bytes");
}

// The record's bit rate, else that of its one audio stream (an MP3 file's).
std::string BitRateText(const FmtFileInfo& info)
{
    const FmtProgramInfo& program = info.astProgramInfo[0];
    if (info.u32Bitrate == 0 && program.u32AudioStreamNum == 1 && program.u32VideoPID == kNoPid &&
        program.astAudioStream[0].u32Bitrate != 0) {
        return std::to_string(program.astAudioStream[0].u32Bitrate) + " kbit/s (audio)";
    }
    return Known(info.u32Bitrate, "bit/s");
}

// One line of tags: title "...", artist "...".
std::string TagLine(const char* label, const std::vector<std::pair<std::string, std::string>>& tags)
{
    std::string line;
    for (const auto& [name, value] : tags) {
        if (!value.empty()) {
            line += (line.empty() ? "" : ", ") + name + " \"" + Printable(value) + "\"";
        }
    }
    return line.empty() ? "" : std::string("  ") + label + line + "\n";
}

// The ID3v2 frames a person looks for first, by the names the library's
// metadata list gives them.
std::string Id3v2Line(const std::vector<MetaItem>& items)
{
    std::vector<std::pair<std::string, std::string>> tags;
    for (const auto& [key, name] : {std::pair<const char*, const char*>{"Title", "title"},
                                    {"Lead artist", "artist"},
                                    {"Album", "album"}}) {
        for (const MetaItem& item : items) {
            if (item.key == key && item.u32Type > SVR_META_TYPE_INT64) {
                tags.emplace_back(name, std::string(item.text.c_str()));
                break;
            }
        }
    }
    return TagLine("ID3v2:     ", tags);
}

std::string Id3v1Line(const FmtFileInfo& info)
{
    return TagLine("ID3v1:     ", {{"title", Field(info.aszTitle)},
                                   {"artist", Field(info.aszArtist)},
                                   {"album", Field(info.aszAlbum)},
                                   {"year", Field(info.aszYear)},
                                   {"genre", Field(info.aszGenre)},
                                   {"comment", Field(info.aszComment)}});
}

std::string CueLine(const CueSpan& cues)
{
    if (cues.u64Count == 0) {
        return "  cues:      none\n";
    }
    return "  cues:      " + std::to_string(cues.u64Count) + ", from " + std::to_string(cues.s64FirstMs) +
           " ms to " + std::to_string(cues.s64EndMs) + " ms\n";
}

}  // namespace

void CueSpan::Add(const FmtFrame& frame)
{
    const int64_t s64End =
        frame.s64Pts + (frame.u32Duration == kUntilFurtherNotice ? 0 : static_cast<int64_t>(frame.u32Duration));
    s64FirstMs = u64Count == 0 ? frame.s64Pts : std::min(s64FirstMs, frame.s64Pts);
    s64EndMs = u64Count == 0 ? s64End : std::max(s64EndMs, s64End);
    ++u64Count;
}

std::string InfoSummary(const std::string& url, const std::string& demuxer, const FmtFileInfo& info,
                        const SummaryFacts& facts)
{
    std::ostringstream out;
    out << url << "\n";
    out << "  demuxer:   " << demuxer << "\n";
    out << "  source:    " << SourceTypeName(info.u32SourceType) << ", size " << SizeText(info, facts) << "\n";
    // Sources without a span (subtitles) leave the start at zero too.
    const bool bSpan = info.s64Duration > 0 || info.s64StartTime > 0;
    out << "  time:      start " << (bSpan ? Known(info.s64StartTime, "ms", true) : "unknown") << ", duration "
        << Known(info.s64Duration, "ms") << ", bit rate " << BitRateText(info) << "\n";
    if (facts.cues) {
        out << CueLine(*facts.cues);
    }
    for (uint32_t p = 0; p < ProgramsShown(info); ++p) {
        const FmtProgramInfo& program = info.astProgramInfo[p];
        out << "  program " << p << ":" << (program.u32VideoPID != kNoPid ? VideoLine(program) : "") << "\n";
        for (uint32_t a = 0; a < program.u32AudioStreamNum && a < QV_FORMAT_MAX_STREAM_NUM; ++a) {
            out << AudioLine(program.astAudioStream[a]);
        }
        for (uint32_t s = 0; s < program.u32SubTitleNum && s < QV_FORMAT_MAX_STREAM_NUM; ++s) {
            out << SubtitleLine(program.astSubTitle[s]);
        }
    }
    if (facts.metadata) {
        out << Id3v2Line(*facts.metadata);
    }
    out << Id3v1Line(info);
    return out.str();
}

}  // namespace fmtprobe

namespace fmtprobe {

namespace {

// Texts are shown up to their first NUL: fixed-width values carry padding.
Json MetaValue(const MetaItem& item)
{
    if (item.u32Type == SVR_META_TYPE_INT32 || item.u32Type == SVR_META_TYPE_INT64) {
        return Json(item.s64Value);
    }
    return Json(std::string(item.text.c_str()));
}

}  // namespace

Json MetadataJson(const std::optional<std::vector<MetaItem>>& items)
{
    if (!items) {
        return Json{{"result", -1}};
    }
    Json list = Json::array();
    for (const MetaItem& item : *items) {
        list.push_back(Json{{"key", item.key}, {"type", item.u32Type}, {"length", item.u32Len},
                            {"value", MetaValue(item)}});
    }
    return list;
}

std::string MetadataSummary(const std::optional<std::vector<MetaItem>>& items)
{
    if (!items) {
        return "  metadata: refused\n";
    }
    std::ostringstream out;
    out << "  metadata: " << items->size() << " entries\n";
    for (const MetaItem& item : *items) {
        out << "    " << item.key << " = " << Printable(MetaValue(item).dump()) << "\n";
    }
    return out.str();
}

}  // namespace fmtprobe
