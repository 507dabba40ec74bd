// Section reception of one channel: packet payloads in, whole sections out.
#ifndef QV_DMX_SECTION_H
#define QV_DMX_SECTION_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "qv_unf_dmx.h"

namespace qvdmx {

constexpr size_t kTsPacketSize = 188;
constexpr size_t kTsMaxPayload = kTsPacketSize - 4;
constexpr uint8_t kTsSyncByte = 0x47;

// CRC-32/MPEG-2 of the bytes; a section that carries its CRC sums to 0.
uint32_t Crc32Mpeg2(const uint8_t* data, size_t len);

// True when the filter accepts the section (see QvDmxFilterAttr).
bool FilterAccepts(const QvDmxFilterAttr& filter, const uint8_t* section, size_t len);

// True when the CRC mode lets the section through; sets the data type it
// is delivered with.
bool CrcAccepts(uint32_t crcMode, const uint8_t* section, size_t len, uint32_t* dataType);

// Assembles the sections of one PID from its 188-byte packets: pointer_field,
// sections spanning packets, several sections in a packet, stuffing, and the
// continuity counter (a gap drops the section in progress).
class SectionAssembler {
public:
    using Sink = std::function<void(const uint8_t* section, size_t len)>;

    // Feeds one packet of the channel's PID; whole sections go to the sink.
    void FeedPacket(const uint8_t* packet, const Sink& sink);
    // Forgets the section in progress and the continuity state.
    void Reset();
    // Bytes of the section in progress; the most that one more packet can
    // complete is this plus kTsMaxPayload.
    size_t PendingBytes() const { return partialLen_; }

private:
    // Takes bytes of the section in progress; returns how many it used.
    size_t Append(const uint8_t* data, size_t len, const Sink& sink);
    void StartSection() { assembling_ = true; partialLen_ = 0; }
    void DropSection() { assembling_ = false; partialLen_ = 0; }
    bool ContinuityHolds(uint8_t cc, bool discontinuity);

    uint8_t partial_[QV_DMX_SECTION_MAX_LEN] = {};
    size_t partialLen_ = 0;
    bool assembling_ = false;
    int lastCc_ = -1;
};

}  // namespace qvdmx

#endif
