// AVS video: sequence headers and I, P/B picture headers.
#include "index/fidx_bits.h"
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

constexpr uint8_t kSequenceHeader = 0xB0;
constexpr uint8_t kSequenceEnd = 0xB1;
constexpr uint8_t kIPicture = 0xB3;
constexpr uint8_t kPbPicture = 0xB6;
// value byte, two bytes of bbv_delay, then picture_coding_type
constexpr int32_t kPbCodingTypeByte = 3;

void ReadSequenceHeader(FidxInstance& stInst)
{
    RecordHeader(stInst, stInst.astHeader[0], kScHeader);
    stInst.au8HeaderSeen[0] = 1;

    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, false);
    stBits.Skip(8 + 8 + 8);  // value, profile_id, level_id
    const uint32_t u32Progressive = stBits.Flag();
    const uint32_t u32Width = stBits.Bits(14);
    const uint32_t u32Height = stBits.Bits(14);
    // The rest of the header (chroma format to bbv_buffer_size) is not used.
    if (stBits.Failed()) {
        return;
    }
    PublishPictureSize(u32Width, u32Progressive ? u32Height : 2 * u32Height, true);
}

int32_t ReadPicture(FidxInstance& stInst, uint8_t u8Value)
{
    const FidxScInfo& stSeqHdr = stInst.astHeader[0];
    if (stSeqHdr.u32State != kScHeader) {
        return -1;
    }
    if (u8Value == kIPicture) {
        OpenCodedPicture(stInst, kIntraCoded, stInst.au8HeaderSeen[0] != 0 ? &stSeqHdr : nullptr);
        return 0;
    }
    if (stInst.s32ThisSCCount <= kPbCodingTypeByte) {
        FIDX_MSG("not enough data for ThisSC\n");
        return -1;
    }
    // An intra coding type has no place behind the P/B picture start code.
    const uint32_t u32CodingType = stInst.au8ThisSC[kPbCodingTypeByte] >> 6;
    if (u32CodingType == kIntraCoded || !OpenCodedPicture(stInst, u32CodingType, nullptr)) {
        FIDX_MSG("AVS picture_coding_type out of range");
        return -1;
    }
    return 0;
}

}  // namespace

int32_t AnalyseAvs(FidxInstance& stInst, FidxCodecPri* /*pstCodecPri*/)
{
    const uint8_t u8Value = stInst.au8ThisSC[0];
    switch (u8Value) {
    case kSequenceHeader:
        EndFrameAtThisSC(stInst);
        ReadSequenceHeader(stInst);
        return -1;
    case kSequenceEnd:
        EndFrameAtThisSC(stInst);
        return -1;
    case kIPicture:
    case kPbPicture:
        EndFrameAtThisSC(stInst);
        return ReadPicture(stInst, u8Value);
    default:
        return -1;
    }
}

}  // namespace fidx
}  // namespace fmt
