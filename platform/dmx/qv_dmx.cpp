// Software transport-stream demultiplexer, sections: section channels on a
// PID, their filters, and the sections a channel holds until they are
// acquired and released.  The TS ports and buffers that feed them are in
// qv_dmx_ts_port.cpp, the path between the two in dmx_core.cpp.
//
// One lock guards everything.  Releasing sections or closing a channel lets
// input held back in a TS buffer through.
#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "dmx_core.h"
#include "qv_unf_dmx.h"

using namespace qvdmx;

namespace {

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

}  // namespace

extern "C" {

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
