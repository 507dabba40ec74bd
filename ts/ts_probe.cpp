// Probing of a transport-stream file: packet size, file size, first and last
// key-frame time of the index stream, duration across PTS restarts and the
// average bit rate, measured with the buffer indexer (ts_buffer_index.cpp)
// over 1 MiB buffers; also the indexer's entry TsGetIdx and the lifetime of
// its buffer, whose messages have always named this file.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "plugin/fmt_internal.h"
#include "ts/ts_buffer_index.h"
#include "ts/ts_fidx_lock.h"
#include "ts/ts_probe.h"
#include "ts/ts_pts_nodes.h"

namespace {

using fmt::ts::AppendEntries;
using fmt::ts::ClearEntries;
using fmt::ts::DropEntriesFrom;
using fmt::ts::FindLastPicture;
using fmt::ts::FindPacketSync;
using fmt::ts::GrowNodeList;
using fmt::ts::IndexBufferAt;
using fmt::ts::IsAc3FamilyAudio;
using fmt::ts::IsPacketSize;
using fmt::ts::kAudioStandard;
using fmt::ts::kMaxWrapGapMs;
using fmt::ts::kPacketSizeCheckLen;
using fmt::ts::kPtsTicksPerMs;
using fmt::ts::LargestPts;
using fmt::ts::LastPicture;
using fmt::ts::ReleaseNodeList;
using fmt::ts::SmallestPts;
using fmt::ts::StopRequested;
using fmt::ts::SumSegments;
using fmt::ts::TicksForward;
using fmt::ts::TsGetPacketSize;

constexpr int32_t kStartSearchTries = 33;     // 34 buffers from the file start
constexpr int32_t kEndSearchTries = 32;       // 34 buffers back from the end
constexpr int32_t kZeroSkipBuffers = 4;       // step over zero padding 4 buffers at a time
constexpr int64_t kScanLimitPerPoint = 3145727;   // 3 MiB - 1 per probe point
// The fall scan reads at this many evenly spaced places, at least 4 MiB apart.
constexpr int64_t kFallSamples = 16;
constexpr int64_t kMinFallSampleStep = 4 * 1048576;
constexpr uint64_t kMinBitRate = 10;
constexpr uint64_t kMaxBitRate = 104857600;

// ---- buffers ------------------------------------------------------------

TsIdxInfo& Idx(const TsProbeView& stView) { return *stView.pstIdx; }

bool SeekTo(const TsProbeView& stView, int64_t s64Pos) { return stView.file.SeekTo(s64Pos) == s64Pos; }

// ---- the measurements -----------------------------------------------------

// Entries the frame index made (key frames); the PES times of pass 2 have
// no frame behind them.
bool HoldsKeyFrames(const TsIdxInfo* pstIdx)
{
    return pstIdx->u32IdxNum > 0 && pstIdx->astIdx[0].u32Valid == 1;
}

// The standards whose pictures the frame index analyses.
bool AnalysedStandard(uint32_t u32VidStandard) { return u32VidStandard <= SVR_FIDX_VID_VC1; }

bool TsGetStartPts(const TsProbeView& stView, int64_t* ps64Start)
{
    TsIdxInfo& stIdx = Idx(stView);
    stIdx.stCodecPri.u8EmitIFrameAtOnce = stIdx.u32VidStandard == kAudioStandard ? 1 : 0;
    stIdx.u32PacketNo = 0;
    // A file cut in the middle of a group of pictures has PES times before
    // its first key frame: the start is that key frame when one comes within
    // the buffers searched, else the first PES time.
    const bool bWantKeyFrame = AnalysedStandard(stIdx.u32VidStandard);
    int64_t s64FirstPesTime = -1;
    int64_t s64Pos = 0;
    for (int32_t s32Try = 0;; ++s32Try) {
        if (StopRequested(stIdx.bAbort)) {
            *ps64Start = 0;
            return false;
        }
        if (!IndexBufferAt(stView, s64Pos, 0)) {
            FMT_DBG("read ts fail", -1);
            return false;
        }
        if (stIdx.u32IdxNum > 0 && (!bWantKeyFrame || HoldsKeyFrames(&stIdx))) {
            *ps64Start = SmallestPts(&stIdx);
            return true;
        }
        if (stIdx.u32IdxNum > 0 && s64FirstPesTime < 0) {
            s64FirstPesTime = SmallestPts(&stIdx);
        }
        // the last buffer of a short file ends the search as the 34th does
        const bool bLast = s64Pos + static_cast<int64_t>(stIdx.u32TsSeekBufLenLong) >= stIdx.s64FileSize;
        if (s32Try == kStartSearchTries || bLast) {
            if (s64FirstPesTime >= 0) {
                *ps64Start = s64FirstPesTime;
                return true;
            }
            FMT_LOG("can't find StartPts.\n");
            return false;
        }
        s64Pos += stIdx.u32TsSeekBufLenLong;
    }
}

bool LeadsWithZeros(const TsIdxInfo* pstIdx)
{
    const uint32_t u32Check = pstIdx->u32PacketSize < pstIdx->u32TsSeekBufLenLong
                                  ? pstIdx->u32PacketSize
                                  : pstIdx->u32TsSeekBufLenLong;
    for (uint32_t i = 0; i < u32Check; ++i) {
        if (pstIdx->pu8TsBuf[i] != 0) {
            return false;
        }
    }
    return true;
}

// Reads the buffer at a position; *pbZeros tells whether it begins with a
// packet's length of zeros.  False on a short read.
bool ZerosAt(const TsProbeView& stView, int64_t s64Pos, bool* pbZeros, int32_t* ps32Got)
{
    if (TsReadIdxBuffer(stView, s64Pos, ps32Got) != 0) {
        return false;
    }
    *pbZeros = LeadsWithZeros(&Idx(stView));
    return true;
}

// Where the packets end, between a buffer that begins with them and one
// that begins inside the zeros a recorder preallocated behind them: every
// packet's length of bytes among the packets holds a sync byte, so "begins
// with zeros" changes once, at the end, and can be bisected.
int64_t DataEndBetween(const TsProbeView& stView, int64_t s64Data, int64_t s64Zeros)
{
    TsIdxInfo& stIdx = Idx(stView);
    const int64_t s64Len = stIdx.u32TsSeekBufLenLong;
    while (s64Zeros - s64Data > s64Len && !StopRequested(stIdx.bAbort)) {
        const int64_t s64Mid = s64Data + (s64Zeros - s64Data) / 2;
        bool bZeros = false;
        int32_t s32Got = 0;
        if (!ZerosAt(stView, s64Mid, &bZeros, &s32Got)) {
            break;
        }
        (bZeros ? s64Zeros : s64Data) = s64Mid;
    }
    bool bZeros = false;
    int32_t s32Got = 0;
    if (!ZerosAt(stView, s64Data, &bZeros, &s32Got)) {
        return s64Zeros;
    }
    int32_t s32Last = s32Got - 1;
    while (s32Last > 0 && stIdx.pu8TsBuf[s32Last] == 0) {
        --s32Last;
    }
    return s64Data + s32Last + 1;
}

// The end search.  *ps64DataEnd is where the packets end: the file size,
// or less when zeros follow them; *pstLast the last picture of the index
// stream, in the last buffer that holds any of its PES.
bool TsGetEndPts(const TsProbeView& stView, int64_t* ps64End, int64_t* ps64DataEnd, LastPicture* pstLast)
{
    TsIdxInfo& stIdx = Idx(stView);
    const int64_t s64Len = stIdx.u32TsSeekBufLenLong;
    FMT_LOG(">>>>>>>TsGetEndPts\n");
    *ps64DataEnd = stIdx.s64FileSize;
    int64_t s64SeekByte = -s64Len;  // from the end of the packets
    int64_t s64InZeros = -1;        // a buffer position inside the padding, once one was met
    for (int32_t s32Try = 0;;) {
        if (StopRequested(stIdx.bAbort)) {
            *ps64End = 0;
            return false;
        }
        FMT_LOG("1 s64SeekByte=%lld, u32TsSeekBufLenLong=%d\n", static_cast<long long>(s64SeekByte),
                static_cast<int32_t>(stIdx.u32TsSeekBufLenLong));
        stIdx.u32PacketNo = 0;
        // A file shorter than a buffer is read whole, from its start.
        const int64_t s64Pos = *ps64DataEnd + s64SeekByte > 0 ? *ps64DataEnd + s64SeekByte : 0;
        int32_t s32Got = 0;
        bool bZeros = false;
        if (!ZerosAt(stView, s64Pos, &bZeros, &s32Got)) {
            FMT_DBG("read ts fail", -1);
            return false;
        }
        if (bZeros) {
            // Step back over the padding 4 buffers at a time, never past the
            // file start.
            s64InZeros = s64Pos;
            s64SeekByte = s64Pos > kZeroSkipBuffers * s64Len ? s64SeekByte - kZeroSkipBuffers * s64Len
                                                              : -*ps64DataEnd;
            if (s64Pos == 0) {
                FMT_DBG("read ts fail", -1);
                return false;
            }
            continue;
        }
        if (s64InZeros >= 0) {
            // Packets again behind the zeros: the end search starts from
            // where they end, not from the buffer that happened to be met.
            *ps64DataEnd = DataEndBetween(stView, s64Pos, s64InZeros);
            s64InZeros = -1;
            s64SeekByte = *ps64DataEnd > s64Len ? -s64Len : -*ps64DataEnd;
            continue;
        }
        if (!pstLast->bFound) {
            *pstLast = FindLastPicture(stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, stIdx.u32Pid);
        }
        ClearEntries(&stIdx, 1);
        TsGetIdx(&stIdx, stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, stIdx.u32Pid);
        if (stIdx.u32IdxNum > 0) {
            *ps64End = LargestPts(&stIdx);
            return true;
        }
        if (s32Try > kEndSearchTries || s64Pos == 0) {
            FMT_LOG("can't find EndPts.\n");
            return false;
        }
        s64SeekByte -= s64Len;
        FMT_LOG("2 s64SeekByte=%lld\n", static_cast<long long>(s64SeekByte));
        ++s32Try;
    }
}

// Index entries of the first buffer from s64Pos on that has any, within
// 3 MiB and before s64Upper; the bytes scanned go to ps64Scanned.
bool ScanForEntries(const TsProbeView& stView, int64_t s64Pos, int64_t s64Upper, int64_t* ps64Scanned)
{
    TsIdxInfo& stIdx = Idx(stView);
    *ps64Scanned = 0;
    while (s64Pos < s64Upper && !StopRequested(stIdx.bAbort) && *ps64Scanned <= kScanLimitPerPoint) {
        int32_t s32Got = 0;
        if (TsReadIdxBuffer(stView, s64Pos, &s32Got) != 0) {
            FMT_DBG("read ts fail", -1);
            return false;
        }
        *ps64Scanned += stIdx.u32TsSeekBufLenLong;
        ClearEntries(&stIdx, 0);
        TsGetIdx(&stIdx, stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, stIdx.u32Pid);
        DropEntriesFrom(&stIdx, s64Upper);
        if (stIdx.u32IdxNum > 0) {
            return true;
        }
        s64Pos += stIdx.u32TsSeekBufLenLong;
    }
    return false;
}

// Key-frame times met reading from one place of the file: where the reading
// began and ended, and the first and last time.
struct PtsSample {
    int64_t s64From = 0;
    int64_t s64To = 0;
    int64_t s64First = 0;
    int64_t s64Last = 0;
    bool bFound = false;
};

// The first buffer with key frames from a position on, within 3 MiB and
// before the upper bound; its entries are left in astIdx.
PtsSample SampleAt(const TsProbeView& stView, int64_t s64Pos, int64_t s64Upper)
{
    TsIdxInfo& stIdx = Idx(stView);
    stIdx.u32PacketNo = 0;
    PtsSample stSample;
    stSample.s64From = s64Pos;
    int64_t s64Scanned = 0;
    stSample.bFound = ScanForEntries(stView, s64Pos, s64Upper, &s64Scanned);
    stSample.s64To = s64Pos + s64Scanned;
    if (stSample.bFound) {
        stSample.s64First = stIdx.astIdx[0].u32Pts;
        stSample.s64Last = stIdx.astIdx[stIdx.u32IdxNum - 1].u32Pts;
    }
    return stSample;
}

// The times fall back between two samples that lie more than a buffer apart.
bool NeedsBisecting(const TsIdxInfo& stIdx, const PtsSample& stBefore, const PtsSample& stAfter)
{
    return stBefore.s64Last > stAfter.s64First &&
           stAfter.s64From - stBefore.s64To > static_cast<int64_t>(stIdx.u32TsSeekBufLenLong) &&
           !StopRequested(stIdx.bAbort);
}

// Nodes for the stretch between two samples (the later one not yet in the
// list) where the times fall back: bisected by position until the fall lies
// between two reads at most a buffer apart, so that little time around it
// goes unmeasured.  False when the node list could not grow.
bool SampleFallBetween(const TsProbeView& stView, const PtsSample& stBefore, const PtsSample& stAfter)
{
    TsIdxInfo& stIdx = Idx(stView);
    if (!NeedsBisecting(stIdx, stBefore, stAfter)) {
        return true;
    }
    const int64_t s64Mid = stBefore.s64To + (stAfter.s64From - stBefore.s64To) / 2;
    PtsSample stMid = SampleAt(stView, s64Mid, stAfter.s64From);
    if (!stMid.bFound) {
        // no key frame there: the fall lies before the middle
        PtsSample stNarrower = stAfter;
        stNarrower.s64From = s64Mid;
        return SampleFallBetween(stView, stBefore, stNarrower);
    }
    // The middle's entries go in after the nodes before them; they are read
    // again when the first half needed bisecting.
    if (NeedsBisecting(stIdx, stBefore, stMid)) {
        if (!SampleFallBetween(stView, stBefore, stMid)) {
            return false;
        }
        stMid = SampleAt(stView, s64Mid, stAfter.s64From);
    }
    return AppendEntries(&stIdx) && SampleFallBetween(stView, stMid, stAfter);
}

// Samples the key-frame times across the file where they fall back (a
// restart, or the 33-bit counter wrapping): evenly spaced reads, and between
// two of them whose times fall back, a bisection to the place.  The node
// list holds, in file order, the start, the times found and the end.
void TsFindPts(const TsProbeView& stView, int64_t s64Start, int64_t s64End, int64_t s64DataEnd)
{
    TsIdxInfo& stIdx = Idx(stView);
    const int64_t s64Len = stIdx.u32TsSeekBufLenLong;
    const int64_t s64Step = s64DataEnd / kFallSamples > kMinFallSampleStep ? s64DataEnd / kFallSamples
                                                                         : kMinFallSampleStep;
    stIdx.u32NodeNum = 1;  // the start; the end goes last
    PtsSample stBefore;
    stBefore.s64To = s64Len;
    stBefore.s64First = stBefore.s64Last = s64Start;
    stBefore.bFound = true;
    for (int64_t s64Pos = s64Step; s64Pos + s64Len < s64DataEnd && !StopRequested(stIdx.bAbort); s64Pos += s64Step) {
        const PtsSample stHere = SampleAt(stView, s64Pos, s64Pos + s64Step);
        if (!stHere.bFound) {
            continue;
        }
        if (NeedsBisecting(stIdx, stBefore, stHere)) {
            if (!SampleFallBetween(stView, stBefore, stHere)) {
                return;
            }
            SampleAt(stView, s64Pos, s64Pos + s64Step);  // the bisection used the entries
        }
        if (!AppendEntries(&stIdx)) {
            return;
        }
        stBefore = stHere;
    }
    PtsSample stEnd;
    stEnd.s64From = s64DataEnd - s64Len;
    stEnd.s64To = s64DataEnd;
    stEnd.s64First = stEnd.s64Last = s64End;
    if (!SampleFallBetween(stView, stBefore, stEnd) || !GrowNodeList(&stIdx, 1)) {
        return;
    }
    stIdx.pstNodeList[stIdx.u32NodeNum++].s64Pts = s64End;
}

// The playing time after the last key frame: up to the end of the last
// picture (its time and one picture more).  A time that lies before the key
// frame, or further after it than a recorder leaves between key frames,
// belongs to a restart or to another stream: nothing is added then.
uint32_t TailMs(const LastPicture& stLast, int64_t s64LastKeyMs)
{
    if (!stLast.bFound) {
        return 0;
    }
    const int64_t s64Tail =
        TicksForward(s64LastKeyMs * kPtsTicksPerMs, stLast.s64LatestTicks + stLast.s64PeriodTicks) /
        kPtsTicksPerMs;
    return s64Tail <= kMaxWrapGapMs ? static_cast<uint32_t>(s64Tail) : 0;
}

void LogMpeg2Values(const char* pszWhich, const TsIdxInfo* pstIdx)
{
    FMT_LOG("%s bit_rate_value=0x%x, time_code0=0x%x, time_code1=0x%x\n", pszWhich,
            pstIdx->u32BitRateValue, pstIdx->u32TimeCode0, pstIdx->u32TimeCode1);
}

void ResetMpeg2Values(TsIdxInfo* pstIdx)
{
    pstIdx->u32BitRateValue = pstIdx->u32TimeCode0 = pstIdx->u32TimeCode1 = 0xFFFFFFFFu;
}

// Files of any size are measured: short clips and saved segments are
// shorter than a buffer; only a size that could not be told fails.
bool FileSizeOk(const TsIdxInfo* pstIdx)
{
    if (pstIdx->s64FileSize <= 0) {
        FMT_DBG("filesize too small", -1);
        return false;
    }
    return true;
}

// What the start and end searches found: the first and last key-frame
// times, where the packets end, and the last picture of the index stream.
struct TimeBounds {
    bool bStart = false;
    bool bEnd = false;
    int64_t s64Start = 0;
    int64_t s64End = 0;
    int64_t s64DataEnd = 0;
    LastPicture stLast;
};

// The start search from the file start, then the end search back from its
// end; the picture size and the MPEG-2 values of the start are kept.
TimeBounds FindTimeBounds(const TsProbeView& stView)
{
    TsIdxInfo& stIdx = Idx(stView);
    TimeBounds stBounds;
    stBounds.s64DataEnd = stIdx.s64FileSize;
    stBounds.bStart = TsGetStartPts(stView, &stBounds.s64Start);
    LogMpeg2Values("TsGetStartPts", &stIdx);
    const uint32_t u32StartWidth = stIdx.u32ImgWidth, u32StartHeight = stIdx.u32ImgHeight;
    const uint32_t u32StartBitRateValue = stIdx.u32BitRateValue;
    ResetMpeg2Values(&stIdx);
    stIdx.stCodecPri.u8EmitIFrameAtOnce = 1;
    SVR_FIDX_ResetInstance(stIdx.s32FidxInst);

    stBounds.bEnd = TsGetEndPts(stView, &stBounds.s64End, &stBounds.s64DataEnd, &stBounds.stLast);
    stIdx.stCodecPri.u8EmitIFrameAtOnce = 0;
    LogMpeg2Values("TsGetEndPts", &stIdx);
    if (u32StartWidth != 0 && u32StartHeight != 0) {
        stIdx.u32ImgWidth = u32StartWidth;
        stIdx.u32ImgHeight = u32StartHeight;
    }
    if (stIdx.u32BitRateValue == 0xFFFFFFFFu) {
        stIdx.u32BitRateValue = u32StartBitRateValue;
    }
    stIdx.s64StartPts = stBounds.s64Start;
    stIdx.s64EndPts = stBounds.s64End;
    return stBounds;
}

// How the duration is measured, in one place: times that rise from the
// first key frame to the last give the difference of the two and the index
// search (seek mode 1); times that fall back somewhere (a restart, or the
// 33-bit counter wrapping) give the sum of the rising runs the fall scan
// finds and the proportional seek (seek mode 3); anything else has no
// duration.  A video stream adds the time its last picture lasts after the
// last key frame.  Sets the seek mode and the duration; false without one.
bool DecideDuration(const TsProbeView& stView, const TimeBounds& stBounds)
{
    TsIdxInfo& stIdx = Idx(stView);
    stIdx.pstNodeList[0].s64Pts = stBounds.s64Start;
    stIdx.pstNodeList[1].s64Pts = stBounds.s64End;
    stIdx.u32NodeNum = 2;
    stIdx.u32NodeIdx = 0;
    const bool bBoth = stBounds.bStart && stBounds.bEnd;
    // Files of any size are scanned: recordings of a day wrap the 33-bit
    // time stamps, and long ones restart them.
    const bool bScannable = bBoth && stBounds.s64End <= stBounds.s64Start;
    if (bScannable) {
        TsFindPts(stView, stBounds.s64Start, stBounds.s64End, stBounds.s64DataEnd);
    }
    if (bBoth && stBounds.s64Start < stBounds.s64End) {
        stIdx.u32SeekMode = TS_SEEK_MODE_INDEX;
        stIdx.u32Duration = static_cast<uint32_t>(stBounds.s64End - stBounds.s64Start);
    } else if (bScannable && stIdx.u32NodeNum >= 3) {
        stIdx.u32SeekMode = TS_SEEK_MODE_SEGMENTS;
        stIdx.u32Duration = SumSegments(&stIdx);
    } else {
        return false;
    }
    // Audio PES hold several frames, the last one often fewer: its time
    // stays the end.
    if (stIdx.u32VidStandard != kAudioStandard) {
        stIdx.u32Duration += TailMs(stBounds.stLast, stBounds.s64End);
    }
    return true;
}

// Once the packet size is known: first and last key-frame times, duration,
// seek mode, and the bit rate of the packets over the duration.
bool TsGetBitRate(const TsProbeView& stView)
{
    TsIdxInfo& stIdx = Idx(stView);
    if (!FileSizeOk(&stIdx)) {
        return false;
    }
    const TimeBounds stBounds = FindTimeBounds(stView);
    if (!DecideDuration(stView, stBounds)) {
        return false;
    }
    FMT_LOG("file size %lld \n", static_cast<long long>(stIdx.s64FileSize));
    // the rate of the packets: zeros behind them carry no time
    const int64_t s64DataEnd = stBounds.s64DataEnd;
    const uint64_t u64BitRate =
        stIdx.u32Duration == 0 ? 0 : static_cast<uint64_t>(s64DataEnd) * 8000u / stIdx.u32Duration;
    if (u64BitRate < kMinBitRate || u64BitRate > kMaxBitRate) {
        return false;
    }
    stIdx.u32BitRate = static_cast<uint32_t>(u64BitRate);
    stIdx.s64DataEnd = s64DataEnd;
    return true;
}

// Clears the probe state; a stop request survives it.  The stop word is
// left out of the clearing, not saved and put back: another thread may
// write it meanwhile.
void ClearIdxInfo(const TsProbeView& stView)
{
    TsIdxInfo& stIdx = Idx(stView);
    struct TsDemuxerHdl* const pstOwner = stIdx.pstHdl;  // the owner stays
    auto* pu8Idx = reinterpret_cast<uint8_t*>(&stIdx);
    const size_t uAbortAt = offsetof(TsIdxInfo, bAbort), uAfterAbort = uAbortAt + sizeof stIdx.bAbort;
    std::memset(pu8Idx, 0, uAbortAt);
    std::memset(pu8Idx + uAfterAbort, 0, sizeof stIdx - uAfterAbort);
    stIdx.pstHdl = pstOwner;
    stIdx.s32FidxInst = -1;
    stIdx.s64IndexedEnd = -1;
}

// The first buffer, or the whole of a shorter file when it holds enough
// bytes to tell the packet size; the bytes read go to ps32Got.
bool ReadFirstBuffer(const TsProbeView& stView, int32_t* ps32Got)
{
    TsIdxInfo& stIdx = Idx(stView);
    const int32_t s32Len = static_cast<int32_t>(stIdx.u32TsSeekBufLen);
    const int32_t s32Got = SeekTo(stView, 0) ? stView.file.ReadAll(stIdx.pu8TsBuf, s32Len) : -1;
    if (s32Got < kPacketSizeCheckLen) {
        FMT_DBG("read ts buffer fail", -1);
        return false;
    }
    *ps32Got = s32Got;
    return true;
}

}  // namespace

int32_t TsMallocBsBuf(TsIdxInfo* pstIdx)
{
    TsIdxInfo& stIdx = *pstIdx;
    TsFreeBsBuf(pstIdx);
    const uint32_t u32Len =
        stIdx.u32VidStandard == kAudioStandard ? TS_SEEK_BUF_LEN_AUDIO : TS_SEEK_BUF_LEN;
    stIdx.u32TsSeekBufLenLong = stIdx.u32TsSeekBufLen = u32Len;
    stIdx.pu8TsBuf = static_cast<uint8_t*>(PLAYER_MALLOCZ(u32Len + TS_SEEK_BUF_SPARE));
    if (stIdx.pu8TsBuf == nullptr) {
        FMT_DBG("can not alloc ts buffer", -1);
        return -1;
    }
    return 0;
}

void TsFreeBsBuf(TsIdxInfo* pstIdx)
{
    std::free(pstIdx->pu8TsBuf);
    pstIdx->pu8TsBuf = nullptr;
}

int32_t TsGetIdx(TsIdxInfo* pstIdx, const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize,
                 uint32_t u32Pid)
{
    if (pstIdx == nullptr || pu8Buf == nullptr || s32Len <= 0 || !IsPacketSize(u32PacketSize)) {
        return -1;
    }
    const int32_t s32Sync = FindPacketSync(pu8Buf, s32Len, u32PacketSize);
    if (s32Sync < 0) {
        FMT_DBG("get sync offset fail", -1);
        return -1;
    }
    fmt::ts::IndexPackets(pstIdx, pu8Buf, s32Len, s32Sync, u32PacketSize, u32Pid);
    return 0;
}

int32_t _TS_DeInit(const TsProbeView& stView)
{
    if (stView.pstIdx == nullptr) {
        FMT_DBG("null", -1);
        return -1;
    }
    TsIdxInfo& stIdx = Idx(stView);
    ReleaseNodeList(&stIdx);
    TsFreeBsBuf(&stIdx);
    if (stIdx.s32FidxInst >= 0) {
        const fmt::ts::FidxSession stSession(stIdx, fmt::ts::FidxSession::Wait::kAlways);
        SVR_FIDX_CloseInstance(stIdx.s32FidxInst);
    }
    ClearIdxInfo(stView);
    return 0;
}

int32_t _TS_Init(const TsProbeView& stView, uint32_t u32Pid, uint32_t u32VidStandard)
{
    if (stView.pstIdx == nullptr || stView.file.protocol() == nullptr) {
        FMT_DBG("null", -1);
        return -1;
    }
    ClearIdxInfo(stView);
    TsIdxInfo& stIdx = Idx(stView);
    stIdx.s64SeekBasePos = stIdx.s64SeekBasePts = -1;
    ResetMpeg2Values(&stIdx);
    // The frame index publishes into this handle while the session lasts;
    // SVR_FIDX_Init would leave its pointers here after the probe.
    const fmt::ts::FidxSession stSession(stIdx);
    if (!stSession.Held()) {
        FMT_DBG("stopped", -1);
        return -1;
    }
    stIdx.s32FidxInst = SVR_FIDX_OpenInstance(u32VidStandard, 1, TsFidxCallback, &stIdx);
    if (stIdx.s32FidxInst < 0) {
        stIdx.s32FidxInst = -1;
        FMT_DBG("fidx open instance fail", -1);
        return -1;
    }
    stIdx.pstNodeList = static_cast<TsPtsNode*>(PLAYER_MALLOCZ(TS_NODE_STEP * sizeof(TsPtsNode)));
    if (stIdx.pstNodeList == nullptr) {
        FMT_LOG("malloc node list fail! \n");
        return -1;
    }
    stIdx.u32MaxNodeNum = TS_NODE_STEP;
    stIdx.u32Pid = u32Pid;
    stIdx.u32VidStandard = u32VidStandard;
    stIdx.bPrivateStreamAudio =
        u32VidStandard == kAudioStandard && IsAc3FamilyAudio(*stView.pstFileInfo, u32Pid) ? 1 : 0;
    if (TsMallocBsBuf(&stIdx) != 0) {
        ReleaseNodeList(&stIdx);
        FMT_LOG("malloc bs buffer fail! \n");
        return -1;
    }
    int32_t s32First = 0;
    if (!ReadFirstBuffer(stView, &s32First)) {
        return -1;
    }
    stIdx.u32PacketSize = TsGetPacketSize(stIdx.pu8TsBuf, s32First);
    if (stIdx.u32PacketSize == 0) {
        FMT_DBG("getTsPaketSize fail", -1);
        return -1;
    }
    stIdx.u32SeekMode = TS_SEEK_MODE_NONE;
    stIdx.stCodecPri.u32SeqHdrCnt = 0;
    const fmt::UrlReader file = stView.file;
    file.SeekToEnd();
    stIdx.s64FileSize = file.Tell();
    if (!TsGetBitRate(stView)) {
        TsFreeBsBuf(&stIdx);
        FMT_LOG("getBitRate fail");
        ReleaseNodeList(&stIdx);
        stIdx.u32SeekMode = TS_SEEK_MODE_FAILED;
        return -1;
    }
    TsFreeBsBuf(&stIdx);
    return 0;
}

int32_t TsSequenceHeadersRepeat(const TsIdxInfo* pstIdx)
{
    if (pstIdx->u32SeekMode != TS_SEEK_MODE_INDEX && pstIdx->u32SeekMode != TS_SEEK_MODE_SEGMENTS) {
        return -1;
    }
    return pstIdx->stCodecPri.u32SeqHdrCnt >= 2 ? 1 : 0;
}

