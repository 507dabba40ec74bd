// Packs PSI sections into transport-stream packets the way a multiplexer
// does (pointer_field, sections spanning packets, several sections in one
// packet, stuffing), with switches for the faults a demultiplexer meets:
// lost and repeated packets, broken CRCs, adaptation fields, 204-byte packets.
#ifndef FMT_TESTS_TS_SECTION_PACKER_H
#define FMT_TESTS_TS_SECTION_PACKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "section_builder.h"

namespace fmt_test {

// A short-form section (section_syntax_indicator 0, no CRC).
Bytes MakeShortSection(uint8_t u8TableId, const Bytes& body);

struct SectionPackOptions {
    uint16_t u16Pid = 0;
    uint32_t u32PacketSize = 188;   // 188, or 204 with 16 trailing bytes
    uint8_t u8AdaptationBytes = 0;  // adaptation field (with its length byte) in every packet
    bool bPackTight = true;         // next section right behind the last; false: each in new packets
};

class SectionPacker {
public:
    explicit SectionPacker(const SectionPackOptions& options) : options_(options) {}

    // Appends packets carrying the sections; returns the number of packets.
    size_t Pack(const std::vector<Bytes>& sections, Bytes& out);
    // Null packets behind the last one, so that a demultiplexer that checks
    // each packet against the next sync byte lets the last one through.
    void Flush(Bytes& out) const;
    // A packet of this PID without payload bytes that matter, e.g. to break
    // the continuity counter: skips counter values first when asked.
    void SkipContinuity(uint8_t u8Count) { u8Cc_ = static_cast<uint8_t>(u8Cc_ + u8Count); }
    const SectionPackOptions& Options() const { return options_; }

private:
    void WritePacket(bool bUnitStart, const uint8_t* pu8Payload, size_t len, Bytes& out);
    SectionPackOptions options_;
    uint8_t u8Cc_ = 0;
};

// Splits packed bytes back into packets of the given size.
std::vector<Bytes> SplitPackets(const Bytes& stream, size_t packetSize);

}  // namespace fmt_test

#endif
