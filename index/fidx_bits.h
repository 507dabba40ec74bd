// Bounded reading of the bytes collected after a start code.  The header
// parsers see only those bytes: a field that would reach past them fails the
// parse instead of reading what is not there.
#ifndef FORMAT_INDEX_FIDX_BITS_H
#define FORMAT_INDEX_FIDX_BITS_H

#include <cstdint>

#include "format/pvr_index.h"
#include "format/ts_bits.h"

namespace fmt {
namespace fidx {

// Bytes collected after a start code, at most: the value byte and 15 more
// for every unit but an H.265 sequence parameter set, whose picture size
// lies behind the profile, tier and level of up to seven sub-layers.
constexpr int32_t kLongestCollected = 160;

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

}  // namespace fidx
}  // namespace fmt

#endif
