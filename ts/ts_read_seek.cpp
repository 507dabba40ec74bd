// Read and seek by time of the transport-stream demuxer: raw 9400-byte
// blocks, and after a seek one block that ends exactly with the chosen key
// frame, with the MPEG-2 sequence header put in front when the stream does
// not repeat it.
#include <cstdlib>
#include <cstring>

#include "format/ts_bits.h"
#include "plugin/fmt_internal.h"
#include "ts/ts_fidx_lock.h"
#include "ts/ts_probe.h"
#include "ts/ts_read_seek.h"

namespace {

using fmt::ts::StopRequested;

constexpr int32_t kSpsReadLen = TS_MAX_SPS_LEN;
constexpr int32_t kSpsMinLen = 77;
constexpr int64_t kStepLen = 1048576;          // seek mode 0 and 3 block, and step
constexpr int32_t kMaxSearchBuffers = 80;
constexpr int32_t kLeadPackets = 7;            // the block begins this many packets early
constexpr int32_t kEstimateLeadPackets = 8;
constexpr int32_t kFallbackPackets = 16;       // block at the file start
constexpr uint32_t kVc1Standard = SVR_FIDX_VID_VC1;

bool IsStartCode(const uint8_t* p, uint8_t u8Value)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == u8Value;
}

// ---- sequence header cache -------------------------------------------------

// Length of the sequence header (and its extension) at the start of the bytes,
// or -1 when it does not end inside them.
int32_t SequenceHeaderLen(const uint8_t* pu8Bytes, int32_t s32Len)
{
    const int32_t k = SVR_QuickSearchStartCode(pu8Bytes + 4, s32Len - 4);
    if (k < 0) {
        FMT_DBG("TsGetSpsData failed!, TS_MAX_SPS_LEN is not long enough", -1);
        return -1;
    }
    int32_t s32HdrLen = k + 4;
    if (s32HdrLen < 184 && s32HdrLen + 4 <= s32Len && IsStartCode(pu8Bytes + s32HdrLen, 0xB5)) {
        const int32_t k2 = SVR_QuickSearchStartCode(pu8Bytes + s32HdrLen + 4, s32Len - s32HdrLen - 4);
        if (k2 < 0) {
            FMT_DBG("000001b5 sequence extention get failed!", -1);
        } else {
            s32HdrLen += 4 + k2;
        }
    }
    return s32HdrLen;
}

bool ReadSpsBytes(const TsReadSeekView& stView, uint8_t* pu8Bytes, int32_t* ps32Got)
{
    const fmt::UrlReader file = stView.file;
    const int64_t s64Here = file.Tell();
    if (s64Here < 0) {
        FMT_DBG("SEEK 0 SEEK_CUR failed!", -1);
        return false;
    }
    if (file.SeekTo(TsLastSpsPos(stView.pstIdx)) < 0) {
        FMT_DBG("SEEK s64LastSpsPos SEEK_SET failed!", -1);
        return false;
    }
    const int32_t s32Got = file.ReadSome(pu8Bytes, kSpsReadLen);  // one read: a short one ends in "EOF!"
    const bool bEnough = s32Got >= kSpsMinLen;
    if (!bEnough) {
        FMT_DBG("EOF!", s32Got);
    }
    if (file.SeekTo(s64Here) < 0) {
        FMT_DBG("SEEK TmpPos SEEK_SET failed!", -1);
        return false;
    }
    *ps32Got = s32Got;
    return bEnough;
}

// Fills the SPS cache from the last sequence header; on failure the cache
// stays and no retry is made until the frame index finds a new header.
void _TsGetSpsData(const TsReadSeekView& stView)
{
    uint8_t au8Bytes[kSpsReadLen] = {};
    int32_t s32Got = 0;
    int32_t s32HdrLen = -1;
    if (ReadSpsBytes(stView, au8Bytes, &s32Got)) {
        if (!IsStartCode(au8Bytes, 0xB3)) {
            FMT_DBG("invalid spsdata!", -1);
        } else {
            s32HdrLen = SequenceHeaderLen(au8Bytes, s32Got);
        }
    }
    if (s32HdrLen < 0) {
        stView.pstIdx->stCodecPri.s64SeqHdrOffset = stView.pstRead->s64CachedSpsPos;
        return;
    }
    stView.pstRead->u32SpsLen = static_cast<uint32_t>(s32HdrLen);
    std::memcpy(stView.pstRead->au8SpsCache, au8Bytes, static_cast<size_t>(s32HdrLen));
    stView.pstRead->s64CachedSpsPos = TsLastSpsPos(stView.pstIdx);
}

// ---- seek search ---------------------------------------------------------------

// Where a seek puts the file, how much the next Read returns, and its time.
struct SeekTarget {
    bool bOk = false;
    int64_t s64Pos = 0;
    int64_t s64Len = 0;
    int64_t s64Pts = 0;
};

SeekTarget Success(int64_t s64Pos, int64_t s64Len, int64_t s64Pts)
{
    return SeekTarget{true, s64Pos, s64Len, s64Pts};
}

SeekTarget FailureAt(int64_t s64Pos)
{
    SeekTarget stTarget;
    stTarget.s64Pos = s64Pos;
    return stTarget;
}

int64_t ProportionalOffset(const TsIdxInfo& stIdx, int64_t s64Time)
{
    return (s64Time - stIdx.s64StartPts) * static_cast<int64_t>(stIdx.u32BitRate) / 8000;
}

SeekTarget SeekStepping(TsIdxInfo& stIdx, int64_t s64Cur, int64_t s64Time)
{
    if (stIdx.s64SeekBasePos == -1 || stIdx.s64SeekBasePts == -1) {
        stIdx.s64SeekBasePts = s64Time;
        stIdx.s64SeekBasePos = s64Cur - kStepLen;
    }
    const int64_t s64New = stIdx.s64SeekBasePts > s64Time ? stIdx.s64SeekBasePos - kStepLen
                                                          : stIdx.s64SeekBasePos + kStepLen;
    if (s64New < 0 || s64New >= stIdx.s64FileSize) {
        stIdx.s64SeekBasePos = stIdx.s64SeekBasePts = -1;
        return FailureAt(s64New);
    }
    stIdx.s64SeekBasePos = s64New;
    stIdx.s64SeekBasePts = s64Time;
    return Success(s64New, kStepLen, s64Time);
}

SeekTarget SeekProportional(const TsIdxInfo& stIdx, int64_t s64Time)
{
    const int64_t s64Offset = ProportionalOffset(stIdx, s64Time);
    if (s64Offset > 0 && s64Offset < stIdx.s64FileSize - 203) {
        return Success(s64Offset, kStepLen, s64Time);
    }
    return Success(0, kStepLen, 0);
}

// Buffers to skip after one without a chosen key frame, by how far behind
// the target its key frames were.
int32_t StepBuffers(int32_t s32Class)
{
    static const int32_t as32Steps[] = {1, 50, 30, 13, 8, 3};
    return as32Steps[s32Class];
}

int32_t StepClass(int64_t s64BehindMs, int32_t s32Class)
{
    if (s64BehindMs > 80000) return 1;
    if (s64BehindMs > 50000) return 2;
    if (s64BehindMs > 30000) return 3;
    if (s64BehindMs > 15000) return 4;
    if (s64BehindMs > 4000) return 5;
    return s32Class;
}

// What the key frames of a run of buffers that follow each other told about
// the target, in file order: the last one at or before it so far, and the
// first one after it, which ends the weighing.
struct SearchState {
    SeekTarget stLast;
    int64_t s64LastKeyPos = -1;  // where stLast's key frame begins
    SeekTarget stFirstAfter;
    // how far behind the target this buffer's key frames were (StepBuffers)
    int32_t s32Class = 0;
    bool Done() const { return stFirstAfter.bOk; }
    // Where a key frame after the target came first, there may be one at or
    // before it in front of the run: only the search knows whether to look.
    SeekTarget Choice() const { return stLast.bOk ? stLast : stFirstAfter; }
};

bool Counted(const TsIdxInfo& stIdx, const TsIdxNode& stNode)
{
    return stNode.u32Valid == 1 && (stNode.u32FrameSize > 5 || stIdx.stCodecPri.u8EmitIFrameAtOnce);
}

// The frame was handed over in the buffer at s64BufPos, so it ends inside it.
bool EndsInBuffer(const TsIdxNode& stNode, int64_t s64BufPos, int32_t s32Got)
{
    const int64_t s64End = stNode.s64Pos + stNode.u32FrameSize;
    return s64End >= s64BufPos && s64End <= s64BufPos + s32Got;
}

// A key frame at this time may be where a seek to the target lands: a player
// starts at the last one at or before the target, whatever the distance.
bool AtOrBefore(int64_t s64Pts, int64_t s64Time) { return s64Pts <= s64Time; }

// The seek block of a key frame: from a few packets before it to its end.
SeekTarget KeyFrameBlock(const TsIdxInfo& stIdx, int64_t s64Start, int64_t s64End, int64_t s64Pts)
{
    const int64_t s64Lead = kLeadPackets * static_cast<int64_t>(stIdx.u32PacketSize);
    if (s64Start < s64Lead) {
        return Success(0, s64End, s64Pts);
    }
    return Success(s64Start - s64Lead + 1, s64End - (s64Start - s64Lead + 1), s64Pts);
}

// One key frame against the target: it becomes the last at or before it, or
// the first after it.
void WeighKeyFrame(const SeekTarget& stCandidate, int64_t s64KeyPos, int64_t s64Time, SearchState* pstState)
{
    if (pstState->Done()) {
        return;
    }
    if (s64Time > stCandidate.s64Pts) {
        pstState->s32Class = StepClass(s64Time - stCandidate.s64Pts, pstState->s32Class);
    }
    if (AtOrBefore(stCandidate.s64Pts, s64Time)) {
        pstState->stLast = stCandidate;
        pstState->s64LastKeyPos = s64KeyPos;
    } else {
        pstState->stFirstAfter = stCandidate;
    }
}

// One entry of the buffer at s64BufPos (s32Got bytes) against the target.
void WeighEntry(const TsReadSeekView& stView, const TsIdxNode& stNode, int64_t s64BufPos, int32_t s32Got,
                int64_t s64Time, SearchState* pstState)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    int64_t s64Start = stNode.s64Pos;
    const int64_t s64End = s64Start + stNode.u32FrameSize;
    if (!EndsInBuffer(stNode, s64BufPos, s32Got)) {
        return;
    }
    // A key frame that the frame index lets begin at a header this run of
    // buffers never saw begins, as far as is known, where the run does.
    if (s64Start < stIdx.s64RunStart) {
        s64Start = stIdx.s64RunStart;
    }
    if (TsLastSpsPos(&stIdx) >= s64Start) {
        stView.pstRead->bSpsInStream = 1;
    }
    WeighKeyFrame(KeyFrameBlock(stIdx, s64Start, s64End, stNode.u32Pts), stNode.s64Pos, s64Time, pstState);
}

// The last buffer of the file is as long as the file is: a target whose key
// frame lies in the last read size of the file is found there too.
bool IndexSearchBuffer(const TsReadSeekView& stView, int64_t s64Pos, int32_t* ps32Got)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    const int64_t s64Left = stIdx.s64FileSize - s64Pos;
    const int64_t s64Min = s64Left < stIdx.u32TsSeekBufLen ? s64Left : stIdx.u32TsSeekBufLen;
    if (s64Min <= 2 * static_cast<int64_t>(stIdx.u32PacketSize) ||
        TsReadIdxBuffer(stView, s64Pos, ps32Got, static_cast<int32_t>(s64Min)) != 0) {
        return false;
    }
    std::memset(stIdx.astIdx, 0, sizeof stIdx.astIdx);
    stIdx.astIdx[0].u32Pts = TS_NO_PTS;
    stIdx.bIdxWrap = 0;
    stIdx.bIdxGot = 1;
    stIdx.u32IdxNum = 0;
    return true;
}

// Reads and indexes the buffer at a position; false at the file end.
bool IndexNextBuffer(const TsReadSeekView& stView, int64_t s64Pos, int32_t* ps32Got)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    if (!IndexSearchBuffer(stView, s64Pos, ps32Got)) {
        return false;
    }
    stIdx.u32PacketNo = 0;
    TsGetIdx(&stIdx, stIdx.pu8TsBuf, *ps32Got, stIdx.u32PacketSize, stIdx.u32Pid);
    return true;
}

// Weighs the key frames of the buffer at s64BufPos on the state of its run.
void WeighBuffer(const TsReadSeekView& stView, int64_t s64BufPos, int32_t s32Got, int64_t s64Time, SearchState* pstState)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    pstState->s32Class = 0;
    for (uint32_t i = 0; i < stIdx.u32IdxNum && !pstState->Done(); ++i) {
        if (Counted(stIdx, stIdx.astIdx[i])) {
            WeighEntry(stView, stIdx.astIdx[i], s64BufPos, s32Got, s64Time, pstState);
        }
    }
}

// Where the search stands: reading from s64Behind the first key frame met
// is at or before the target (-1: no such place known yet); reading from
// s64Ahead it is after the target, or there is none.
struct SearchBounds {
    int64_t s64Behind = -1;
    int64_t s64Ahead = 0;
    // Buffers the narrowing may still read: a file with long stretches
    // without key frames costs no more than the stepped search could.
    int32_t s32BuffersLeft = kMaxSearchBuffers;
};

// The next buffer of the narrowing, while the budget and no stop request
// allow it; false as well at the file end.
bool NarrowingBuffer(const TsReadSeekView& stView, SearchBounds& stBounds, int64_t s64Pos, int32_t* ps32Got)
{
    if (stBounds.s32BuffersLeft <= 0 || StopRequested(stView.pstIdx->bAbort)) {
        return false;
    }
    --stBounds.s32BuffersLeft;
    return IndexNextBuffer(stView, s64Pos, ps32Got);
}

enum class FirstKey { kBehind, kAfterOrNone };

// The first key frame met reading from a position, up to a limit.
FirstKey FirstKeyFrom(const TsReadSeekView& stView, SearchBounds& stBounds, int64_t s64Pos, int64_t s64Time)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    for (; s64Pos < stBounds.s64Ahead; s64Pos += stIdx.u32TsSeekBufLen) {
        int32_t s32Got = 0;
        if (!NarrowingBuffer(stView, stBounds, s64Pos, &s32Got)) {
            break;
        }
        for (uint32_t i = 0; i < stIdx.u32IdxNum; ++i) {
            const TsIdxNode& stNode = stIdx.astIdx[i];
            if (Counted(stIdx, stNode) && EndsInBuffer(stNode, s64Pos, s32Got)) {
                return AtOrBefore(stNode.u32Pts, s64Time) ? FirstKey::kBehind : FirstKey::kAfterOrNone;
            }
        }
    }
    return FirstKey::kAfterOrNone;
}

// The last key frame of its stream is never ended by a start code after
// it: it runs to the stream's last packet.  At the end of the file the run
// is indexed again, from the buffer of its last key frame at or before the
// target, with key frames handed over as they open; the last one met, when
// it lies after that key frame and is still open, takes part in the choice
// with the bytes up to that packet.
SeekTarget AtTheEnd(const TsReadSeekView& stView, SearchBounds& stBounds, int64_t s64Time, SearchState stState)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    const int64_t s64Len = stIdx.u32TsSeekBufLen;
    int64_t s64Pos = stBounds.s64Behind;
    if (stState.s64LastKeyPos > s64Pos) {
        s64Pos += (stState.s64LastKeyPos - s64Pos) / s64Len * s64Len;
    }
    const uint8_t u8Before = stIdx.stCodecPri.u8EmitIFrameAtOnce;
    stIdx.stCodecPri.u8EmitIFrameAtOnce = 1;
    TsIdxNode stOpen{};  // the last key frame met after the run's last one at or before the target
    for (int32_t s32Got = 0; NarrowingBuffer(stView, stBounds, s64Pos, &s32Got); s64Pos += s64Len) {
        for (uint32_t i = 0; i < stIdx.u32IdxNum; ++i) {
            if (stIdx.astIdx[i].u32Valid == 1 && stIdx.astIdx[i].s64Pos > stState.s64LastKeyPos) {
                stOpen = stIdx.astIdx[i];
            }
        }
        if (s64Pos + s32Got >= stIdx.s64FileSize) {
            break;
        }
    }
    stIdx.stCodecPri.u8EmitIFrameAtOnce = u8Before;
    if (stOpen.u32Valid == 1) {
        WeighKeyFrame(KeyFrameBlock(stIdx, stOpen.s64Pos, stIdx.s64PidDataEnd, stOpen.u32Pts), stOpen.s64Pos,
                      s64Time, &stState);
    }
    // A target in the last group of pictures lands on its key frame.
    return stState.Choice().bOk ? stState.Choice() : FailureAt(0);
}

// Reads on from a place where a key frame at or before the target comes
// first (or from the file start), buffer after buffer, to the first key
// frame after the target or the file end: the last one at or before the
// target is the choice, else the first after it.
SeekTarget ScanFrom(const TsReadSeekView& stView, SearchBounds& stBounds, int64_t s64Time)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    const int64_t s64Len = stIdx.u32TsSeekBufLen;
    SearchState stState;
    for (int64_t s64Pos = stBounds.s64Behind;; s64Pos += s64Len) {
        int32_t s32Got = 0;
        if (!NarrowingBuffer(stView, stBounds, s64Pos, &s32Got)) {
            break;
        }
        WeighBuffer(stView, s64Pos, s32Got, s64Time, &stState);
        if (stState.Done()) {
            return stState.Choice();
        }
        if (s64Pos + s32Got >= stIdx.s64FileSize) {
            return AtTheEnd(stView, stBounds, s64Time, stState);
        }
    }
    return FailureAt(0);
}

// VC-1 key frames the index missed: the position by the bit rate will do.
SeekTarget OrProportionalForVc1(const TsIdxInfo& stIdx, const SeekTarget& stFound, int64_t s64Time)
{
    if (stFound.bOk || stIdx.u32VidStandard != kVc1Standard) {
        return stFound;
    }
    return Success(ProportionalOffset(stIdx, s64Time), kStepLen, s64Time);
}

// The stepped search went past the target's key frame or ran out of buffers:
// back off from the place ahead until a key frame at or before the target
// comes first, bisect between the two places, then read on to the key frame
// after the target, taking the last one before it.
SeekTarget NarrowDown(const TsReadSeekView& stView, SearchBounds stBounds, int64_t s64Time)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    const int64_t s64Len = stIdx.u32TsSeekBufLen;
    for (int64_t s64Span = s64Len; stBounds.s64Behind < 0; s64Span *= 2) {
        const int64_t s64Try = stBounds.s64Ahead - s64Span;
        if (s64Try <= 0) {
            stBounds.s64Behind = 0;
        } else if (FirstKeyFrom(stView, stBounds, s64Try, s64Time) == FirstKey::kBehind) {
            stBounds.s64Behind = s64Try;
        } else {
            stBounds.s64Ahead = s64Try;
        }
        if (StopRequested(stIdx.bAbort) || stBounds.s32BuffersLeft <= 0) {
            return FailureAt(0);
        }
    }
    while (stBounds.s64Ahead - stBounds.s64Behind > 2 * s64Len && !StopRequested(stIdx.bAbort) &&
           stBounds.s32BuffersLeft > 0) {
        const int64_t s64Mid = stBounds.s64Behind + (stBounds.s64Ahead - stBounds.s64Behind) / 2;
        if (FirstKeyFrom(stView, stBounds, s64Mid, s64Time) == FirstKey::kBehind) {
            stBounds.s64Behind = s64Mid;
        } else {
            stBounds.s64Ahead = s64Mid;
        }
    }
    return OrProportionalForVc1(stIdx, ScanFrom(stView, stBounds, s64Time), s64Time);
}

SeekTarget SearchBuffers(const TsReadSeekView& stView, int64_t s64Estimate, int64_t s64Time)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    int32_t s32Got = 0;
    if (!IndexSearchBuffer(stView, s64Estimate, &s32Got)) {
        FMT_DBG("read ts fail", -1);
        return FailureAt(0);
    }
    stIdx.u32PacketNo = 0;
    if (TsGetIdx(&stIdx, stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, stIdx.u32Pid) != 0) {
        FMT_DBG("get ts index fail", -1);
        return FailureAt(0);
    }
    SearchBounds stBounds;
    stBounds.s64Ahead = stIdx.s64FileSize;
    int64_t s64BufPos = s64Estimate;
    // Where the run of buffers that follow each other began: read afresh
    // from there, the frame index meets the same key frames again.
    int64_t s64RunFrom = s64Estimate;
    SearchState stRun;
    for (int32_t s32Buffer = 0; s32Buffer < kMaxSearchBuffers; ++s32Buffer) {
        if (StopRequested(stIdx.bAbort)) {
            return FailureAt(0);
        }
        WeighBuffer(stView, s64BufPos, s32Got, s64Time, &stRun);
        if (stRun.Done() && stRun.stLast.bOk) {
            return stRun.stLast;
        }
        if (stRun.Done()) {
            // The run's first key frame is after the target: one at or
            // before it may lie in front of the run.
            stBounds.s64Ahead = s64RunFrom;
            break;
        }
        if (stRun.stLast.bOk) {
            stBounds.s64Behind = s64RunFrom;
        }
        if (s32Buffer + 1 == kMaxSearchBuffers) {
            break;
        }
        const int32_t s32Step = StepBuffers(stRun.s32Class);
        s64BufPos += s32Step * static_cast<int64_t>(stIdx.u32TsSeekBufLen);
        if (s32Step != 1) {
            // a jump: the key frames between are not known
            s64RunFrom = s64BufPos;
            stRun = SearchState{};
        }
        if (!IndexNextBuffer(stView, s64BufPos, &s32Got)) {
            break;
        }
    }
    return NarrowDown(stView, stBounds, s64Time);
}

// Index search: from a position estimated by the bit rate, to the last key
// frame at or before the target (as players land), or the first after it
// when the search finds none before it.
SeekTarget _TS_SeekPts(const TsReadSeekView& stView, int64_t s64Time)
{
    TsIdxInfo& stIdx = *stView.pstIdx;
    const fmt::ts::FidxSession stSession(stIdx);
    if (!stSession.Held() || TsMallocBsBuf(&stIdx) != 0) {
        return FailureAt(0);
    }
    const int64_t s64PacketLen = stIdx.u32PacketSize;
    const int64_t s64Estimate =
        ProportionalOffset(stIdx, s64Time) - kEstimateLeadPackets * s64PacketLen;
    stIdx.stCodecPri.u8EmitIFrameAtOnce = stIdx.u32VidStandard == SVR_FIDX_VID_NONE ? 1 : 0;
    SeekTarget stTarget;
    if (s64Time < stIdx.s64StartPts && s64Estimate <= 0) {
        stTarget = Success(0, kFallbackPackets * s64PacketLen, 0);
    } else if (s64Estimate <= 0) {
        // just after the first key frame: from the file start
        SearchBounds stBounds;
        stBounds.s64Behind = 0;
        stBounds.s64Ahead = stIdx.u32TsSeekBufLen;
        stTarget = OrProportionalForVc1(stIdx, ScanFrom(stView, stBounds, s64Time), s64Time);
    } else if (s64Estimate > stIdx.s64FileSize - s64PacketLen) {
        // the estimate lies past the end: back from there
        SearchBounds stBounds;
        stBounds.s64Ahead = stIdx.s64FileSize;
        stTarget = NarrowDown(stView, stBounds, s64Time);
    } else {
        stTarget = SearchBuffers(stView, s64Estimate, s64Time);
    }
    TsFreeBsBuf(&stIdx);
    return stTarget;
}

// Probes the file again for another video stream.
int32_t SwitchIndexStream(const TsReadSeekView& stView, uint32_t u32Pid)
{
    const FmtFileInfo& stInfo = *stView.pstFileInfo;
    for (uint32_t i = 0; i < stInfo.u32ProgramNum && i < QV_FORMAT_MAX_PROGRAM_NUM; ++i) {
        const FmtProgramInfo& stProgram = stInfo.astProgramInfo[i];
        if (stProgram.u32VideoPID != u32Pid) {
            continue;
        }
        _TS_DeInit(stView);
        const int64_t s64Here = stView.file.Tell();
        _TS_Init(stView, u32Pid, TsVidStandardOf(stProgram.u32VideoFormat));
        TsTakeProbeWord(stView.pstRead, stView.pstIdx);
        stView.file.SeekTo(s64Here);
        *stView.pu32CurPid = u32Pid;
        return 0;
    }
    return -1;
}

int32_t PrefixLen(const TsReadSeekView& stView, bool bWanted)
{
    return bWanted && stView.pstRead->bSpsInStream == 0 ? static_cast<int32_t>(stView.pstRead->u32SpsLen) : 0;
}

}  // namespace

int32_t TsReadBlock(const TsReadSeekView& stView, FmtFrame* pstFrame)
{
    if (stView.pstRead->s64CachedSpsPos != TsLastSpsPos(stView.pstIdx)) {
        _TsGetSpsData(stView);
    }
    int32_t s32Prefix = 0;
    int64_t s64Size = 0;
    if (stView.pstRead->s32PendingLen == -1) {
        s32Prefix = PrefixLen(stView, stView.pstRead->bSpsToSend == 1);
        if (stView.pstRead->bSpsToSend == 1 && stView.pstRead->bSpsInStream == 0) {
            stView.pstRead->bSpsToSend = 0;
        }
        s64Size = s32Prefix + TS_READ_BLOCK_LEN;
        pstFrame->u32FrameType = FMT_FRAME_TS_DATA;
        pstFrame->u32StreamPID = 0;
        pstFrame->u32Flag = 0;
    } else {
        s32Prefix = PrefixLen(stView, true);
        stView.pstRead->bSpsToSend = 1;
        s64Size = s32Prefix + static_cast<int64_t>(stView.pstRead->s32PendingLen);
        pstFrame->u32FrameType = FMT_FRAME_TS_SEEK_DATA;
        pstFrame->u32StreamPID = *stView.pu32CurPid;
        pstFrame->u32Flag = 1;
    }
    // One spare byte behind the data.  The block reads as zero-filled: only
    // what the read leaves is cleared, so a full block is not written twice.
    pstFrame->pu8Data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(s64Size + 1)));
    if (pstFrame->pu8Data == nullptr) {
        FMT_LOG("mallocz failed!");
        return -1;
    }
    std::memcpy(pstFrame->pu8Data, stView.pstRead->au8SpsCache, static_cast<size_t>(s32Prefix));
    // One read, whose -1 is the end of the file.
    const int32_t s32Got =
        stView.file.ReadSome(pstFrame->pu8Data + s32Prefix, static_cast<int32_t>(s64Size - s32Prefix));
    const int64_t s64Filled = s32Prefix + (s32Got > 0 ? s32Got : 0);
    std::memset(pstFrame->pu8Data + s64Filled, 0, static_cast<size_t>(s64Size + 1 - s64Filled));
    if (s32Got == -1) {
        // The end of the stream fills nothing: a player does not free after
        // -2, so the block is released here.
        FMT_LOG("End fo TS file");
        std::free(pstFrame->pu8Data);
        std::memset(pstFrame, 0, sizeof(FmtFrame));
        return -2;
    }
    pstFrame->u32DataLen = static_cast<uint32_t>(s64Filled);
    pstFrame->s64Pts = stView.pstRead->s64NextPts;
    pstFrame->u32Duration = 0;
    stView.pstRead->s32PendingLen = -1;
    stView.pstRead->s64NextPts = 0;
    return 0;
}

int32_t TsSeekToTime(const TsReadSeekView& stView, int32_t s32StreamId, int64_t s64TimeMs)
{
    if (stView.pstRead == nullptr || stView.file.protocol() == nullptr) {
        FMT_LOG("invalid param");
        return -1;
    }
    if (s64TimeMs == 0) {
        stView.pstRead->s32PendingLen = -1;
        stView.file.SeekTo(0);
        return 0;
    }
    if (stView.pstFileInfo->u32Bitrate == 0) {
        return -1;
    }
    const uint32_t u32Pid = static_cast<uint32_t>(s32StreamId);
    if (u32Pid != *stView.pu32CurPid && SwitchIndexStream(stView, u32Pid) != 0) {
        stView.pstRead->s32PendingLen = -1;
        return -1;
    }
    TsIdxInfo& stIdx = *stView.pstIdx;
    const fmt::UrlReader file = stView.file;
    const int64_t s64Cur = file.Tell();
    SeekTarget stTarget;
    switch (stIdx.u32SeekMode) {
    case TS_SEEK_MODE_NONE:
        stTarget = SeekStepping(stIdx, s64Cur, s64TimeMs);
        break;
    case TS_SEEK_MODE_SEGMENTS:
        stTarget = SeekProportional(stIdx, s64TimeMs);
        break;
    default:
        stTarget = _TS_SeekPts(stView, s64TimeMs);
        break;
    }
    stView.pstRead->bSpsToSend = 1;
    if (stTarget.bOk && stTarget.s64Pos >= 0) {
        stView.pstRead->s32PendingLen = static_cast<int32_t>(stTarget.s64Len);
        stView.pstRead->s64NextPts = stTarget.s64Pts;
        file.SeekTo(stTarget.s64Pos);
        return 0;
    }
    if (!stTarget.bOk && stTarget.s64Pos < 0) {
        return -2;
    }
    stView.pstRead->s32PendingLen = -1;
    file.SeekTo(s64Cur);
    return -1;
}

void TsTakeProbeWord(TsReadState* pstRead, const TsIdxInfo* pstIdx)
{
    const int32_t s32Repeat = TsSequenceHeadersRepeat(pstIdx);
    if (s32Repeat >= 0) {
        pstRead->bSpsInStream = static_cast<uint32_t>(s32Repeat);
    }
}

void TsStartReading(TsReadState* pstRead, const TsIdxInfo* pstIdx)
{
    pstRead->s32PendingLen = -1;
    pstRead->s64NextPts = 0;
    TsTakeProbeWord(pstRead, pstIdx);
}
