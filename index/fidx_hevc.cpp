// H.265 (HEVC): pictures of slice segments, access units that begin at
// their first unit in front of the picture, IRAP pictures as key frames,
// parameter sets kept by identifier for as long as the instance lives, and
// the picture size of the sequence parameter sets with their conformance
// window.
#include "index/fidx_bits.h"
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

constexpr uint8_t kForbiddenBit = 0x80;
constexpr int32_t kNalHeaderBits = 16;

// nal_unit_type values (ITU-T H.265 table 7-1).
constexpr uint32_t kLastVcl = 31;
constexpr uint32_t kFirstIrap = 16;  // BLA, IDR and CRA pictures, and two reserved IRAP types
constexpr uint32_t kLastIrap = 23;
constexpr uint32_t kVps = 32;
constexpr uint32_t kSps = 33;
constexpr uint32_t kPps = 34;
constexpr uint32_t kAud = 35;
constexpr uint32_t kPrefixSei = 39;

constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxPpsId = 63;
constexpr uint32_t kMaxSubLayersMinus1 = 6;
constexpr uint32_t kSubLayerSlots = 8;
// general_profile_space up to the last flag before general_level_idc; the
// same for a sub-layer's profile.
constexpr int32_t kProfileBits = 88;
constexpr int32_t kLevelBits = 8;
constexpr uint32_t kMaxChromaFormatIdc = 3;
constexpr uint32_t kChroma420 = 1;
constexpr uint32_t kChroma422 = 2;
constexpr uint32_t kChroma444 = 3;
constexpr uint32_t kMaxBitDepthMinus8 = 8;  // 8 (Main), 10 (Main 10) and the range extensions up to 16

constexpr uint32_t kSliceB = 0;  // slice_type: 0 B, 1 P, 2 I

uint32_t NalType(uint8_t u8First) { return (u8First >> 1) & 0x3F; }
bool IsIrap(uint32_t u32Type) { return u32Type >= kFirstIrap && u32Type <= kLastIrap; }

// nuh_layer_id: the units of other layers (scalable and multi-view
// extensions) are not the base picture's.
uint32_t LayerId(const uint8_t* pu8Header) { return ((pu8Header[0] & 1u) << 5) | (pu8Header[1] >> 3); }

// The units that begin an access unit when they follow a picture (ITU-T
// H.265 7.4.2.4.4): access unit delimiter, VPS, SPS, PPS, prefix SEI and
// the reserved and unspecified types of the same place.
bool BeginsAccessUnit(uint32_t u32Type)
{
    return (u32Type >= kVps && u32Type <= kAud) || u32Type == kPrefixSei || (u32Type >= 41 && u32Type <= 44) ||
           (u32Type >= 48 && u32Type <= 55);
}

bool FrameInProgress(const FidxInstance& stInst) { return stInst.stFrame.u32FrameType != 0; }

bool PassProfileTierLevel(ScBits& stBits, uint32_t u32MaxSubLayersMinus1)
{
    stBits.Skip(kProfileBits + kLevelBits);
    uint32_t u32ProfilePresent = 0;
    uint32_t u32LevelPresent = 0;
    for (uint32_t i = 0; i < u32MaxSubLayersMinus1; ++i) {
        u32ProfilePresent |= stBits.Flag() << i;
        u32LevelPresent |= stBits.Flag() << i;
    }
    if (u32MaxSubLayersMinus1 > 0) {
        stBits.Skip(static_cast<int32_t>(2 * (kSubLayerSlots - u32MaxSubLayersMinus1)));  // reserved_zero_2bits
    }
    for (uint32_t i = 0; i < u32MaxSubLayersMinus1; ++i) {
        stBits.Skip(((u32ProfilePresent >> i) & 1u) != 0 ? kProfileBits : 0);
        stBits.Skip(((u32LevelPresent >> i) & 1u) != 0 ? kLevelBits : 0);
    }
    return !stBits.Failed();
}

// The sequence parameter set up to its identifier.
bool ReadSpsId(ScBits& stBits, uint32_t& u32SpsId)
{
    stBits.Skip(kNalHeaderBits + 4);  // sps_video_parameter_set_id
    const uint32_t u32MaxSubLayersMinus1 = stBits.Bits(3);
    stBits.Skip(1);  // sps_temporal_id_nesting_flag
    if (u32MaxSubLayersMinus1 > kMaxSubLayersMinus1 || !PassProfileTierLevel(stBits, u32MaxSubLayersMinus1)) {
        return false;
    }
    u32SpsId = stBits.Ue();
    return !stBits.Failed() && u32SpsId <= kMaxSpsId;
}

// The rest up to the bit depths: the picture size less the conformance
// window, whose offsets count in chroma samples.
bool ReadSpsSize(ScBits& stBits, uint32_t& u32Width, uint32_t& u32Height)
{
    const uint32_t u32ChromaFormat = stBits.Ue();
    if (u32ChromaFormat > kMaxChromaFormatIdc) {
        return false;
    }
    const bool bSeparatePlanes = u32ChromaFormat == kChroma444 && stBits.Flag() != 0;
    int64_t s64Width = stBits.Ue();
    int64_t s64Height = stBits.Ue();
    if (stBits.Flag() != 0) {  // conformance_window_flag
        const int64_t s64Left = stBits.Ue();
        const int64_t s64Right = stBits.Ue();
        const int64_t s64Top = stBits.Ue();
        const int64_t s64Bottom = stBits.Ue();
        const bool bSubsampled = !bSeparatePlanes && (u32ChromaFormat == kChroma420 || u32ChromaFormat == kChroma422);
        const int64_t s64SubWidth = bSubsampled ? 2 : 1;
        const int64_t s64SubHeight = !bSeparatePlanes && u32ChromaFormat == kChroma420 ? 2 : 1;
        s64Width -= s64SubWidth * (s64Left + s64Right);
        s64Height -= s64SubHeight * (s64Top + s64Bottom);
    }
    // bit_depth_luma_minus8 and bit_depth_chroma_minus8
    if (stBits.Ue() > kMaxBitDepthMinus8 || stBits.Ue() > kMaxBitDepthMinus8) {
        return false;
    }
    if (stBits.Failed() || s64Width <= 0 || s64Height <= 0 || s64Width > UINT32_MAX || s64Height > UINT32_MAX) {
        return false;
    }
    u32Width = static_cast<uint32_t>(s64Width);
    u32Height = static_cast<uint32_t>(s64Height);
    return true;
}

int32_t ReadSps(FidxInstance& stInst)
{
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    uint32_t u32SpsId = 0;
    if (!ReadSpsId(stBits, u32SpsId)) {
        return -1;
    }
    uint32_t u32Width = 0;
    uint32_t u32Height = 0;
    if (ReadSpsSize(stBits, u32Width, u32Height)) {
        PublishPictureSize(u32Width, u32Height, true);
    }
    RecordHeader(stInst, stInst.astHeader[u32SpsId], kScHeader);
    stInst.astHeader[u32SpsId].u32Value = u32SpsId;
    return 0;
}

// A PPS is kept with its SPS identifier in u32Aux and, in u32Value, the
// number of extra bits in front of slice_type in the slice headers.
int32_t ReadPps(FidxInstance& stInst)
{
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    stBits.Skip(kNalHeaderBits);
    const uint32_t u32PpsId = stBits.Ue();
    const uint32_t u32SpsId = stBits.Ue();
    stBits.Skip(2);  // dependent_slice_segments_enabled_flag, output_flag_present_flag
    const uint32_t u32ExtraBits = stBits.Bits(3);  // num_extra_slice_header_bits
    if (stBits.Failed() || u32PpsId > kMaxPpsId || u32SpsId > kMaxSpsId) {
        return -1;
    }
    FidxScInfo& stPps = stInst.astPps[u32PpsId];
    RecordHeader(stInst, stPps, kScPps);
    stPps.u32Value = u32ExtraBits;
    stPps.u32Aux = u32SpsId;
    return 0;
}

// The kind of a picture from its first slice segment.  An IRAP picture is a
// key frame by its unit type alone, so a stream whose parameter sets came
// once, at its start, is still indexed wherever its reading begins; other
// pictures need their PPS to tell B from P, and an intra picture that is
// not IRAP counts as a P-frame, as in the other standards.
uint32_t PictureKind(const FidxInstance& stInst, uint32_t u32Type, ScBits& stBits, uint32_t u32PpsId)
{
    if (IsIrap(u32Type)) {
        return SVR_FIDX_FRAME_I;
    }
    const FidxScInfo& stPps = stInst.astPps[u32PpsId];
    if (stPps.u32State != kScPps) {
        return SVR_FIDX_FRAME_P;
    }
    stBits.Skip(static_cast<int32_t>(stPps.u32Value));  // slice_reserved_flag
    const uint32_t u32SliceType = stBits.Ue();
    return !stBits.Failed() && u32SliceType == kSliceB ? SVR_FIDX_FRAME_B : SVR_FIDX_FRAME_P;
}

int32_t ReadSlice(FidxInstance& stInst, uint32_t u32Type)
{
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    stBits.Skip(kNalHeaderBits);
    const bool bFirstInPicture = stBits.Flag() != 0;  // first_slice_segment_in_pic_flag
    if (IsIrap(u32Type)) {
        stBits.Skip(1);  // no_output_of_prior_pics_flag
    }
    const uint32_t u32PpsId = stBits.Ue();  // slice_pic_parameter_set_id
    if (stBits.Failed() || u32PpsId > kMaxPpsId) {
        return -1;
    }
    if (!bFirstInPicture) {
        // a later segment of the picture in progress, or of one never opened
        stInst.stFirstNonPic = FidxScInfo{};
        return FrameInProgress(stInst) ? 0 : -1;
    }
    if (FrameInProgress(stInst)) {
        EndFrameAtAccessUnit(stInst);
    }
    const uint32_t u32Kind = PictureKind(stInst, u32Type, stBits, u32PpsId);
    OpenFrame(stInst, u32Kind, AccessUnitBegin(stInst));
    stInst.u32FramePpsId = u32PpsId;
    stInst.u32FrameSpsId = stInst.astPps[u32PpsId].u32Aux;
    stInst.stFirstNonPic = FidxScInfo{};
    return 0;
}

}  // namespace

int32_t HevcCollectLimit(uint8_t u8Value)
{
    const bool bSps = (u8Value & kForbiddenBit) == 0 && NalType(u8Value) == kSps;
    return bSps ? kLongestCollected : SVR_FIDX_SC_BYTES;
}

int32_t AnalyseHevc(FidxInstance& stInst, FidxCodecPri* /*pstCodecPri*/)
{
    const uint8_t* pu8Header = stInst.au8ThisSC;
    if ((pu8Header[0] & kForbiddenBit) != 0 || LayerId(pu8Header) != 0) {
        return -1;
    }
    const uint32_t u32Type = NalType(pu8Header[0]);
    if (BeginsAccessUnit(u32Type) && stInst.stFirstNonPic.u32State == kScEmpty) {
        RecordHeader(stInst, stInst.stFirstNonPic, kScFirstNonPic);
    }
    if (u32Type <= kLastVcl) {
        return ReadSlice(stInst, u32Type);
    }
    switch (u32Type) {
    case kSps:
        return ReadSps(stInst);
    case kPps:
        return ReadPps(stInst);
    default:
        return -1;
    }
}

}  // namespace fidx
}  // namespace fmt
