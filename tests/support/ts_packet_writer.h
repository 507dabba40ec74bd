// Builds MPEG transport-stream bytes in memory: PSI sections with their
// CRC, 188-byte packets carrying sections or PES headers, and the usual
// PAT / PMT bodies, so tests can describe any program layout.
#ifndef FMT_TESTS_TS_PACKET_WRITER_H
#define FMT_TESTS_TS_PACKET_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fmt_test {

constexpr size_t kTsPacketSize = 188;

// CRC-32 as MPEG sections carry it (a whole section including it gives 0).
uint32_t TsCrc32(const uint8_t* pu8Data, size_t uSize);

// A long-form section (syntax indicator set, version 0, current, section 0
// of 0) around the body, with its CRC.
std::vector<uint8_t> PsiSection(uint8_t u8TableId, uint16_t u16Extension, const std::vector<uint8_t>& vBody);

// One descriptor: tag, length, body.
std::vector<uint8_t> Descriptor(uint8_t u8Tag, const std::vector<uint8_t>& vBody);

struct PatProgram {
    uint16_t u16ProgramNumber;
    uint16_t u16Pid;  // PMT PID (network PID for program 0)
};
std::vector<uint8_t> PatSection(const std::vector<PatProgram>& vPrograms);

struct PmtStream {
    uint8_t u8StreamType;
    uint16_t u16Pid;
    std::vector<uint8_t> vDescriptors;  // concatenated Descriptor()s
};
std::vector<uint8_t> PmtSection(uint16_t u16Program, uint16_t u16PcrPid, const std::vector<uint8_t>& vProgramDescriptors,
                                const std::vector<PmtStream>& vStreams);

// Packets of one section on a PID: pointer field 0, the rest stuffed with 0xFF.
std::vector<uint8_t> SectionPackets(uint16_t u16Pid, const std::vector<uint8_t>& vSection, uint8_t* pu8Counter = nullptr);

// One packet starting a PES of the stream with a PTS (90 kHz), filled with payload bytes.
std::vector<uint8_t> PesStartPacket(uint16_t u16Pid, uint8_t u8StreamId, uint64_t u64Pts);

}  // namespace fmt_test

#endif
