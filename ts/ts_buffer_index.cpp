// The key-frame buffer indexer that the probe, the seek search, the audio
// check and the picture-size scan share: the sync search and the packet
// size, the payload of the index stream's packets, PES times, the buffers
// of the probe and the seek search, and the entries the frame index's
// callback leaves for one buffer at a time.
#include <cstring>

#include "ts/ts_buffer_index.h"

#include "common/ts_packet.h"
#include "plugin/fmt_internal.h"
#include "ts/ts_probe.h"

namespace fmt {
namespace ts {
namespace {

constexpr int32_t kMaxSyncMisses = 64;  // the 65th miss gives up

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

// Packet sizes in the order they are tried: 192 comes last, so that a file
// that lines up at 188 or 204 keeps that size.
constexpr uint32_t kPacketSizes[] = {TS_PACKET_SIZE_188, TS_PACKET_SIZE_204, TS_PACKET_SIZE_192};

// The PTS of a PES header in ms, or 0 when the payload does not hold one.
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

}  // namespace

// ---- sync search and packets ---------------------------------------------

bool IsPacketSize(uint32_t u32Size)
{
    return u32Size == TS_PACKET_SIZE_188 || u32Size == TS_PACKET_SIZE_192 || u32Size == TS_PACKET_SIZE_204;
}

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

int32_t UsablePayloadOffset(const uint8_t* pu8Packet, uint32_t u32Pid)
{
    const uint32_t u32PacketPid = PacketPid(pu8Packet);
    if (u32PacketPid != u32Pid || u32PacketPid == 0) {
        return -1;
    }
    const uint32_t u32Afc = AdaptationFieldControl(pu8Packet);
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

int64_t TicksForward(int64_t s64From, int64_t s64To)
{
    constexpr int64_t kWrapTicks = int64_t{1} << 33;
    return ((s64To - s64From) % kWrapTicks + kWrapTicks) % kWrapTicks;
}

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

// ---- the entries of one buffer --------------------------------------------

void ClearEntries(TsIdxInfo* pstIdx, uint32_t bWrap)
{
    pstIdx->bIdxWrap = bWrap;
    pstIdx->bIdxGot = 0;
    pstIdx->u32IdxNum = 0;
    pstIdx->u32NoPtsFrames = 0;
    std::memset(pstIdx->astIdx, 0, sizeof pstIdx->astIdx);
    pstIdx->astIdx[0].u32Pts = TS_NO_PTS;
}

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

void IndexPackets(TsIdxInfo* pstIdx, const uint8_t* pu8Buf, int32_t s32Len, int32_t s32Sync,
                  uint32_t u32PacketSize, uint32_t u32Pid)
{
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
        return;
    }
    IndexPesTimes(pstIdx, pu8Buf, s32Len, s32Sync, u32PacketSize, u32Pid);
}

bool IndexBufferAt(const TsIndexedFile& stFile, int64_t s64Pos, uint32_t bWrap)
{
    TsIdxInfo& stIdx = *stFile.pstIdx;
    int32_t s32Got = 0;
    if (TsReadIdxBuffer(stFile, s64Pos, &s32Got) != 0) {
        return false;
    }
    ClearEntries(&stIdx, bWrap);
    TsGetIdx(&stIdx, stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, stIdx.u32Pid);
    return true;
}

// ---- the sync search through a window of the file --------------------------

SyncHit FindSyncFrom(SyncWindow& window, int64_t s64From)
{
    // the bytes at +188, +192, +204, +376, +384 and +408, in that order
    constexpr int64_t as64Ahead[6] = {188, 192, 204, 376, 384, 408};
    int32_t s32Misses = 0;
    for (int64_t s64Sync = s64From;; ++s64Sync) {
        uint8_t u8Byte = 0;
        if (!window.ByteAt(s64Sync, u8Byte)) {
            return SyncHit{false, s64Sync, 0};
        }
        if (u8Byte != kSyncByte) {
            continue;
        }
        uint8_t au8Ahead[6] = {};
        for (int k = 0; k < 6; ++k) {
            if (!window.ByteAt(s64Sync + as64Ahead[k], au8Ahead[k])) {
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
        if (u32Size != 0) {
            return SyncHit{true, s64Sync, u32Size};
        }
        if (++s32Misses > kMaxSyncMisses) {
            return SyncHit{false, s64Sync + 1, 0};
        }
    }
}

}  // namespace ts
}  // namespace fmt

using fmt::ts::kAudioStandard;

int32_t TsReadIdxBuffer(const TsIndexedFile& stFile, int64_t s64Pos, int32_t* ps32Got, int32_t s32MinLen)
{
    TsIdxInfo& stIdx = *stFile.pstIdx;
    const int32_t s32Len = static_cast<int32_t>(stIdx.u32TsSeekBufLen);
    const int32_t s32Need = s32MinLen > 0 ? s32MinLen : s32Len;
    // The rest of a packet that begins in the buffer comes along, so that no
    // packet is lost between two buffers that follow each other.
    const int32_t s32Want = s32Len + static_cast<int32_t>(stIdx.u32PacketSize) - 1;
    if (stFile.file.SeekTo(s64Pos) != s64Pos) {
        return -1;
    }
    const int32_t s32Got = stFile.file.ReadAll(stIdx.pu8TsBuf, s32Want);
    // A buffer that reaches the end of the file is as long as the file is.
    const bool bToTheEnd = s32Got > 0 && stIdx.s64FileSize > 0 && s64Pos + s32Got >= stIdx.s64FileSize;
    if (s32Got < s32Need && !bToTheEnd) {
        return -1;
    }
    stIdx.s64BufPos = s64Pos;
    *ps32Got = s32Got;
    return 0;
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

int32_t TsGetPacketSyncPos(void* hUrl, const ProtocolOps* pstProtocol, int64_t* ps64SyncPos,
                           uint32_t* pu32PacketSize)
{
    if (pstProtocol == nullptr || ps64SyncPos == nullptr || pu32PacketSize == nullptr) {
        return -1;
    }
    const fmt::UrlReader file(pstProtocol, hUrl);
    const int64_t s64Start = file.Tell();
    if (s64Start < 0) {
        return -1;
    }
    // The bytes come out of a window of the file, not a protocol call each;
    // the file is left where a search reading them one by one leaves it.
    fmt::ts::SyncWindow window(file);
    const fmt::ts::SyncHit stHit = fmt::ts::FindSyncFrom(window, s64Start);
    if (window.LeaveAt(stHit.s64Pos) < 0 || !stHit.bFound) {
        return -1;
    }
    *ps64SyncPos = stHit.s64Pos;
    *pu32PacketSize = stHit.u32PacketSize;
    return 0;
}
