// Frame index: the four static instances, the start-code scanner that works
// across chunk boundaries, the bytes collected after each start code, PES
// time stamps and the records handed to the caller.
#include "format/pvr_index.h"

#include <cstdio>
#include <cstring>

#include "bits/start_code.h"
#include "format/ts_bits.h"
#include "index/fidx_bits.h"
#include "index/fidx_image.h"
#include "index/fidx_internal.h"

extern "C" {
FMT_EXPORT uint32_t* g_pu32ImgWidth = nullptr;
FMT_EXPORT uint32_t* g_pu32ImgHeight = nullptr;
FMT_EXPORT uint32_t* g_pu32BitRate = nullptr;
FMT_EXPORT uint32_t* g_pu32TimeCode0 = nullptr;
FMT_EXPORT uint32_t* g_pu32TimeCode1 = nullptr;
}

namespace fmt {
namespace fidx {
namespace {

constexpr uint32_t kUnsetTarget = 0xFFFFFFFFu;
constexpr uint8_t kNoPrevByte = 0xFF;
constexpr int32_t kPesPtsBytes = 11;       // stream id .. last PTS byte
constexpr int32_t kPesFlagsBytes = 5;      // stream id .. PTS_DTS_flags
constexpr uint32_t kPtsTicksPerMs = 90;

uint32_t g_u32Initialised = 0;
FidxInstance g_astInstance[SVR_FIDX_MAX_INSTANCE];

bool ValidIndex(int32_t InstIdx) { return InstIdx >= 0 && InstIdx < SVR_FIDX_MAX_INSTANCE; }

bool IsPesStartCode(uint32_t VidStandard, uint8_t u8Value)
{
    if (VidStandard == SVR_FIDX_VID_NONE) {
        return (u8Value & 0xF0) == 0xC0;  // audio streams
    }
    return (u8Value & 0xF0) == 0xE0 || u8Value == 0xFD;
}

bool ThisScIsPes(const FidxInstance& stInst)
{
    return stInst.s32ThisSCCount >= 1 && IsPesStartCode(stInst.VidStandard, stInst.au8ThisSC[0]);
}

void ZeroInstance(FidxInstance& stInst) { std::memset(&stInst, 0, sizeof(stInst)); }

void ForgetPrevBytes(FidxInstance& stInst)
{
    stInst.au8PrevBytes[0] = kNoPrevByte;
    stInst.au8PrevBytes[1] = kNoPrevByte;
}

FidxFrameInfo PesRecord(const FidxInstance& stInst, int32_t s32Pts, uint32_t u32Type)
{
    FidxFrameInfo stRecord{};
    stRecord.u32FrameType = u32Type;
    stRecord.s32Pts = s32Pts;
    stRecord.u64Offset = stInst.stThisSC.u64Offset;
    stRecord.u32ChunkOffset = stInst.stThisSC.u32ChunkOffset;
    stRecord.u32ChunkNo = stInst.stThisSC.u32ChunkNo;
    return stRecord;
}

// Bytes of a PES header that belong to it: they end where a start-code
// prefix begins (a well-formed header up to its PTS holds none).  Trailing
// zeros that could still begin one do not count until the byte after them
// is known; bCut tells that a prefix was seen.
int32_t PesHeaderLength(const FidxInstance& stInst, bool& bCut)
{
    const uint8_t* pu8 = stInst.au8ThisSC;
    const int32_t s32Count = stInst.s32ThisSCCount;
    bCut = false;
    for (int32_t i = 0; i + 2 < s32Count; ++i) {
        if (pu8[i] == 0 && pu8[i + 1] == 0 && pu8[i + 2] < 3) {
            bCut = true;
            return i;
        }
    }
    int32_t s32Len = s32Count;
    for (int32_t s32Zeros = 0; s32Zeros < 2 && s32Len > 0 && pu8[s32Len - 1] == 0; ++s32Zeros) {
        --s32Len;
    }
    return s32Count == SVR_FIDX_SC_BYTES ? s32Count : s32Len;
}

// The PES header from the stream id on: takes the PTS when the header's
// bytes hold it; a header cut before its PTS leaves the pending PTS alone.
void ParsePesHeader(FidxInstance& stInst)
{
    bool bCut = false;
    ScBits stBits(stInst.au8ThisSC, PesHeaderLength(stInst, bCut), false);
    stBits.Skip(8 + 16 + 8);  // stream_id, PES_packet_length, flags
    const uint32_t u32PtsDtsFlags = stBits.Bits(2);
    stBits.Skip(14);
    int32_t s32Pts = -1;
    if (u32PtsDtsFlags >= 2) {
        stBits.Skip(4);
        uint64_t u64Pts = static_cast<uint64_t>(stBits.Bits(3)) << 30;
        stBits.Skip(1);
        u64Pts |= static_cast<uint64_t>(stBits.Bits(15)) << 15;
        stBits.Skip(1);
        u64Pts |= stBits.Bits(15);
        if (!stBits.Failed()) {
            s32Pts = static_cast<int32_t>(u64Pts / kPtsTicksPerMs);
            stInst.s32PendingPts = s32Pts;
        }
    }
    const uint32_t u32Type =
        stInst.VidStandard == SVR_FIDX_VID_NONE ? SVR_FIDX_FRAME_I : SVR_FIDX_FRAME_PES;
    Emit(stInst, PesRecord(stInst, s32Pts, u32Type));
}

// A PES header is parsed as soon as the bytes up to its PTS are known, and
// one cut by a chunk boundary waits for them, so that the records do not
// depend on where the chunks end.
bool PesHeaderReady(const FidxInstance& stInst)
{
    bool bCut = false;
    const int32_t s32Len = PesHeaderLength(stInst, bCut);
    if (bCut || s32Len >= kPesPtsBytes || stInst.s32ThisSCCount == SVR_FIDX_SC_BYTES) {
        return true;
    }
    return s32Len >= kPesFlagsBytes && (stInst.au8ThisSC[4] >> 6) < 2;
}

// Accept-all: an I-frame goes to the caller as soon as it is open.
void EmitOpenIFrame(FidxInstance& stInst, const FidxCodecPri* pstCodecPri)
{
    if (pstCodecPri == nullptr || pstCodecPri->u8EmitIFrameAtOnce != 1 ||
        stInst.stFrame.u32FrameType != SVR_FIDX_FRAME_I) {
        return;
    }
    if (stInst.VidStandard == SVR_FIDX_VID_H264) {
        SettleH264KeyFrame(stInst);
        if (stInst.stFrame.u32FrameType != SVR_FIDX_FRAME_I) {
            return;  // no new SPS before it: not a key frame
        }
    }
    stInst.stFrame.u32FrameSize = 0;
    Emit(stInst, stInst.stFrame);
    DropFrame(stInst);
}

// Collected far enough to be closed: the 16 bytes, or for a PES header the
// bytes up to its PTS.
bool ThisScComplete(const FidxInstance& stInst)
{
    if (ThisScIsPes(stInst)) {
        return PesHeaderReady(stInst);
    }
    return stInst.s32ThisSCCount > 0 &&
           stInst.s32ThisSCCount >= CollectLimit(stInst, stInst.au8ThisSC[0]);
}

void CloseThisSC(int32_t InstIdx, FidxCodecPri* pstCodecPri)
{
    FidxInstance& stInst = g_astInstance[InstIdx];
    if (ThisScIsPes(stInst)) {
        ParsePesHeader(stInst);
    } else {
        _SVR_FIDX_ProcessSC(InstIdx, pstCodecPri);
        // Accept-all hands an I-frame over right after the start code that
        // opened it, wherever the chunks end.
        EmitOpenIFrame(stInst, pstCodecPri);
    }
    stInst.u32Collecting = 0;
    stInst.s32ThisSCCount = 0;
}

int32_t AppendThisSC(FidxInstance& stInst, const uint8_t* pu8Bytes, int32_t s32Avail)
{
    if (s32Avail <= 0) {
        return 0;
    }
    const uint8_t u8Value = stInst.s32ThisSCCount > 0 ? stInst.au8ThisSC[0] : pu8Bytes[0];
    int32_t s32Take = CollectLimit(stInst, u8Value) - stInst.s32ThisSCCount;
    if (s32Take > s32Avail) {
        s32Take = s32Avail;
    }
    uint8_t* const pu8To = stInst.au8ThisSC + stInst.s32ThisSCCount;
    if (s32Take == SVR_FIDX_SC_BYTES) {
        std::memcpy(pu8To, pu8Bytes, SVR_FIDX_SC_BYTES);  // most units: no call
    } else if (s32Take > 0) {
        std::memcpy(pu8To, pu8Bytes, static_cast<size_t>(s32Take));
    }
    if (s32Take > 0) {
        stInst.s32ThisSCCount += s32Take;
    }
    return s32Take;
}

void BeginThisSC(FidxInstance& stInst, const FidxBytePos& stAt)
{
    stInst.stThisSC = FidxScInfo{};
    stInst.stThisSC.u64Offset = stAt.u64Offset;
    stInst.stThisSC.u32ChunkOffset = stAt.u32ChunkOffset;
    stInst.stThisSC.u32ChunkNo = stAt.u32ChunkNo;
    stInst.u32Collecting = 1;
    stInst.s32ThisSCCount = 0;
}

enum class PrefixAt { kNone, kTwoBefore, kOneBefore, kInside };

struct Prefix {
    PrefixAt eAt = PrefixAt::kNone;
    int32_t s32Place = 0;  // first 00 of an inside prefix
};

// The first prefix wholly inside the unscanned bytes (its three bytes in the
// chunk), or -1, by the inline search of bits/start_code.h; those begun in
// the chunk before are FindPrefix's.  The messages carry their source line,
// so this file's later lines keep their numbers.
int32_t FindInside(const uint8_t* pu8Data, int32_t s32Remaining)
{
    return fmt::bits::FirstStartCodePrefix(pu8Data, s32Remaining);
}

// The first prefix at or after s32Pos; those that began in the previous
// chunk can only be found at the start of this one (the previous bytes are
// forgotten after the first prefix).
Prefix FindPrefix(const FidxInstance& stInst, const uint8_t* pu8Payload, int32_t s32Len,
                  int32_t s32Pos)
{
    Prefix stPrefix;
    const int32_t s32Remaining = s32Len - s32Pos;
    const uint8_t* pu8 = pu8Payload + s32Pos;
    const bool bPrevZeroZero = stInst.au8PrevBytes[0] == 0 && stInst.au8PrevBytes[1] == 0;
    if (s32Remaining == 1) {
        if (bPrevZeroZero && pu8[0] == 1) {
            stPrefix.eAt = PrefixAt::kTwoBefore;
        }
        return stPrefix;
    }
    if (s32Remaining < 2) {
        return stPrefix;
    }
    if (bPrevZeroZero && pu8[0] == 1) {
        stPrefix.eAt = PrefixAt::kTwoBefore;
    } else if (stInst.au8PrevBytes[1] == 0 && pu8[0] == 0 && pu8[1] == 1) {
        stPrefix.eAt = PrefixAt::kOneBefore;
    } else {
        const int32_t s32Found = FindInside(pu8, s32Remaining);
        if (s32Found >= 0) {
            stPrefix.eAt = PrefixAt::kInside;
            stPrefix.s32Place = s32Pos + s32Found;
        }
    }
    return stPrefix;
}

struct Chunk {
    const uint8_t* pu8Payload;
    int32_t s32Len;
    uint32_t u32ChunkNo;
    uint64_t u64ChunkOffset;
};

FidxBytePos PosInChunk(const Chunk& stChunk, int32_t s32Place)
{
    return FidxBytePos{stChunk.u64ChunkOffset + static_cast<uint64_t>(s32Place),
                       static_cast<uint32_t>(s32Place), stChunk.u32ChunkNo};
}

// Step over one prefix: starts collecting its bytes and answers where the
// scan goes on.
int32_t TakePrefix(FidxInstance& stInst, const Chunk& stChunk, const Prefix& stPrefix,
                   int32_t s32Pos)
{
    FidxBytePos stAt{};
    int32_t s32Value = 0;
    int32_t s32Next = 0;
    switch (stPrefix.eAt) {
    case PrefixAt::kTwoBefore:
        stAt = stInst.astPrevPos[0];
        s32Value = s32Pos + 1;
        s32Next = s32Pos;
        break;
    case PrefixAt::kOneBefore:
        stAt = stInst.astPrevPos[1];
        s32Value = s32Pos + 2;
        s32Next = s32Pos + 1;
        break;
    default:
        stAt = PosInChunk(stChunk, stPrefix.s32Place);
        s32Value = stPrefix.s32Place + 3;
        s32Next = stPrefix.s32Place + 1;
        break;
    }
    BeginThisSC(stInst, stAt);
    if (s32Value < stChunk.s32Len) {
        AppendThisSC(stInst, stChunk.pu8Payload + s32Value, stChunk.s32Len - s32Value);
    }
    return s32Next;
}

void KeepLastBytes(FidxInstance& stInst, const Chunk& stChunk)
{
    const int32_t s32Len = stChunk.s32Len;
    if (s32Len >= 2) {
        // FindPrefix and TakePrefix look at the position of a 00 only (only
        // a 00 may begin a prefix), so the others' are not worked out.
        for (int32_t i = 0; i < 2; ++i) {
            stInst.au8PrevBytes[i] = stChunk.pu8Payload[s32Len - 2 + i];
            if (stInst.au8PrevBytes[i] == 0) {
                stInst.astPrevPos[i] = PosInChunk(stChunk, s32Len - 2 + i);
            }
        }
    } else if (s32Len == 1) {
        stInst.au8PrevBytes[0] = stInst.au8PrevBytes[1];
        stInst.astPrevPos[0] = stInst.astPrevPos[1];
        stInst.au8PrevBytes[1] = stChunk.pu8Payload[0];
        stInst.astPrevPos[1] = PosInChunk(stChunk, 0);
    }
}

// Bytes at the head of a chunk that belong to the start code collected at
// the end of the previous one.
void ContinueThisSC(int32_t InstIdx, const Chunk& stChunk, FidxCodecPri* pstCodecPri)
{
    FidxInstance& stInst = g_astInstance[InstIdx];
    AppendThisSC(stInst, stChunk.pu8Payload, stChunk.s32Len);
    if (ThisScComplete(stInst)) {
        CloseThisSC(InstIdx, pstCodecPri);
    }
}

void ScanChunk(int32_t InstIdx, const Chunk& stChunk, FidxCodecPri* pstCodecPri)
{
    FidxInstance& stInst = g_astInstance[InstIdx];
    Prefix stPrefix;
    if (stInst.u32Collecting == 0 && stInst.au8PrevBytes[1] != 0 && stChunk.s32Len >= 2) {
        // Nearly always only a prefix inside can come first, and none does.
        stPrefix.s32Place = FindInside(stChunk.pu8Payload, stChunk.s32Len);
        if (stPrefix.s32Place < 0) {
            KeepLastBytes(stInst, stChunk);
            return;
        }
        stPrefix.eAt = PrefixAt::kInside;
    } else {
        if (stInst.u32Collecting != 0) {
            ContinueThisSC(InstIdx, stChunk, pstCodecPri);
        }
        stPrefix = FindPrefix(stInst, stChunk.pu8Payload, stChunk.s32Len, 0);
    }
    for (int32_t s32Pos = 0; stPrefix.eAt != PrefixAt::kNone;
         stPrefix = FindPrefix(stInst, stChunk.pu8Payload, stChunk.s32Len, s32Pos)) {
        if (stInst.u32Collecting != 0 && (ThisScIsPes(stInst) || stInst.s32ThisSCCount > 2)) {
            CloseThisSC(InstIdx, pstCodecPri);
        }
        s32Pos = TakePrefix(stInst, stChunk, stPrefix, s32Pos);
        if (ThisScComplete(stInst)) {
            CloseThisSC(InstIdx, pstCodecPri);
        }
        ForgetPrevBytes(stInst);
        if (s32Pos > stChunk.s32Len) {
            FIDX_MSG("s32DataLen < 0!");
            return;
        }
        EmitOpenIFrame(stInst, pstCodecPri);
    }
    KeepLastBytes(stInst, stChunk);
}

}  // namespace

FidxInstance& Instance(int32_t InstIdx) { return g_astInstance[InstIdx]; }

int32_t IndexOf(const FidxInstance& stInst)
{
    return static_cast<int32_t>(&stInst - g_astInstance);
}

void PrintMessage(int32_t s32Line, const char* pszText)
{
    std::printf("pvr_index,L%d: %s\n", s32Line, pszText);
}

void Emit(FidxInstance& stInst, const FidxFrameInfo& stRecord)
{
    if (stInst.pfnCallback == nullptr) {
        return;
    }
    FidxFrameInfo stCopy = stRecord;
    stInst.pfnCallback(IndexOf(stInst), &stCopy, stInst.pUserData);
}

void OpenFrame(FidxInstance& stInst, uint32_t u32FrameType, const FidxScInfo& stAt)
{
    FidxFrameInfo& stFrame = stInst.stFrame;
    stFrame.u32FrameType = u32FrameType;
    stFrame.s32Pts = stInst.s32PendingPts;
    stFrame.u64Offset = stAt.u64Offset;
    stFrame.u32ChunkOffset = stAt.u32ChunkOffset;
    stFrame.u32ChunkNo = stAt.u32ChunkNo;
    stFrame.u32FrameSize = 0;
    stInst.s32PendingPts = -1;
}

void DropFrame(FidxInstance& stInst) { stInst.stFrame = FidxFrameInfo{}; }

const FidxScInfo& AccessUnitBegin(const FidxInstance& stInst)
{
    return stInst.stFirstNonPic.u32State != kScEmpty ? stInst.stFirstNonPic : stInst.stThisSC;
}

void EndFrameAtAccessUnit(FidxInstance& stInst)
{
    const FidxScInfo& stEnd = AccessUnitBegin(stInst);
    EmitFrameOfSize(stInst, static_cast<uint32_t>(stEnd.u64Offset) -
                                static_cast<uint32_t>(stInst.stFrame.u64Offset));
    DropFrame(stInst);
}

// Both hand the frame over with its size and drop it, the size set as the
// record is handed over (see EmitFrameOfSize).
void EndFrameAtThisSC(FidxInstance& stInst)
{
    if (stInst.stFrame.u32FrameType == 0) {
        return;
    }
    const int32_t s32Size = static_cast<int32_t>(static_cast<uint32_t>(stInst.stThisSC.u64Offset) -
                                                 static_cast<uint32_t>(stInst.stFrame.u64Offset));
    if (s32Size >= 0) {
        EmitFrameOfSize(stInst, static_cast<uint32_t>(s32Size));
    }
    DropFrame(stInst);
}

void RecordHeader(FidxInstance& stInst, FidxScInfo& stSlot, uint32_t u32State)
{
    stSlot = stInst.stThisSC;
    stSlot.u32State = u32State;
    stSlot.u32Value = stInst.au8ThisSC[0];
    stSlot.u32Aux = 0;
}

void PublishPictureSize(uint32_t u32Width, uint32_t u32Height, bool bCropTo1080)
{
    if (bCropTo1080 && u32Width == 1920 && u32Height == 1088) {
        u32Height = 1080;
    }
    if (g_pu32ImgWidth != nullptr) {
        *g_pu32ImgWidth = u32Width;
    }
    if (g_pu32ImgHeight != nullptr) {
        *g_pu32ImgHeight = u32Height;
    }
}

void PublishBitRate(uint32_t u32BitRate)
{
    if (g_pu32BitRate != nullptr && *g_pu32BitRate == kUnsetTarget) {
        *g_pu32BitRate = u32BitRate;
    }
}

void PublishTimeCode(uint32_t u32TimeCode)
{
    if (g_pu32TimeCode1 != nullptr) {
        *g_pu32TimeCode1 = u32TimeCode;
    }
    if (g_pu32TimeCode0 != nullptr && *g_pu32TimeCode0 == kUnsetTarget) {
        *g_pu32TimeCode0 = u32TimeCode;
    }
}

}  // namespace fidx
}  // namespace fmt

using fmt::fidx::FidxInstance;
using fmt::fidx::g_astInstance;

extern "C" {

FMT_EXPORT void SVR_FIDX_Init(uint32_t* pu32ImgWidth, uint32_t* pu32ImgHeight,
                              uint32_t* pu32BitRate, uint32_t* pu32TimeCode0,
                              uint32_t* pu32TimeCode1)
{
    if (fmt::fidx::g_u32Initialised != 0) {
        return;  // the first caller's targets stay in force
    }
    fmt::fidx::g_u32Initialised = 1;
    g_pu32ImgWidth = pu32ImgWidth;
    g_pu32ImgHeight = pu32ImgHeight;
    g_pu32BitRate = pu32BitRate;
    g_pu32TimeCode0 = pu32TimeCode0;
    g_pu32TimeCode1 = pu32TimeCode1;
    for (FidxInstance& stInst : g_astInstance) {
        fmt::fidx::ZeroInstance(stInst);
    }
}

FMT_EXPORT int32_t SVR_FIDX_OpenInstance(uint32_t VidStandard, uint32_t StrmType,
                                         FidxCallback pfnCallback, void* pUserData)
{
    if (VidStandard >= SVR_FIDX_VID_STANDARD_NUM && VidStandard != SVR_FIDX_VID_HEVC) {
        FIDX_MSG("'VidStandard' out of range");
        return -1;
    }
    if (StrmType >= 2) {
        FIDX_MSG("'StrmType' out of range");
        return -1;
    }
    for (int32_t InstIdx = 0; InstIdx < SVR_FIDX_MAX_INSTANCE; ++InstIdx) {
        FidxInstance& stInst = g_astInstance[InstIdx];
        if (stInst.u32InUse != 0) {
            continue;
        }
        fmt::fidx::ZeroInstance(stInst);
        stInst.u32InUse = 1;
        stInst.VidStandard = VidStandard;
        stInst.StrmType = StrmType;
        stInst.pfnCallback = pfnCallback;
        stInst.pUserData = pUserData;
        fmt::fidx::ForgetPrevBytes(stInst);
        stInst.s32PendingPts = -1;
        return InstIdx;
    }
    return -1;
}

FMT_EXPORT void SVR_FIDX_ResetInstance(int32_t InstIdx)
{
    if (!fmt::fidx::ValidIndex(InstIdx)) {
        FIDX_MSG("InstIdx out of range");
        return;
    }
    fmt::fidx::DropFrame(g_astInstance[InstIdx]);
}

FMT_EXPORT int32_t SVR_FIDX_CloseInstance(int32_t InstIdx)
{
    if (!fmt::fidx::ValidIndex(InstIdx)) {
        FIDX_MSG("InstIdx out of range");
        return -1;
    }
    // The next Init starts afresh, with its caller's targets.
    fmt::fidx::g_u32Initialised = 0;
    FidxInstance& stInst = g_astInstance[InstIdx];
    if (stInst.u32InUse == 0) {
        return -1;
    }
    fmt::fidx::ZeroInstance(stInst);
    return 0;
}

FMT_EXPORT int32_t SVR_FIDX_IsSCUseful(int32_t InstIdx, uint32_t u32StartCode)
{
    if (!fmt::fidx::ValidIndex(InstIdx)) {
        return -1;
    }
    bool bUseful = false;
    switch (g_astInstance[InstIdx].VidStandard) {
    case SVR_FIDX_VID_MPEG2:
    case SVR_FIDX_VID_AVS:
        bUseful = u32StartCode == 0x00 || u32StartCode == 0xB3;
        break;
    case SVR_FIDX_VID_MPEG4:
        bUseful = u32StartCode == 0xB0 || u32StartCode == 0xB5 || u32StartCode == 0xB6 ||
                  u32StartCode <= 0x2F;
        break;
    case SVR_FIDX_VID_H264: {
        const uint32_t u32Type = u32StartCode & 0x1F;
        bUseful = u32StartCode <= 0x7F &&
                  (u32Type == 1 || u32Type == 5 || u32Type == 7 || u32Type == 8);
        break;
    }
    case SVR_FIDX_VID_HEVC: {
        // the first byte of the NAL unit header: picture slices, SPS, PPS
        const uint32_t u32Type = (u32StartCode >> 1) & 0x3F;
        bUseful = u32StartCode <= 0x7F && (u32Type <= 31 || u32Type == 33 || u32Type == 34);
        break;
    }
    default:
        break;
    }
    return bUseful ? 0 : -1;
}

FMT_EXPORT int32_t SVR_FIDX_FeedStartCode(int32_t InstIdx, const FidxStartCode* pstSC)
{
    if (!fmt::fidx::ValidIndex(InstIdx)) {
        FIDX_MSG("InstIdx out of range");
        return -1;
    }
    if (pstSC == nullptr) {
        FIDX_MSG("pstSC is NULL");
        return -1;
    }
    FidxInstance& stInst = g_astInstance[InstIdx];
    fmt::fidx::BeginThisSC(stInst, fmt::fidx::FidxBytePos{pstSC->u64Offset, 0, 0});
    stInst.stThisSC.u32Value = pstSC->u8StartCode;
    stInst.au8ThisSC[0] = pstSC->u8StartCode;
    std::memcpy(stInst.au8ThisSC + 1, pstSC->au8Data, SVR_FIDX_FED_SC_BYTES);
    stInst.s32ThisSCCount = 1 + SVR_FIDX_FED_SC_BYTES;
    int32_t s32Result = 0;
    if (fmt::fidx::IsPesStartCode(stInst.VidStandard, pstSC->u8StartCode)) {
        const int32_t s32Pts = static_cast<int32_t>(pstSC->u32Pts);
        stInst.s32PendingPts = s32Pts;
        fmt::fidx::Emit(stInst, fmt::fidx::PesRecord(stInst, s32Pts, SVR_FIDX_FRAME_PES));
    } else {
        s32Result = fmt::fidx::_SVR_FIDX_ProcessSC(InstIdx, nullptr);
    }
    stInst.u32Collecting = 0;
    stInst.s32ThisSCCount = 0;
    return s32Result;
}

FMT_EXPORT void SVR_FIDX_MakeFrameIndex(int32_t InstIdx, const uint8_t* pu8DataAddr,
                                        int32_t s32DataLen, int32_t s32Reserved,
                                        int32_t EsOffset, uint32_t u32ChunkNo,
                                        uint64_t u64ChunkOffset, FidxCodecPri* pstCodecPri)
{
    if (!fmt::fidx::ValidIndex(InstIdx)) {
        FIDX_MSG("InstIdx out of range");
        return;
    }
    if (pu8DataAddr == nullptr) {
        FIDX_MSG("pu8DataAddr is NULL");
        return;
    }
    if (EsOffset < 0 || EsOffset > s32DataLen) {
        FIDX_MSG("'EsOffset' out of range!");
        return;
    }
    const fmt::fidx::Chunk stChunk{pu8DataAddr + EsOffset, s32DataLen - EsOffset, u32ChunkNo,
                                   u64ChunkOffset};
    fmt::fidx::ScanChunk(InstIdx, stChunk, pstCodecPri);
}

}  // extern "C"

namespace fmt {
namespace fidx {

size_t InstanceImageSize() { return sizeof(FidxInstance); }

bool SaveInstance(int32_t InstIdx, uint8_t* pu8Image)
{
    if (!ValidIndex(InstIdx) || pu8Image == nullptr || g_astInstance[InstIdx].u32InUse == 0) {
        return false;
    }
    std::memcpy(pu8Image, &g_astInstance[InstIdx], sizeof(FidxInstance));
    return true;
}

int32_t RestoreInstance(const uint8_t* pu8Image)
{
    if (pu8Image == nullptr) {
        return -1;
    }
    for (int32_t InstIdx = 0; InstIdx < SVR_FIDX_MAX_INSTANCE; ++InstIdx) {
        if (g_astInstance[InstIdx].u32InUse == 0) {
            std::memcpy(&g_astInstance[InstIdx], pu8Image, sizeof(FidxInstance));
            return InstIdx;
        }
    }
    return -1;
}

// The record handed over is copied from the frame before the size is set,
// and gets the size of its own: a copy read right after a store of the size
// into the frame would wait for that store, once for every frame.
void EmitFrameOfSize(FidxInstance& stInst, uint32_t u32Size)
{
    FidxFrameInfo stRecord = stInst.stFrame;
    stRecord.u32FrameSize = u32Size;
    stInst.stFrame.u32FrameSize = u32Size;
    if (stInst.pfnCallback != nullptr) {
        stInst.pfnCallback(IndexOf(stInst), &stRecord, stInst.pUserData);
    }
}

}  // namespace fidx
}  // namespace fmt
