// VC-1 advanced profile: entry points, sequence headers and the picture
// types of frame, field and slice start codes.
#include "format/syntax_bits.h"
#include "index/fidx_bits.h"
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

constexpr uint8_t kSlice = 0x0B;
constexpr uint8_t kField = 0x0C;
constexpr uint8_t kFrame = 0x0D;
constexpr uint8_t kEntryPoint = 0x0E;
constexpr uint8_t kSequenceHeader = 0x0F;
constexpr uint8_t kLastFrameLevel = 0x1A;
constexpr uint8_t kUserData = 0xB2;

constexpr int32_t kEntryPointEntry = 0;
constexpr int32_t kSeqHdrEntry = 1;

constexpr int32_t kFcmProgressive = 0;
constexpr int32_t kFcmFrameInterlace = 2;
constexpr int32_t kFcmFieldInterlace = 3;
// A picture header counts when more than this many collected bits follow it.
constexpr int32_t kCountedHeaderTail = 32;

// FPTYPE: the types of the first and the second field.
constexpr int32_t kFieldPairs[8][2] = {
    {SVR_VC1_PIC_I, SVR_VC1_PIC_I},   {SVR_VC1_PIC_I, SVR_VC1_PIC_P},
    {SVR_VC1_PIC_P, SVR_VC1_PIC_I},   {SVR_VC1_PIC_P, SVR_VC1_PIC_P},
    {SVR_VC1_PIC_B, SVR_VC1_PIC_B},   {SVR_VC1_PIC_B, SVR_VC1_PIC_BI},
    {SVR_VC1_PIC_BI, SVR_VC1_PIC_B},  {SVR_VC1_PIC_BI, SVR_VC1_PIC_BI}};

void ReadSequenceHeader(FidxInstance& stInst, FidxCodecPri& stCodecPri)
{
    RecordHeader(stInst, stInst.astHeader[kSeqHdrEntry], kScHeader);
    stInst.au8HeaderSeen[kSeqHdrEntry] = 1;

    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    // value, profile, level, colordiff_format, frmrtq_postproc,
    // bitrtq_postproc, postprocflag
    stBits.Skip(8 + 2 + 3 + 2 + 3 + 5 + 1);
    const uint32_t u32MaxCodedWidth = stBits.Bits(12);
    const uint32_t u32MaxCodedHeight = stBits.Bits(12);
    if (stBits.Failed()) {
        return;
    }
    PublishPictureSize((u32MaxCodedWidth + 1) * 2, (u32MaxCodedHeight + 1) * 2, true);
    stBits.Skip(1);  // pulldown
    const uint32_t u32Interlace = stBits.Flag();
    if (!stBits.Failed()) {
        stCodecPri.s32Interlace = static_cast<int32_t>(u32Interlace);
    }
}

uint32_t FrameTypeOf(FidxInstance& stInst, int32_t s32PicType)
{
    switch (s32PicType) {
    case SVR_VC1_PIC_I:
        if (stInst.au8HeaderSeen[kSeqHdrEntry] != 0) {
            stInst.au8HeaderSeen[kSeqHdrEntry] = 0;
            return SVR_FIDX_FRAME_I;
        }
        return SVR_FIDX_FRAME_P;
    case SVR_VC1_PIC_B:
        return SVR_FIDX_FRAME_B;
    default:
        return SVR_FIDX_FRAME_P;  // P, BI and skipped
    }
}

void CountPictureHeader(ScBits& stBits, FidxCodecPri& stCodecPri)
{
    if (stBits.BitsLeft() > kCountedHeaderTail) {
        stCodecPri.s32PicHdrCnt += 1;
    }
}

int32_t ReadPicture(FidxInstance& stInst, FidxCodecPri& stCodecPri, uint8_t u8Value)
{
    if (stInst.astHeader[kEntryPointEntry].u32State != kScEntryPoint ||
        stInst.astHeader[kSeqHdrEntry].u32State != kScHeader) {
        return -1;
    }
    ScBits stBits(stInst.au8ThisSC, stInst.s32ThisSCCount, true);
    stBits.Skip(8);
    int32_t s32PicType = -1;
    if (u8Value == kSlice) {
        stBits.Skip(9);  // SLICE_ADDR
        const uint32_t u32PicHeaderFlag = stBits.Flag();
        if (u32PicHeaderFlag != 0 && !stBits.Failed()) {
            s32PicType = _SVR_Vc1ParseAdvPicHdr(stBits.Raw(), &stCodecPri);
        }
        stCodecPri.s32PicHdrCnt += 1;
        if (u32PicHeaderFlag == 0) {
            return -1;
        }
    } else {
        if (u8Value == kField) {
            stCodecPri.s32FieldPic = 1;
        }
        if (!stBits.Failed()) {
            s32PicType = _SVR_Vc1ParseAdvPicHdr(stBits.Raw(), &stCodecPri);
        }
        CountPictureHeader(stBits, stCodecPri);
    }
    if (stBits.Failed() || stBits.BitsLeft() < 0 || s32PicType < 0) {
        return -1;
    }
    const uint32_t u32FrameType = FrameTypeOf(stInst, s32PicType);
    OpenFrame(stInst, u32FrameType,
              u32FrameType == SVR_FIDX_FRAME_I ? stInst.astHeader[kSeqHdrEntry] : stInst.stThisSC);
    return 0;
}

}  // namespace

int32_t AnalyseVc1(FidxInstance& stInst, FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri == nullptr) {
        FIDX_MSG("code pri is null \n");
        return -1;
    }
    const uint8_t u8Value = stInst.au8ThisSC[0];
    if (u8Value != kUserData) {
        EndFrameAtThisSC(stInst);
    }
    if (u8Value <= kLastFrameLevel && u8Value != kSlice) {
        pstCodecPri->s32FieldPic = 0;
        pstCodecPri->s32PicHdrCnt = 0;
    }
    switch (u8Value) {
    case kEntryPoint:
        RecordHeader(stInst, stInst.astHeader[kEntryPointEntry], kScEntryPoint);
        return -1;
    case kSequenceHeader:
        ReadSequenceHeader(stInst, *pstCodecPri);
        return -1;
    case kSlice:
    case kField:
    case kFrame:
        return ReadPicture(stInst, *pstCodecPri, u8Value);
    default:
        return -1;
    }
}

}  // namespace fidx
}  // namespace fmt

using fmt::fidx::kFieldPairs;

extern "C" {

FMT_EXPORT int32_t _SVR_Vc1DecFcm(TsBs* pstBs)
{
    if (_SVR_u_1(pstBs) == 0) {
        return fmt::fidx::kFcmProgressive;
    }
    return _SVR_u_1(pstBs) == 0 ? fmt::fidx::kFcmFrameInterlace : fmt::fidx::kFcmFieldInterlace;
}

FMT_EXPORT int32_t _SVR_Vc1DecAdvPtype(TsBs* pstBs)
{
    if (_SVR_u_1(pstBs) == 0) {
        return SVR_VC1_PIC_P;
    }
    if (_SVR_u_1(pstBs) == 0) {
        return SVR_VC1_PIC_B;
    }
    if (_SVR_u_1(pstBs) == 0) {
        return SVR_VC1_PIC_I;
    }
    return _SVR_u_1(pstBs) == 0 ? SVR_VC1_PIC_BI : SVR_VC1_PIC_SKIPPED;
}

FMT_EXPORT int32_t _SVR_Vc1ParseAdvFramePicHdr(TsBs* pstBs) { return _SVR_Vc1DecAdvPtype(pstBs); }

FMT_EXPORT int32_t _SVR_Vc1ParseAdvFieldPicHdr(TsBs* pstBs, FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri == nullptr) {
        return -1;
    }
    const uint32_t u32FpType = _SVR_u_v(pstBs, 3);
    pstCodecPri->s32FirstFieldType = kFieldPairs[u32FpType][0];
    pstCodecPri->s32SecondFieldType = kFieldPairs[u32FpType][1];
    return pstCodecPri->s32FieldPic == 1 ? pstCodecPri->s32SecondFieldType
                                         : pstCodecPri->s32FirstFieldType;
}

FMT_EXPORT int32_t _SVR_Vc1ParseAdvPicHdr(TsBs* pstBs, FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri == nullptr) {
        return -1;
    }
    if (pstCodecPri->s32FieldPic == 1 && pstCodecPri->s32PicHdrCnt == 0) {
        return pstCodecPri->s32SecondFieldType;  // the second field of the pair
    }
    const int32_t s32Fcm =
        pstCodecPri->s32Interlace == 1 ? _SVR_Vc1DecFcm(pstBs) : fmt::fidx::kFcmProgressive;
    if (s32Fcm == fmt::fidx::kFcmFieldInterlace) {
        return _SVR_Vc1ParseAdvFieldPicHdr(pstBs, pstCodecPri);
    }
    return _SVR_Vc1ParseAdvFramePicHdr(pstBs);
}

}  // extern "C"

