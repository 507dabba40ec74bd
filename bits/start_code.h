// The search for start-code prefixes (00 00 01) that the exported
// SVR_QuickSearchStartCode, the TS demuxer and the frame index's chunk scan
// share.  Header-only, so that the frame index's scan of each short chunk
// costs no call into the library.
#ifndef FORMAT_BITS_START_CODE_H
#define FORMAT_BITS_START_CODE_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fmt {
namespace bits {

// Each answers the offset of the first 00 00 01 that lies wholly in the
// s32Len bytes at pu8Buf, -1 when there is none (and for fewer than 3
// bytes).  Bytes are compared one by one or lane by lane, never as a word
// of the host's byte order, so the answer is the same on either, and no
// byte outside the buffer is read.

// The 01 that ends a prefix is rare in coded pictures (about one byte in
// 256), where zeros come in runs: the C library's memchr, which looks at
// many bytes a step, finds each candidate 01, and only then are the two
// bytes before it looked at.
inline int32_t FirstStartCodePrefixByMemchr(const uint8_t* pu8Buf, int32_t s32Len)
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

#if defined(__SSE2__)
namespace detail {

constexpr int32_t kLane = 16;

inline __m128i Lane(const uint8_t* pu8) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pu8)); }

// Bit i set: a prefix ends at byte s32At + i (s32At >= 2), that is the byte
// is 01 and the two before it are 00: the three lanes that end at the byte,
// one byte before and two before, ORed with the byte's lane turned from 01
// to 00, are zero there and nowhere else.
inline uint32_t PrefixEndsIn16(const uint8_t* pu8Buf, int32_t s32At)
{
    const uint8_t* pu8 = pu8Buf + s32At;
    const __m128i v = _mm_or_si128(_mm_or_si128(Lane(pu8 - 2), Lane(pu8 - 1)),
                                   _mm_xor_si128(Lane(pu8), _mm_set1_epi8(1)));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

inline uint32_t PrefixEndsIn32(const uint8_t* pu8Buf, int32_t s32At)
{
    return PrefixEndsIn16(pu8Buf, s32At) | PrefixEndsIn16(pu8Buf, s32At + kLane) << kLane;
}

// Where the prefix that ends at the first flagged byte (bit i: byte s32At
// + i) begins, or -1 for no flag.
inline int32_t PrefixFromEnds(int32_t s32At, uint32_t u32Ends)
{
    return u32Ends == 0 ? -1 : s32At + __builtin_ctz(u32Ends) - 2;
}

}  // namespace detail

// Where a prefix ends (its 01 at offset 2 or later) is tested sixteen bytes
// a compare, 32 a step, exactly, so that no 01 without two 00 in front of it
// costs a branch of its own: a TS packet's 184 bytes take five steps and a
// last one over the buffer's last 32 bytes, of which those already searched
// are dropped.  A buffer too short for a lane goes to memchr.
inline int32_t FirstStartCodePrefixByLanes(const uint8_t* pu8Buf, int32_t s32Len)
{
    using detail::kLane;
    constexpr int32_t kFirstEnd = 2;
    constexpr int32_t kStep = 2 * kLane;
    if (s32Len < kFirstEnd + kStep) {
        if (s32Len < kFirstEnd + kLane) {
            return FirstStartCodePrefixByMemchr(pu8Buf, s32Len);
        }
        const int32_t s32Second = s32Len - kLane;  // overlaps the first lane
        return detail::PrefixFromEnds(kFirstEnd, detail::PrefixEndsIn16(pu8Buf, kFirstEnd) |
                                                     detail::PrefixEndsIn16(pu8Buf, s32Second)
                                                         << (s32Second - kFirstEnd));
    }
    int32_t s32At = kFirstEnd;
    for (; s32At + kStep <= s32Len; s32At += kStep) {
        const uint32_t u32Ends = detail::PrefixEndsIn32(pu8Buf, s32At);
        if (u32Ends != 0) {
            return detail::PrefixFromEnds(s32At, u32Ends);
        }
    }
    if (s32At == s32Len) {
        return -1;
    }
    const int32_t s32Last = s32Len - kStep;
    return detail::PrefixFromEnds(s32At, detail::PrefixEndsIn32(pu8Buf, s32Last) >> (s32At - s32Last));
}
#endif

// The search the library uses: by lanes where the processor has them, by
// memchr elsewhere.
inline int32_t FirstStartCodePrefix(const uint8_t* pu8Buf, int32_t s32Len)
{
#if defined(__SSE2__)
    return FirstStartCodePrefixByLanes(pu8Buf, s32Len);
#else
    return FirstStartCodePrefixByMemchr(pu8Buf, s32Len);
#endif
}

}  // namespace bits
}  // namespace fmt

#endif
