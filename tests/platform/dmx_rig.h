// A demux wired to a TS port with its buffer, for tests that feed bytes and
// read sections back; everything it made is torn down with it.
#ifndef FMT_TESTS_PLATFORM_DMX_RIG_H
#define FMT_TESTS_PLATFORM_DMX_RIG_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "qv_unf_dmx.h"
#include "ts_section_packer.h"

namespace fmt_test {

// Compares the first bytes given; mask 0 (all bits) on each unless given.
QvDmxFilterAttr MakeFilter(std::initializer_list<uint8_t> match, std::initializer_list<uint8_t> mask = {},
                           std::initializer_list<uint8_t> negate = {});

// The filter of depth 0: every section passes.
const QvDmxFilterAttr kAcceptAll = MakeFilter({});

// A long section of the given total size whose body bytes tell it apart.
Bytes SectionOfSize(size_t total, uint16_t u16Extension, uint8_t u8TableId = 0x42);
// Sections of the given sizes, numbered 1, 2, ... in their extension.
std::vector<Bytes> SectionsOfSizes(const std::vector<size_t>& sizes);

// Packing on PID 0x100 in packets of the size, with that many adaptation
// bytes, sections packed tight or each in packets of its own.
SectionPackOptions Pack(uint32_t packetSize = 188, uint8_t adaptation = 0, bool tight = true);

class DmxRig {
public:
    static constexpr uint32_t kTsBufferSize = 2097152;
    DmxRig(uint32_t u32DmxId = 0, uint32_t u32PortId = 0, uint32_t u32TsBufferSize = kTsBufferSize);
    ~DmxRig();
    DmxRig(const DmxRig&) = delete;
    DmxRig& operator=(const DmxRig&) = delete;

    // An open section channel on the PID with one filter attached.
    uint32_t OpenChannel(uint32_t u32Pid, const QvDmxFilterAttr& filter, uint32_t u32CrcMode = 3,
                         uint32_t u32BufferSize = 16384);
    // Get/Put in pieces of at most `chunk` bytes; the first failure, or 0.
    int32_t Feed(const Bytes& bytes, size_t chunk = 9400);
    // Acquires one section at a time until none comes within the timeout,
    // copying and releasing each.
    std::vector<Bytes> Drain(uint32_t hChannel, uint32_t u32TimeoutMs = 0, std::vector<uint32_t>* types = nullptr);

    uint32_t DmxId() const { return u32DmxId_; }
    uint32_t TsBuffer() const { return hTsBuffer_; }
    uint32_t LastFilter() const { return filters_.back(); }

private:
    uint32_t u32DmxId_;
    uint32_t u32PortId_;
    uint32_t hTsBuffer_ = 0;
    std::vector<uint32_t> channels_;
    std::vector<uint32_t> filters_;
};

}  // namespace fmt_test

#endif
