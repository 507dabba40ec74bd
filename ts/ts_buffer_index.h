// The key-frame buffer indexer's steps that the probe builds its
// measurements on: packet size and sync, the PES times of the index stream,
// and the entries one indexed buffer leaves.  Not installed.
#ifndef FORMAT_TS_TS_BUFFER_INDEX_H
#define FORMAT_TS_TS_BUFFER_INDEX_H

#include <stdint.h>

#include "ts/ts_handle.h"
#include "common/ts_packet.h"

namespace fmt {
namespace ts {

constexpr uint32_t kAudioStandard = SVR_FIDX_VID_NONE;  // frame index standard of an audio index stream
constexpr uint32_t kPtsTicksPerMs = 90;

// Bytes from a candidate sync byte on that the packet size check looks at.
constexpr int32_t kPacketSizeCheckLen = 2 * TS_PACKET_SIZE_204 + 1;

bool IsPacketSize(uint32_t u32Size);
// 188, 204 or 192 when three sync bytes line up one packet apart, else 0.
uint32_t TsGetPacketSize(const uint8_t* pu8Buf, int32_t s32Len);
// The first sync byte with two more one packet apart behind it; -1 none.
int32_t FindPacketSync(const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize);

// Payload offset of a packet of the PID, or -1 when the packet is not used.
// Its payload ends with its 188 transport-stream bytes.
int32_t UsablePayloadOffset(const uint8_t* pu8Packet, uint32_t u32Pid);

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

// Distance forward from one 33-bit time stamp to another, in ticks, across
// a wrap of the counter.
int64_t TicksForward(int64_t s64From, int64_t s64To);

// The last picture of the index stream in a buffer: the latest PES time of
// the PID and the time one picture lasts, the smallest step between two PES
// times that follow each other in the file (decode order puts B-pictures
// between their neighbours, never a step of less than a picture).
struct LastPicture {
    bool bFound = false;
    int64_t s64LatestTicks = 0;
    int64_t s64PeriodTicks = 0;  // 0: one time only
};

LastPicture FindLastPicture(const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize, uint32_t u32Pid);

// Does a programme list the PID as AC-3 or E-AC-3 audio?
bool IsAc3FamilyAudio(const FmtFileInfo& stInfo, uint32_t u32Pid);

// Empties the entries before a buffer is indexed; bWrap 1 keeps the latest
// entries as a ring.
void ClearEntries(TsIdxInfo* pstIdx, uint32_t bWrap);
// Entries that hold a time after a buffer: the ring keeps up to all 128.
uint32_t EntryCount(const TsIdxInfo* pstIdx);
uint32_t SmallestPts(const TsIdxInfo* pstIdx);
uint32_t LargestPts(const TsIdxInfo* pstIdx);

// Indexes the packets of the PID in a buffer whose first packet begins at
// s32Sync; what TsGetIdx does once it found the sync.
void IndexPackets(TsIdxInfo* pstIdx, const uint8_t* pu8Buf, int32_t s32Len, int32_t s32Sync,
                  uint32_t u32PacketSize, uint32_t u32Pid);

// Reads and indexes the buffer at a file position; true when it read whole.
bool IndexBufferAt(TsDemuxerHdl* pstHdl, int64_t s64Pos, uint32_t bWrap);

}  // namespace ts
}  // namespace fmt

#endif
