// Bit-syntax readers of the video headers over the stream reader: fixed-length
// fields, Exp-Golomb codes and H.264 scaling lists.
#include "syntax_bits.h"

#include "format/syntax_bits.h"
#include "format/ts_bits.h"

namespace fmt {
namespace bits {

uint32_t g_u32ExpGolombError = 0;

namespace {

constexpr uint32_t kUeError = 0xFFFFFFFFu;
constexpr int32_t kSeError = 0x7FFFFFFF;
// Codes with this many leading zeros or more are read in two steps, so that
// no single read exceeds 32 bits.
constexpr uint32_t kUeOneStepZeros = 16;

// Zig-zag scans of the 4x4 and 8x8 blocks: scan index -> raster index.
constexpr uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigZag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace
}  // namespace bits
}  // namespace fmt

using fmt::bits::g_u32ExpGolombError;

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
        return fmt::bits::kUeError;
    }
    const int32_t s32Zeros = static_cast<int32_t>(u32Zeros);
    if (u32Zeros < fmt::bits::kUeOneStepZeros) {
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
        return fmt::bits::kSeError;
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
        pu8Scan = fmt::bits::kZigZag4x4;
    } else if (s32SizeOfScalingList == 64) {
        pu8Scan = fmt::bits::kZigZag8x8;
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
