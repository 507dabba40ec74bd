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

}  // namespace

ScBits::ScBits(const uint8_t* pu8Bytes, int32_t s32Count, bool bUnescape)
{
    if (s32Count < 0) {
        s32Count = 0;
    }
    if (s32Count > kLongestCollected) {
        s32Count = kLongestCollected;
    }
    const int32_t s32Len = bUnescape ? UnescapeUnit(pu8Bytes, s32Count, au8Bytes_)
                                     : CopyUnit(pu8Bytes, s32Count, au8Bytes_);
    SVR_TsBsInit(&stBs_, au8Bytes_, s32Len < 0 ? 0 : s32Len);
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
    if (s32Count > 32 || !Fits(s32Count)) {
        bFailed_ = true;
        return 0;
    }
    return _SVR_u_v(&stBs_, s32Count);
}

void ScBits::Skip(int32_t s32Count)
{
    if (Fits(s32Count)) {
        SVR_TsBsLongSkip(&stBs_, s32Count);
    }
}

uint32_t ScBits::Ue()
{
    if (bFailed_) {
        return 0;
    }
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
    const int32_t s32Value = _SVR_se_v(&stBs_);
    if (g_u32ExpGolombError != 0 || BitsLeft() < 0) {
        bFailed_ = true;
        return 0;
    }
    return s32Value;
}

Quick ScBits::QuickUe(uint32_t& u32Value)
{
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
