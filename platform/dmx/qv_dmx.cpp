// Software transport-stream demultiplexer: TS ports with their buffers,
// demuxes attached to ports, section channels and their filters.
//
// One lock guards everything.  Input is split into packets when it is put
// into a TS buffer (on the feeding thread); a packet is held back in the TS
// buffer while a channel that would receive it has no room for what it may
// complete, so no section that a filter accepts is lost while its channel is
// open.  Releasing sections or closing a channel lets held-back input through.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "dmx_section.h"
#include "qv_unf_dmx.h"

namespace {

using qvdmx::kTsPacketSize;
using qvdmx::kTsSyncByte;

constexpr int32_t kOk = 0;
constexpr uint32_t kNoPort = 0xFFFFFFFFu;
constexpr uint32_t kNoPid = 0xFFFFFFFFu;
constexpr size_t kTsPacketSize192 = 192;  // a 4-byte time code, then 188 bytes
constexpr size_t kTsPacketSize204 = 204;  // 188 bytes, then 16 parity bytes

// Handles: kind in the top byte, a generation and the slot, so that a handle
// of a destroyed object never reaches its successor in the slot.
enum HandleKind : uint32_t { kKindTsBuffer = 1, kKindChannel = 2, kKindFilter = 3 };
constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;

uint32_t MakeHandle(HandleKind kind, uint32_t generation, size_t slot)
{
    return (static_cast<uint32_t>(kind) << 24) | ((generation & 0xFFFu) << kSlotBits) |
           static_cast<uint32_t>(slot);
}

struct Section {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t u32Length = 0;
    uint32_t u32DataType = QV_DMX_DATA_SECTION;
    bool bAcquired = false;
};

struct Filter;

struct Channel {
    uint32_t handle = 0;
    uint32_t u32DmxId = 0;
    QvDmxChannelAttr stAttr{};
    uint32_t u32Pid = kNoPid;
    bool bOpen = false;
    qvdmx::SectionAssembler assembler;
    std::deque<Section> sections;
    size_t heldBytes = 0; /* queued and acquired */
    std::vector<Filter*> filters;

    size_t FreeBytes() const { return stAttr.u32BufferSize - heldBytes; }
    void DropSections()
    {
        sections.clear();
        heldBytes = 0;
    }
};

struct Filter {
    uint32_t handle = 0;
    uint32_t u32DmxId = 0;
    QvDmxFilterAttr stAttr{};
    Channel* pstChannel = nullptr;
};

struct TsBuffer {
    uint32_t handle = 0;
    uint32_t u32PortId = 0;
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t head = 0; /* first byte not yet split into packets */
    size_t tail = 0; /* end of the bytes put */
    size_t reserved = 0; /* room handed out by GetTSBuffer, not yet put */
    size_t packetSize = 0; /* 0 until the packets have been found */
};

template <typename T, size_t N>
using SlotTable = std::array<std::unique_ptr<T>, N>;

struct Dmx {
    std::mutex lock;
    std::condition_variable sectionsChanged;
    std::array<uint32_t, QV_DMX_DEMUX_NUM> demuxPort;
    SlotTable<TsBuffer, QV_DMX_PORT_NUM> buffers; /* slot = port id */
    SlotTable<Channel, QV_DMX_CHANNEL_NUM> channels;
    SlotTable<Filter, QV_DMX_FILTER_NUM> filters;
    uint32_t generation = 0;
    // Open channels whose demux reads a port: the receivers of input.
    std::vector<Channel*> listeners;

    Dmx() { demuxPort.fill(kNoPort); }
};

// Lives as long as the library is loaded: the player may unload it.
Dmx& State()
{
    static Dmx dmx;
    return dmx;
}

template <typename T, size_t N>
T* Find(const SlotTable<T, N>& table, HandleKind kind, uint32_t handle)
{
    const size_t slot = handle & kSlotMask;
    if ((handle >> 24) != kind || slot >= N || !table[slot] || table[slot]->handle != handle) {
        return nullptr;
    }
    return table[slot].get();
}

// Puts a new object into a free slot; result code, the handle in *out.
template <typename T, size_t N>
int32_t Insert(Dmx& dmx, SlotTable<T, N>& table, HandleKind kind, size_t slot, std::unique_ptr<T> object,
               uint32_t* out)
{
    dmx.generation = (dmx.generation + 1) & 0xFFFu;
    object->handle = MakeHandle(kind, dmx.generation, slot);
    *out = object->handle;
    table[slot] = std::move(object);
    return kOk;
}

template <typename T, size_t N>
size_t FreeSlot(const SlotTable<T, N>& table)
{
    for (size_t i = 0; i < N; ++i) {
        if (!table[i]) {
            return i;
        }
    }
    return N;
}

uint32_t PortOfChannel(const Dmx& dmx, const Channel& channel)
{
    return dmx.demuxPort[channel.u32DmxId];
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

// Input of a port stopped or restarted: sections in progress on the
// channels it fed cannot be finished.
void BreakInput(Dmx& dmx, uint32_t port)
{
    for (Channel* channel : dmx.listeners) {
        if (PortOfChannel(dmx, *channel) == port) {
            channel->assembler.Reset();
        }
    }
}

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

// Moves the bytes not yet split to the front so the room at the end grows.
void Compact(TsBuffer& buffer)
{
    uint8_t* data = buffer.bytes.get();
    std::copy(data + buffer.head, data + buffer.tail, data);
    buffer.tail -= buffer.head;
    buffer.head = 0;
}

bool ValidChannelAttr(const QvDmxChannelAttr& attr)
{
    return attr.u32ChannelType == QV_DMX_CHANNEL_SECTION && attr.u32CrcMode <= QV_DMX_CRC_BY_SYNTAX_DELIVER &&
           attr.u32OutputMode == QV_DMX_OUTPUT_PLAY &&
           (attr.u32BufferSize == 0 ||
            (attr.u32BufferSize >= QV_DMX_CHANNEL_MIN_BUFFER && attr.u32BufferSize <= QV_DMX_CHANNEL_MAX_BUFFER));
}

void DetachFilterFrom(Filter& filter)
{
    if (filter.pstChannel == nullptr) {
        return;
    }
    auto& list = filter.pstChannel->filters;
    list.erase(std::remove(list.begin(), list.end(), &filter), list.end());
    filter.pstChannel = nullptr;
}

void CloseChannelLocked(Dmx& dmx, Channel& channel)
{
    channel.bOpen = false;
    channel.assembler.Reset();
    channel.DropSections();
    RebuildListeners(dmx);
    DrainAll(dmx);
    dmx.sectionsChanged.notify_all();
}

// Hands out up to max sections not yet acquired, oldest first.
uint32_t HandOut(Channel& channel, uint32_t max, QvDmxSectionData* out)
{
    uint32_t count = 0;
    for (Section& section : channel.sections) {
        if (count == max) {
            break;
        }
        if (section.bAcquired) {
            continue;
        }
        section.bAcquired = true;
        out[count] = QvDmxSectionData{section.bytes.get(), section.u32Length, section.u32DataType};
        ++count;
    }
    return count;
}

std::deque<Section>::iterator FindAcquired(Channel& channel, const uint8_t* data)
{
    auto it = channel.sections.begin();
    for (; it != channel.sections.end(); ++it) {
        if (it->bAcquired && it->bytes.get() == data) {
            break;
        }
    }
    return it;
}

// Runs the action under the lock on the object behind the handle.
template <typename T, size_t N, typename Action>
int32_t WithObject(SlotTable<T, N> Dmx::*table, HandleKind kind, uint32_t handle, Action action)
{
    Dmx& dmx = State();
    std::lock_guard<std::mutex> guard(dmx.lock);
    T* object = Find(dmx.*table, kind, handle);
    return object == nullptr ? QV_ERR_DMX_INVALID_HANDLE : action(dmx, *object);
}

// Runs the action under the lock on a filter and a channel.
template <typename Action>
int32_t WithFilterAndChannel(uint32_t hFilter, uint32_t hChannel, Action action)
{
    Dmx& dmx = State();
    std::lock_guard<std::mutex> guard(dmx.lock);
    Filter* filter = Find(dmx.filters, kKindFilter, hFilter);
    Channel* channel = Find(dmx.channels, kKindChannel, hChannel);
    return filter == nullptr || channel == nullptr ? QV_ERR_DMX_INVALID_HANDLE : action(*filter, *channel);
}

// A new object in the first free slot of the table, set up by init.
template <typename T, size_t N, typename Init>
int32_t CreateObject(SlotTable<T, N> Dmx::*table, HandleKind kind, uint32_t* out, Init init)
{
    Dmx& dmx = State();
    std::lock_guard<std::mutex> guard(dmx.lock);
    const size_t slot = FreeSlot(dmx.*table);
    if (slot == N) {
        return QV_ERR_DMX_NO_RESOURCE;
    }
    std::unique_ptr<T> object(new (std::nothrow) T());
    if (!object) {
        return QV_ERR_DMX_NO_MEMORY;
    }
    init(*object);
    return Insert(dmx, dmx.*table, kind, slot, std::move(object), out);
}

// Runs the action under the lock on a demux id in range.
template <typename Action>
int32_t WithDemux(uint32_t u32DmxId, Action action)
{
    if (u32DmxId >= QV_DMX_DEMUX_NUM) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    Dmx& dmx = State();
    std::lock_guard<std::mutex> guard(dmx.lock);
    return action(dmx, dmx.demuxPort[u32DmxId]);
}

}  // namespace

extern "C" {

int32_t QV_UNF_DMX_GetTSPortId(uint32_t u32DmxId, uint32_t* pu32PortId)
{
    if (pu32PortId == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    return WithDemux(u32DmxId, [&](Dmx&, uint32_t& port) {
        if (port == kNoPort) {
            return QV_ERR_DMX_NOT_ATTACHED;
        }
        *pu32PortId = port;
        return kOk;
    });
}

int32_t QV_UNF_DMX_AttachTSPort(uint32_t u32DmxId, uint32_t u32PortId)
{
    if (u32PortId >= QV_DMX_PORT_NUM) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    return WithDemux(u32DmxId, [&](Dmx& dmx, uint32_t& port) {
        if (port == u32PortId) {
            return kOk;
        }
        if (PortHasDemux(dmx, u32PortId)) {
            return QV_ERR_DMX_PORT_IN_USE;  // one input is not split between two demuxes
        }
        if (port != kNoPort) {
            BreakInput(dmx, port);
        }
        port = u32PortId;
        RebuildListeners(dmx);
        BreakInput(dmx, u32PortId);
        return kOk;
    });
}

int32_t QV_UNF_DMX_DetachTSPort(uint32_t u32DmxId)
{
    return WithDemux(u32DmxId, [&](Dmx& dmx, uint32_t& port) {
        if (port == kNoPort) {
            return QV_ERR_DMX_NOT_ATTACHED;
        }
        BreakInput(dmx, port);
        port = kNoPort;
        RebuildListeners(dmx);
        return kOk;
    });
}

int32_t QV_UNF_DMX_CreateTSBuffer(uint32_t u32PortId, uint32_t u32Size, uint32_t* phTsBuffer)
{
    if (phTsBuffer == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    if (u32PortId >= QV_DMX_PORT_NUM || u32Size < QV_DMX_TSBUFFER_MIN_SIZE || u32Size > QV_DMX_TSBUFFER_MAX_SIZE) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    Dmx& dmx = State();
    std::lock_guard<std::mutex> guard(dmx.lock);
    if (dmx.buffers[u32PortId]) {
        return QV_ERR_DMX_TSBUFFER_EXISTS;
    }
    std::unique_ptr<TsBuffer> buffer(new (std::nothrow) TsBuffer());
    if (!buffer) {
        return QV_ERR_DMX_NO_MEMORY;
    }
    buffer->bytes.reset(new (std::nothrow) uint8_t[u32Size]);
    if (!buffer->bytes) {
        return QV_ERR_DMX_NO_MEMORY;
    }
    buffer->capacity = u32Size;
    buffer->u32PortId = u32PortId;
    BreakInput(dmx, u32PortId);
    return Insert(dmx, dmx.buffers, kKindTsBuffer, u32PortId, std::move(buffer), phTsBuffer);
}

int32_t QV_UNF_DMX_GetTSBufferHandle(uint32_t u32PortId, uint32_t* phTsBuffer)
{
    if (phTsBuffer == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    if (u32PortId >= QV_DMX_PORT_NUM) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    Dmx& dmx = State();
    std::lock_guard<std::mutex> guard(dmx.lock);
    if (!dmx.buffers[u32PortId]) {
        return QV_ERR_DMX_INVALID_HANDLE;
    }
    *phTsBuffer = dmx.buffers[u32PortId]->handle;
    return kOk;
}

int32_t QV_UNF_DMX_DestroyTSBuffer(uint32_t hTsBuffer)
{
    return WithObject(&Dmx::buffers, kKindTsBuffer, hTsBuffer, [](Dmx& dmx, TsBuffer& buffer) {
        const uint32_t port = buffer.u32PortId;
        dmx.buffers[port].reset();
        BreakInput(dmx, port);
        return kOk;
    });
}

int32_t QV_UNF_DMX_GetTSBuffer(uint32_t hTsBuffer, uint32_t u32ReqLen, QvDmxTsData* pstData)
{
    if (pstData == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    return WithObject(&Dmx::buffers, kKindTsBuffer, hTsBuffer, [&](Dmx& dmx, TsBuffer& buffer) {
        if (u32ReqLen == 0 || u32ReqLen > buffer.capacity) {
            return QV_ERR_DMX_INVALID_PARA;
        }
        buffer.reserved = 0;
        Drain(dmx, buffer);
        if (buffer.capacity - buffer.tail < u32ReqLen) {
            Compact(buffer);
        }
        if (buffer.capacity - buffer.tail < u32ReqLen) {
            return QV_ERR_DMX_NO_ROOM;
        }
        buffer.reserved = u32ReqLen;
        *pstData = QvDmxTsData{buffer.bytes.get() + buffer.tail, u32ReqLen};
        return kOk;
    });
}

int32_t QV_UNF_DMX_PutTSBuffer(uint32_t hTsBuffer, uint32_t u32ValidLen)
{
    return WithObject(&Dmx::buffers, kKindTsBuffer, hTsBuffer, [&](Dmx& dmx, TsBuffer& buffer) {
        if (u32ValidLen > buffer.reserved) {
            return buffer.reserved == 0 ? QV_ERR_DMX_BAD_STATE : QV_ERR_DMX_INVALID_PARA;
        }
        buffer.tail += u32ValidLen;
        buffer.reserved = 0;
        Drain(dmx, buffer);
        return kOk;
    });
}

int32_t QV_UNF_DMX_CreateChannel(uint32_t u32DmxId, const QvDmxChannelAttr* pstAttr, uint32_t* phChannel)
{
    if (pstAttr == nullptr || phChannel == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    if (u32DmxId >= QV_DMX_DEMUX_NUM || !ValidChannelAttr(*pstAttr)) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    return CreateObject(&Dmx::channels, kKindChannel, phChannel, [&](Channel& channel) {
        channel.u32DmxId = u32DmxId;
        channel.stAttr = *pstAttr;
        if (channel.stAttr.u32BufferSize == 0) {
            channel.stAttr.u32BufferSize = QV_DMX_CHANNEL_DEFAULT_BUFFER;
        }
    });
}

int32_t QV_UNF_DMX_SetChannelPID(uint32_t hChannel, uint32_t u32Pid)
{
    if (u32Pid > QV_DMX_PID_MAX) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    return WithObject(&Dmx::channels, kKindChannel, hChannel, [&](Dmx&, Channel& channel) {
        if (channel.bOpen) {
            return QV_ERR_DMX_BAD_STATE;
        }
        channel.u32Pid = u32Pid;
        channel.assembler.Reset();
        return kOk;
    });
}

int32_t QV_UNF_DMX_OpenChannel(uint32_t hChannel)
{
    return WithObject(&Dmx::channels, kKindChannel, hChannel, [](Dmx& dmx, Channel& channel) {
        if (channel.u32Pid == kNoPid) {
            return QV_ERR_DMX_BAD_STATE;
        }
        if (!channel.bOpen) {
            channel.bOpen = true;
            channel.assembler.Reset();
            RebuildListeners(dmx);
        }
        return kOk;
    });
}

int32_t QV_UNF_DMX_CloseChannel(uint32_t hChannel)
{
    return WithObject(&Dmx::channels, kKindChannel, hChannel, [](Dmx& dmx, Channel& channel) {
        CloseChannelLocked(dmx, channel);
        return kOk;
    });
}

int32_t QV_UNF_DMX_DestroyChannel(uint32_t hChannel)
{
    return WithObject(&Dmx::channels, kKindChannel, hChannel, [&](Dmx& dmx, Channel& channel) {
        CloseChannelLocked(dmx, channel);
        while (!channel.filters.empty()) {
            DetachFilterFrom(*channel.filters.back());
        }
        dmx.channels[hChannel & kSlotMask].reset();
        return kOk;
    });
}

int32_t QV_UNF_DMX_CreateFilter(uint32_t u32DmxId, const QvDmxFilterAttr* pstAttr, uint32_t* phFilter)
{
    if (pstAttr == nullptr || phFilter == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    if (u32DmxId >= QV_DMX_DEMUX_NUM || pstAttr->u32Depth > QV_DMX_FILTER_MAX_DEPTH) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    return CreateObject(&Dmx::filters, kKindFilter, phFilter, [&](Filter& filter) {
        filter.u32DmxId = u32DmxId;
        filter.stAttr = *pstAttr;
    });
}

int32_t QV_UNF_DMX_SetFilterAttr(uint32_t hFilter, const QvDmxFilterAttr* pstAttr)
{
    if (pstAttr == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    if (pstAttr->u32Depth > QV_DMX_FILTER_MAX_DEPTH) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    return WithObject(&Dmx::filters, kKindFilter, hFilter, [&](Dmx&, Filter& filter) {
        filter.stAttr = *pstAttr;
        return kOk;
    });
}

int32_t QV_UNF_DMX_AttachFilter(uint32_t hFilter, uint32_t hChannel)
{
    return WithFilterAndChannel(hFilter, hChannel, [](Filter& filter, Channel& channel) {
        if (filter.u32DmxId != channel.u32DmxId) {
            return QV_ERR_DMX_INVALID_PARA;
        }
        if (filter.pstChannel == &channel) {
            return kOk;
        }
        if (filter.pstChannel != nullptr) {
            return QV_ERR_DMX_BAD_STATE;
        }
        channel.filters.push_back(&filter);
        filter.pstChannel = &channel;
        return kOk;
    });
}

int32_t QV_UNF_DMX_DetachFilter(uint32_t hFilter, uint32_t hChannel)
{
    return WithFilterAndChannel(hFilter, hChannel, [](Filter& filter, Channel& channel) {
        if (filter.pstChannel != &channel) {
            return QV_ERR_DMX_BAD_STATE;
        }
        DetachFilterFrom(filter);
        return kOk;
    });
}

int32_t QV_UNF_DMX_DestroyFilter(uint32_t hFilter)
{
    return WithObject(&Dmx::filters, kKindFilter, hFilter, [&](Dmx& dmx, Filter& filter) {
        DetachFilterFrom(filter);
        dmx.filters[hFilter & kSlotMask].reset();
        return kOk;
    });
}

int32_t QV_UNF_DMX_AcquireBuf(uint32_t hChannel, uint32_t u32AcquireNum, uint32_t* pu32AcquiredNum,
                              QvDmxSectionData* pstBuf, uint32_t u32TimeoutMs)
{
    if (pu32AcquiredNum == nullptr || pstBuf == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    *pu32AcquiredNum = 0;
    if (u32AcquireNum == 0) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    Dmx& dmx = State();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32TimeoutMs);
    std::unique_lock<std::mutex> guard(dmx.lock);
    for (;;) {
        // Looked up again after every wait: the channel may have gone meanwhile.
        Channel* channel = Find(dmx.channels, kKindChannel, hChannel);
        if (channel == nullptr) {
            return QV_ERR_DMX_INVALID_HANDLE;
        }
        if (!channel->bOpen) {
            return QV_ERR_DMX_NOT_OPEN;
        }
        *pu32AcquiredNum = HandOut(*channel, u32AcquireNum, pstBuf);
        if (*pu32AcquiredNum > 0) {
            return kOk;
        }
        if (std::chrono::steady_clock::now() >= deadline ||
            dmx.sectionsChanged.wait_until(guard, deadline) == std::cv_status::timeout) {
            channel = Find(dmx.channels, kKindChannel, hChannel);
            if (channel != nullptr && channel->bOpen) {
                *pu32AcquiredNum = HandOut(*channel, u32AcquireNum, pstBuf);
            }
            return *pu32AcquiredNum > 0 ? kOk : QV_ERR_DMX_TIMEOUT;
        }
    }
}

int32_t QV_UNF_DMX_ReleaseBuf(uint32_t hChannel, uint32_t u32ReleaseNum, const QvDmxSectionData* pstBuf)
{
    if (pstBuf == nullptr) {
        return QV_ERR_DMX_NULL_PTR;
    }
    if (u32ReleaseNum == 0) {
        return QV_ERR_DMX_INVALID_PARA;
    }
    return WithObject(&Dmx::channels, kKindChannel, hChannel, [&](Dmx& dmx, Channel& channel) {
        // All or nothing: every record must name a distinct acquired section.
        for (uint32_t i = 0; i < u32ReleaseNum; ++i) {
            if (FindAcquired(channel, pstBuf[i].pu8Data) == channel.sections.end()) {
                return QV_ERR_DMX_NOT_ACQUIRED;
            }
            for (uint32_t j = 0; j < i; ++j) {
                if (pstBuf[j].pu8Data == pstBuf[i].pu8Data) {
                    return QV_ERR_DMX_NOT_ACQUIRED;
                }
            }
        }
        for (uint32_t i = 0; i < u32ReleaseNum; ++i) {
            auto it = FindAcquired(channel, pstBuf[i].pu8Data);
            channel.heldBytes -= it->u32Length;
            channel.sections.erase(it);
        }
        DrainAll(dmx);
        return kOk;
    });
}

}  // extern "C"
