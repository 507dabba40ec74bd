// A picture of a source's time line, for a person: SVG with its axes in
// seconds.  Transport streams show their span, key frames and bit rate over
// time; subtitles their cues as bars; MP3 its frame sizes.
#ifndef FMTPROBE_TIMELINE_H
#define FMTPROBE_TIMELINE_H

#include <string>

#include "probe_session.h"

namespace fmtprobe {

// Opens url in a session of its own, reads it to its end and writes the
// picture to path.  false with why set when the source or the file fails.
bool WriteTimeline(const Library& library, const ProbeOptions& options, const std::string& url,
                   const std::string& path, std::string* why);

}  // namespace fmtprobe

#endif
