// Packet input for the demultiplexer: the first bytes choose two channels'
// PIDs, a filter, a CRC mode and the feeding piece size; the rest is fed as
// transport stream.  Every delivered section must be whole and no longer
// than a section can be, and tear-down must release everything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_unf_dmx.h"

namespace {

constexpr size_t kConfigLen = 12;
constexpr uint32_t kDmx = 0;
constexpr uint32_t kPort = 0;

struct FuzzChannel {
    uint32_t hChannel = 0;
    uint32_t hFilter = 0;
};

FuzzChannel OpenChannel(uint32_t pid, const QvDmxFilterAttr& filter, uint32_t crcMode)
{
    FuzzChannel channel;
    const QvDmxChannelAttr attr{QV_DMX_CHANNEL_MIN_BUFFER, QV_DMX_CHANNEL_SECTION, crcMode, QV_DMX_OUTPUT_PLAY};
    QV_UNF_DMX_CreateChannel(kDmx, &attr, &channel.hChannel);
    QV_UNF_DMX_SetChannelPID(channel.hChannel, pid);
    QV_UNF_DMX_CreateFilter(kDmx, &filter, &channel.hFilter);
    QV_UNF_DMX_AttachFilter(channel.hFilter, channel.hChannel);
    QV_UNF_DMX_OpenChannel(channel.hChannel);
    return channel;
}

void Check(const QvDmxSectionData& section)
{
    if (section.u32Length < 3 || section.u32Length > QV_DMX_SECTION_MAX_LEN) {
        std::abort();
    }
    const uint32_t declared = 3 + (((section.pu8Data[1] & 0x0Fu) << 8) | section.pu8Data[2]);
    if (declared != section.u32Length) {
        std::abort();
    }
}

void TakeAll(const FuzzChannel& channel)
{
    QvDmxSectionData sections[8];
    uint32_t count = 0;
    while (QV_UNF_DMX_AcquireBuf(channel.hChannel, 8, &count, sections, 0) == 0 && count > 0) {
        for (uint32_t i = 0; i < count; ++i) {
            Check(sections[i]);
        }
        if (QV_UNF_DMX_ReleaseBuf(channel.hChannel, count, sections) != 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kConfigLen) {
        return 0;
    }
    const uint32_t pidA = ((data[0] & 0x1Fu) << 8) | data[1];
    const uint32_t pidB = ((data[2] & 0x1Fu) << 8) | data[3];
    QvDmxFilterAttr filter{};
    filter.u32Depth = data[4] % 4;
    std::memset(filter.au8Mask, 0xFF, sizeof filter.au8Mask);
    for (uint32_t i = 0; i < filter.u32Depth; ++i) {
        filter.au8Match[i] = data[5 + i];
        filter.au8Mask[i] = data[8] & (i == 0 ? 0x0F : 0xFF);
    }
    filter.au8Negate[0] = data[9] & 0x03;
    const uint32_t crcMode = data[10] % 5;
    const size_t piece = 1 + (data[11] % 64) * 150;

    uint32_t hBuffer = 0;
    QV_UNF_DMX_AttachTSPort(kDmx, kPort);
    if (QV_UNF_DMX_CreateTSBuffer(kPort, QV_DMX_TSBUFFER_MIN_SIZE, &hBuffer) != 0) {
        std::abort();
    }
    const FuzzChannel a = OpenChannel(pidA > QV_DMX_PID_MAX ? 0 : pidA, filter, crcMode);
    const FuzzChannel b = OpenChannel(pidB > QV_DMX_PID_MAX ? 0 : pidB, QvDmxFilterAttr{}, QV_DMX_CRC_OFF);

    bool refused = false;
    for (size_t pos = kConfigLen; pos < size;) {
        const size_t len = size - pos < piece ? size - pos : piece;
        QvDmxTsData room{};
        if (QV_UNF_DMX_GetTSBuffer(hBuffer, static_cast<uint32_t>(len), &room) == 0) {
            std::memcpy(room.pu8Data, data + pos, len);
            QV_UNF_DMX_PutTSBuffer(hBuffer, static_cast<uint32_t>(len));
            pos += len;
            refused = false;
        } else if (refused) {
            std::abort();  // still no room with every channel read empty
        } else {
            refused = true;
        }
        TakeAll(a);
        TakeAll(b);
    }

    // Tear-down in an order the input picks.
    if (data[11] & 0x80) {
        QV_UNF_DMX_DestroyTSBuffer(hBuffer);
        QV_UNF_DMX_DetachTSPort(kDmx);
        QV_UNF_DMX_DestroyChannel(a.hChannel);
        QV_UNF_DMX_DestroyFilter(a.hFilter);
    } else {
        QV_UNF_DMX_DestroyFilter(a.hFilter);
        QV_UNF_DMX_CloseChannel(a.hChannel);
        QV_UNF_DMX_DestroyChannel(a.hChannel);
        QV_UNF_DMX_DetachTSPort(kDmx);
        QV_UNF_DMX_DestroyTSBuffer(hBuffer);
    }
    QV_UNF_DMX_DestroyChannel(b.hChannel);
    QV_UNF_DMX_DestroyFilter(b.hFilter);
    return 0;
}
