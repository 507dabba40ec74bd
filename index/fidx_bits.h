// Bounded reading of the bytes collected after a start code.  The header
// parsers see only those bytes: a field that would reach past them fails the
// parse instead of reading what is not there.
#ifndef FORMAT_INDEX_FIDX_BITS_H
#define FORMAT_INDEX_FIDX_BITS_H

#include <cstdint>

#include "format/pvr_index.h"
#include "format/syntax_bits.h"
#include "format/ts_bits.h"

namespace fmt {
namespace fidx {

// Bytes collected after a start code, at most: the value byte and 15 more
// for every unit but an H.265 sequence parameter set, whose picture size
// lies behind the profile, tier and level of up to seven sub-layers.
constexpr int32_t kLongestCollected = 160;

// True when two bytes in a row among the eight at pu8 are 00: only then can
// an escape or a start code lie in them.
bool ZeroPairIn8(const uint8_t* pu8);

// Result of the quick Exp-Golomb read of identifiers and slice fields.
enum class Quick { kOk, kOutOfRange, kNotEnough };

class ScBits {
public:
    // Reads the unit's bytes: with bUnescape the emulation-prevention bytes
    // (00 00 03) are dropped first, as the H.264 and VC-1 syntax is defined
    // on the unescaped payload; every standard's unit ends at a following
    // 00 00 0x (x < 3), which is where the next start code begins.
    //
    // The reads come from a bit reader of its own over the unit's bytes:
    // the caller's bytes as they stand when no escape comes before the
    // unit's end (nearly always), an unescaped copy otherwise.  The stream
    // reader of bits/ is made only when Raw asks for it, standing where the
    // reads have brought it, and serves every read from then on.  The values
    // and failures are those of the stream reader either way: bits past the
    // unit read as zeros.
    ScBits(const uint8_t* pu8Bytes, int32_t s32Count, bool bUnescape);
    ScBits(const ScBits&) = delete;
    ScBits& operator=(const ScBits&) = delete;

    // True once a read failed (past the bytes, or a broken Exp-Golomb code);
    // every later read then yields 0.
    bool Failed() const { return bFailed_; }
    int32_t BitsLeft() const
    {
        return bReady_ ? SVR_TsBsResidBits(&stBs_) : 8 * s32UnitLen_ - s32Pos_;
    }

    uint32_t Bits(int32_t s32Count);  // 0..32 bits
    uint32_t Flag() { return Bits(1); }
    // Bits as the stream reader gives them, for syntax read by the exported
    // readers: past the unit they read as zeros and BitsLeft goes below
    // zero, and the read never fails.
    uint32_t UncheckedBits(int32_t s32Count);
    // The next s32Count bits (1..32) as UncheckedBits would give them,
    // without moving, and the step over them: a code read whole.
    uint32_t Show(int32_t s32Count)
    {
        return bReady_ ? SVR_TsBsShow(&stBs_, s32Count) : static_cast<uint32_t>(Ahead() >> (64 - s32Count));
    }
    void UncheckedSkip(int32_t s32Count)
    {
        if (bReady_) {
            SVR_TsBsSkip(&stBs_, s32Count);
        } else {
            s32Pos_ += s32Count;
        }
    }
    void Skip(int32_t s32Count);      // any number of bits
    uint32_t Ue();
    int32_t Se();
    // Marker bit that must be 1.
    bool Marker() { return Bits(1) == 1 && !bFailed_; }
    // A marker bit whose absence fails the parse.
    void RequireMarker()
    {
        if (!Marker()) {
            bFailed_ = true;
        }
    }
    void Fail() { bFailed_ = true; }
    // The quick form: a code of up to 15 leading zeros; the value is only
    // set with kOk.
    Quick QuickUe(uint32_t& u32Value);

    TsBs* Raw()
    {
        if (!bReady_) {
            MakeReader();
        }
        return &stBs_;
    }

private:
    bool Fits(int32_t s32Count);
    // The 64 bits from the byte that holds the position on, first byte
    // highest, shifted so that the position's bit leads: at least 57 of them
    // are the unit's (or zeros past its end).
    uint64_t Ahead() const;
    // The eight bytes from s32Byte on where they reach past the unit: zeros there.
    uint64_t BytesNearEnd(int32_t s32Byte) const;
    // Takes s32Count bits (1..32) without a check.
    uint32_t Take(int32_t s32Count);
    // Copies the unit for the stream reader and makes it, standing at the
    // position.
    void MakeReader();

    const uint8_t* pu8Unit_;   // the caller's bytes or au8Bytes_
    int32_t s32UnitLen_ = 0;   // bytes in the unit
    int32_t s32Pos_ = 0;       // bits read, before the stream reader is made
    bool bReady_ = false;      // the stream reader serves the reads
    bool bFailed_ = false;
    alignas(4) uint8_t au8Bytes_[kLongestCollected + 8];  // zero past the unit once copied
    TsBs stBs_{};
};

// The reads most units are read with, inline.
inline uint64_t ScBits::Ahead() const
{
    constexpr int32_t kBytes = 8;
    const int32_t s32Byte = s32Pos_ >> 3;
    uint64_t u64Bits = 0;
    if (s32Byte + kBytes <= s32UnitLen_) {
        // Constant offsets, so that compilers load the eight bytes at once.
        const uint8_t* pu8 = pu8Unit_ + s32Byte;
        u64Bits = uint64_t{pu8[0]} << 56 | uint64_t{pu8[1]} << 48 | uint64_t{pu8[2]} << 40 |
                  uint64_t{pu8[3]} << 32 | uint64_t{pu8[4]} << 24 | uint64_t{pu8[5]} << 16 |
                  uint64_t{pu8[6]} << 8 | uint64_t{pu8[7]};
    } else {
        u64Bits = BytesNearEnd(s32Byte);
    }
    return u64Bits << (s32Pos_ & 7);
}

inline uint32_t ScBits::Take(int32_t s32Count)
{
    const uint32_t u32Value = static_cast<uint32_t>(Ahead() >> (64 - s32Count));
    s32Pos_ += s32Count;
    return u32Value;
}

inline bool ScBits::Fits(int32_t s32Count)
{
    if (!bFailed_ && s32Count >= 0 && BitsLeft() >= s32Count) {
        return true;
    }
    bFailed_ = true;
    return false;
}

inline uint32_t ScBits::Bits(int32_t s32Count)
{
    if (s32Count > 32 || !Fits(s32Count)) {
        bFailed_ = true;
        return 0;
    }
    if (bReady_) {
        return _SVR_u_v(&stBs_, s32Count);
    }
    return s32Count == 0 ? 0 : Take(s32Count);
}

inline uint32_t ScBits::UncheckedBits(int32_t s32Count)
{
    if (bReady_) {
        return _SVR_u_v(&stBs_, s32Count);
    }
    if (s32Count <= 0) {
        return 0;
    }
    return Take(s32Count > 32 ? 32 : s32Count);
}

inline void ScBits::Skip(int32_t s32Count)
{
    if (!Fits(s32Count)) {
        return;
    }
    if (bReady_) {
        SVR_TsBsLongSkip(&stBs_, s32Count);
    } else {
        s32Pos_ += s32Count;
    }
}

}  // namespace fidx
}  // namespace fmt

#endif
