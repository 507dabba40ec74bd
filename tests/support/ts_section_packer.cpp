#include "ts_section_packer.h"

#include <algorithm>

namespace fmt_test {
namespace {

constexpr size_t kPacketBody = 188;
constexpr size_t kHeaderLen = 4;

void AppendU16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

Bytes MakeShortSection(uint8_t u8TableId, const Bytes& body)
{
    Bytes section{u8TableId};
    AppendU16(section, 0x7000 | (body.size() & 0x0FFF));
    section.insert(section.end(), body.begin(), body.end());
    return section;
}

void SectionPacker::WritePacket(bool bUnitStart, const uint8_t* pu8Payload, size_t len, Bytes& out)
{
    Bytes packet(options_.u32PacketSize, 0xFF);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>((bUnitStart ? 0x40 : 0) | ((options_.u16Pid >> 8) & 0x1F));
    packet[2] = static_cast<uint8_t>(options_.u16Pid);
    const size_t adaptation = options_.u8AdaptationBytes;
    packet[3] = static_cast<uint8_t>(((adaptation > 0 ? 3 : 1) << 4) | (u8Cc_ & 0x0F));
    u8Cc_ = static_cast<uint8_t>(u8Cc_ + 1);
    if (adaptation > 0) {
        packet[4] = static_cast<uint8_t>(adaptation - 1);
        if (adaptation > 1) {
            packet[5] = 0x00;  // no flags; the rest is stuffing
        }
    }
    std::copy(pu8Payload, pu8Payload + len, packet.begin() + kHeaderLen + adaptation);
    out.insert(out.end(), packet.begin(), packet.end());
}

size_t SectionPacker::Pack(const std::vector<Bytes>& sections, Bytes& out)
{
    if (!options_.bPackTight && sections.size() > 1) {
        size_t packets = 0;
        for (const Bytes& section : sections) {
            packets += Pack({section}, out);
        }
        return packets;
    }
    Bytes stream;
    std::vector<size_t> starts;
    for (const Bytes& section : sections) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), section.begin(), section.end());
    }
    const size_t room = kPacketBody - kHeaderLen - options_.u8AdaptationBytes;
    size_t pos = 0;
    size_t packets = 0;
    while (pos < stream.size()) {
        // The first section that begins in this packet, if one does.
        auto start = std::find_if(starts.begin(), starts.end(),
                                  [&](size_t s) { return s >= pos && s < pos + room - 1; });
        Bytes payload;
        if (start != starts.end()) {
            payload.push_back(static_cast<uint8_t>(*start - pos));
            const size_t take = std::min(room - 1, stream.size() - pos);
            payload.insert(payload.end(), stream.begin() + pos, stream.begin() + pos + take);
            pos += take;
        } else {
            // No section may begin in a packet without the start flag: stop
            // at the next one and stuff the rest.
            auto next = std::find_if(starts.begin(), starts.end(), [&](size_t s) { return s >= pos; });
            const size_t end = std::min({pos + room, stream.size(), next == starts.end() ? stream.size() : *next});
            payload.insert(payload.end(), stream.begin() + pos, stream.begin() + end);
            pos = end;
        }
        WritePacket(start != starts.end(), payload.data(), payload.size(), out);
        ++packets;
    }
    return packets;
}

void SectionPacker::Flush(Bytes& out) const
{
    for (int i = 0; i < 3; ++i) {
        Bytes packet(options_.u32PacketSize, 0xFF);
        packet[0] = 0x47;
        packet[1] = 0x1F;
        packet[2] = 0xFF;
        packet[3] = 0x10;
        out.insert(out.end(), packet.begin(), packet.end());
    }
}

std::vector<Bytes> SplitPackets(const Bytes& stream, size_t packetSize)
{
    std::vector<Bytes> packets;
    for (size_t pos = 0; pos + packetSize <= stream.size(); pos += packetSize) {
        packets.emplace_back(stream.begin() + pos, stream.begin() + pos + packetSize);
    }
    return packets;
}

}  // namespace fmt_test
