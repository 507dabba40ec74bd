// Inside the stream adapter: playlist model, segment address resolution and
// the probe of the first segment.  Not installed.
#ifndef QOE_INTERNAL_H
#define QOE_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qoe_stream_target.h"

namespace qoe {

// Writes one line of the adapter's own to the platform log.
void Log(const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

struct Segment {
    std::string sUrl;        // resolved, handed to url_open
    int64_t s64StartMs = 0;  // playlist time of its first byte
    int64_t s64DurationMs = 0;
    bool bDiscontinuity = false;  // its time base differs from the segment before
};

struct MediaPlaylist {
    std::vector<Segment> vSegments;
    int64_t s64DurationMs = 0;
    uint32_t u32TargetDurationS = 0;
    uint64_t u64MediaSequence = 0;
    uint32_t u32Bandwidth = 0;  // of the master's variant that led here
};

// Where relative addresses start and how far up they may climb.
class Directory {
public:
    // The directory of a playlist URL; every resolved address stays inside it.
    static Directory OfUrl(const std::string& sUrl);
    // Resolves a playlist's URI line: false for another scheme, an absolute
    // path, control characters or a path that climbs out of the root.
    bool Resolve(const std::string& sUri, std::string* psUrl, Directory* pstParentOfResult) const;

private:
    std::string sRoot_;                    // text of the root up to its last '/'
    std::vector<std::string> vBelowRoot_;  // components between the root and this directory
};

// Loads the playlist at the URL (following one master level) into the
// model; false, with a log line, when it cannot be played.
bool LoadPlaylist(const ProtocolOps* pstProtocol, const std::string& sUrl, MediaPlaylist* pstOut);

// Memory the probe's records point into; it lives as long as the session.
struct ProbeStorage {
    uint16_t au16PageIds[QV_FORMAT_MAX_PROGRAM_NUM][QV_FORMAT_MAX_STREAM_NUM][2];
    uint32_t au32Vc1Extra[2];
};

// Reads the beginning of the first segment for its programs and its first
// time stamp into the file information; false when it shows no program
// with video or audio.  A raised stop flag ends the probe as a failure.
bool ProbeFirstSegment(const ProtocolOps* pstProtocol, const std::string& sSegmentUrl,
                       const std::atomic<bool>& bStop, FmtFileInfo* pstInfo,
                       ProbeStorage* pstStorage);

}  // namespace qoe

#endif
