// Entry of the picture analysis: the checks every standard shares, then the
// analysis of the instance's standard; and the picture coding types that
// MPEG-4 part 2 and AVS share.
#include "index/fidx_internal.h"

namespace fmt {
namespace fidx {
namespace {

// By video standard number; 5, 6 and 7 are accepted but never analysed, 8
// is never accepted.
constexpr AnalyseFn kAnalyses[SVR_FIDX_VID_HEVC + 1] = {
    AnalyseMpeg2,  // 0 MPEG-2 video
    AnalyseMpeg4,  // 1 MPEG-4 part 2 video
    AnalyseAvs,    // 2 AVS video
    AnalyseH264,   // 3 H.264
    AnalyseVc1,    // 4 VC-1 advanced profile
    nullptr,       // 5
    nullptr,       // 6
    nullptr,       // 7 no video
    nullptr,       // 8 not indexable
    AnalyseHevc,   // 9 H.265
};

}  // namespace

int32_t _SVR_FIDX_ProcessSC(int32_t InstIdx, FidxCodecPri* pstCodecPri)
{
    FidxInstance& stInst = Instance(InstIdx);
    if (stInst.u32Collecting == 0) {
        FIDX_MSG("ThisSC is not valid\n");
        return -1;
    }
    const uint8_t* pu8Sc = stInst.au8ThisSC;
    if (stInst.s32ThisSCCount < 3 || (pu8Sc[0] == 0 && pu8Sc[1] == 0 && pu8Sc[2] == 1)) {
        FIDX_MSG("not enough data for ThisSC\n");
        return -1;
    }
    if (stInst.VidStandard > SVR_FIDX_VID_HEVC ||
        kAnalyses[stInst.VidStandard] == nullptr) {
        return -1;
    }
    return kAnalyses[stInst.VidStandard](stInst, pstCodecPri);
}

bool OpenCodedPicture(FidxInstance& stInst, uint32_t u32CodingType, const FidxScInfo* pstKeyStart)
{
    switch (u32CodingType) {
    case kIntraCoded:
        if (pstKeyStart != nullptr) {
            OpenFrame(stInst, SVR_FIDX_FRAME_I, *pstKeyStart);
        } else {
            OpenFrame(stInst, SVR_FIDX_FRAME_P, stInst.stThisSC);
        }
        return true;
    case kPredictiveCoded:
        OpenFrame(stInst, SVR_FIDX_FRAME_P, stInst.stThisSC);
        return true;
    case kBidirectionalCoded:
        OpenFrame(stInst, SVR_FIDX_FRAME_B, stInst.stThisSC);
        return true;
    default:
        return false;
    }
}

}  // namespace fidx
}  // namespace fmt
