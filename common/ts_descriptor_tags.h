// Tags of the transport-stream descriptors that the library's stream
// discovery and the stream adapter's first-segment probe read: named once
// here for both.  Header-only, includes nothing of either.
#ifndef FORMAT_COMMON_TS_DESCRIPTOR_TAGS_H
#define FORMAT_COMMON_TS_DESCRIPTOR_TAGS_H

#include <stdint.h>

namespace fmt {
namespace ts_tag {

constexpr uint8_t kRegistration = 0x05;  // format_identifier, e.g. "AC-3", "CUEI"
constexpr uint8_t kCa = 0x09;            // conditional access: scrambled
constexpr uint8_t kLanguage = 0x0A;      // ISO 639 language
constexpr uint8_t kMetadata = 0x26;
constexpr uint8_t kVbiData = 0x45;
constexpr uint8_t kVbiTeletext = 0x46;
constexpr uint8_t kTeletext = 0x56;
constexpr uint8_t kSubtitling = 0x59;    // DVB subtitles
constexpr uint8_t kAc3 = 0x6A;
constexpr uint8_t kEac3 = 0x7A;
constexpr uint8_t kDts = 0x7B;
constexpr uint8_t kAac = 0x7C;

}  // namespace ts_tag
}  // namespace fmt

#endif
