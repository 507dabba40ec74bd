// Carries test data in 188-byte transport-stream packets: sections built
// with section_builder.h, and PES starts with a time stamp.
#ifndef FMT_TESTS_TS_PACKET_WRITER_H
#define FMT_TESTS_TS_PACKET_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fmt_test {

constexpr size_t kTsPacketSize = 188;

// Packets of one section on a PID: pointer field 0, the rest stuffed with 0xFF.
std::vector<uint8_t> SectionPackets(uint16_t u16Pid, const std::vector<uint8_t>& vSection);

// One packet starting a PES of the stream with a PTS (90 kHz), filled with payload bytes.
std::vector<uint8_t> PesStartPacket(uint16_t u16Pid, uint8_t u8StreamId, uint64_t u64Pts);

}  // namespace fmt_test

#endif
