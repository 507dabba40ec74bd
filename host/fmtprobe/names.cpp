#include "names.h"

#include <cstdio>

#include "plugin/fmt_demuxer_list.h"

namespace fmtprobe {

namespace {

struct NamedValue {
    uint32_t u32Value;
    const char* pszName;
};

template <size_t N>
const char* NameIn(const NamedValue (&table)[N], uint32_t u32Value)
{
    for (const NamedValue& row : table) {
        if (row.u32Value == u32Value) {
            return row.pszName;
        }
    }
    return "unknown";
}

// Codec names as other media tools print them.
constexpr NamedValue kVideoCodecs[] = {
    {FMT_VIDEO_MPEG2, "mpeg2video"}, {FMT_VIDEO_MPEG4, "mpeg4"}, {FMT_VIDEO_AVS, "avs"},
    {FMT_VIDEO_H264, "h264"},        {FMT_VIDEO_VC1, "vc1"},          {FMT_VIDEO_HEVC, "hevc"},
};

constexpr NamedValue kAudioCodecs[] = {
    {FMT_AUDIO_MP2, "mp2"},   {FMT_AUDIO_MP3, "mp3"},   {FMT_AUDIO_AAC, "aac"},
    {FMT_AUDIO_AC3, "ac3"},   {FMT_AUDIO_DTS, "dts"},   {FMT_AUDIO_EAC3, "eac3"},
    {FMT_AUDIO_MP1, "mp1"},
    // The library's own words for two private stream types.
    {FMT_AUDIO_TYPE_E6, "stream type 0xe6"}, {FMT_AUDIO_TYPE_80, "stream type 0x80"},
};

constexpr NamedValue kSourceTypes[] = {
    {FMT_SOURCE_ES, "elementary audio"},
    {FMT_SOURCE_TS, "transport stream"},
    {FMT_SOURCE_SUBTITLE, "subtitle"},
};

constexpr NamedValue kSubtitleTypes[] = {
    {FMT_SUB_TEXT, "text"}, {FMT_SUB_DVB, "dvb"}, {FMT_SUB_ASS, "ass"}, {FMT_SUB_DVD, "dvd"},
};

constexpr NamedValue kFrameTypes[] = {
    {FMT_FRAME_AUDIO, "audio"},
    {FMT_FRAME_TS_SEEK_DATA, "ts seek data"},
    {FMT_FRAME_SUBTITLE, "subtitle"},
    {FMT_FRAME_TS_DATA, "ts data"},
};

}  // namespace

const char* SourceTypeName(uint32_t u32SourceType) { return NameIn(kSourceTypes, u32SourceType); }
const char* VideoCodecName(uint32_t u32VideoFormat) { return NameIn(kVideoCodecs, u32VideoFormat); }
const char* AudioCodecName(uint32_t u32Format) { return NameIn(kAudioCodecs, u32Format); }
const char* SubtitleTypeName(uint32_t u32SubType) { return NameIn(kSubtitleTypes, u32SubType); }
const char* FrameTypeName(uint32_t u32FrameType) { return NameIn(kFrameTypes, u32FrameType); }

const std::vector<DemuxerName>& Demuxers()
{
    static const std::vector<DemuxerName> kDemuxers = {
#define FMTPROBE_DEMUXER_NAME(Format, name, reach, found_by, what) \
    {FMT_DEMUXER_SYMBOL(Format), name, what, fmt::DemuxerFoundBy::found_by == fmt::DemuxerFoundBy::kExtension, \
     fmt::DemuxerReach::reach == fmt::DemuxerReach::kOwnSymbol},
        FMT_DEMUXER_LIST(FMTPROBE_DEMUXER_NAME)
#undef FMTPROBE_DEMUXER_NAME
    };
    return kDemuxers;
}

std::string OwnDescriptorNames()
{
    std::string names;
    for (const DemuxerName& demuxer : Demuxers()) {
        if (demuxer.bOwnSymbol) {
            names += (names.empty() ? "" : ", ") + std::string(demuxer.pszName);
        }
    }
    return names;
}

namespace {

// The extension list of a demuxer found by its file name; empty for those
// found by other text of their URL and when the library is not loaded.
std::string ExtensionsOf(const Library& library, const DemuxerName& demuxer)
{
    const auto* descriptor = library.symbol<const FmtDescriptor*>(demuxer.pszSymbol);
    if (descriptor == nullptr || descriptor->pszFmtList == nullptr || !demuxer.bFoundByExtension) {
        return "";
    }
    std::string list;
    for (const char* c = descriptor->pszFmtList; *c != '\0'; ++c) {
        list += *c == ',' ? std::string(" .") : std::string(1, *c);
    }
    return list.empty() ? list : "." + list;
}

}  // namespace

std::string DemuxerNameOf(const Library& library, const FmtDescriptor* descriptor)
{
    for (const DemuxerName& demuxer : Demuxers()) {
        if (descriptor != nullptr && library.symbol<const FmtDescriptor*>(demuxer.pszSymbol) == descriptor) {
            return demuxer.pszName;
        }
    }
    return "unknown";
}

std::string FormatsHelp(const Library& library)
{
    std::string text = "Formats (demuxer, what it reads, file-name extensions):\n";
    for (const DemuxerName& demuxer : Demuxers()) {
        char line[200];
        std::snprintf(line, sizeof line, "  %-5s %-55s %s\n", demuxer.pszName, demuxer.pszWhat,
                      ExtensionsOf(library, demuxer).c_str());
        text += line;
    }
    if (library.entry() == nullptr) {
        text += "  (extensions unknown: " + library.error() + ")\n";
    }
    return text;
}

std::string ServedFormats(const Library& library)
{
    std::string text = "served are";
    for (const DemuxerName& demuxer : Demuxers()) {
        const std::string extensions = ExtensionsOf(library, demuxer);
        if (!extensions.empty()) {
            text += " " + extensions;
        }
    }
    return text + " files (a window as PATH::offset=N::length=M), demux-ts://demuxid=... "
                  "live streams and URLs containing .m3u8";
}

}  // namespace fmtprobe
