// Software transport-stream demultiplexer, TS input: demuxes attached to TS
// ports, and the TS buffers through which a port's input is put.
//
// Input is split into packets when it is put into a TS buffer (on the
// feeding thread); a packet is held back in the TS buffer while a channel
// that would receive it has no room for what it may complete, so no section
// that a filter accepts is lost while its channel is open.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "dmx_core.h"
#include "qv_unf_dmx.h"

using namespace qvdmx;

namespace {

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

// Moves the bytes not yet split to the front so the room at the end grows.
void Compact(TsBuffer& buffer)
{
    uint8_t* data = buffer.bytes.get();
    std::copy(data + buffer.head, data + buffer.tail, data);
    buffer.tail -= buffer.head;
    buffer.head = 0;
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

}  // extern "C"
