// Sections out of the demultiplexer for stream discovery: section
// channels with their filter, the wait for one section, and the demand that
// wakes the feeding thread when discovery wants the next table.  Not
// installed.
#ifndef FORMAT_TS_TS_SECTION_CHANNEL_H
#define FORMAT_TS_TS_SECTION_CHANNEL_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plugin/fmt_internal.h"
#include "qv_unf_dmx.h"
#include "ts/ts_discovery_state.h"

namespace fmt {
namespace ts {

constexpr uint32_t kSectionBufLen = 4096;
constexpr uint32_t kChannelBufferSize = 16384;

// The feeding thread rests at the end of the file (and when the
// demultiplexer has no room) until discovery asks for a section, the feeder
// is stopped, or kFeederIdleMs pass: a small file is fed again as soon as
// the next table is wanted instead of after a fixed sleep.  One for every
// handle: another discovery's request only feeds a file once more.
class FeedDemand {
public:
    // A section is wanted, or the feeder must look at its stop flag.
    void Signal()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++u64Requests_;
        }
        changed_.notify_all();
    }
    uint64_t Requests()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return u64Requests_;
    }
    // Waits until a request after the u64Seen-th, the stop or the timeout;
    // answers the requests made so far.
    template <typename Stop>
    uint64_t WaitPast(uint64_t u64Seen, uint32_t u32Ms, Stop stop)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(u32Ms),
                          [&] { return u64Requests_ != u64Seen || stop(); });
        return u64Requests_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t u64Requests_ = 0;
};

// The one demand of every handle.
FeedDemand& SectionDemand();

// A filter on the first u32Depth bytes of a section.
QvDmxFilterAttr MakeFilter(const uint8_t* pu8Match, uint32_t u32Depth);

// A section channel with its filter, torn down in the demultiplexer's order.
class SectionChannel {
public:
    explicit SectionChannel(uint32_t u32DmxId) : u32DmxId_(u32DmxId) {}
    ~SectionChannel()
    {
        if (!bChannel_) {
            return;
        }
        QV_UNF_DMX_CloseChannel(hChannel_);
        if (bFilter_) {
            QV_UNF_DMX_DetachFilter(hFilter_, hChannel_);
            QV_UNF_DMX_DestroyFilter(hFilter_);
        }
        QV_UNF_DMX_DestroyChannel(hChannel_);
    }
    SectionChannel(const SectionChannel&) = delete;
    SectionChannel& operator=(const SectionChannel&) = delete;

    // The result of creating the channel; the later steps show in what arrives.
    int32_t Open(uint32_t u32Pid, uint32_t u32CrcMode, const QvDmxFilterAttr& stFilter)
    {
        const QvDmxChannelAttr stAttr{kChannelBufferSize, QV_DMX_CHANNEL_SECTION, u32CrcMode, QV_DMX_OUTPUT_PLAY};
        const int32_t s32Ret = QV_UNF_DMX_CreateChannel(u32DmxId_, &stAttr, &hChannel_);
        if (s32Ret != 0) {
            return s32Ret;
        }
        bChannel_ = true;
        QV_UNF_DMX_SetChannelPID(hChannel_, u32Pid);
        bFilter_ = QV_UNF_DMX_CreateFilter(u32DmxId_, &stFilter, &hFilter_) == 0;
        if (bFilter_) {
            QV_UNF_DMX_SetFilterAttr(hFilter_, &stFilter);
            QV_UNF_DMX_AttachFilter(hFilter_, hChannel_);
        }
        QV_UNF_DMX_OpenChannel(hChannel_);
        return 0;
    }
    uint32_t Handle() const { return hChannel_; }

private:
    uint32_t u32DmxId_;
    uint32_t hChannel_ = 0;
    uint32_t hFilter_ = 0;
    bool bChannel_ = false;
    bool bFilter_ = false;
};

// One section out of the channel into a kSectionBufLen buffer: 0, -2 when
// none came (or discovery was aborted), or the result of releasing it; the
// kind of the section (QvDmxDataType) goes to pu32DataType.
int32_t GetSection(const TsDiscoveryState& stDiscovery, uint32_t hChannel, uint8_t* pu8Buf, uint32_t* pu32Len,
                   uint32_t* pu32DataType);

// Takes sections until one parses, at most u32Tries of them: 0, or -1 when
// discovery was aborted, no section came or none parsed.
template <typename Parse>
int32_t TakeTable(const TsDiscoveryState& stDiscovery, uint32_t hChannel, int s32Tries, Parse parse)
{
    fmt::PlayerPtr<uint8_t> pu8Section(static_cast<uint8_t*>(PLAYER_MALLOCZ(kSectionBufLen)));
    if (!pu8Section) {
        return -1;
    }
    for (int i = 0; i < s32Tries; ++i) {
        if (DiscoveryAborted(stDiscovery)) {
            return -1;
        }
        uint32_t u32Len = 0;
        uint32_t u32DataType = QV_DMX_DATA_SECTION;
        const int32_t s32Got = GetSection(stDiscovery, hChannel, pu8Section.get(), &u32Len, &u32DataType);
        if (s32Got == -2) {
            return -1;
        }
        if (s32Got == 0 && parse(pu8Section.get(), static_cast<int32_t>(u32Len)) == 0) {
            return 0;
        }
    }
    return -1;
}

}  // namespace ts
}  // namespace fmt

#endif
