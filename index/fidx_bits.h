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
    // Reads from a private, aligned copy of the bytes.  With bUnescape the
    // emulation-prevention bytes (00 00 03) are dropped first, as the
    // H.264 and VC-1 syntax is defined on the unescaped payload; every
    // standard's unit ends at a following 00 00 0x (x < 3), which is where
    // the next start code begins.
    //
    // Most units are read no further than their first few fields: while the
    // reads stay inside the first eight bytes, and those are neither cut nor
    // escaped, Bits, Skip and QuickUe take them straight from a 64-bit window
    // of the caller's bytes, and the copy and the stream reader are made
    // only when a read goes further (or Raw, Ue or BitsLeft is asked for).
    // The values are those of the stream reader either way.
    ScBits(const uint8_t* pu8Bytes, int32_t s32Count, bool bUnescape);
    ScBits(const ScBits&) = delete;
    ScBits& operator=(const ScBits&) = delete;

    // True once a read failed (past the bytes, or a broken Exp-Golomb code);
    // every later read then yields 0.
    bool Failed() const { return bFailed_; }
    int32_t BitsLeft()
    {
        Ready();
        return SVR_TsBsResidBits(&stBs_);
    }

    uint32_t Bits(int32_t s32Count);  // 0..32 bits
    uint32_t Flag() { return Bits(1); }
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
        Ready();
        return &stBs_;
    }

private:
    static constexpr int32_t kWindowBits = 64;

    bool Fits(int32_t s32Count);
    // Makes the copy and the stream reader, standing where the window's
    // reads have brought it.
    void Ready()
    {
        if (!bReady_) {
            MakeReader();
        }
    }
    void MakeReader();
    // Whether s32Count more bits can be taken from the window.
    bool InWindow(int32_t s32Count) const
    {
        return !bReady_ && !bFailed_ && s32Count >= 0 && s32Count <= kWindowBits - s32WindowPos_;
    }

    const uint8_t* pu8Source_;
    int32_t s32SourceCount_;
    bool bUnescape_;
    bool bReady_ = false;
    uint64_t u64Window_ = 0;   // the first eight bytes, first byte highest
    int32_t s32WindowPos_ = 0;  // bits taken from the window
    alignas(4) uint8_t au8Bytes_[kLongestCollected + 8];  // zero past the copy, made by MakeReader
    TsBs stBs_{};
    bool bFailed_ = false;
};

}  // namespace fidx
}  // namespace fmt

#endif
