// The demultiplexer's objects behind their handles, the one lock that guards
// them, and the path input takes from a TS buffer to the channels: the TS
// port and buffer calls and the channel calls both work on these.
#ifndef QV_DMX_CORE_H
#define QV_DMX_CORE_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "dmx_section.h"
#include "qv_unf_dmx.h"

namespace qvdmx {

constexpr int32_t kOk = 0;
constexpr uint32_t kNoPort = 0xFFFFFFFFu;
constexpr uint32_t kNoPid = 0xFFFFFFFFu;

// Handles: kind in the top byte, a generation and the slot, so that a handle
// of a destroyed object never reaches its successor in the slot.
enum HandleKind : uint32_t { kKindTsBuffer = 1, kKindChannel = 2, kKindFilter = 3 };
constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;

inline uint32_t MakeHandle(HandleKind kind, uint32_t generation, size_t slot)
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
Dmx& State();

// The object behind the handle; null for a handle of another kind or of an
// object since destroyed.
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

// The first free slot of the table; N when it is full.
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

inline uint32_t PortOfChannel(const Dmx& dmx, const Channel& channel)
{
    return dmx.demuxPort[channel.u32DmxId];
}

// Open channels whose demux reads a port, gathered again after a change.
void RebuildListeners(Dmx& dmx);

// True when a demux is attached to the port.
bool PortHasDemux(const Dmx& dmx, uint32_t port);

// Splits the buffer's input into packets and hands each to the channels of
// its PID, as far as they have room; what does not fit waits in the buffer.
void Drain(Dmx& dmx, TsBuffer& buffer);
// The same for every TS buffer, after a channel made room or went away.
void DrainAll(Dmx& dmx);

// Runs the action under the lock on the object behind the handle.
template <typename T, size_t N, typename Action>
int32_t WithObject(SlotTable<T, N> Dmx::*table, HandleKind kind, uint32_t handle, Action action)
{
    Dmx& dmx = State();
    std::lock_guard<std::mutex> guard(dmx.lock);
    T* object = Find(dmx.*table, kind, handle);
    return object == nullptr ? QV_ERR_DMX_INVALID_HANDLE : action(dmx, *object);
}

}  // namespace qvdmx

#endif
