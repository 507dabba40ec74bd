// The search for start-code prefixes (00 00 01) that the exported
// SVR_QuickSearchStartCode, the TS demuxer and the frame index's chunk scan
// share.  Header-only, so that the frame index's scan of each short chunk
// costs no call into the library.
#ifndef FORMAT_BITS_START_CODE_H
#define FORMAT_BITS_START_CODE_H

#include <cstdint>
#include <cstring>

namespace fmt {
namespace bits {

// Offset of the first 00 00 01 that lies wholly in the s32Len bytes at
// pu8Buf; -1 when there is none (and for fewer than 3 bytes).
//
// The 01 that ends a prefix is rare in coded pictures (about one byte in
// 256), where zeros come in runs: the C library's memchr, which looks at many
// bytes a step, finds each candidate 01, and only then are the two bytes
// before it looked at.  Bytes are compared one by one, so the answer does not
// depend on the host's byte order, and no byte outside the buffer is read.
inline int32_t FirstStartCodePrefix(const uint8_t* pu8Buf, int32_t s32Len)
{
    if (s32Len < 3) {
        return -1;
    }
    const uint8_t* const pu8End = pu8Buf + s32Len;
    for (const uint8_t* pu8From = pu8Buf + 2; pu8From < pu8End;) {
        const auto* pu8One =
            static_cast<const uint8_t*>(std::memchr(pu8From, 1, static_cast<size_t>(pu8End - pu8From)));
        if (pu8One == nullptr) {
            return -1;
        }
        if (pu8One[-1] == 0 && pu8One[-2] == 0) {
            return static_cast<int32_t>(pu8One - 2 - pu8Buf);
        }
        pu8From = pu8One + 1;
    }
    return -1;
}

}  // namespace bits
}  // namespace fmt

#endif
