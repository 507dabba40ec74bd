// Probing of a transport-stream file: packet size, file size, first and last
// key-frame time of the index stream, duration across PTS restarts and the
// average bit rate, measured with the frame index over 1 MiB buffers.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "plugin/fmt_internal.h"
#include "ts/ts_fidx_lock.h"
#include "ts/ts_handle.h"

namespace {

using fmt::ts::StopRequested;

constexpr uint8_t kSyncByte = 0x47;
constexpr int32_t kMaxSyncMisses = 64;        // the 65th miss gives up
constexpr int32_t kStartSearchTries = 33;     // 34 buffers from the file start
constexpr int32_t kEndSearchTries = 32;       // 34 buffers back from the end
constexpr int32_t kZeroSkipBuffers = 4;       // step over zero padding 4 buffers at a time
constexpr int64_t kScanLimitPerPoint = 3145727;   // 3 MiB - 1 per probe point
constexpr int64_t kPtsWrapMs = (int64_t{1} << 33) / 90;  // the 33-bit counter in ms
constexpr int64_t kMaxWrapGapMs = 600000;
// The fall scan reads at this many evenly spaced places, at least 4 MiB apart.
constexpr int64_t kFallSamples = 16;
constexpr int64_t kMinFallSampleStep = 4 * 1048576;
constexpr uint64_t kMinBitRate = 10;
constexpr uint64_t kMaxBitRate = 104857600;
constexpr uint32_t kPtsTicksPerMs = 90;
constexpr uint32_t kAudioStandard = SVR_FIDX_VID_NONE;
// Decode order puts the time of a B-picture behind the pictures sent before
// it, by the reorder delay: a few frame periods (160 ms for three B-pictures
// at 25 frames/s; 16 pictures at 24 frames/s, the most H.264 allows, are
// 667 ms).  PES times that fall back less than this are reordering, never a
// restart or a wrap of the counter.
constexpr int64_t kReorderMs = 1000;
constexpr uint8_t kPrivateStream1 = 0xBD;

// ---- sync search --------------------------------------------------------

bool IsSync(const uint8_t* pu8Buf, int64_t s64Pos) { return pu8Buf[s64Pos] == kSyncByte; }

// The 0x47 candidates of a buffer, in order, that leave at least s32Need
// bytes behind them; the check decides, and the 65th refused candidate ends
// the search.  -1 when none was accepted.
template <typename Check>
int32_t FindSyncCandidate(const uint8_t* pu8Buf, int32_t s32Len, int32_t s32Need, Check accept)
{
    int32_t s32Misses = 0;
    for (int32_t i = 0; s32Len - i >= s32Need; ++i) {
        if (pu8Buf[i] != kSyncByte) {
            continue;
        }
        if (accept(i)) {
            return i;
        }
        if (++s32Misses > kMaxSyncMisses) {
            break;
        }
    }
    return -1;
}

// Bytes from a candidate sync byte on that the packet size check looks at.
constexpr int32_t kPacketSizeCheckLen = 2 * TS_PACKET_SIZE_204 + 1;

// Packet sizes in the order they are tried: 192 comes last, so that a file
// that lines up at 188 or 204 keeps that size.
constexpr uint32_t kPacketSizes[] = {TS_PACKET_SIZE_188, TS_PACKET_SIZE_204, TS_PACKET_SIZE_192};

bool IsPacketSize(uint32_t u32Size)
{
    return u32Size == TS_PACKET_SIZE_188 || u32Size == TS_PACKET_SIZE_192 || u32Size == TS_PACKET_SIZE_204;
}

// 188, 204 or 192 when three sync bytes line up one packet apart, else 0.
uint32_t TsGetPacketSize(const uint8_t* pu8Buf, int32_t s32Len)
{
    uint32_t u32Size = 0;
    FindSyncCandidate(pu8Buf, s32Len, kPacketSizeCheckLen, [&](int32_t i) {
        for (uint32_t u32Try : kPacketSizes) {
            if (IsSync(pu8Buf, i + u32Try) && IsSync(pu8Buf, i + 2 * u32Try)) {
                u32Size = u32Try;
                break;
            }
        }
        return u32Size != 0;
    });
    return u32Size;
}

int32_t FindPacketSync(const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize)
{
    const int32_t s32Size = static_cast<int32_t>(u32PacketSize);
    return FindSyncCandidate(pu8Buf, s32Len, 2 * s32Size + 1, [&](int32_t i) {
        return IsSync(pu8Buf, i + s32Size) && IsSync(pu8Buf, i + 2 * s32Size);
    });
}

// ---- packets ------------------------------------------------------------

// Payload offset of a packet of the PID, or -1 when the packet is not used.
// Its payload ends with its 188 transport-stream bytes.
int32_t UsablePayloadOffset(const uint8_t* pu8Packet, uint32_t u32Pid)
{
    const uint32_t u32PacketPid = ((pu8Packet[1] & 0x1Fu) << 8) | pu8Packet[2];
    if (u32PacketPid != u32Pid || u32PacketPid == 0) {
        return -1;
    }
    const uint32_t u32Afc = (pu8Packet[3] >> 4) & 3u;
    if (u32Afc == 1) {
        return 4;
    }
    if (u32Afc != 3) {
        return -1;
    }
    // An adaptation field that claims more than the packet holds is broken.
    const int32_t s32Offset = 5 + pu8Packet[4];
    return s32Offset <= TS_PACKET_BODY_LEN ? s32Offset : -1;
}

// 33-bit PTS of a PES header in 90 kHz ticks, or -1 when the payload does
// not hold one.
int64_t PesPtsTicks(const uint8_t* pu8Payload, int32_t s32Len)
{
    // stream_id 0xBD or 0xC0..0xEF, PTS flag, and the whole PTS field present
    if (s32Len < 14 || pu8Payload[0] != 0 || pu8Payload[1] != 0 || pu8Payload[2] != 1) {
        return -1;
    }
    const uint8_t u8StreamId = pu8Payload[3];
    if (u8StreamId != 0xBD && (u8StreamId < 0xC0 || u8StreamId > 0xEF)) {
        return -1;
    }
    if ((pu8Payload[7] & 0x80) == 0) {
        return -1;
    }
    const uint8_t* p = pu8Payload + 9;
    const uint64_t u64Pts = (static_cast<uint64_t>((p[0] >> 1) & 0x07) << 30) |
                            (static_cast<uint64_t>(p[1]) << 22) |
                            (static_cast<uint64_t>(p[2] >> 1) << 15) |
                            (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
    return static_cast<int64_t>(u64Pts);
}

// The same in ms, or 0 when the payload does not hold one.
uint32_t PesPtsMs(const uint8_t* pu8Payload, int32_t s32Len)
{
    const int64_t s64Ticks = PesPtsTicks(pu8Payload, s32Len);
    return s64Ticks < 0 ? 0 : static_cast<uint32_t>(s64Ticks / kPtsTicksPerMs);
}

// AC-3 and E-AC-3 travel in private stream 1 PES (0xBD), which the frame
// index does not take for audio: for such an index stream each PES that
// begins in a packet becomes the record the frame index makes of an audio PES
// header.  The start indicator is required, so that no bytes inside a frame
// pass for a header.
void IndexPrivateStreamPes(TsIdxInfo* pstIdx, const uint8_t* pu8Packet, int32_t s32Offset, uint32_t u32PacketNo,
                           uint64_t u64Pos)
{
    const uint8_t* pu8Payload = pu8Packet + s32Offset;
    const int32_t s32Len = TS_PACKET_BODY_LEN - s32Offset;
    const bool bUnitStart = (pu8Packet[1] & 0x40) != 0;
    if (!bUnitStart || s32Len < 4 || pu8Payload[0] != 0 || pu8Payload[1] != 0 || pu8Payload[2] != 1 ||
        pu8Payload[3] != kPrivateStream1) {
        return;
    }
    const uint32_t u32Ms = PesPtsMs(pu8Payload, s32Len);
    FidxFrameInfo stRecord{};
    stRecord.u32FrameType = SVR_FIDX_FRAME_I;
    stRecord.s32Pts = u32Ms == 0 ? -1 : static_cast<int32_t>(u32Ms);
    stRecord.u64Offset = u64Pos;
    stRecord.u32ChunkOffset = static_cast<uint32_t>(s32Offset);
    stRecord.u32ChunkNo = u32PacketNo;
    TsFidxCallback(pstIdx->s32FidxInst, &stRecord, pstIdx);
}

// Does a programme list the PID as AC-3 or E-AC-3 audio?
bool IsAc3FamilyAudio(const FmtFileInfo& stInfo, uint32_t u32Pid)
{
    for (uint32_t i = 0; i < stInfo.u32ProgramNum && i < QV_FORMAT_MAX_PROGRAM_NUM; ++i) {
        const FmtProgramInfo& stProgram = stInfo.astProgramInfo[i];
        for (uint32_t k = 0; k < stProgram.u32AudioStreamNum && k < QV_FORMAT_MAX_STREAM_NUM; ++k) {
            const FmtAudioInfo& stAudio = stProgram.astAudioStream[k];
            if (stAudio.u32PID == u32Pid &&
                (stAudio.u32Format == FMT_AUDIO_AC3 || stAudio.u32Format == FMT_AUDIO_EAC3)) {
                return true;
            }
        }
    }
    return false;
}

// Calls take(ticks) for the PTS of each PES header of the PID that begins a
// packet's payload in the buffer, in file order, while it answers true.
template <typename Take>
void ForEachPesTime(const uint8_t* pu8Buf, int32_t s32Len, int32_t s32Sync, uint32_t u32PacketSize,
                    uint32_t u32Pid, Take take)
{
    const int32_t s32Size = static_cast<int32_t>(u32PacketSize);
    for (int32_t s32At = s32Sync; s32Len - s32At >= s32Size; s32At += s32Size) {
        const uint8_t* pu8Packet = pu8Buf + s32At;
        const int32_t s32Offset = UsablePayloadOffset(pu8Packet, u32Pid);
        if (s32Offset < 0) {
            continue;
        }
        const int64_t s64Ticks = PesPtsTicks(pu8Packet + s32Offset, TS_PACKET_BODY_LEN - s32Offset);
        if (s64Ticks >= 0 && !take(s64Ticks)) {
            return;
        }
    }
}

// Pass 2: PES header time stamps of the PID, for buffers in which the frame
// index found no key frame.  These entries carry a time only.
void IndexPesTimes(TsIdxInfo* pstIdx, const uint8_t* pu8Buf, int32_t s32Len, int32_t s32Sync,
                   uint32_t u32PacketSize, uint32_t u32Pid)
{
    ForEachPesTime(pu8Buf, s32Len, s32Sync, u32PacketSize, u32Pid, [pstIdx](int64_t s64Ticks) {
        const uint32_t u32Ms = static_cast<uint32_t>(s64Ticks / kPtsTicksPerMs);
        if (u32Ms == 0) {
            return true;
        }
        TsIdxNode& stNode = pstIdx->astIdx[pstIdx->u32IdxNum];
        stNode = TsIdxNode{};
        stNode.u32Pts = u32Ms;
        return ++pstIdx->u32IdxNum < TS_MAX_IDX_NUM;
    });
}

// Distance forward from one 33-bit time stamp to another, in ticks, across
// a wrap of the counter.
int64_t TicksForward(int64_t s64From, int64_t s64To)
{
    constexpr int64_t kWrapTicks = int64_t{1} << 33;
    return ((s64To - s64From) % kWrapTicks + kWrapTicks) % kWrapTicks;
}

// The last picture of the index stream in a buffer: the latest PES time of
// the PID and the time one picture lasts, the smallest step between two PES
// times that follow each other in the file (decode order puts B-pictures
// between their neighbours, never a step of less than a picture).
struct LastPicture {
    bool bFound = false;
    int64_t s64LatestTicks = 0;
    int64_t s64PeriodTicks = 0;  // 0: one time only
};

LastPicture FindLastPicture(const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize, uint32_t u32Pid)
{
    constexpr int64_t kHalfWrapTicks = int64_t{1} << 32;
    LastPicture stLast;
    const int32_t s32Sync = FindPacketSync(pu8Buf, s32Len, u32PacketSize);
    if (s32Sync < 0) {
        return stLast;
    }
    int64_t s64Previous = -1;
    ForEachPesTime(pu8Buf, s32Len, s32Sync, u32PacketSize, u32Pid, [&](int64_t s64Ticks) {
        if (!stLast.bFound) {
            stLast.bFound = true;
            stLast.s64LatestTicks = s64Ticks;
        } else if (TicksForward(stLast.s64LatestTicks, s64Ticks) < kHalfWrapTicks) {
            stLast.s64LatestTicks = s64Ticks;  // later; a reordered one behind it is not
        }
        if (s64Previous >= 0) {
            const int64_t s64Ahead = TicksForward(s64Previous, s64Ticks);
            const int64_t s64Step = s64Ahead < kHalfWrapTicks ? s64Ahead : (int64_t{1} << 33) - s64Ahead;
            if (s64Step > 0 && (stLast.s64PeriodTicks == 0 || s64Step < stLast.s64PeriodTicks)) {
                stLast.s64PeriodTicks = s64Step;
            }
        }
        s64Previous = s64Ticks;
        return true;
    });
    return stLast;
}

// ---- buffers ------------------------------------------------------------

TsIdxInfo& Idx(TsDemuxerHdl* pstHdl) { return pstHdl->stIdxInfo; }

bool SeekTo(TsDemuxerHdl* pstHdl, int64_t s64Pos) { return fmt::ts::FileOf(pstHdl).SeekTo(s64Pos) == s64Pos; }

void ClearEntries(TsIdxInfo* pstIdx, uint32_t bWrap)
{
    pstIdx->bIdxWrap = bWrap;
    pstIdx->bIdxGot = 0;
    pstIdx->u32IdxNum = 0;
    pstIdx->u32NoPtsFrames = 0;
    std::memset(pstIdx->astIdx, 0, sizeof pstIdx->astIdx);
    pstIdx->astIdx[0].u32Pts = TS_NO_PTS;
}

// Entries that hold a time after a buffer: the ring keeps up to all 128.
uint32_t EntryCount(const TsIdxInfo* pstIdx)
{
    if (pstIdx->bIdxWrap && pstIdx->astIdx[TS_MAX_IDX_NUM - 1].u32Valid == 1) {
        return TS_MAX_IDX_NUM;
    }
    return pstIdx->u32IdxNum;
}

uint32_t SmallestPts(const TsIdxInfo* pstIdx)
{
    uint32_t u32Min = pstIdx->astIdx[0].u32Pts;
    for (uint32_t i = 1; i < EntryCount(pstIdx); ++i) {
        u32Min = pstIdx->astIdx[i].u32Pts < u32Min ? pstIdx->astIdx[i].u32Pts : u32Min;
    }
    return u32Min;
}

uint32_t LargestPts(const TsIdxInfo* pstIdx)
{
    uint32_t u32Max = pstIdx->astIdx[0].u32Pts;
    for (uint32_t i = 1; i < EntryCount(pstIdx); ++i) {
        u32Max = pstIdx->astIdx[i].u32Pts > u32Max ? pstIdx->astIdx[i].u32Pts : u32Max;
    }
    return u32Max;
}

void ReleaseNodeList(TsIdxInfo* pstIdx)
{
    std::free(pstIdx->pstNodeList);
    pstIdx->pstNodeList = nullptr;
    pstIdx->u32MaxNodeNum = pstIdx->u32NodeNum = pstIdx->u32NodeIdx = 0;
}

// Reads and indexes the buffer at a file position; true when it read whole.
bool IndexBufferAt(TsDemuxerHdl* pstHdl, int64_t s64Pos, uint32_t bWrap)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    int32_t s32Got = 0;
    if (TsReadIdxBuffer(pstHdl, s64Pos, &s32Got) != 0) {
        return false;
    }
    ClearEntries(&stIdx, bWrap);
    TsGetIdx(&stIdx, stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, stIdx.u32Pid);
    return true;
}

// ---- the measurements -----------------------------------------------------

// Entries the frame index made (key frames); the PES times of pass 2 have
// no frame behind them.
bool HoldsKeyFrames(const TsIdxInfo* pstIdx)
{
    return pstIdx->u32IdxNum > 0 && pstIdx->astIdx[0].u32Valid == 1;
}

// The standards whose pictures the frame index analyses.
bool AnalysedStandard(uint32_t u32VidStandard) { return u32VidStandard <= SVR_FIDX_VID_VC1; }

bool TsGetStartPts(TsDemuxerHdl* pstHdl, int64_t* ps64Start)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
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
        if (!IndexBufferAt(pstHdl, s64Pos, 0)) {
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
bool ZerosAt(TsDemuxerHdl* pstHdl, int64_t s64Pos, bool* pbZeros, int32_t* ps32Got)
{
    if (TsReadIdxBuffer(pstHdl, s64Pos, ps32Got) != 0) {
        return false;
    }
    *pbZeros = LeadsWithZeros(&Idx(pstHdl));
    return true;
}

// Where the packets end, between a buffer that begins with them and one
// that begins inside the zeros a recorder preallocated behind them: every
// packet's length of bytes among the packets holds a sync byte, so "begins
// with zeros" changes once, at the end, and can be bisected.
int64_t DataEndBetween(TsDemuxerHdl* pstHdl, int64_t s64Data, int64_t s64Zeros)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    const int64_t s64Len = stIdx.u32TsSeekBufLenLong;
    while (s64Zeros - s64Data > s64Len && !StopRequested(stIdx.bAbort)) {
        const int64_t s64Mid = s64Data + (s64Zeros - s64Data) / 2;
        bool bZeros = false;
        int32_t s32Got = 0;
        if (!ZerosAt(pstHdl, s64Mid, &bZeros, &s32Got)) {
            break;
        }
        (bZeros ? s64Zeros : s64Data) = s64Mid;
    }
    bool bZeros = false;
    int32_t s32Got = 0;
    if (!ZerosAt(pstHdl, s64Data, &bZeros, &s32Got)) {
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
bool TsGetEndPts(TsDemuxerHdl* pstHdl, int64_t* ps64End, int64_t* ps64DataEnd, LastPicture* pstLast)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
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
        if (!ZerosAt(pstHdl, s64Pos, &bZeros, &s32Got)) {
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
            *ps64DataEnd = DataEndBetween(pstHdl, s64Pos, s64InZeros);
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

bool GrowNodeList(TsIdxInfo* pstIdx, uint32_t u32Needed)
{
    if (pstIdx->u32MaxNodeNum - pstIdx->u32NodeNum >= u32Needed) {
        return true;
    }
    // One step always suffices: a buffer yields at most 128 entries.
    const uint32_t u32NewMax = pstIdx->u32MaxNodeNum + TS_NODE_STEP;
    void* pNew = PLAYER_REALLOC(pstIdx->pstNodeList, u32NewMax * sizeof(TsPtsNode));
    if (pNew == nullptr) {
        ReleaseNodeList(pstIdx);
        return false;
    }
    pstIdx->pstNodeList = static_cast<TsPtsNode*>(pNew);
    pstIdx->u32MaxNodeNum = u32NewMax;
    return true;
}

// Does the time lie less than the reorder delay behind the last one, with a
// wrap of the counter between them or not?
bool IsReordered(int64_t s64Last, int64_t s64Pts)
{
    const int64_t s64Back = ((s64Last - s64Pts) % kPtsWrapMs + kPtsWrapMs) % kPtsWrapMs;
    return s64Back > 0 && s64Back < kReorderMs;
}

// Appends the buffer's entries to the node list, in their file order.  PES
// times (a buffer without key frames) come in decode order: those that fall
// back by reordering only are left out, or each would count as a fall and
// the rise after it as playing time once more.
bool AppendEntries(TsIdxInfo* pstIdx)
{
    if (!GrowNodeList(pstIdx, pstIdx->u32IdxNum)) {
        return false;
    }
    for (uint32_t i = 0; i < pstIdx->u32IdxNum; ++i) {
        const TsIdxNode& stNode = pstIdx->astIdx[i];
        if (stNode.u32Valid == 0 && pstIdx->u32NodeNum > 0 &&
            IsReordered(pstIdx->pstNodeList[pstIdx->u32NodeNum - 1].s64Pts, stNode.u32Pts)) {
            continue;
        }
        pstIdx->pstNodeList[pstIdx->u32NodeNum++].s64Pts = stNode.u32Pts;
    }
    pstIdx->u32NodeIdx = pstIdx->u32NodeNum - 1;
    return true;
}

// A buffer that starts below the upper bound reaches past it, into what an
// earlier probe point has collected already: those key frames would enter
// the node list twice and count as restarts of their own.
void DropEntriesFrom(TsIdxInfo* pstIdx, int64_t s64Upper)
{
    uint32_t u32Kept = 0;
    for (uint32_t i = 0; i < pstIdx->u32IdxNum; ++i) {
        const TsIdxNode& stNode = pstIdx->astIdx[i];
        if (stNode.u32Valid == 0 || stNode.s64Pos < s64Upper) {
            pstIdx->astIdx[u32Kept++] = stNode;
        }
    }
    pstIdx->u32IdxNum = u32Kept;
}

// Index entries of the first buffer from s64Pos on that has any, within
// 3 MiB and before s64Upper; the bytes scanned go to ps64Scanned.
bool ScanForEntries(TsDemuxerHdl* pstHdl, int64_t s64Pos, int64_t s64Upper, int64_t* ps64Scanned)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    *ps64Scanned = 0;
    while (s64Pos < s64Upper && !StopRequested(stIdx.bAbort) && *ps64Scanned <= kScanLimitPerPoint) {
        int32_t s32Got = 0;
        if (TsReadIdxBuffer(pstHdl, s64Pos, &s32Got) != 0) {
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
PtsSample SampleAt(TsDemuxerHdl* pstHdl, int64_t s64Pos, int64_t s64Upper)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    stIdx.u32PacketNo = 0;
    PtsSample stSample;
    stSample.s64From = s64Pos;
    int64_t s64Scanned = 0;
    stSample.bFound = ScanForEntries(pstHdl, s64Pos, s64Upper, &s64Scanned);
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
bool SampleFallBetween(TsDemuxerHdl* pstHdl, const PtsSample& stBefore, const PtsSample& stAfter)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    if (!NeedsBisecting(stIdx, stBefore, stAfter)) {
        return true;
    }
    const int64_t s64Mid = stBefore.s64To + (stAfter.s64From - stBefore.s64To) / 2;
    PtsSample stMid = SampleAt(pstHdl, s64Mid, stAfter.s64From);
    if (!stMid.bFound) {
        // no key frame there: the fall lies before the middle
        PtsSample stNarrower = stAfter;
        stNarrower.s64From = s64Mid;
        return SampleFallBetween(pstHdl, stBefore, stNarrower);
    }
    // The middle's entries go in after the nodes before them; they are read
    // again when the first half needed bisecting.
    if (NeedsBisecting(stIdx, stBefore, stMid)) {
        if (!SampleFallBetween(pstHdl, stBefore, stMid)) {
            return false;
        }
        stMid = SampleAt(pstHdl, s64Mid, stAfter.s64From);
    }
    return AppendEntries(&stIdx) && SampleFallBetween(pstHdl, stMid, stAfter);
}

// Samples the key-frame times across the file where they fall back (a
// restart, or the 33-bit counter wrapping): evenly spaced reads, and between
// two of them whose times fall back, a bisection to the place.  The node
// list holds, in file order, the start, the times found and the end.
void TsFindPts(TsDemuxerHdl* pstHdl, int64_t s64Start, int64_t s64End, int64_t s64DataEnd)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    const int64_t s64Len = stIdx.u32TsSeekBufLenLong;
    const int64_t s64Step = s64DataEnd / kFallSamples > kMinFallSampleStep ? s64DataEnd / kFallSamples
                                                                         : kMinFallSampleStep;
    stIdx.u32NodeNum = 1;  // the start; the end goes last
    PtsSample stBefore;
    stBefore.s64To = s64Len;
    stBefore.s64First = stBefore.s64Last = s64Start;
    stBefore.bFound = true;
    for (int64_t s64Pos = s64Step; s64Pos + s64Len < s64DataEnd && !StopRequested(stIdx.bAbort); s64Pos += s64Step) {
        const PtsSample stHere = SampleAt(pstHdl, s64Pos, s64Pos + s64Step);
        if (!stHere.bFound) {
            continue;
        }
        if (NeedsBisecting(stIdx, stBefore, stHere)) {
            if (!SampleFallBetween(pstHdl, stBefore, stHere)) {
                return;
            }
            SampleAt(pstHdl, s64Pos, s64Pos + s64Step);  // the bisection used the entries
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
    if (!SampleFallBetween(pstHdl, stBefore, stEnd) || !GrowNodeList(&stIdx, 1)) {
        return;
    }
    stIdx.pstNodeList[stIdx.u32NodeNum++].s64Pts = s64End;
}

// A fall of the time stamps that is their 33-bit counter wrapping: from
// near its top to near 0, with the time between the two no more than a
// recorder leaves between two key frames the scan samples.
bool IsWrap(int64_t s64Before, int64_t s64After)
{
    const int64_t s64Gap = s64After + kPtsWrapMs - s64Before;
    return s64Gap >= 0 && s64Gap <= kMaxWrapGapMs;
}

// Playing time over the node list: the runs of rising PTS summed, a wrap
// bridged by the time across it, a restart counting nothing.
uint32_t SumSegments(const TsIdxInfo* pstIdx)
{
    const TsPtsNode* pstNodes = pstIdx->pstNodeList;
    int64_t s64Total = 0;
    for (uint32_t u = 1; u < pstIdx->u32NodeNum; ++u) {
        const int64_t s64Before = pstNodes[u - 1].s64Pts, s64After = pstNodes[u].s64Pts;
        if (s64After >= s64Before) {
            s64Total += s64After - s64Before;
        } else if (IsWrap(s64Before, s64After)) {
            s64Total += s64After + kPtsWrapMs - s64Before;
        }
    }
    return static_cast<uint32_t>(s64Total);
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

// Once the packet size is known: first and last key-frame times, duration, seek mode, bit rate.
bool TsGetBitRate(TsDemuxerHdl* pstHdl)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    if (!FileSizeOk(&stIdx)) {
        return false;
    }
    int64_t s64Start = 0, s64End = 0, s64DataEnd = stIdx.s64FileSize;
    const bool bStart = TsGetStartPts(pstHdl, &s64Start);
    LogMpeg2Values("TsGetStartPts", &stIdx);
    const uint32_t u32StartWidth = stIdx.u32ImgWidth, u32StartHeight = stIdx.u32ImgHeight;
    const uint32_t u32StartBitRateValue = stIdx.u32BitRateValue;
    ResetMpeg2Values(&stIdx);
    stIdx.stCodecPri.u8EmitIFrameAtOnce = 1;
    SVR_FIDX_ResetInstance(stIdx.s32FidxInst);

    LastPicture stLast;
    const bool bEnd = TsGetEndPts(pstHdl, &s64End, &s64DataEnd, &stLast);
    stIdx.stCodecPri.u8EmitIFrameAtOnce = 0;
    LogMpeg2Values("TsGetEndPts", &stIdx);
    if (u32StartWidth != 0 && u32StartHeight != 0) {
        stIdx.u32ImgWidth = u32StartWidth;
        stIdx.u32ImgHeight = u32StartHeight;
    }
    if (stIdx.u32BitRateValue == 0xFFFFFFFFu) {
        stIdx.u32BitRateValue = u32StartBitRateValue;
    }
    stIdx.s64StartPts = s64Start;
    stIdx.s64EndPts = s64End;

    stIdx.pstNodeList[0].s64Pts = s64Start;
    stIdx.pstNodeList[1].s64Pts = s64End;
    stIdx.u32NodeNum = 2;
    stIdx.u32NodeIdx = 0;
    const bool bBoth = bStart && bEnd;
    // Files of any size are scanned: recordings of a day wrap the 33-bit
    // time stamps, and long ones restart them.
    const bool bScannable = bBoth && s64End <= s64Start;
    if (bScannable) {
        TsFindPts(pstHdl, s64Start, s64End, s64DataEnd);
    }
    if (bBoth && s64Start < s64End) {
        stIdx.u32SeekMode = TS_SEEK_MODE_INDEX;
        stIdx.u32Duration = static_cast<uint32_t>(s64End - s64Start);
    } else if (bScannable && stIdx.u32NodeNum >= 3) {
        stIdx.u32SeekMode = TS_SEEK_MODE_SEGMENTS;
        stIdx.u32Duration = SumSegments(&stIdx);
    } else {
        return false;
    }
    // Audio PES hold several frames, the last one often fewer: its time
    // stays the end.
    if (stIdx.u32VidStandard != kAudioStandard) {
        stIdx.u32Duration += TailMs(stLast, s64End);
    }
    FMT_LOG("file size %lld \n", static_cast<long long>(stIdx.s64FileSize));
    // the rate of the packets: zeros behind them carry no time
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
void ClearIdxInfo(TsDemuxerHdl* pstHdl)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    auto* pu8Idx = reinterpret_cast<uint8_t*>(&stIdx);
    const size_t uAbortAt = offsetof(TsIdxInfo, bAbort);
    const size_t uAfterAbort = uAbortAt + sizeof stIdx.bAbort;
    std::memset(pu8Idx, 0, uAbortAt);
    std::memset(pu8Idx + uAfterAbort, 0, sizeof stIdx - uAfterAbort);
    stIdx.pstHdl = pstHdl;
    stIdx.s32FidxInst = -1;
    stIdx.s64IndexedEnd = -1;
}

// The first buffer, or the whole of a shorter file when it holds enough
// bytes to tell the packet size; the bytes read go to ps32Got.
bool ReadFirstBuffer(TsDemuxerHdl* pstHdl, int32_t* ps32Got)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    const int32_t s32Len = static_cast<int32_t>(stIdx.u32TsSeekBufLen);
    const int32_t s32Got = SeekTo(pstHdl, 0) ? fmt::ts::FileOf(pstHdl).ReadAll(stIdx.pu8TsBuf, s32Len) : -1;
    if (s32Got < kPacketSizeCheckLen) {
        FMT_DBG("read ts buffer fail", -1);
        return false;
    }
    *ps32Got = s32Got;
    return true;
}

}  // namespace

int32_t TsReadIdxBuffer(TsDemuxerHdl* pstHdl, int64_t s64Pos, int32_t* ps32Got, int32_t s32MinLen)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    const int32_t s32Len = static_cast<int32_t>(stIdx.u32TsSeekBufLen);
    const int32_t s32Need = s32MinLen > 0 ? s32MinLen : s32Len;
    // The rest of a packet that begins in the buffer comes along, so that no
    // packet is lost between two buffers that follow each other.
    const int32_t s32Want = s32Len + static_cast<int32_t>(stIdx.u32PacketSize) - 1;
    if (!SeekTo(pstHdl, s64Pos)) {
        return -1;
    }
    const int32_t s32Got = fmt::ts::FileOf(pstHdl).ReadAll(stIdx.pu8TsBuf, s32Want);
    // A buffer that reaches the end of the file is as long as the file is.
    const bool bToTheEnd = s32Got > 0 && stIdx.s64FileSize > 0 && s64Pos + s32Got >= stIdx.s64FileSize;
    if (s32Got < s32Need && !bToTheEnd) {
        return -1;
    }
    stIdx.s64BufPos = s64Pos;
    *ps32Got = s32Got;
    return 0;
}

int32_t TsMallocBsBuf(TsDemuxerHdl* pstHdl)
{
    TsIdxInfo& stIdx = Idx(pstHdl);
    TsFreeBsBuf(pstHdl);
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

void TsFreeBsBuf(TsDemuxerHdl* pstHdl)
{
    std::free(Idx(pstHdl).pu8TsBuf);
    Idx(pstHdl).pu8TsBuf = nullptr;
}

int32_t TsFidxCallback(int32_t /*InstIdx*/, FidxFrameInfo* pstFrameInfo, void* pUserData)
{
    auto* pstIdx = static_cast<TsIdxInfo*>(pUserData);
    if (pstIdx == nullptr || pstFrameInfo == nullptr) {
        return -1;
    }
    const uint32_t u32Type = pstFrameInfo->u32FrameType;
    if (u32Type == 0 || (u32Type == SVR_FIDX_FRAME_PES && pstIdx->u32VidStandard != kAudioStandard)) {
        return 0;
    }
    if (pstIdx->bIdxWrap == 0 && pstIdx->u32IdxNum >= TS_MAX_IDX_NUM) {
        return 0;
    }
    if (pstIdx->bIdxWrap == 1) {
        pstIdx->u32IdxNum %= TS_MAX_IDX_NUM;
    }
    pstIdx->bIdxGot = 1;
    if (u32Type != SVR_FIDX_FRAME_I) {
        return 0;
    }
    if (pstFrameInfo->s32Pts == -1) {
        ++pstIdx->u32NoPtsFrames;
        return 0;
    }
    if (pstFrameInfo->u32FrameSize > 4 || pstIdx->stCodecPri.u8EmitIFrameAtOnce) {
        TsIdxNode& stNode = pstIdx->astIdx[pstIdx->u32IdxNum];
        stNode.u32Valid = 1;
        stNode.u32Pts = static_cast<uint32_t>(pstFrameInfo->s32Pts);
        stNode.s64Pos = static_cast<int64_t>(pstFrameInfo->u64Offset);
        stNode.u32ChunkOffset = pstFrameInfo->u32ChunkOffset;
        stNode.u32ChunkNo = pstFrameInfo->u32ChunkNo;
        stNode.u32FrameSize = pstFrameInfo->u32FrameSize;
        if (pstIdx->u32IdxNum < TS_MAX_IDX_NUM) {
            ++pstIdx->u32IdxNum;
        }
    }
    return 0;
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
    if (pstIdx->u32PacketNo == 0) {
        pstIdx->s64SyncOffset = s32Sync;
    }
    // Unless this buffer goes on with the packet after the last one indexed,
    // the frame the frame index has in progress would span the jump.
    if (pstIdx->s64BufPos + s32Sync != pstIdx->s64IndexedEnd) {
        if (pstIdx->s32FidxInst >= 0) {
            SVR_FIDX_ResetInstance(pstIdx->s32FidxInst);
        }
        pstIdx->s64RunStart = pstIdx->s64BufPos + s32Sync;
    }
    const int32_t s32Size = static_cast<int32_t>(u32PacketSize);
    int32_t s32At = s32Sync;
    // Every packet that fits is examined; the next buffer begins with the
    // first packet that starts at or after this one's end.
    for (; s32Len - s32At >= s32Size; s32At += s32Size) {
        const uint32_t u32No = pstIdx->u32PacketNo++;
        const uint8_t* pu8Packet = pu8Buf + s32At;
        const int32_t s32Offset = UsablePayloadOffset(pu8Packet, u32Pid);
        if (s32Offset < 0) {
            continue;
        }
        const uint64_t u64Pos = static_cast<uint64_t>(pstIdx->s64BufPos + s32At + s32Offset);
        pstIdx->s64PidDataEnd = pstIdx->s64BufPos + s32At + s32Size;
        if (pstIdx->bPrivateStreamAudio) {
            IndexPrivateStreamPes(pstIdx, pu8Packet, s32Offset, u32No, u64Pos);
            continue;
        }
        // The bytes behind the 188 (parity, the next time code) are no payload.
        SVR_FIDX_MakeFrameIndex(pstIdx->s32FidxInst, pu8Packet, TS_PACKET_BODY_LEN, 0, s32Offset, u32No,
                                u64Pos, &pstIdx->stCodecPri);
    }
    pstIdx->s64IndexedEnd = pstIdx->s64BufPos + s32At;
    if (pstIdx->astIdx[0].u32Pts != TS_NO_PTS && pstIdx->u32IdxNum != 0) {
        return 0;
    }
    IndexPesTimes(pstIdx, pu8Buf, s32Len, s32Sync, u32PacketSize, u32Pid);
    return 0;
}

int32_t _TS_DeInit(TsDemuxerHdl* pstHdl)
{
    if (pstHdl == nullptr) {
        FMT_DBG("null", -1);
        return -1;
    }
    TsIdxInfo& stIdx = Idx(pstHdl);
    ReleaseNodeList(&stIdx);
    TsFreeBsBuf(pstHdl);
    if (stIdx.s32FidxInst >= 0) {
        const fmt::ts::FidxSession stSession(stIdx, fmt::ts::FidxSession::Wait::kAlways);
        SVR_FIDX_CloseInstance(stIdx.s32FidxInst);
    }
    ClearIdxInfo(pstHdl);
    return 0;
}

int32_t _TS_Init(TsDemuxerHdl* pstHdl, uint32_t u32Pid, uint32_t u32VidStandard)
{
    if (pstHdl == nullptr || pstHdl->pstProtocol == nullptr) {
        FMT_DBG("null", -1);
        return -1;
    }
    ClearIdxInfo(pstHdl);
    TsIdxInfo& stIdx = Idx(pstHdl);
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
        u32VidStandard == kAudioStandard && IsAc3FamilyAudio(pstHdl->stFileInfo, u32Pid) ? 1 : 0;
    if (TsMallocBsBuf(pstHdl) != 0) {
        ReleaseNodeList(&stIdx);
        FMT_LOG("malloc bs buffer fail! \n");
        return -1;
    }
    int32_t s32First = 0;
    if (!ReadFirstBuffer(pstHdl, &s32First)) {
        return -1;
    }
    stIdx.u32PacketSize = TsGetPacketSize(stIdx.pu8TsBuf, s32First);
    if (stIdx.u32PacketSize == 0) {
        FMT_DBG("getTsPaketSize fail", -1);
        return -1;
    }
    stIdx.u32SeekMode = TS_SEEK_MODE_NONE;
    stIdx.stCodecPri.u32SeqHdrCnt = 0;
    const fmt::UrlReader file = fmt::ts::FileOf(pstHdl);
    file.SeekToEnd();
    stIdx.s64FileSize = file.Tell();
    if (!TsGetBitRate(pstHdl)) {
        TsFreeBsBuf(pstHdl);
        FMT_LOG("getBitRate fail");
        ReleaseNodeList(&stIdx);
        stIdx.u32SeekMode = TS_SEEK_MODE_FAILED;
        return -1;
    }
    TsFreeBsBuf(pstHdl);
    pstHdl->bSpsInStream = stIdx.stCodecPri.u32SeqHdrCnt >= 2 ? 1 : 0;
    return 0;
}

int32_t TsGetPacketSyncPos(void* hUrl, const ProtocolOps* pstProtocol, int64_t* ps64SyncPos,
                           uint32_t* pu32PacketSize)
{
    if (pstProtocol == nullptr || ps64SyncPos == nullptr || pu32PacketSize == nullptr) {
        return -1;
    }
    const fmt::UrlReader file(pstProtocol, hUrl);
    // Byte at a distance from the current position, by a relative seek; the
    // position is left just after it.
    auto byteAhead = [&](int64_t s64Skip, uint8_t* pu8Byte) {
        return file.Skip(s64Skip) >= 0 && file.ReadByte(*pu8Byte);
    };
    int32_t s32Misses = 0;
    for (;;) {
        uint8_t u8Byte = 0;
        if (!file.ReadByte(u8Byte)) {
            return -1;
        }
        if (u8Byte != kSyncByte) {
            continue;
        }
        const int64_t s64Here = file.Tell();
        if (s64Here < 1) {
            return -1;
        }
        const int64_t s64Sync = s64Here - 1;
        // the bytes at +188, +192, +204, +376, +384 and +408, in that order
        uint8_t au8Ahead[6] = {};
        const int64_t as64Skip[6] = {187, 3, 11, 171, 7, 23};
        for (int k = 0; k < 6; ++k) {
            if (!byteAhead(as64Skip[k], &au8Ahead[k])) {
                au8Ahead[k] = 0;
                break;
            }
        }
        uint32_t u32Size = 0;
        if (au8Ahead[0] == kSyncByte && au8Ahead[3] == kSyncByte) {
            u32Size = TS_PACKET_SIZE_188;
        } else if (au8Ahead[2] == kSyncByte && au8Ahead[5] == kSyncByte) {
            u32Size = TS_PACKET_SIZE_204;
        } else if (au8Ahead[1] == kSyncByte && au8Ahead[4] == kSyncByte) {
            u32Size = TS_PACKET_SIZE_192;
        }
        if (file.SeekTo(u32Size != 0 ? s64Sync : s64Sync + 1) < 0) {
            return -1;
        }
        if (u32Size != 0) {
            *ps64SyncPos = s64Sync;
            *pu32PacketSize = u32Size;
            return 0;
        }
        if (++s32Misses > kMaxSyncMisses) {
            return -1;
        }
    }
}
