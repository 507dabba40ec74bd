// The bounded reader of the bytes collected after a start code, over the
// bit-syntax readers of bits/.
#include "index/fidx_bits.h"

#include <cstring>

#include "bits/syntax_bits.h"
#include "format/syntax_bits.h"

namespace fmt {
namespace fidx {

namespace {

using bits::g_u32ExpGolombError;

constexpr uint32_t kQuickMaxZeros = 15;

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

// Cuts the bytes at the next start-code prefix (MPEG-2, MPEG-4 and AVS
// headers carry no escapes).
int32_t CopyUnit(const uint8_t* pu8In, int32_t s32Count, uint8_t* pu8Out)
{
    for (int32_t i = 2; i < s32Count; ++i) {
        if (pu8In[i - 2] == 0 && pu8In[i - 1] == 0 && pu8In[i] < 3) {
            s32Count = i - 2;
            break;
        }
    }
    std::memcpy(pu8Out, pu8In, static_cast<size_t>(s32Count));
    return s32Count;
}

// Whether the first eight bytes reach the reader as they stand: at least
// eight of them, and no 00 00 0x (x up to 3) that would cut or escape one of
// them.  A cut or an escape further on leaves them whole.
bool FirstEightBytesStand(const uint8_t* pu8Bytes, int32_t s32Count)
{
    constexpr int32_t kWindowBytes = 8;
    if (s32Count < kWindowBytes) {
        return false;
    }
    // A run whose third byte is at index 9 or before touches the first eight.
    const int32_t s32Last = s32Count < kWindowBytes + 2 ? s32Count : kWindowBytes + 2;
    for (int32_t i = 2; i < s32Last; ++i) {
        if (pu8Bytes[i - 2] == 0 && pu8Bytes[i - 1] == 0 && pu8Bytes[i] <= 3) {
            return false;
        }
    }
    return true;
}

}  // namespace

ScBits::ScBits(const uint8_t* pu8Bytes, int32_t s32Count, bool bUnescape)
    : pu8Source_(pu8Bytes), s32SourceCount_(s32Count), bUnescape_(bUnescape)
{
    if (FirstEightBytesStand(pu8Bytes, s32Count)) {
        for (int32_t i = 0; i < 8; ++i) {
            u64Window_ = (u64Window_ << 8) | pu8Bytes[i];
        }
    } else {
        MakeReader();
    }
}

void ScBits::MakeReader()
{
    int32_t s32Count = s32SourceCount_;
    if (s32Count < 0) {
        s32Count = 0;
    }
    if (s32Count > kLongestCollected) {
        s32Count = kLongestCollected;
    }
    // Both a cut and an escape need two zeros before a further byte: without a
    // zero among all but the last byte the unit is copied as it stands.
    int32_t s32Len = s32Count;
    if (s32Count < 2 || std::memchr(pu8Source_, 0, static_cast<size_t>(s32Count - 1)) == nullptr) {
        std::memcpy(au8Bytes_, pu8Source_, static_cast<size_t>(s32Count));
    } else {
        s32Len = bUnescape_ ? UnescapeUnit(pu8Source_, s32Count, au8Bytes_)
                            : CopyUnit(pu8Source_, s32Count, au8Bytes_);
    }
    // The reader takes bits past the copied bytes as zeros.
    const size_t copied = s32Len < 0 ? 0 : static_cast<size_t>(s32Len);
    std::memset(au8Bytes_ + copied, 0, sizeof(au8Bytes_) - copied);
    SVR_TsBsInit(&stBs_, au8Bytes_, static_cast<int32_t>(copied));
    bReady_ = true;
    if (s32WindowPos_ > 0) {
        SVR_TsBsLongSkip(&stBs_, s32WindowPos_);
    }
}

bool ScBits::Fits(int32_t s32Count)
{
    if (!bFailed_ && s32Count >= 0 && BitsLeft() >= s32Count) {
        return true;
    }
    bFailed_ = true;
    return false;
}

uint32_t ScBits::Bits(int32_t s32Count)
{
    if (s32Count <= 32 && InWindow(s32Count)) {
        const uint32_t u32Value =
            s32Count == 0 ? 0 : static_cast<uint32_t>((u64Window_ << s32WindowPos_) >> (kWindowBits - s32Count));
        s32WindowPos_ += s32Count;
        return u32Value;
    }
    Ready();
    if (s32Count > 32 || !Fits(s32Count)) {
        bFailed_ = true;
        return 0;
    }
    return _SVR_u_v(&stBs_, s32Count);
}

void ScBits::Skip(int32_t s32Count)
{
    if (InWindow(s32Count)) {
        s32WindowPos_ += s32Count;
        return;
    }
    Ready();
    if (Fits(s32Count)) {
        SVR_TsBsLongSkip(&stBs_, s32Count);
    }
}

uint32_t ScBits::Ue()
{
    if (bFailed_) {
        return 0;
    }
    Ready();
    const uint32_t u32Value = _SVR_ue_v(&stBs_);
    if (g_u32ExpGolombError != 0 || BitsLeft() < 0) {
        bFailed_ = true;
        return 0;
    }
    return u32Value;
}

int32_t ScBits::Se()
{
    if (bFailed_) {
        return 0;
    }
    Ready();
    const int32_t s32Value = _SVR_se_v(&stBs_);
    if (g_u32ExpGolombError != 0 || BitsLeft() < 0) {
        bFailed_ = true;
        return 0;
    }
    return s32Value;
}

Quick ScBits::QuickUe(uint32_t& u32Value)
{
    // In the window when the code's leading zeros (at most 15) and the code
    // itself lie there: the reader would then find the same code, with more
    // bits left than the code needs.
    if (InWindow(16)) {
        const uint64_t u64Ahead = u64Window_ << s32WindowPos_;
        const uint32_t u32Top = static_cast<uint32_t>(u64Ahead >> 48);
        if (u32Top != 0) {
            const int32_t s32Zeros = static_cast<int32_t>(SVR_TsZerosMS_32(u32Top << 16));
            const int32_t s32Len = 2 * s32Zeros + 1;
            if (InWindow(s32Len)) {
                u32Value = static_cast<uint32_t>(u64Ahead >> (kWindowBits - s32Len)) - 1;
                s32WindowPos_ += s32Len;
                return Quick::kOk;
            }
        }
    }
    const int32_t s32Left = BitsLeft();
    if (bFailed_ || s32Left <= 0) {
        return Quick::kNotEnough;
    }
    // Bits past the collected bytes read as zero, so a run of zeros that
    // reaches the end says nothing about the code.
    const int32_t s32Zeros = static_cast<int32_t>(SVR_TsZerosMS_32(SVR_TsBsShow(&stBs_, 32)));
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
    u32Value = SVR_TsBsGet(&stBs_, s32Len) - 1;
    return Quick::kOk;
}

}  // namespace fidx
}  // namespace fmt
