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

uint32_t TsCrc32(const uint8_t* pu8Data, size_t uSize)
{
    uint32_t u32Crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < uSize; ++i) {
        u32Crc ^= static_cast<uint32_t>(pu8Data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            u32Crc = (u32Crc & 0x80000000u) ? (u32Crc << 1) ^ 0x04C11DB7u : u32Crc << 1;
        }
    }
    return u32Crc;
}

std::vector<uint8_t> PsiSection(uint8_t u8TableId, uint16_t u16Extension, const std::vector<uint8_t>& vBody)
{
    const size_t uLength = 5 + vBody.size() + 4;
    std::vector<uint8_t> vSection = {u8TableId, static_cast<uint8_t>(0xB0 | ((uLength >> 8) & 0x0F)),
                                     static_cast<uint8_t>(uLength)};
    PutU16(vSection, u16Extension);
    vSection.insert(vSection.end(), {0xC1, 0x00, 0x00});
    vSection.insert(vSection.end(), vBody.begin(), vBody.end());
    const uint32_t u32Crc = TsCrc32(vSection.data(), vSection.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        vSection.push_back(static_cast<uint8_t>(u32Crc >> shift));
    }
    return vSection;
}

std::vector<uint8_t> Descriptor(uint8_t u8Tag, const std::vector<uint8_t>& vBody)
{
    std::vector<uint8_t> vOut = {u8Tag, static_cast<uint8_t>(vBody.size())};
    vOut.insert(vOut.end(), vBody.begin(), vBody.end());
    return vOut;
}

std::vector<uint8_t> PatSection(const std::vector<PatProgram>& vPrograms)
{
    std::vector<uint8_t> vBody;
    for (const PatProgram& stProgram : vPrograms) {
        PutU16(vBody, stProgram.u16ProgramNumber);
        PutU16(vBody, static_cast<uint16_t>(0xE000 | stProgram.u16Pid));
    }
    return PsiSection(0x00, 1, vBody);
}

std::vector<uint8_t> PmtSection(uint16_t u16Program, uint16_t u16PcrPid, const std::vector<uint8_t>& vProgramDescriptors,
                                const std::vector<PmtStream>& vStreams)
{
    std::vector<uint8_t> vBody;
    PutU16(vBody, static_cast<uint16_t>(0xE000 | u16PcrPid));
    PutU16(vBody, static_cast<uint16_t>(0xF000 | vProgramDescriptors.size()));
    vBody.insert(vBody.end(), vProgramDescriptors.begin(), vProgramDescriptors.end());
    for (const PmtStream& stStream : vStreams) {
        vBody.push_back(stStream.u8StreamType);
        PutU16(vBody, static_cast<uint16_t>(0xE000 | stStream.u16Pid));
        PutU16(vBody, static_cast<uint16_t>(0xF000 | stStream.vDescriptors.size()));
        vBody.insert(vBody.end(), stStream.vDescriptors.begin(), stStream.vDescriptors.end());
    }
    return PsiSection(0x02, u16Program, vBody);
}

std::vector<uint8_t> SectionPackets(uint16_t u16Pid, const std::vector<uint8_t>& vSection, uint8_t* pu8Counter)
{
    uint8_t u8Counter = pu8Counter ? *pu8Counter : 0;
    std::vector<uint8_t> vPayload = {0x00};  // pointer field
    vPayload.insert(vPayload.end(), vSection.begin(), vSection.end());
    std::vector<uint8_t> vOut;
    for (size_t uPos = 0; uPos < vPayload.size(); uPos += kTsPacketSize - 4) {
        std::vector<uint8_t> vPacket = PacketHeader(u16Pid, uPos == 0, u8Counter++);
        const size_t uTake = std::min(kTsPacketSize - 4, vPayload.size() - uPos);
        vPacket.insert(vPacket.end(), vPayload.begin() + uPos, vPayload.begin() + uPos + uTake);
        vPacket.resize(kTsPacketSize, 0xFF);
        vOut.insert(vOut.end(), vPacket.begin(), vPacket.end());
    }
    if (pu8Counter) {
        *pu8Counter = u8Counter;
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
