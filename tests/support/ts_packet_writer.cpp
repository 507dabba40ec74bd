#include "ts_packet_writer.h"

#include <algorithm>

namespace fmt_test {
namespace {

void PutU16(std::vector<uint8_t>& vOut, uint16_t u16Value)
{
    vOut.push_back(static_cast<uint8_t>(u16Value >> 8));
    vOut.push_back(static_cast<uint8_t>(u16Value));
}

std::vector<uint8_t> PacketHeader(uint16_t u16Pid, bool bUnitStart, uint8_t u8Counter)
{
    return {0x47, static_cast<uint8_t>((bUnitStart ? 0x40 : 0x00) | ((u16Pid >> 8) & 0x1F)),
            static_cast<uint8_t>(u16Pid), static_cast<uint8_t>(0x10 | (u8Counter & 0x0F))};
}

}  // namespace

std::vector<uint8_t> SectionPackets(uint16_t u16Pid, const std::vector<uint8_t>& vSection)
{
    std::vector<uint8_t> vPayload = {0x00};  // pointer field
    vPayload.insert(vPayload.end(), vSection.begin(), vSection.end());
    std::vector<uint8_t> vOut;
    uint8_t u8Counter = 0;
    for (size_t uPos = 0; uPos < vPayload.size(); uPos += kTsPacketSize - 4) {
        std::vector<uint8_t> vPacket = PacketHeader(u16Pid, uPos == 0, u8Counter++);
        const size_t uTake = std::min(kTsPacketSize - 4, vPayload.size() - uPos);
        vPacket.insert(vPacket.end(), vPayload.begin() + uPos, vPayload.begin() + uPos + uTake);
        vPacket.resize(kTsPacketSize, 0xFF);
        vOut.insert(vOut.end(), vPacket.begin(), vPacket.end());
    }
    return vOut;
}

std::vector<uint8_t> PesStartPacket(uint16_t u16Pid, uint8_t u8StreamId, uint64_t u64Pts)
{
    std::vector<uint8_t> vPacket = PacketHeader(u16Pid, true, 0);
    vPacket.insert(vPacket.end(), {0x00, 0x00, 0x01, u8StreamId, 0x00, 0x00, 0x80, 0x80, 0x05});
    vPacket.push_back(static_cast<uint8_t>(0x21 | ((u64Pts >> 29) & 0x0E)));
    PutU16(vPacket, static_cast<uint16_t>(((u64Pts >> 14) & 0xFFFE) | 1));
    PutU16(vPacket, static_cast<uint16_t>(((u64Pts << 1) & 0xFFFE) | 1));
    vPacket.resize(kTsPacketSize, 0xAA);
    return vPacket;
}

}  // namespace fmt_test
