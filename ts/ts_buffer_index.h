// The key-frame buffer indexer that the probe builds its measurements on
// and the seek search, the audio check and the picture-size scan share:
// packet size and sync, the PES times of the index stream, the buffers read
// for it and the entries one indexed buffer leaves.  Not installed.
#ifndef FORMAT_TS_TS_BUFFER_INDEX_H
#define FORMAT_TS_TS_BUFFER_INDEX_H

#include <stdint.h>

#include "common/ts_packet.h"
#include "format/fmt_plugin.h"
#include "format/pvr_index.h"
#include "plugin/fmt_url_reader.h"
#include "ts/ts_idx_info.h"

// A file and the index state its buffers are read into: what the indexer
// reaches of the demuxer handle.
struct TsIndexedFile {
    fmt::UrlReader file;
    TsIdxInfo* pstIdx;
};

extern "C" {
// The frame index's callback: user data is the TsIdxInfo the entries go to.
int32_t TsFidxCallback(int32_t InstIdx, FidxFrameInfo* pstFrameInfo, void* pUserData);
// The next packet start from the file's current position, and the packet
// size; the file is left at that start.  0, or -1 when none was found.
int32_t TsGetPacketSyncPos(void* hUrl, const ProtocolOps* pstProtocol, int64_t* ps64SyncPos,
                           uint32_t* pu32PacketSize);
}

// Reads one buffer of the probe or seek search at a file position: the read
// size plus the rest of a packet that begins in it, into ps32Got.  -1 when
// fewer than s32MinLen bytes came (0: the whole read size is needed).
int32_t TsReadIdxBuffer(const TsIndexedFile& stFile, int64_t s64Pos, int32_t* ps32Got, int32_t s32MinLen = 0);

namespace fmt {
namespace ts {

constexpr uint32_t kAudioStandard = SVR_FIDX_VID_NONE;  // frame index standard of an audio index stream
constexpr uint32_t kPtsTicksPerMs = 90;

// Bytes from a candidate sync byte on that the packet size check looks at.
constexpr int32_t kPacketSizeCheckLen = 2 * TS_PACKET_SIZE_204 + 1;

bool IsPacketSize(uint32_t u32Size);

// The window the sync search reads a file through: a protocol call per
// 4096 bytes, not one per byte.
using SyncWindow = UrlPeekBuffer<4096>;
// Where a sync search stopped: at a packet start that two more sync bytes
// one packet size apart confirm (188, then 204, then 192), or where it gave
// up (the end of the file, or one past the 65th refused candidate).
struct SyncHit {
    bool bFound;
    int64_t s64Pos;
    uint32_t u32PacketSize;  // 0 unless found
};
// The sync search from a file position on, through the window; what
// TsGetPacketSyncPos runs from the file's current position.
SyncHit FindSyncFrom(SyncWindow& window, int64_t s64From);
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
bool IndexBufferAt(const TsIndexedFile& stFile, int64_t s64Pos, uint32_t bWrap);

}  // namespace ts
}  // namespace fmt

#endif
