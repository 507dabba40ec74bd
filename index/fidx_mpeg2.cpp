// MPEG-2 video: sequence headers, GOP time codes and picture coding types.
#include "index/fidx_bits.h"
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

constexpr uint8_t kPicture = 0x00;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kGroupOfPictures = 0xB8;

void ReadGroupOfPictures(FidxInstance& stInst)
{
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, false);
    stBits.Skip(8);
    const uint32_t u32TimeCode = stBits.Bits(25);
    if (!stBits.Failed()) {
        PublishTimeCode(u32TimeCode);
    }
}

void ReadSequenceHeader(FidxInstance& stInst, FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri != nullptr) {
        pstCodecPri->s64SeqHdrOffset =
            pstCodecPri->s64BaseOffset + static_cast<int64_t>(stInst.stThisSC.u64Offset);
        pstCodecPri->u32SeqHdrCnt += 1;
    }
    RecordHeader(stInst, stInst.astHeader[0], kScHeader);
    stInst.au8HeaderSeen[0] = 1;

    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, false);
    stBits.Skip(8);
    const uint32_t u32Width = stBits.Bits(12);
    const uint32_t u32Height = stBits.Bits(12);
    stBits.Skip(4 + 4);  // aspect_ratio_information, frame_rate_code
    const uint32_t u32BitRate = stBits.Bits(18);
    if (stBits.Failed()) {
        return;
    }
    PublishBitRate(u32BitRate);
    if (!stBits.Marker()) {
        return;
    }
    if (u32Width != 0 && u32Height != 0) {
        PublishPictureSize(u32Width, u32Height, false);
    }
}

int32_t ReadPicture(FidxInstance& stInst)
{
    const FidxScInfo& stSeqHdr = stInst.astHeader[0];
    if (stSeqHdr.u32State != kScHeader) {
        return -1;
    }
    // temporal_reference (10 bits) comes first.
    const uint32_t u32CodingType = (stInst.au8ThisSC[2] >> 3) & 7;
    switch (u32CodingType) {
    case 1:
        OpenFrame(stInst, SVR_FIDX_FRAME_I, stSeqHdr);
        stInst.au8HeaderSeen[0] = 0;
        return 0;
    case 2:
        OpenFrame(stInst, SVR_FIDX_FRAME_P, stInst.stThisSC);
        return 0;
    case 3:
        OpenFrame(stInst, SVR_FIDX_FRAME_B, stInst.stThisSC);
        return 0;
    default:
        FIDX_MSG("MPEG2 picture_coding_type out of range");
        return -1;
    }
}

}  // namespace

int32_t AnalyseMpeg2(FidxInstance& stInst, FidxCodecPri* pstCodecPri)
{
    const uint8_t u8Value = stInst.au8ThisSC[0];
    if (u8Value == kPicture || u8Value == kSequenceHeader) {
        EndFrameAtThisSC(stInst);
    }
    switch (u8Value) {
    case kGroupOfPictures:
        ReadGroupOfPictures(stInst);
        return -1;
    case kSequenceHeader:
        ReadSequenceHeader(stInst, pstCodecPri);
        return -1;
    case kPicture:
        return ReadPicture(stInst);
    default:
        return -1;
    }
}

}  // namespace fidx
}  // namespace fmt
