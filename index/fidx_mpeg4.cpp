// MPEG-4 part 2 video: the header chain in front of a VOL, VOL sizes and VOP
// coding types.
#include "index/fidx_bits.h"
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kUserData = 0xB2;
constexpr uint8_t kVisualObject = 0xB5;
constexpr uint8_t kVop = 0xB6;
constexpr uint8_t kVideoObjectLast = 0x1F;
constexpr uint8_t kVolFirst = 0x20;
constexpr uint8_t kVolLast = 0x2F;

// Header table entries.
constexpr int32_t kVosEntry = 0;
constexpr int32_t kVoEntry = 1;
constexpr int32_t kVideoObjectEntry = 2;
constexpr int32_t kVolEntry = 3;
// A header further than this in front of the next one is not part of its chain.
constexpr uint64_t kChainGap = 64;

constexpr uint32_t kExtendedPar = 15;
constexpr uint32_t kChroma420 = 1;
constexpr uint32_t kRectangularShape = 0;

void PassVbvParameters(ScBits& stBits)
{
    stBits.Skip(15);  // first_half_bit_rate
    stBits.RequireMarker();
    stBits.Skip(15);  // latter_half_bit_rate
    stBits.RequireMarker();
    stBits.Skip(15);  // first_half_vbv_buffer_size
    stBits.RequireMarker();
    stBits.Skip(3 + 11);  // latter_half_vbv_buffer_size, first_half_vbv_occupancy
    stBits.RequireMarker();
    stBits.Skip(15);  // latter_half_vbv_occupancy
    stBits.RequireMarker();
}

// Reads the VOL up to its size; false on a failed check or too few bytes.
bool ReadVolSize(ScBits& stBits, uint32_t& u32Width, uint32_t& u32Height)
{
    stBits.Skip(8);   // value
    stBits.Skip(1 + 8);  // random_accessible_vol, video_object_type_indication
    if (stBits.Flag() != 0) {  // is_object_layer_identifier
        stBits.Skip(4 + 3);
    }
    if (stBits.Bits(4) == kExtendedPar) {
        stBits.Skip(8 + 8);
    }
    if (stBits.Flag() != 0) {  // vol_control_parameters
        if (stBits.Bits(2) != kChroma420) {
            return false;
        }
        stBits.Skip(1);  // low_delay
        if (stBits.Flag() != 0) {
            PassVbvParameters(stBits);
        }
    }
    if (stBits.Bits(2) != kRectangularShape) {
        return false;
    }
    stBits.RequireMarker();
    const uint32_t u32Resolution = stBits.Bits(16);
    stBits.RequireMarker();
    if (stBits.Flag() != 0) {  // fixed_vop_rate: fixed_vop_time_increment
        const int32_t s32IncrementBits = _SVR_log2bin(u32Resolution - 1);
        stBits.Skip(s32IncrementBits < 1 ? 1 : s32IncrementBits);
    }
    stBits.RequireMarker();
    u32Width = stBits.Bits(13);
    stBits.RequireMarker();
    u32Height = stBits.Bits(13);
    stBits.RequireMarker();
    return !stBits.Failed();
}

void ReadVol(FidxInstance& stInst)
{
    RecordHeader(stInst, stInst.astHeader[kVolEntry], kScHeader);
    stInst.au8HeaderSeen[kVolEntry] = 1;
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, false);
    uint32_t u32Width = 0;
    uint32_t u32Height = 0;
    if (ReadVolSize(stBits, u32Width, u32Height)) {
        PublishPictureSize(u32Width, u32Height, false);
    }
}

// The earliest header of the VOS, VO, video object, VOL chain that lies
// close enough in front of the next one.
const FidxScInfo& KeyFrameStart(const FidxInstance& stInst)
{
    const FidxScInfo* pstChosen = &stInst.astHeader[kVolEntry];
    for (int32_t s32Entry = kVideoObjectEntry; s32Entry >= kVosEntry; --s32Entry) {
        const FidxScInfo& stCandidate = stInst.astHeader[s32Entry];
        if (stCandidate.u32State == kScHeader && stCandidate.u64Offset < pstChosen->u64Offset &&
            pstChosen->u64Offset - stCandidate.u64Offset <= kChainGap) {
            pstChosen = &stCandidate;
        }
    }
    return *pstChosen;
}

int32_t ReadVop(FidxInstance& stInst)
{
    if (stInst.astHeader[kVolEntry].u32State != kScHeader) {
        return -1;
    }
    const uint32_t u32CodingType = stInst.au8ThisSC[1] >> 6;  // vop_coding_type
    // A VOL makes only the first intra VOP behind it a key frame.
    const FidxScInfo* pstKeyStart = nullptr;
    if (u32CodingType == kIntraCoded && stInst.au8HeaderSeen[kVolEntry] != 0) {
        stInst.au8HeaderSeen[kVolEntry] = 0;
        pstKeyStart = &KeyFrameStart(stInst);
    }
    if (!OpenCodedPicture(stInst, u32CodingType, pstKeyStart)) {
        FIDX_MSG("MPEG4 picture_coding_type out of range");
        return -1;
    }
    return 0;
}

}  // namespace

int32_t AnalyseMpeg4(FidxInstance& stInst, FidxCodecPri* /*pstCodecPri*/)
{
    const uint8_t u8Value = stInst.au8ThisSC[0];
    if (u8Value != kUserData) {
        EndFrameAtThisSC(stInst);
    }
    if (u8Value == kVisualObjectSequence) {
        RecordHeader(stInst, stInst.astHeader[kVosEntry], kScHeader);
    } else if (u8Value == kVisualObject) {
        RecordHeader(stInst, stInst.astHeader[kVoEntry], kScHeader);
    } else if (u8Value <= kVideoObjectLast) {
        RecordHeader(stInst, stInst.astHeader[kVideoObjectEntry], kScHeader);
    } else if (u8Value >= kVolFirst && u8Value <= kVolLast) {
        ReadVol(stInst);
    } else if (u8Value == kVop) {
        return ReadVop(stInst);
    }
    return -1;
}

}  // namespace fidx
}  // namespace fmt
