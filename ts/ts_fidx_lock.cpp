// One lock over the frame index for all TS handles, with a wait that a stop
// request on the waiting handle ends.
#include "ts/ts_fidx_lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fmt {
namespace ts {
namespace {

// A stop request is seen within this while waiting.
constexpr std::chrono::milliseconds kStopPollSlice(5);

struct FidxOwner {
    std::mutex lock;
    std::condition_variable released;
    bool bBusy = false;
};

FidxOwner& Owner()
{
    static FidxOwner stOwner;
    return stOwner;
}

uint32_t** OutputPointer(int i)
{
    static uint32_t** const apu32Outputs[FidxSession::kOutputNum] = {&g_pu32ImgWidth, &g_pu32ImgHeight, &g_pu32BitRate,
                                               &g_pu32TimeCode0, &g_pu32TimeCode1};
    return apu32Outputs[i];
}

}  // namespace

FidxSession::FidxSession(const TsIdxInfo& stStopWord, TsIdxInfo& stPublishTo, Wait eWait)
{
    FidxOwner& stOwner = Owner();
    std::unique_lock<std::mutex> guard(stOwner.lock);
    while (stOwner.bBusy) {
        if (eWait == Wait::kUntilStopped && StopRequested(stStopWord.bAbort)) {
            return;
        }
        stOwner.released.wait_for(guard, kStopPollSlice);
    }
    stOwner.bBusy = true;
    bHeld_ = true;
    guard.unlock();
    Publish(stPublishTo);
}

void FidxSession::Publish(TsIdxInfo& stIdx)
{
    uint32_t* const apu32Mine[kOutputNum] = {&stIdx.u32ImgWidth, &stIdx.u32ImgHeight, &stIdx.u32BitRateValue,
                                    &stIdx.u32TimeCode0, &stIdx.u32TimeCode1};
    for (int i = 0; i < kOutputNum; ++i) {
        apu32Saved_[i] = *OutputPointer(i);
        *OutputPointer(i) = apu32Mine[i];
    }
}

FidxSession::~FidxSession()
{
    if (!bHeld_) {
        return;
    }
    for (int i = 0; i < kOutputNum; ++i) {
        *OutputPointer(i) = apu32Saved_[i];
    }
    FidxOwner& stOwner = Owner();
    {
        std::lock_guard<std::mutex> guard(stOwner.lock);
        stOwner.bBusy = false;
    }
    stOwner.released.notify_all();
}

}  // namespace ts
}  // namespace fmt
