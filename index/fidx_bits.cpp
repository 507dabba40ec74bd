// The bounded reader of the bytes collected after a start code: a bit reader
// of its own over the unit's bytes, and the bit-syntax readers of bits/ for
// callers that need the stream reader itself.
#include "index/fidx_bits.h"

#include <cstring>

#include "bits/syntax_bits.h"
#include "format/syntax_bits.h"

namespace fmt {
namespace fidx {

namespace {

using bits::g_u32ExpGolombError;

constexpr uint32_t kQuickMaxZeros = 15;
// Bits of Ahead that are sure to be the unit's (or zeros past its end).
constexpr int32_t kAheadBits = 57;

// Drops 03 after 00 00 and stops at the next start-code prefix.
int32_t UnescapeUnit(const uint8_t* pu8In, int32_t s32Count, uint8_t* pu8Out)
{
    int32_t s32Out = 0;
    int32_t s32Zeros = 0;
    for (int32_t i = 0; i < s32Count; ++i) {
        const uint8_t u8Byte = pu8In[i];
        if (s32Zeros >= 2 && u8Byte < 3) {
            return s32Out - 2;  // the 00 00 belong to the next start code
        }
        if (s32Zeros >= 2 && u8Byte == 3) {
            s32Zeros = 0;
            continue;
        }
        s32Zeros = (u8Byte == 0) ? s32Zeros + 1 : 0;
        pu8Out[s32Out++] = u8Byte;
    }
    return s32Out;
}

// Where the bytes end at the next start-code prefix (MPEG-2, MPEG-4 and AVS
// headers carry no escapes).
int32_t CutLength(const uint8_t* pu8In, int32_t s32Count)
{
    for (int32_t i = 2; i < s32Count; ++i) {
        if (pu8In[i - 2] == 0 && pu8In[i - 1] == 0 && pu8In[i] < 3) {
            return i - 2;
        }
    }
    return s32Count;
}

int32_t ClampedCount(int32_t s32Count)
{
    if (s32Count < 0) {
        return 0;
    }
    return s32Count > kLongestCollected ? kLongestCollected : s32Count;
}

// Whether one of the eight bytes at pu8In is 00.  The test holds in either
// byte order, so the bytes are taken in the host's.
bool HasZeroByte(const uint8_t* pu8In)
{
    uint64_t u64Word = 0;
    std::memcpy(&u64Word, pu8In, sizeof(u64Word));
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    return ((u64Word - kOnes) & ~u64Word & kHighBits) != 0;
}

// Both a cut and an escape need two zeros before a further byte: without a
// zero among all but the last byte the unit stands as it is.  Most units
// are 16 bytes or 15 (after an H.264 NAL header): two words, which may
// overlap, hold all but the last byte.
bool StandsWhole(const uint8_t* pu8In, int32_t s32Count)
{
    const int32_t s32Checked = s32Count - 1;
    if (s32Checked > 8 && s32Checked <= 16) {
        return !HasZeroByte(pu8In) && !HasZeroByte(pu8In + s32Checked - 8);
    }
    return s32Count < 2 || std::memchr(pu8In, 0, static_cast<size_t>(s32Checked)) == nullptr;
}

// The unit's length in the caller's bytes when it reads as they stand: up to
// the first 00 00 0x that cuts it, or all of them; -1 when an escape comes
// first (only when escapes are dropped).
int32_t StandingLength(const uint8_t* pu8In, int32_t s32Count, bool bUnescape)
{
    if (StandsWhole(pu8In, s32Count)) {
        return s32Count;
    }
    if (!bUnescape) {
        return CutLength(pu8In, s32Count);
    }
    for (int32_t i = 2; i < s32Count; ++i) {
        if (pu8In[i - 2] == 0 && pu8In[i - 1] == 0 && pu8In[i] <= 3) {
            return pu8In[i] == 3 ? -1 : i - 2;
        }
    }
    return s32Count;
}

}  // namespace

ScBits::ScBits(const uint8_t* pu8Bytes, int32_t s32Count, bool bUnescape) : pu8Unit_(pu8Bytes)
{
    const int32_t s32Clamped = ClampedCount(s32Count);
    s32UnitLen_ = StandingLength(pu8Bytes, s32Clamped, bUnescape);
    if (s32UnitLen_ < 0) {
        const int32_t s32Len = UnescapeUnit(pu8Bytes, s32Clamped, au8Bytes_);
        s32UnitLen_ = s32Len < 0 ? 0 : s32Len;
        pu8Unit_ = au8Bytes_;
    }
}

uint64_t ScBits::BytesNearEnd(int32_t s32Byte) const
{
    uint64_t u64Bits = 0;
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t s32At = s32Byte + i;
        u64Bits = (u64Bits << 8) | (s32At < s32UnitLen_ ? pu8Unit_[s32At] : 0u);
    }
    return u64Bits;
}

void ScBits::MakeReader()
{
    if (pu8Unit_ != au8Bytes_) {
        std::memcpy(au8Bytes_, pu8Unit_, static_cast<size_t>(s32UnitLen_));
        pu8Unit_ = au8Bytes_;
    }
    // The reader takes bits past the copied bytes as zeros.
    const size_t copied = static_cast<size_t>(s32UnitLen_);
    std::memset(au8Bytes_ + copied, 0, sizeof(au8Bytes_) - copied);
    SVR_TsBsInit(&stBs_, au8Bytes_, s32UnitLen_);
    bReady_ = true;
    if (s32Pos_ > 0) {
        SVR_TsBsLongSkip(&stBs_, s32Pos_);
    }
}

uint32_t ScBits::Ue()
{
    if (bFailed_) {
        return 0;
    }
    if (bReady_) {
        const uint32_t u32Value = _SVR_ue_v(&stBs_);
        if (g_u32ExpGolombError != 0 || BitsLeft() < 0) {
            bFailed_ = true;
            return 0;
        }
        return u32Value;
    }
    // As the stream reader reads it: the leading zeros of the next 32 bits,
    // then the 1 and as many bits again.
    const uint64_t u64Ahead = Ahead();
    const int32_t s32Zeros = static_cast<int32_t>(SVR_TsZerosMS_32(static_cast<uint32_t>(u64Ahead >> 32)));
    if (s32Zeros > 31) {
        bFailed_ = true;
        return 0;
    }
    uint32_t u32Value = 0;
    const int32_t s32Len = 2 * s32Zeros + 1;
    if (s32Len <= kAheadBits) {
        u32Value = static_cast<uint32_t>(u64Ahead >> (64 - s32Len)) - 1;
        s32Pos_ += s32Len;
    } else {
        s32Pos_ += s32Zeros;
        u32Value = Take(s32Zeros + 1) - 1;
    }
    if (BitsLeft() < 0) {
        bFailed_ = true;
        return 0;
    }
    return u32Value;
}

int32_t ScBits::Se()
{
    // The stream reader's se(v) maps its ue(v) code the same way.
    const uint32_t u32Code = Ue();
    if (bFailed_) {
        return 0;
    }
    // 0, 1, -1, 2, -2, ... computed in 64 bits so the largest codes fit.
    const int64_t s64Magnitude = (static_cast<int64_t>(u32Code) + 1) / 2;
    return static_cast<int32_t>((u32Code & 1u) ? s64Magnitude : -s64Magnitude);
}

Quick ScBits::QuickUe(uint32_t& u32Value)
{
    const int32_t s32Left = BitsLeft();
    if (bFailed_ || s32Left <= 0) {
        return Quick::kNotEnough;
    }
    // Bits past the collected bytes read as zero, so a run of zeros that
    // reaches the end says nothing about the code.
    const uint64_t u64Ahead = bReady_ ? 0 : Ahead();
    const uint32_t u32Next = bReady_ ? SVR_TsBsShow(&stBs_, 32) : static_cast<uint32_t>(u64Ahead >> 32);
    const int32_t s32Zeros = static_cast<int32_t>(SVR_TsZerosMS_32(u32Next));
    if (s32Zeros >= s32Left) {
        return Quick::kNotEnough;
    }
    if (s32Zeros > static_cast<int32_t>(kQuickMaxZeros)) {
        return Quick::kOutOfRange;
    }
    const int32_t s32Len = 2 * s32Zeros + 1;
    if (s32Len > s32Left) {
        return Quick::kNotEnough;
    }
    if (bReady_) {
        u32Value = SVR_TsBsGet(&stBs_, s32Len) - 1;
    } else {
        u32Value = static_cast<uint32_t>(u64Ahead >> (64 - s32Len)) - 1;
        s32Pos_ += s32Len;
    }
    return Quick::kOk;
}

}  // namespace fidx
}  // namespace fmt
