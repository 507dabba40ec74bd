#include "dmx_rig.h"

#include <algorithm>

namespace fmt_test {

QvDmxFilterAttr MakeFilter(std::initializer_list<uint8_t> match, std::initializer_list<uint8_t> mask,
                           std::initializer_list<uint8_t> negate)
{
    QvDmxFilterAttr filter{};
    filter.u32Depth = static_cast<uint32_t>(match.size());
    std::fill(std::begin(filter.au8Mask), std::end(filter.au8Mask), 0xFF);
    std::copy(match.begin(), match.end(), filter.au8Match);
    std::fill(filter.au8Mask, filter.au8Mask + match.size(), 0x00);
    std::copy(mask.begin(), mask.end(), filter.au8Mask);
    std::copy(negate.begin(), negate.end(), filter.au8Negate);
    return filter;
}

Bytes SectionOfSize(size_t total, uint16_t u16Extension, uint8_t u8TableId)
{
    Bytes body(total - 12);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 7 + u16Extension);
    }
    return LongSection({u8TableId, u16Extension}, body);
}

std::vector<Bytes> SectionsOfSizes(const std::vector<size_t>& sizes)
{
    std::vector<Bytes> sections;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sections.push_back(SectionOfSize(sizes[i], static_cast<uint16_t>(i + 1)));
    }
    return sections;
}

SectionPackOptions Pack(uint32_t packetSize, uint8_t adaptation, bool tight)
{
    SectionPackOptions options;
    options.u16Pid = 0x100;
    options.u32PacketSize = packetSize;
    options.u8AdaptationBytes = adaptation;
    options.bPackTight = tight;
    return options;
}

DmxRig::DmxRig(uint32_t u32DmxId, uint32_t u32PortId, uint32_t u32TsBufferSize)
    : u32DmxId_(u32DmxId), u32PortId_(u32PortId)
{
    QV_UNF_DMX_AttachTSPort(u32DmxId_, u32PortId_);
    QV_UNF_DMX_CreateTSBuffer(u32PortId_, u32TsBufferSize, &hTsBuffer_);
}

DmxRig::~DmxRig()
{
    for (uint32_t channel : channels_) {
        QV_UNF_DMX_DestroyChannel(channel);
    }
    for (uint32_t filter : filters_) {
        QV_UNF_DMX_DestroyFilter(filter);
    }
    QV_UNF_DMX_DestroyTSBuffer(hTsBuffer_);
    QV_UNF_DMX_DetachTSPort(u32DmxId_);
}

uint32_t DmxRig::OpenChannel(uint32_t u32Pid, const QvDmxFilterAttr& filter, uint32_t u32CrcMode,
                             uint32_t u32BufferSize)
{
    const QvDmxChannelAttr attr{u32BufferSize, QV_DMX_CHANNEL_SECTION, u32CrcMode, QV_DMX_OUTPUT_PLAY};
    uint32_t channel = 0;
    uint32_t hFilter = 0;
    if (QV_UNF_DMX_CreateChannel(u32DmxId_, &attr, &channel) != 0) {
        return 0;
    }
    channels_.push_back(channel);
    QV_UNF_DMX_SetChannelPID(channel, u32Pid);
    if (QV_UNF_DMX_CreateFilter(u32DmxId_, &filter, &hFilter) == 0) {
        filters_.push_back(hFilter);
        QV_UNF_DMX_AttachFilter(hFilter, channel);
    }
    QV_UNF_DMX_OpenChannel(channel);
    return channel;
}

int32_t DmxRig::Feed(const Bytes& bytes, size_t chunk)
{
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t len = std::min(chunk, bytes.size() - pos);
        QvDmxTsData room{};
        const int32_t got = QV_UNF_DMX_GetTSBuffer(hTsBuffer_, static_cast<uint32_t>(len), &room);
        if (got != 0) {
            return got;
        }
        std::copy(bytes.begin() + pos, bytes.begin() + pos + len, room.pu8Data);
        const int32_t put = QV_UNF_DMX_PutTSBuffer(hTsBuffer_, static_cast<uint32_t>(len));
        if (put != 0) {
            return put;
        }
        pos += len;
    }
    return 0;
}

std::vector<Bytes> DmxRig::Drain(uint32_t hChannel, uint32_t u32TimeoutMs, std::vector<uint32_t>* types)
{
    std::vector<Bytes> sections;
    for (;;) {
        uint32_t count = 0;
        QvDmxSectionData data{};
        if (QV_UNF_DMX_AcquireBuf(hChannel, 1, &count, &data, u32TimeoutMs) != 0 || count != 1) {
            return sections;
        }
        sections.emplace_back(data.pu8Data, data.pu8Data + data.u32Length);
        if (types != nullptr) {
            types->push_back(data.u32DataType);
        }
        QV_UNF_DMX_ReleaseBuf(hChannel, 1, &data);
    }
}

}  // namespace fmt_test
