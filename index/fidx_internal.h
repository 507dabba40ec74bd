// State of the frame index and the steps its start-code scanner and its
// per-standard picture analyses share.  Not installed.
#ifndef FORMAT_INDEX_FIDX_INTERNAL_H
#define FORMAT_INDEX_FIDX_INTERNAL_H

#include <cstdint>

#include "format/pvr_index.h"
#include "index/fidx_bits.h"

namespace fmt {
namespace fidx {

// Kind codes of a position record.
enum ScState : uint32_t {
    kScEmpty = 0,
    kScHeader = 1,        // a sequence-level header
    kScPps = 2,           // H.264 or H.265 picture parameter set
    kScFirstNonPic = 5,   // H.264: first non-picture unit of an access unit
    kScEntryPoint = 6,    // VC-1 entry point
};

struct FidxScInfo {
    uint32_t u32State;
    uint32_t u32Value;
    uint32_t u32Aux;  // H.264 and H.265 PPS: the identifier of its SPS
    uint64_t u64Offset;
    uint32_t u32ChunkOffset;
    uint32_t u32ChunkNo;
};

struct FidxBytePos {
    uint64_t u64Offset;
    uint32_t u32ChunkOffset;
    uint32_t u32ChunkNo;
};

constexpr int32_t kHeaderNum = SVR_FIDX_SPS_NUM;

struct FidxInstance {
    uint32_t u32InUse;
    uint32_t VidStandard;
    uint32_t StrmType;
    int32_t s32PendingPts;
    FidxScInfo astHeader[kHeaderNum];
    uint8_t au8HeaderSeen[kHeaderNum];
    FidxScInfo astPps[SVR_FIDX_PPS_NUM];
    uint8_t au8PrevBytes[2];     // last two payload bytes of the previous chunk
    FidxBytePos astPrevPos[2];
    uint32_t u32Collecting;
    FidxScInfo stThisSC;
    uint8_t au8ThisSC[kLongestCollected];  // SVR_FIDX_SC_BYTES of them for most units
    int32_t s32ThisSCCount;
    FidxScInfo stFirstNonPic;
    FidxFrameInfo stFrame;       // u32FrameType 0: none in progress
    uint32_t u32FrameSpsId;
    uint32_t u32FramePpsId;
    FidxCallback pfnCallback;
    void* pUserData;
};

// The instance the scanner is working on when it calls an analysis.
FidxInstance& Instance(int32_t InstIdx);
int32_t IndexOf(const FidxInstance& stInst);

// One line on standard output in the frame index's own form.
void PrintMessage(int32_t s32Line, const char* pszText);
#define FIDX_MSG(text) ::fmt::fidx::PrintMessage(__LINE__, (text))

// Hands a record to the instance's callback (a copy: the callee may not keep it).
void Emit(FidxInstance& stInst, const FidxFrameInfo& stRecord);
// Emit of the open frame with u32Size as its size, which the frame keeps.
void EmitFrameOfSize(FidxInstance& stInst, uint32_t u32Size);

// Frame records shared by the analyses.
void OpenFrame(FidxInstance& stInst, uint32_t u32FrameType, const FidxScInfo& stAt);
// Ends the frame in progress at the current start code: handed over when its
// size is not negative, dropped otherwise.
void EndFrameAtThisSC(FidxInstance& stInst);
void DropFrame(FidxInstance& stInst);
// H.264 and H.265: where the access unit of the current start code begins,
// its first unit in front of the picture when one was recorded.
const FidxScInfo& AccessUnitBegin(const FidxInstance& stInst);
// Hands the frame in progress over, whatever its size, ending where the next
// access unit begins.
void EndFrameAtAccessUnit(FidxInstance& stInst);
// Copies the current start code's position into a header slot.
void RecordHeader(FidxInstance& stInst, FidxScInfo& stSlot, uint32_t u32State);

// The two-bit picture coding type of MPEG-4 part 2 (vop_coding_type) and
// AVS (picture_coding_type); AVS codes its intra pictures with a start code
// of their own instead.
enum PictureCoding : uint32_t { kIntraCoded = 0, kPredictiveCoded = 1, kBidirectionalCoded = 2 };
// Opens the frame of the picture at the current start code by its coding
// type.  An intra picture opens a key frame that begins at *pstKeyStart
// when the caller gives one (a sequence-level header came before it);
// without one it opens a P-frame, where playback cannot start.  False,
// opening nothing, for a coding type neither standard uses.
bool OpenCodedPicture(FidxInstance& stInst, uint32_t u32CodingType, const FidxScInfo* pstKeyStart);

// Output targets.  The 1920 x 1088 rule turns such a height into 1080.
void PublishPictureSize(uint32_t u32Width, uint32_t u32Height, bool bCropTo1080);
void PublishBitRate(uint32_t u32BitRate);
void PublishTimeCode(uint32_t u32TimeCode);

// Analysis of one closed non-PES start code for the instance's standard; 0
// when it opened or continued a frame or was an accepted H.264 parameter set
// or slice, -1 otherwise.
int32_t _SVR_FIDX_ProcessSC(int32_t InstIdx, FidxCodecPri* pstCodecPri);

// One analysis per standard, behind the same signature.  The common
// preconditions have been checked when these run.
using AnalyseFn = int32_t (*)(FidxInstance& stInst, FidxCodecPri* pstCodecPri);
int32_t AnalyseMpeg2(FidxInstance& stInst, FidxCodecPri* pstCodecPri);
int32_t AnalyseMpeg4(FidxInstance& stInst, FidxCodecPri* pstCodecPri);
int32_t AnalyseAvs(FidxInstance& stInst, FidxCodecPri* pstCodecPri);
int32_t AnalyseH264(FidxInstance& stInst, FidxCodecPri* pstCodecPri);
int32_t AnalyseVc1(FidxInstance& stInst, FidxCodecPri* pstCodecPri);
int32_t AnalyseHevc(FidxInstance& stInst, FidxCodecPri* pstCodecPri);

// VC-1: the picture header up to the picture type, from the collected bytes,
// each code read whole; the types and the field pair kept in the codec
// state, and the bits read, are those of _SVR_Vc1ParseAdvPicHdr.
int32_t ParseVc1PicHdr(ScBits& stBits, FidxCodecPri& stCodecPri);

// H.265: bytes to collect after the start code whose value byte is given.
int32_t HevcCollectLimit(uint8_t u8Value);
// Bytes to collect after the start code whose value byte is given: more
// than SVR_FIDX_SC_BYTES only for an H.265 sequence parameter set.  Inline,
// as the chunk scan asks for every start code.
inline int32_t CollectLimit(const FidxInstance& stInst, uint8_t u8Value)
{
    return stInst.VidStandard == SVR_FIDX_VID_HEVC ? HevcCollectLimit(u8Value) : SVR_FIDX_SC_BYTES;
}

// H.264: an I-frame is a key frame only when a new SPS came before it; hands
// back the begin position rule for an I-frame about to be handed over.
void SettleH264KeyFrame(FidxInstance& stInst);

}  // namespace fidx
}  // namespace fmt

#endif
