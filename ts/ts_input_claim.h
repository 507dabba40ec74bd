// The TS input of a stream discovery, a demultiplexer and the TS port it
// reads, is one handle's at a time.  Two discoveries on one demultiplexer
// would take each other's sections; two on one port would feed one TS
// buffer from two files, and the first to finish would destroy the buffer
// the other still writes into.  A player that never sets the host word gives
// every handle demultiplexer 0 and port 0, so the demuxer waits here until
// the other discovery has given the input back.  Not installed.
#ifndef FORMAT_TS_TS_INPUT_CLAIM_H
#define FORMAT_TS_TS_INPUT_CLAIM_H

#include "ts/ts_handle.h"

namespace fmt {
namespace ts {

// Held from before the port is attached until the TS buffer is gone.  The
// wait ends with a stop request on the handle (discovery's stop word); a
// claim whose wait a stop ended is not held.
class TsInputClaim {
public:
    explicit TsInputClaim(const TsDemuxerHdl& stHdl);
    ~TsInputClaim();
    TsInputClaim(const TsInputClaim&) = delete;
    TsInputClaim& operator=(const TsInputClaim&) = delete;

    bool Held() const { return bHeld_; }

private:
    uint32_t u32DmxId_;
    uint32_t u32PortId_;
    bool bHeld_ = false;
};

}  // namespace ts
}  // namespace fmt

#endif
