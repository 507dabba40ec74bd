// Section channels of stream discovery and the wait for a section.
#include "ts/ts_section_channel.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "ts/ts_discovery.h"

namespace fmt {
namespace ts {
namespace {

constexpr uint32_t kAcquireTimeoutMs = 50;
constexpr uint32_t kAcquireRetryMs = 10;
constexpr int kAcquireTries = 10;
constexpr uint32_t kSleepSliceMs = 5;

void SleepMs(uint32_t u32Ms)
{
    timespec stTime{static_cast<time_t>(u32Ms / 1000), static_cast<long>(u32Ms % 1000) * 1000000L};
    while (nanosleep(&stTime, &stTime) != 0) {
    }
}

// Sleeps, but wakes within a slice once the stop condition holds, so that a
// stop request is not kept waiting by a full sleep.
template <typename Stop>
void SleepUnless(uint32_t u32Ms, Stop stop)
{
    for (uint32_t u32Slept = 0; u32Slept < u32Ms && !stop(); u32Slept += kSleepSliceMs) {
        SleepMs(std::min(kSleepSliceMs, u32Ms - u32Slept));
    }
}

}  // namespace

FeedDemand& SectionDemand()
{
    static FeedDemand demand;
    return demand;
}

QvDmxFilterAttr MakeFilter(const uint8_t* pu8Match, uint32_t u32Depth)
{
    QvDmxFilterAttr stFilter{};
    stFilter.u32Depth = u32Depth;
    std::memset(stFilter.au8Mask, 0xFF, sizeof stFilter.au8Mask);
    for (uint32_t i = 0; i < u32Depth; ++i) {
        stFilter.au8Match[i] = pu8Match[i];
        stFilter.au8Mask[i] = 0x00;
    }
    return stFilter;
}

int32_t GetSection(const TsDiscoveryState& stDiscovery, uint32_t hChannel, uint8_t* pu8Buf, uint32_t* pu32Len,
                   uint32_t* pu32DataType)
{
    *pu32Len = 0;
    uint32_t u32Count = 0;
    QvDmxSectionData stData{};
    for (int i = 0; i < kAcquireTries && !DiscoveryAborted(stDiscovery); ++i) {
        SectionDemand().Signal();
        if (QV_UNF_DMX_AcquireBuf(hChannel, 1, &u32Count, &stData, kAcquireTimeoutMs) == 0 && u32Count >= 1) {
            break;
        }
        u32Count = 0;
        SleepUnless(kAcquireRetryMs, [&] { return DiscoveryAborted(stDiscovery); });
    }
    if (u32Count == 0) {
        return -2;
    }
    const uint32_t u32Len = std::min(stData.u32Length, kSectionBufLen);
    std::memcpy(pu8Buf, stData.pu8Data, u32Len);
    *pu32Len = u32Len;
    *pu32DataType = stData.u32DataType;
    return QV_UNF_DMX_ReleaseBuf(hChannel, u32Count, &stData);
}

}  // namespace ts
}  // namespace fmt

int32_t TsGetSection(TsDemuxerHdl* pstHdl, uint32_t hChannel, uint8_t* pu8Buf, uint32_t* pu32Len)
{
    uint32_t u32DataType = QV_DMX_DATA_SECTION;
    return fmt::ts::GetSection(pstHdl->stDiscovery, hChannel, pu8Buf, pu32Len, &u32DataType);
}
