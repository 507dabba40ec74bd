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

int32_t ClampedCount(int32_t s32Count)
{
    if (s32Count < 0) {
        return 0;
    }
    return s32Count > kLongestCollected ? kLongestCollected : s32Count;
}

// The eight bytes at pu8In, the first one lowest (in either host order).
uint64_t LowFirst64(const uint8_t* pu8In)
{
    return uint64_t{pu8In[0]} | uint64_t{pu8In[1]} << 8 | uint64_t{pu8In[2]} << 16 |
           uint64_t{pu8In[3]} << 24 | uint64_t{pu8In[4]} << 32 | uint64_t{pu8In[5]} << 40 |
           uint64_t{pu8In[6]} << 48 | uint64_t{pu8In[7]} << 56;
}

// The high bit of each byte of u64Word that is 00, of no other byte (no
// carry crosses a byte).
uint64_t ZeroBytes(uint64_t u64Word)
{
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((u64Word & kLow7) + kLow7) | u64Word | kLow7);
}

int32_t TrailingZeros(uint64_t u64Value)  // u64Value not 0
{
#if defined(__GNUC__)
    return __builtin_ctzll(u64Value);
#else
    int32_t s32Count = 0;
    while ((u64Value & 1) == 0) {
        u64Value >>= 1;
        ++s32Count;
    }
    return s32Count;
#endif
}

// Leading zero bits of a 32-bit value, 32 for 0 (as SVR_TsZerosMS_32 counts
// them), without a call.
int32_t LeadingZeros(uint32_t u32Value)
{
#if defined(__GNUC__)
    return u32Value == 0 ? 32 : __builtin_clz(u32Value);
#else
    return static_cast<int32_t>(SVR_TsZerosMS_32(u32Value));
#endif
}

// Index of the first 00 at or after s32From among the s32Count bytes, or
// s32Count, eight bytes at a time; the last few are looked at in the word
// that ends with them.
int32_t NextZero(const uint8_t* pu8In, int32_t s32From, int32_t s32Count)
{
    int32_t i = s32From;
    for (; i + 8 <= s32Count; i += 8) {
        const uint64_t u64Zeros = ZeroBytes(LowFirst64(pu8In + i));
        if (u64Zeros != 0) {
            return i + TrailingZeros(u64Zeros) / 8;
        }
    }
    if (i < s32Count && s32Count >= 8) {
        const int32_t s32Base = s32Count - 8;
        const uint64_t u64Zeros = ZeroBytes(LowFirst64(pu8In + s32Base)) >> (8 * (i - s32Base));
        return u64Zeros != 0 ? i + TrailingZeros(u64Zeros) / 8 : s32Count;
    }
    while (i < s32Count && pu8In[i] != 0) {
        ++i;
    }
    return i;
}

// Bit i set: byte i of the eight in u64Word (first byte lowest) is 00.
uint32_t ZeroByteBits(uint64_t u64Word)
{
    // Each byte's flag (its high bit, moved to its low bit) lands in bit 56
    // + i of the product, and no two partial products meet below bit 64.
    constexpr uint64_t kGather = 0x0102040810204080u;
    return static_cast<uint32_t>(((ZeroBytes(u64Word) >> 7) * kGather) >> 56);
}

// Index of the first 00 00 x run (x up to u8MaxThird) wholly among the
// bytes, or -1.  Every run begins at a 00, so only the 00s are looked at.
// Most units are 8 to 16 bytes: their zeros are flagged from two words at
// once, the second ending with the last byte, and only a pair of them is
// looked at further.
int32_t FirstRun(const uint8_t* pu8In, int32_t s32Count, uint8_t u8MaxThird)
{
    constexpr int32_t kWord = 8;
    if (s32Count >= kWord && s32Count <= 2 * kWord) {
        const int32_t s32Second = s32Count - kWord;
        const uint32_t u32Zeros =
            ZeroByteBits(LowFirst64(pu8In)) | ZeroByteBits(LowFirst64(pu8In + s32Second)) << s32Second;
        for (uint32_t u32Pairs = u32Zeros & (u32Zeros >> 1); u32Pairs != 0; u32Pairs &= u32Pairs - 1) {
            const int32_t j = TrailingZeros(u32Pairs);
            if (j + 2 < s32Count && pu8In[j + 2] <= u8MaxThird) {
                return j;
            }
        }
        return -1;
    }
    for (int32_t j = NextZero(pu8In, 0, s32Count); j + 2 < s32Count; j = NextZero(pu8In, j + 1, s32Count)) {
        if (pu8In[j + 1] == 0 && pu8In[j + 2] <= u8MaxThird) {
            return j;
        }
    }
    return -1;
}

// The unit's length in the caller's bytes when it reads as they stand: up to
// the first 00 00 0x (x < 3) that cuts it, or all of them; -1 when an escape
// (00 00 03) comes first, only when escapes are dropped.  MPEG-2, MPEG-4 and
// AVS headers carry no escapes.
int32_t StandingLength(const uint8_t* pu8In, int32_t s32Count, bool bUnescape)
{
    const int32_t s32Run = FirstRun(pu8In, s32Count, bUnescape ? 3 : 2);
    if (s32Run < 0) {
        return s32Count;
    }
    return pu8In[s32Run + 2] == 3 ? -1 : s32Run;
}

}  // namespace

bool ZeroPairIn8(const uint8_t* pu8)
{
    // Byte i + 1's flag moves onto byte i's.
    const uint64_t u64Zeros = ZeroBytes(LowFirst64(pu8));
    return (u64Zeros & (u64Zeros >> 8)) != 0;
}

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
    const int32_t s32Zeros = LeadingZeros(static_cast<uint32_t>(u64Ahead >> 32));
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
    const int32_t s32Zeros = LeadingZeros(u32Next);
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
