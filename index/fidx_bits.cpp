// Bit-syntax readers of the video headers (fixed-length fields, Exp-Golomb
// codes, H.264 scaling lists) and the bounded reader of collected bytes.
#include "index/fidx_bits.h"

#include <cstring>

#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {

uint32_t g_u32ExpGolombError = 0;

namespace {

constexpr uint32_t kUeError = 0xFFFFFFFFu;
constexpr int32_t kSeError = 0x7FFFFFFF;
// Codes with this many leading zeros or more are read in two steps, so that
// no single read exceeds 32 bits.
constexpr uint32_t kUeOneStepZeros = 16;
constexpr uint32_t kQuickMaxZeros = 15;

// Zig-zag scans of the 4x4 and 8x8 blocks: scan index -> raster index.
constexpr uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigZag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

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
    if (s32Count > SVR_FIDX_SC_BYTES) {
        s32Count = SVR_FIDX_SC_BYTES;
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

using fmt::fidx::g_u32ExpGolombError;

extern "C" {

FMT_EXPORT uint32_t _SVR_u_1(TsBs* pstBs) { return SVR_TsBsGet(pstBs, 1); }

FMT_EXPORT uint32_t _SVR_u_v(TsBs* pstBs, int32_t s32Bits)
{
    return s32Bits <= 0 ? 0 : SVR_TsBsGet(pstBs, s32Bits);
}

FMT_EXPORT uint32_t _SVR_ue_v(TsBs* pstBs)
{
    g_u32ExpGolombError = 0;
    const uint32_t u32Zeros = SVR_TsZerosMS_32(SVR_TsBsShow(pstBs, 32));
    if (u32Zeros > 31) {
        g_u32ExpGolombError = 1;
        return fmt::fidx::kUeError;
    }
    const int32_t s32Zeros = static_cast<int32_t>(u32Zeros);
    if (u32Zeros < fmt::fidx::kUeOneStepZeros) {
        return SVR_TsBsGet(pstBs, 2 * s32Zeros + 1) - 1;
    }
    SVR_TsBsSkip(pstBs, s32Zeros);
    const uint32_t u32Tail = SVR_TsBsGet(pstBs, s32Zeros + 1);  // the 1 and z info bits
    return u32Tail - 1;
}

FMT_EXPORT int32_t _SVR_se_v(TsBs* pstBs)
{
    const uint32_t u32Code = _SVR_ue_v(pstBs);
    if (g_u32ExpGolombError != 0) {
        return fmt::fidx::kSeError;
    }
    // 0, 1, -1, 2, -2, ... computed in 64 bits so the largest codes fit.
    const int64_t s64Magnitude = (static_cast<int64_t>(u32Code) + 1) / 2;
    return static_cast<int32_t>((u32Code & 1u) ? s64Magnitude : -s64Magnitude);
}

FMT_EXPORT int32_t _SVR_Scaling_List(TsBs* pstBs, uint8_t* pu8List, int32_t s32SizeOfScalingList,
                                     int32_t* pbUseDefault)
{
    const uint8_t* pu8Scan = nullptr;
    if (s32SizeOfScalingList == 16) {
        pu8Scan = fmt::fidx::kZigZag4x4;
    } else if (s32SizeOfScalingList == 64) {
        pu8Scan = fmt::fidx::kZigZag8x8;
    } else {
        return -1;
    }
    int32_t s32LastScale = 8;
    int32_t s32NextScale = 8;
    if (pbUseDefault != nullptr) {
        *pbUseDefault = 0;
    }
    for (int32_t j = 0; j < s32SizeOfScalingList; ++j) {
        if (s32NextScale != 0) {
            const int32_t s32Delta = _SVR_se_v(pstBs);
            if (g_u32ExpGolombError != 0) {
                return -1;
            }
            s32NextScale = static_cast<int32_t>(
                ((static_cast<int64_t>(s32LastScale) + s32Delta) % 256 + 256) % 256);
            if (j == 0 && s32NextScale == 0 && pbUseDefault != nullptr) {
                *pbUseDefault = 1;
            }
        }
        const int32_t s32Value = (s32NextScale == 0) ? s32LastScale : s32NextScale;
        if (pu8List != nullptr) {
            pu8List[pu8Scan[j]] = static_cast<uint8_t>(s32Value);
        }
        s32LastScale = s32Value;
    }
    return 0;
}

}  // extern "C"
