// Names a person reads beside the numbers of the shared records, and the
// demuxers the library exports, as fmtprobe lists them.
#ifndef FMTPROBE_NAMES_H
#define FMTPROBE_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"
#include "probe_session.h"

namespace fmtprobe {

// Every name is "unknown" for a value the enumeration does not hold.
const char* SourceTypeName(uint32_t u32SourceType);
const char* VideoCodecName(uint32_t u32VideoFormat);
const char* AudioCodecName(uint32_t u32Format);
const char* SubtitleTypeName(uint32_t u32SubType);
const char* FrameTypeName(uint32_t u32FrameType);

// One demuxer descriptor the library exports.
struct DemuxerName {
    const char* pszSymbol;  // exported descriptor
    const char* pszName;    // what fmtprobe calls it
    const char* pszWhat;    // the formats it reads, for people
    bool bFoundByExtension; // its descriptor's list holds file-name extensions
    bool bOwnSymbol;        // a host reaches it by its own descriptor, not the dispatcher
};

// In the order the dispatcher asks them, then those a host reaches by their
// own descriptor (MP3), as a player asks it.
const std::vector<DemuxerName>& Demuxers();

// The names of the demuxers a host reaches by their own descriptor, which
// --demuxer may force, joined by ", ".
std::string OwnDescriptorNames();

// The name of the demuxer behind descriptor; "unknown" for none of them.
std::string DemuxerNameOf(const Library& library, const FmtDescriptor* descriptor);

// One line per demuxer with the file-name extensions the library gives it,
// for --help.
std::string FormatsHelp(const Library& library);

// The same on one line, for "no demuxer accepts the URL".
std::string ServedFormats(const Library& library);

}  // namespace fmtprobe

#endif
