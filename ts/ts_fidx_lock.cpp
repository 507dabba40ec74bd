// One lock over the frame index for all TS handles, with a wait that a stop
// request on the waiting handle ends.
#include "ts/ts_fidx_lock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "index/fidx_image.h"

namespace fmt {
namespace ts {

struct FidxOwner {
    std::mutex lock;
    std::condition_variable released;
    bool bBusy = false;
    // The instances of handles between two sessions, by their index state:
    // a handle holds a slot only while it probes or seeks, so that any
    // number of files may stay open on the four slots.  Touched only by the
    // holder of the frame index.
    std::map<const TsIdxInfo*, std::vector<uint8_t>> parked;
};

namespace {

// A stop request is seen within this while waiting.
constexpr std::chrono::milliseconds kStopPollSlice(5);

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
    if (&stStopWord == &stPublishTo) {
        pstOwnInstance_ = &stPublishTo;
        TakeUpInstance(stOwner);
    }
    Publish(stPublishTo);
}

// The handle's instance back into a slot, where it stopped.
void FidxSession::TakeUpInstance(FidxOwner& stOwner)
{
    auto parked = stOwner.parked.find(pstOwnInstance_);
    if (parked == stOwner.parked.end()) {
        return;
    }
    // A state cleared since (no instance) leaves its image behind.
    if (pstOwnInstance_->s32FidxInst >= 0) {
        pstOwnInstance_->s32FidxInst = fmt::fidx::RestoreInstance(parked->second.data());
    }
    stOwner.parked.erase(parked);
}

// The handle's instance out of its slot until its next session; an instance
// closed meanwhile is forgotten.  Without memory for the image the slot stays
// the handle's.
void FidxSession::GiveBackInstance(FidxOwner& stOwner)
{
    const int32_t s32Inst = pstOwnInstance_->s32FidxInst;
    if (s32Inst < 0) {
        return;
    }
    try {
        std::vector<uint8_t> image(fmt::fidx::InstanceImageSize());
        if (!fmt::fidx::SaveInstance(s32Inst, image.data())) {
            pstOwnInstance_->s32FidxInst = -1;
            return;
        }
        stOwner.parked[pstOwnInstance_] = std::move(image);
    } catch (const std::bad_alloc&) {
        return;
    }
    SVR_FIDX_CloseInstance(s32Inst);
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
    if (pstOwnInstance_ != nullptr) {
        GiveBackInstance(stOwner);
    }
    {
        std::lock_guard<std::mutex> guard(stOwner.lock);
        stOwner.bBusy = false;
    }
    stOwner.released.notify_all();
}

}  // namespace ts
}  // namespace fmt
