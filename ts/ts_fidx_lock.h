// The frame index keeps its instances, its output pointers and its
// Exp-Golomb error flag in static memory.  A player may well keep two TS
// files open (preview, next item) and probe or seek them from two threads;
// the demuxer serialises its use of the frame index here.  Not installed.
#ifndef FORMAT_TS_TS_FIDX_LOCK_H
#define FORMAT_TS_TS_FIDX_LOCK_H

#include "ts/ts_idx_info.h"

namespace fmt {
namespace ts {

struct FidxOwner;

// Held by one handle while it probes or runs a seek search: the frame
// index's output pointers point into that handle's index state for as long
// as the session lasts, and are put back as they were when it ends, so a
// closed handle leaves no pointer behind.
class FidxSession {
public:
    enum class Wait {
        kUntilStopped,  // a stop request on this handle (bAbort) ends the wait
        kAlways,        // for the steps that release what the handle holds
    };

    // Waits until no other handle holds the frame index.  A session whose
    // wait a stop request ended is not held.
    explicit FidxSession(TsIdxInfo& stIdx, Wait eWait = Wait::kUntilStopped) : FidxSession(stIdx, stIdx, eWait) {}
    // The same for a scan of the handle behind stStopWord whose outputs go
    // to stPublishTo, a scratch state of its own.
    FidxSession(const TsIdxInfo& stStopWord, TsIdxInfo& stPublishTo, Wait eWait = Wait::kUntilStopped);
    ~FidxSession();
    FidxSession(const FidxSession&) = delete;
    FidxSession& operator=(const FidxSession&) = delete;

    bool Held() const { return bHeld_; }

    // Picture width and height, bit rate and the two time codes.
    static constexpr int kOutputNum = 5;

private:
    void Publish(TsIdxInfo& stIdx);
    void TakeUpInstance(FidxOwner& stOwner);
    void GiveBackInstance(FidxOwner& stOwner);

    bool bHeld_ = false;
    // The state whose frame index instance the session takes up and gives
    // back (none for a scan into a scratch state).
    TsIdxInfo* pstOwnInstance_ = nullptr;
    uint32_t* apu32Saved_[kOutputNum] = {};
};

}  // namespace ts
}  // namespace fmt

#endif
