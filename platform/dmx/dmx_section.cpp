#include "dmx_section.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qvdmx {

namespace {

constexpr uint32_t kCrcPolynomial = 0x04C11DB7u;
constexpr size_t kSectionHeaderLen = 3;
constexpr size_t kMaxSectionLength = QV_DMX_SECTION_MAX_LEN - kSectionHeaderLen; /* 4093 */
constexpr size_t kCrcLen = 4;
constexpr uint8_t kStuffingByte = 0xFF;

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Filter byte k stands for the table_id (k = 0) or the section's byte k + 2.
size_t SectionIndexOfFilterByte(size_t k)
{
    return k == 0 ? 0 : k + 2;
}

size_t SectionTotalLength(const uint8_t* header)
{
    return kSectionHeaderLen + (((header[1] & 0x0Fu) << 8) | header[2]);
}

}  // namespace

uint32_t Crc32Mpeg2(const uint8_t* data, size_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFFu];
    }
    return crc;
}

bool FilterAccepts(const QvDmxFilterAttr& filter, const uint8_t* section, size_t len)
{
    bool hasNegated = false;
    bool negatedDiffers = false;
    const size_t depth = filter.u32Depth < QV_DMX_FILTER_MAX_DEPTH ? filter.u32Depth : QV_DMX_FILTER_MAX_DEPTH;
    for (size_t k = 0; k < depth; ++k) {
        const uint8_t compared = static_cast<uint8_t>(~filter.au8Mask[k]);
        if (compared == 0) {
            continue;
        }
        const size_t index = SectionIndexOfFilterByte(k);
        if (index >= len) {
            return false;
        }
        const uint8_t differs = static_cast<uint8_t>((section[index] ^ filter.au8Match[k]) & compared);
        const uint8_t negated = static_cast<uint8_t>(compared & filter.au8Negate[k]);
        if (differs & ~negated) {
            return false;
        }
        if (negated != 0) {
            hasNegated = true;
            negatedDiffers = negatedDiffers || (differs & negated) != 0;
        }
    }
    return !hasNegated || negatedDiffers;
}

bool CrcAccepts(uint32_t crcMode, const uint8_t* section, size_t len, uint32_t* dataType)
{
    *dataType = QV_DMX_DATA_SECTION;
    const bool syntax = (section[1] & 0x80u) != 0;
    bool checked = false;
    bool discardBad = false;
    switch (crcMode) {
    case QV_DMX_CRC_FORCE_DISCARD: checked = true; discardBad = true; break;
    case QV_DMX_CRC_FORCE_DELIVER: checked = true; break;
    case QV_DMX_CRC_BY_SYNTAX_DISCARD: checked = syntax; discardBad = true; break;
    case QV_DMX_CRC_BY_SYNTAX_DELIVER: checked = syntax; break;
    default: break;
    }
    if (!checked) {
        return true;
    }
    const bool good = len >= kSectionHeaderLen + kCrcLen && Crc32Mpeg2(section, len) == 0;
    if (good) {
        return true;
    }
    *dataType = QV_DMX_DATA_CRC_ERROR;
    return !discardBad;
}

void SectionAssembler::Reset()
{
    DropSection();
    lastCc_ = -1;
}

bool SectionAssembler::ContinuityHolds(uint8_t cc, bool discontinuity)
{
    const int last = lastCc_;
    lastCc_ = cc;
    if (last < 0 || discontinuity) {
        return true;
    }
    return cc == ((last + 1) & 0x0F);
}

size_t SectionAssembler::Append(const uint8_t* data, size_t len, const Sink& sink)
{
    size_t used = 0;
    if (partialLen_ < kSectionHeaderLen) {
        const size_t take = std::min(kSectionHeaderLen - partialLen_, len);
        std::memcpy(partial_ + partialLen_, data, take);
        partialLen_ += take;
        used = take;
        if (partialLen_ < kSectionHeaderLen) {
            return used;
        }
        if (SectionTotalLength(partial_) - kSectionHeaderLen > kMaxSectionLength) {
            // Not a section header we can hold: the rest of the payload is noise.
            DropSection();
            return len;
        }
    }
    const size_t total = SectionTotalLength(partial_);
    const size_t take = std::min(total - partialLen_, len - used);
    std::memcpy(partial_ + partialLen_, data + used, take);
    partialLen_ += take;
    used += take;
    if (partialLen_ == total) {
        sink(partial_, total);
        DropSection();
    }
    return used;
}

void SectionAssembler::FeedPacket(const uint8_t* packet, const Sink& sink)
{
    const bool transportError = (packet[1] & 0x80u) != 0;
    const bool unitStart = (packet[1] & 0x40u) != 0;
    const uint8_t scrambling = packet[3] >> 6;
    const uint8_t adaptation = (packet[3] >> 4) & 0x03u;
    const uint8_t cc = packet[3] & 0x0Fu;
    if (transportError || scrambling != 0) {
        Reset();
        return;
    }
    if ((adaptation & 0x01u) == 0) {
        return;  // no payload; the counter does not advance
    }
    size_t offset = 4;
    bool discontinuity = false;
    if (adaptation == 3) {
        const size_t fieldLen = packet[4];
        if (fieldLen > kTsMaxPayload - 2) {
            Reset();
            return;
        }
        discontinuity = fieldLen > 0 && (packet[5] & 0x80u) != 0;
        offset = 5 + fieldLen;
    }
    if (lastCc_ == cc && !discontinuity) {
        return;  // a repeated packet carries nothing new
    }
    if (!ContinuityHolds(cc, discontinuity)) {
        DropSection();
    }
    const uint8_t* payload = packet + offset;
    const size_t len = kTsPacketSize - offset;
    if (!unitStart) {
        if (assembling_) {
            Append(payload, len, sink);
        }
        return;
    }
    const size_t pointer = payload[0];
    if (1 + pointer > len) {
        DropSection();
        return;
    }
    if (assembling_) {
        Append(payload + 1, pointer, sink);
        // A section begins here, so an unfinished one was cut short.
        DropSection();
    }
    size_t pos = 1 + pointer;
    while (pos < len && payload[pos] != kStuffingByte) {
        StartSection();
        pos += Append(payload + pos, len - pos, sink);
        if (assembling_) {
            break;  // continues in the next packet
        }
    }
}

}  // namespace qvdmx
