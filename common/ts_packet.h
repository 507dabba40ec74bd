// Fields of a transport-stream packet header and of a PES header, read from
// bytes already in memory: the library's buffer indexer and audio check and
// the stream adapter's first-segment probe take the PID and the time stamps
// from here.  Header-only, includes nothing of either.
#ifndef FORMAT_COMMON_TS_PACKET_H
#define FORMAT_COMMON_TS_PACKET_H

#include <stdint.h>

#include "byte_cursor.h"

namespace fmt {
namespace ts {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kPrivateStream1 = 0xBD;  // PES stream_id of AC-3, E-AC-3 and others

// The 13-bit PID of a packet header (bytes 1 and 2 after the sync byte's).
inline uint32_t PacketPid(const uint8_t* pu8Header) { return LoadBe16(pu8Header + 1) & 0x1FFFu; }

// adaptation_field_control of a packet header: 1 payload only, 2 adaptation
// field only, 3 both.
inline uint32_t AdaptationFieldControl(const uint8_t* pu8Header) { return (pu8Header[3] >> 4) & 0x03u; }

// The 33-bit time stamp of a PES header's 5-byte PTS or DTS field, in
// 90 kHz ticks: 3 + 15 + 15 bits, each part followed by a marker bit.  The
// cursor must hold the 5 bytes.
inline uint64_t ReadPesTimeStamp(ByteCursor& field)
{
    const uint64_t u64High = (field.U8() >> 1) & 0x07u;
    const uint64_t u64Middle = field.U16() >> 1;
    const uint64_t u64Low = field.U16() >> 1;
    return u64High << 30 | u64Middle << 15 | u64Low;
}

// 33-bit PTS of a PES header in 90 kHz ticks, or -1 when the payload does
// not hold one: stream_id 0xBD or 0xC0..0xEF, the PTS flag set and the
// whole PTS field present.
inline int64_t PesPtsTicks(const uint8_t* pu8Payload, int32_t s32Len)
{
    if (s32Len < 14) {
        return -1;
    }
    ByteCursor pes(pu8Payload, static_cast<size_t>(s32Len));
    if (pes.U24() != 1) {  // packet_start_code_prefix
        return -1;
    }
    const uint8_t u8StreamId = pes.U8();
    if (u8StreamId != kPrivateStream1 && (u8StreamId < 0xC0 || u8StreamId > 0xEF)) {
        return -1;
    }
    pes.Skip(3);  // PES_packet_length, the first flag byte
    if ((pes.U8() & 0x80) == 0) {
        return -1;
    }
    pes.Skip(1);  // PES_header_data_length
    return static_cast<int64_t>(ReadPesTimeStamp(pes));
}

}  // namespace ts
}  // namespace fmt

#endif
