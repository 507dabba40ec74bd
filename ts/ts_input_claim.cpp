// Which demultiplexers and TS ports the library's discoveries hold, with a
// wait that a stop request on the waiting handle ends.
#include "ts/ts_input_claim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "plugin/fmt_internal.h"

namespace fmt {
namespace ts {
namespace {

// A stop request is seen within this while waiting.
constexpr std::chrono::milliseconds kStopPollSlice(5);

struct HeldInput {
    uint32_t u32DmxId;
    uint32_t u32PortId;
};

struct InputRegistry {
    std::mutex lock;
    std::condition_variable released;
    std::vector<HeldInput> held;

    // Another discovery reads this demultiplexer or feeds this port.
    bool InUse(uint32_t u32DmxId, uint32_t u32PortId) const
    {
        return std::any_of(held.begin(), held.end(), [&](const HeldInput& stInput) {
            return stInput.u32DmxId == u32DmxId || stInput.u32PortId == u32PortId;
        });
    }
};

InputRegistry& Registry()
{
    static InputRegistry stRegistry;
    return stRegistry;
}

}  // namespace

TsInputClaim::TsInputClaim(const TsDemuxerHdl& stHdl) : u32DmxId_(stHdl.stDiscovery.u32DmxId), u32PortId_(stHdl.stDiscovery.u32PortId)
{
    InputRegistry& stRegistry = Registry();
    std::unique_lock<std::mutex> guard(stRegistry.lock);
    if (stRegistry.InUse(u32DmxId_, u32PortId_)) {
        FMT_LOG("demux %u or port %u in use by another discovery, waiting", static_cast<unsigned>(u32DmxId_),
                static_cast<unsigned>(u32PortId_));
    }
    while (stRegistry.InUse(u32DmxId_, u32PortId_)) {
        if (DiscoveryAborted(&stHdl)) {
            return;
        }
        stRegistry.released.wait_for(guard, kStopPollSlice);
    }
    try {
        stRegistry.held.push_back(HeldInput{u32DmxId_, u32PortId_});
    } catch (const std::bad_alloc&) {
        return;
    }
    bHeld_ = true;
}

TsInputClaim::~TsInputClaim()
{
    if (!bHeld_) {
        return;
    }
    InputRegistry& stRegistry = Registry();
    {
        std::lock_guard<std::mutex> guard(stRegistry.lock);
        auto& held = stRegistry.held;
        held.erase(std::find_if(held.begin(), held.end(), [&](const HeldInput& stInput) {
            return stInput.u32DmxId == u32DmxId_ && stInput.u32PortId == u32PortId_;
        }));
    }
    stRegistry.released.notify_all();
}

}  // namespace ts
}  // namespace fmt
