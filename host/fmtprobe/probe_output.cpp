#include "probe_output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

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
                {"sample_rate", audio.u32SampleRate},
                {"bits_per_sample", audio.u16BitPerSample},
                {"channels", audio.u16Channels},
                {"bitrate", audio.u32Bitrate},
                {"language", Field(audio.aszLanguage)}};
}

Json SubtitleJson(const FmtSubtitleInfo& sub)
{
    return Json{{"pid", Pid(sub.u32PID)},
                {"external", sub.bExtSubTitle},
                {"type", sub.u32SubType},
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
    return Json{{"video_pid", Pid(program.u32VideoPID)},
                {"video_format", program.u32VideoFormat},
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

Json FrameJson(const FrameRecord& record)
{
    if (record.s32Result != 0) {
        return Json{{"result", record.s32Result}};
    }
    const FmtFrame& frame = record.stFrame;
    Json json{{"type", frame.u32FrameType},
              {"pid", frame.u32StreamPID},
              {"flag", frame.u32Flag},
              {"size", frame.u32DataLen},
              {"pts_ms", frame.s64Pts},
              {"pos", frame.s64Pos},
              {"duration_ms", frame.u32Duration == kUntilFurtherNotice ? Json(-1) : Json(frame.u32Duration)},
              {"crc32", record.u32Crc32}};
    if (!record.text.empty()) {
        json["text"] = record.text;
    }
    return json;
}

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

}  // namespace

Json InfoJson(const std::string& url, const char* demuxer, const FmtFileInfo& info)
{
    Json programs = Json::array();
    for (uint32_t i = 0; i < ProgramsShown(info); ++i) {
        programs.push_back(ProgramJson(info.astProgramInfo[i]));
    }
    Json json{{"url", url},
              {"demuxer", demuxer},
              {"source_type", info.u32SourceType},
              {"file_size", info.s64FileSize},
              {"start_time_ms", info.s64StartTime},
              {"duration_ms", info.s64Duration},
              {"bitrate", info.u32Bitrate},
              {"file_name", Field(info.aszFileName)},
              {"program_num", info.u32ProgramNum},
              {"programs", programs}};
    Json id3v1 = Id3v1Json(info);
    if (!id3v1.empty()) {
        json["id3v1"] = id3v1;
    }
    return json;
}

Json FramesJson(const std::vector<FrameRecord>& frames)
{
    Json list = Json::array();
    for (const FrameRecord& record : frames) {
        list.push_back(FrameJson(record));
    }
    return list;
}

Json SeeksJson(const std::vector<SeekResult>& seeks)
{
    Json list = Json::array();
    for (const SeekResult& seek : seeks) {
        list.push_back(Json{{"time_ms", seek.s64TimeMs},
                            {"result", seek.s32Result},
                            {"pos", seek.pos ? Json(*seek.pos) : Json(nullptr)},
                            {"frames", FramesJson(seek.frames)}});
    }
    return list;
}

std::string InfoSummary(const std::string& url, const char* demuxer, const FmtFileInfo& info)
{
    static const char* const kSourceNames[] = {"elementary audio", "transport stream", "subtitle"};
    std::ostringstream out;
    out << url << "\n";
    out << "  demuxer:   " << demuxer << "\n";
    out << "  source:    "
        << (info.u32SourceType < 3 ? kSourceNames[info.u32SourceType] : "other") << ", "
        << info.s64FileSize << " bytes\n";
    out << "  time:      start " << info.s64StartTime << " ms, duration " << info.s64Duration
        << " ms, " << info.u32Bitrate << " bit/s\n";
    for (uint32_t p = 0; p < ProgramsShown(info); ++p) {
        const FmtProgramInfo& program = info.astProgramInfo[p];
        out << "  program " << p << ":";
        if (program.u32VideoPID != kNoPid) {
            out << " video pid " << program.u32VideoPID << " format " << program.u32VideoFormat
                << " " << program.u16Width << "x" << program.u16Height;
        }
        out << "\n";
        for (uint32_t a = 0; a < program.u32AudioStreamNum && a < QV_FORMAT_MAX_STREAM_NUM; ++a) {
            const FmtAudioInfo& audio = program.astAudioStream[a];
            out << "    audio pid " << audio.u32PID << " format " << audio.u32Format << " "
                << audio.u32SampleRate << " Hz " << audio.u16Channels << " ch "
                << audio.u32Bitrate << " kbit/s " << Field(audio.aszLanguage) << "\n";
        }
        for (uint32_t s = 0; s < program.u32SubTitleNum && s < QV_FORMAT_MAX_STREAM_NUM; ++s) {
            const FmtSubtitleInfo& sub = program.astSubTitle[s];
            out << "    subtitle pid " << sub.u32PID << " " << Field(sub.aszFormat) << " lang '"
                << Field(sub.aszLanguage) << "' code type " << sub.u32CodeType
                << (sub.bExtSubTitle ? " external" : "") << "\n";
        }
    }
    const Json id3v1 = Id3v1Json(info);
    for (const auto& [key, value] : id3v1.items()) {
        out << "  " << key << ": " << value.get<std::string>() << "\n";
    }
    return out.str();
}

std::string FramesSummary(const std::vector<FrameRecord>& frames)
{
    std::ostringstream out;
    for (const FrameRecord& record : frames) {
        if (record.s32Result != 0) {
            out << "  read failed (" << record.s32Result << ")\n";
            continue;
        }
        const FmtFrame& frame = record.stFrame;
        char line[160];
        std::snprintf(line, sizeof line, "  %8" PRId64 " ms  +%-10d type %u pid %u %6u bytes @%" PRId64,
                      frame.s64Pts, frame.u32Duration == kUntilFurtherNotice ? -1 : static_cast<int>(frame.u32Duration),
                      frame.u32FrameType, frame.u32StreamPID, frame.u32DataLen, frame.s64Pos);
        out << line;
        if (!record.text.empty()) {
            out << "  " << Printable(record.text);
        }
        out << "\n";
    }
    return out.str();
}

std::string SeeksSummary(const std::vector<SeekResult>& seeks)
{
    std::ostringstream out;
    for (const SeekResult& seek : seeks) {
        out << "  seek " << seek.s64TimeMs << " ms (pid " << seek.s32Pid << ", mode " << seek.s32Mode
            << "): result " << seek.s32Result;
        if (seek.pos) {
            out << ", position " << *seek.pos;
        }
        out << "\n" << FramesSummary(seek.frames);
    }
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
