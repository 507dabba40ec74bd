// The input path of the software demultiplexer: the packets of a TS buffer
// found and split, and the sections they complete delivered to the open
// channels of their PID whose filters accept them.
#include "dmx_core.h"

#include <algorithm>
#include <new>

namespace qvdmx {

Dmx& State()
{
    static Dmx dmx;
    return dmx;
}

void RebuildListeners(Dmx& dmx)
{
    dmx.listeners.clear();
    for (auto& channel : dmx.channels) {
        if (channel && channel->bOpen && PortOfChannel(dmx, *channel) != kNoPort) {
            dmx.listeners.push_back(channel.get());
        }
    }
}

bool PortHasDemux(const Dmx& dmx, uint32_t port)
{
    for (uint32_t attached : dmx.demuxPort) {
        if (attached == port) {
            return true;
        }
    }
    return false;
}

namespace {

constexpr size_t kTsPacketSize192 = 192;  // a 4-byte time code, then 188 bytes
constexpr size_t kTsPacketSize204 = 204;  // 188 bytes, then 16 parity bytes

uint32_t PidOf(const uint8_t* packet)
{
    return ((packet[1] & 0x1Fu) << 8) | packet[2];
}

bool IsReceiver(const Dmx& dmx, const Channel& channel, uint32_t port, uint32_t pid)
{
    return channel.u32Pid == pid && PortOfChannel(dmx, channel) == port;
}

// Room for everything the packet may complete in every channel it goes to.
bool ReceiversHaveRoom(const Dmx& dmx, uint32_t port, const uint8_t* packet)
{
    const uint32_t pid = PidOf(packet);
    for (const Channel* channel : dmx.listeners) {
        if (IsReceiver(dmx, *channel, port, pid) &&
            channel->FreeBytes() < channel->assembler.PendingBytes() + qvdmx::kTsMaxPayload) {
            return false;
        }
    }
    return true;
}

bool AnyFilterAccepts(const Channel& channel, const uint8_t* section, size_t len)
{
    for (const Filter* filter : channel.filters) {
        if (qvdmx::FilterAccepts(filter->stAttr, section, len)) {
            return true;
        }
    }
    return false;
}

void Deliver(Dmx& dmx, Channel& channel, const uint8_t* section, size_t len)
{
    uint32_t dataType = QV_DMX_DATA_SECTION;
    if (!qvdmx::CrcAccepts(channel.stAttr.u32CrcMode, section, len, &dataType) ||
        !AnyFilterAccepts(channel, section, len)) {
        return;
    }
    Section stored;
    stored.bytes.reset(new (std::nothrow) uint8_t[len]);
    if (!stored.bytes) {
        return;
    }
    std::copy(section, section + len, stored.bytes.get());
    stored.u32Length = static_cast<uint32_t>(len);
    stored.u32DataType = dataType;
    channel.sections.push_back(std::move(stored));
    channel.heldBytes += len;
    dmx.sectionsChanged.notify_all();
}

void Dispatch(Dmx& dmx, uint32_t port, const uint8_t* packet)
{
    const uint32_t pid = PidOf(packet);
    for (Channel* channel : dmx.listeners) {
        if (IsReceiver(dmx, *channel, port, pid)) {
            channel->assembler.FeedPacket(packet, [&](const uint8_t* section, size_t len) {
                Deliver(dmx, *channel, section, len);
            });
        }
    }
}

bool SyncAt(const TsBuffer& buffer, size_t pos, size_t packetSize)
{
    const uint8_t* data = buffer.bytes.get();
    return data[pos] == kTsSyncByte && data[pos + packetSize] == kTsSyncByte &&
           data[pos + 2 * packetSize] == kTsSyncByte;
}

// Finds three sync bytes 188, 204 or 192 apart, tried in that order; false
// when more input is needed.  A packet runs from its sync byte to the next
// one, and only its first 188 bytes are transport stream.
bool FindPackets(TsBuffer& buffer)
{
    size_t pos = buffer.head;
    for (; pos + 2 * kTsPacketSize < buffer.tail; ++pos) {
        if (SyncAt(buffer, pos, kTsPacketSize)) {
            buffer.packetSize = kTsPacketSize;
            break;
        }
        if (pos + 2 * kTsPacketSize204 >= buffer.tail) {
            break;  // 204 and 192 cannot be ruled out yet
        }
        if (SyncAt(buffer, pos, kTsPacketSize204)) {
            buffer.packetSize = kTsPacketSize204;
            break;
        }
        if (SyncAt(buffer, pos, kTsPacketSize192)) {
            buffer.packetSize = kTsPacketSize192;
            break;
        }
    }
    buffer.head = pos;
    return buffer.packetSize != 0;
}

// A packet may start at head: its sync byte is there, and so is the next
// packet's when those bytes have arrived (a file fed again from its start
// leaves a cut packet behind).
bool PacketAtHead(const TsBuffer& buffer)
{
    const uint8_t* data = buffer.bytes.get();
    const size_t next = buffer.head + buffer.packetSize;
    return data[buffer.head] == kTsSyncByte && (next >= buffer.tail || data[next] == kTsSyncByte);
}

}  // namespace

void Drain(Dmx& dmx, TsBuffer& buffer)
{
    if (!PortHasDemux(dmx, buffer.u32PortId)) {
        buffer.head = buffer.tail;  // nobody reads this port
    }
    while (buffer.head < buffer.tail) {
        if (buffer.packetSize == 0 && !FindPackets(buffer)) {
            break;
        }
        if (buffer.tail - buffer.head < buffer.packetSize) {
            break;
        }
        if (!PacketAtHead(buffer)) {
            buffer.packetSize = 0;
            buffer.head += 1;
            continue;
        }
        const uint8_t* packet = buffer.bytes.get() + buffer.head;
        if (!ReceiversHaveRoom(dmx, buffer.u32PortId, packet)) {
            break;
        }
        Dispatch(dmx, buffer.u32PortId, packet);
        buffer.head += buffer.packetSize;
    }
    if (buffer.head == buffer.tail && buffer.reserved == 0) {
        buffer.head = buffer.tail = 0;
    }
}

void DrainAll(Dmx& dmx)
{
    for (auto& buffer : dmx.buffers) {
        if (buffer) {
            Drain(dmx, *buffer);
        }
    }
}

}  // namespace qvdmx
