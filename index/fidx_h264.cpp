// H.264: parameter sets by identifier, slices grouped into pictures, access
// units that begin at their first non-picture unit, and the picture size of
// the sequence parameter sets.
#include <algorithm>
#include <iterator>

#include "format/syntax_bits.h"
#include "index/fidx_bits.h"
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

constexpr uint8_t kForbiddenBit = 0x80;
constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kSliceNonIdr = 1;
constexpr uint8_t kSliceIdr = 5;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;

// NAL header, profile_idc, constraint flags, level_idc
constexpr int32_t kSpsIdByte = 4;
constexpr uint32_t kMaxFirstMb = 8192;
constexpr uint32_t kMaxLog2Minus4 = 12;
constexpr uint32_t kMaxPocType = 2;
constexpr uint32_t kMaxPocCycle = 255;
constexpr int32_t kScalingLists4x4 = 6;
constexpr int32_t kScalingLists8x8 = 2;
constexpr int32_t kScalingLists8x8On444 = 6;
constexpr uint32_t kMaxChromaFormatIdc = 3;
constexpr uint32_t kChroma444 = 3;
constexpr uint32_t kMaxBitDepthMinus8 = 6;  // up to 14 bits

bool IsSlice(uint8_t u8Type) { return u8Type == kSliceNonIdr || u8Type == kSliceIdr; }

// The profiles whose sequence parameter sets carry chroma_format_idc, the
// bit depths and the scaling matrix (the High family and its relatives).
bool HasChromaFormatFields(uint32_t u32Profile)
{
    static constexpr uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};
    return std::find(std::begin(kProfiles), std::end(kProfiles), u32Profile) != std::end(kProfiles);
}

// slice_type 0..2 and 5..7 to P, B, I.
uint32_t FrameTypeOfSlice(uint32_t u32SliceType)
{
    static constexpr uint32_t kTypes[3] = {SVR_FIDX_FRAME_P, SVR_FIDX_FRAME_B, SVR_FIDX_FRAME_I};
    return kTypes[u32SliceType % 5];
}

bool ValidSliceType(uint32_t u32SliceType)
{
    return u32SliceType <= 2 || (u32SliceType >= 5 && u32SliceType <= 7);
}

// One quick read with its own messages; false after printing one.
bool QuickField(ScBits& stBits, uint32_t u32Max, uint32_t& u32Value, const char* pszRangeMsg,
                const char* pszShortMsg, int32_t s32Line)
{
    const Quick eResult = stBits.QuickUe(u32Value);
    if (eResult == Quick::kNotEnough) {
        PrintMessage(s32Line, pszShortMsg);
        return false;
    }
    if (eResult == Quick::kOutOfRange || u32Value > u32Max) {
        PrintMessage(s32Line, pszRangeMsg);
        return false;
    }
    return true;
}

bool PassScalingMatrix(ScBits& stBits, int32_t s32Lists8x8)
{
    for (int32_t i = 0; i < kScalingLists4x4 + s32Lists8x8; ++i) {
        if (stBits.Flag() == 0) {
            continue;
        }
        const int32_t s32Size = i < kScalingLists4x4 ? 16 : 64;
        if (stBits.Failed() || _SVR_Scaling_List(stBits.Raw(), nullptr, s32Size, nullptr) != 0 ||
            stBits.BitsLeft() < 0) {
            stBits.Fail();
            return false;
        }
    }
    return !stBits.Failed();
}

// What the chroma format means for the picture size: the frame cropping
// offsets count in these units of luma samples.
struct ChromaFormat {
    uint32_t u32Idc = 1;             // chroma_format_idc, 4:2:0 unless the profile says
    bool bSeparatePlanes = false;    // separate_colour_plane_flag (4:4:4 only)
};

bool PassHighProfileFields(ScBits& stBits, ChromaFormat& stChroma)
{
    stChroma.u32Idc = stBits.Ue();
    if (stChroma.u32Idc > kMaxChromaFormatIdc) {
        return false;
    }
    if (stChroma.u32Idc == kChroma444) {
        stChroma.bSeparatePlanes = stBits.Flag() != 0;
    }
    // bit_depth_luma_minus8 and bit_depth_chroma_minus8
    if (stBits.Ue() > kMaxBitDepthMinus8 || stBits.Ue() > kMaxBitDepthMinus8) {
        return false;
    }
    stBits.Skip(1);  // qpprime_y_zero_transform_bypass_flag
    const int32_t s32Lists8x8 = stChroma.u32Idc == kChroma444 ? kScalingLists8x8On444 : kScalingLists8x8;
    return stBits.Flag() == 0 || PassScalingMatrix(stBits, s32Lists8x8);  // seq_scaling_matrix_present_flag
}

// CropUnitX and CropUnitY of the frame cropping offsets (ChromaArrayType 0
// for monochrome and separate colour planes: one luma sample across).
void CropUnits(const ChromaFormat& stChroma, int64_t s64FieldFactor, int64_t& s64UnitX,
               int64_t& s64UnitY)
{
    const bool bNoChroma = stChroma.u32Idc == 0 || stChroma.bSeparatePlanes;
    const int64_t s64SubWidth = bNoChroma || stChroma.u32Idc == kChroma444 ? 1 : 2;
    const int64_t s64SubHeight = bNoChroma || stChroma.u32Idc != 1 ? 1 : 2;
    s64UnitX = s64SubWidth;
    s64UnitY = s64SubHeight * s64FieldFactor;
}

bool PassPicOrderCount(ScBits& stBits)
{
    const uint32_t u32PocType = stBits.Ue();
    if (u32PocType > kMaxPocType) {
        return false;
    }
    if (u32PocType == 0) {
        return stBits.Ue() <= kMaxLog2Minus4;
    }
    if (u32PocType == 1) {
        stBits.Skip(1);  // delta_pic_order_always_zero_flag
        stBits.Se();     // offset_for_non_ref_pic
        stBits.Se();     // offset_for_top_to_bottom_field
        const uint32_t u32Cycle = stBits.Ue();
        if (u32Cycle > kMaxPocCycle) {
            return false;
        }
        for (uint32_t i = 0; i < u32Cycle && !stBits.Failed(); ++i) {
            stBits.Se();
        }
    }
    return true;
}

// Picture size of a sequence parameter set; false when a check fails or the
// fields run past the collected bytes.
bool ReadSpsSize(ScBits& stBits, uint32_t& u32Width, uint32_t& u32Height)
{
    stBits.Skip(8);  // NAL header
    const uint32_t u32Profile = stBits.Bits(8);
    stBits.Skip(4 + 4 + 8);  // constraint flags, reserved bits, level_idc
    stBits.Ue();             // seq_parameter_set_id
    ChromaFormat stChroma;
    if (HasChromaFormatFields(u32Profile) && !PassHighProfileFields(stBits, stChroma)) {
        return false;
    }
    if (stBits.Ue() > kMaxLog2Minus4 || !PassPicOrderCount(stBits)) {
        return false;
    }
    stBits.Ue();     // max_num_ref_frames
    stBits.Skip(1);  // gaps_in_frame_num_value_allowed_flag
    const int64_t s64WidthMbs = static_cast<int64_t>(stBits.Ue()) + 1;
    const int64_t s64HeightUnits = static_cast<int64_t>(stBits.Ue()) + 1;
    const int64_t s64Factor = stBits.Flag() != 0 ? 1 : 2;  // frame_mbs_only_flag
    if (s64Factor == 2) {
        stBits.Skip(1);  // mb_adaptive_frame_field_flag
    }
    stBits.Skip(1);  // direct_8x8_inference_flag
    int64_t s64Width = 16 * s64WidthMbs;
    int64_t s64Height = 16 * s64HeightUnits * s64Factor;
    if (stBits.Flag() != 0) {  // frame_cropping_flag
        const int64_t s64Left = stBits.Ue();
        const int64_t s64Right = stBits.Ue();
        const int64_t s64Top = stBits.Ue();
        const int64_t s64Bottom = stBits.Ue();
        int64_t s64UnitX = 0, s64UnitY = 0;
        CropUnits(stChroma, s64Factor, s64UnitX, s64UnitY);
        s64Width -= s64UnitX * (s64Left + s64Right);
        s64Height -= s64UnitY * (s64Top + s64Bottom);
    }
    if (stBits.Failed() || s64Width <= 0 || s64Height <= 0 || s64Width > UINT32_MAX ||
        s64Height > UINT32_MAX) {
        return false;
    }
    u32Width = static_cast<uint32_t>(s64Width);
    u32Height = static_cast<uint32_t>(s64Height);
    return true;
}

void PublishSpsSize(const FidxInstance& stInst)
{
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    uint32_t u32Width = 0;
    uint32_t u32Height = 0;
    if (ReadSpsSize(stBits, u32Width, u32Height)) {
        PublishPictureSize(u32Width, u32Height, true);
    }
}

// Ends the frame in progress where the next access unit begins.
void EndH264Frame(FidxInstance& stInst)
{
    SettleH264KeyFrame(stInst);
    EndFrameAtAccessUnit(stInst);
}

bool FrameInProgress(const FidxInstance& stInst) { return stInst.stFrame.u32FrameType != 0; }

int32_t ReadSps(FidxInstance& stInst)
{
    ScBits stIdBits(stInst.au8ThisSC, stInst.s32ThisSCCount, false);
    stIdBits.Skip(8 * kSpsIdByte);
    uint32_t u32SpsId = 0;
    if (!QuickField(stIdBits, SVR_FIDX_SPS_NUM - 1, u32SpsId, "SPS ID out of range!",
                    "data NOT enough for SPS", __LINE__)) {
        return -1;
    }
    PublishSpsSize(stInst);
    if (FrameInProgress(stInst) && stInst.u32FrameSpsId == u32SpsId) {
        EndH264Frame(stInst);
    }
    RecordHeader(stInst, stInst.astHeader[u32SpsId], kScHeader);
    stInst.astHeader[u32SpsId].u32Value = u32SpsId;
    stInst.au8HeaderSeen[u32SpsId] = 1;
    return 0;
}

int32_t ReadPps(FidxInstance& stInst)
{
    ScBits stBits(stInst.au8ThisSC + 1, stInst.s32ThisSCCount - 1, false);
    uint32_t u32PpsId = 0;
    uint32_t u32SpsId = 0;
    if (!QuickField(stBits, SVR_FIDX_PPS_NUM - 1, u32PpsId, "PPS ID out of range!",
                    "data NOT enough for PPS", __LINE__) ||
        !QuickField(stBits, SVR_FIDX_SPS_NUM - 1, u32SpsId, "SPS ID out of range!",
                    "data NOT enough for SPS", __LINE__)) {
        return -1;
    }
    if (stInst.astHeader[u32SpsId].u32State != kScHeader) {
        return -1;
    }
    if (FrameInProgress(stInst) && stInst.u32FramePpsId == u32PpsId) {
        EndH264Frame(stInst);
    }
    FidxScInfo& stPps = stInst.astPps[u32PpsId];
    RecordHeader(stInst, stPps, kScPps);
    stPps.u32Value = u32PpsId;
    stPps.u32Aux = u32SpsId;
    return 0;
}

int32_t ReadSlice(FidxInstance& stInst)
{
    ScBits stBits(stInst.au8ThisSC + 1, stInst.s32ThisSCCount - 1, false);
    uint32_t u32FirstMb = 0;
    uint32_t u32SliceType = 0;
    uint32_t u32PpsId = 0;
    if (!QuickField(stBits, kMaxFirstMb, u32FirstMb, "'first_mb_in_slice' out of range!",
                    "data NOT enough for 'first_mb_in_slice'", __LINE__)) {
        return -1;
    }
    const Quick eType = stBits.QuickUe(u32SliceType);
    if (eType == Quick::kNotEnough) {
        FIDX_MSG("data NOT enough for 'slice_type'");
        return -1;
    }
    if (eType == Quick::kOutOfRange || !ValidSliceType(u32SliceType)) {
        FIDX_MSG("'slice_type' out of range!");
        return -1;
    }
    if (!QuickField(stBits, SVR_FIDX_PPS_NUM - 1, u32PpsId, "'pic_parameter_set_id' out of range!",
                    "data NOT enough for 'pic_parameter_set_id'", __LINE__)) {
        return -1;
    }
    const uint32_t u32FrameType = FrameTypeOfSlice(u32SliceType);
    const FidxScInfo& stPps = stInst.astPps[u32PpsId];
    const bool bReady =
        stPps.u32State == kScPps && stInst.astHeader[stPps.u32Aux].u32State == kScHeader;

    if (FrameInProgress(stInst)) {
        if (u32FirstMb != 0 && u32PpsId == stInst.u32FramePpsId) {
            stInst.stFrame.u32FrameType = std::max(stInst.stFrame.u32FrameType, u32FrameType);
        } else {
            EndH264Frame(stInst);
        }
    }
    if (!FrameInProgress(stInst) && bReady) {
        OpenFrame(stInst, u32FrameType, AccessUnitBegin(stInst));
        stInst.u32FramePpsId = u32PpsId;
        stInst.u32FrameSpsId = stPps.u32Aux;
    }
    stInst.stFirstNonPic = FidxScInfo{};
    return 0;
}

}  // namespace

void SettleH264KeyFrame(FidxInstance& stInst)
{
    FidxFrameInfo& stFrame = stInst.stFrame;
    if (stFrame.u32FrameType != SVR_FIDX_FRAME_I) {
        return;
    }
    const uint32_t u32SpsId = stInst.u32FrameSpsId;
    if (u32SpsId < SVR_FIDX_SPS_NUM && stInst.au8HeaderSeen[u32SpsId] != 0) {
        const FidxScInfo& stSps = stInst.astHeader[u32SpsId];
        stFrame.u64Offset = stSps.u64Offset;
        stFrame.u32ChunkOffset = stSps.u32ChunkOffset;
        stFrame.u32ChunkNo = stSps.u32ChunkNo;
        stInst.au8HeaderSeen[u32SpsId] = 0;
    } else {
        stFrame.u32FrameType = SVR_FIDX_FRAME_P;
    }
}

int32_t AnalyseH264(FidxInstance& stInst, FidxCodecPri* /*pstCodecPri*/)
{
    const uint8_t u8Header = stInst.au8ThisSC[0];
    if ((u8Header & kForbiddenBit) != 0) {
        return -1;
    }
    const uint8_t u8Type = u8Header & kTypeMask;
    if (!IsSlice(u8Type) && stInst.stFirstNonPic.u32State == kScEmpty) {
        RecordHeader(stInst, stInst.stFirstNonPic, kScFirstNonPic);
    }
    switch (u8Type) {
    case kSps:
        return ReadSps(stInst);
    case kPps:
        return ReadPps(stInst);
    case kSliceNonIdr:
    case kSliceIdr:
        return ReadSlice(stInst);
    default:
        return -1;
    }
}

}  // namespace fidx
}  // namespace fmt
