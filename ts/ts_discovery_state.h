/*
 * Stream discovery's part of the transport-stream handle: the
 * demultiplexer's TS input and buffer, the feeding thread, the tables being
 * walked and discovery's stop word.  Not installed.
 */
#ifndef FORMAT_TS_TS_DISCOVERY_STATE_H
#define FORMAT_TS_TS_DISCOVERY_STATE_H

#include <pthread.h>
#include <stdint.h>

#include "format/ts_psi.h"
#include "ts/ts_stop_word.h"

typedef struct TsDiscoveryState {
    uint32_t u32TsBufHandle;       /* hardware TS buffer */
    uint32_t u32DmxId;             /* high 16 bits of the host word */
    uint32_t u32PortId;            /* low 16 bits */
    volatile uint32_t bFeederStop; /* 1 stops the feeding thread */
    pthread_t stFeederThread;
    PmtInfo stPmtInfo;             /* the PMT being walked; its stream descriptors are copies */
    PatInfo stPatInfo;
    uint32_t au32Vc1ExtraData[2];  /* a VC-1 programme's video extra data */
    volatile uint32_t bDiscoveryAbort;
} TsDiscoveryState;

#ifdef __cplusplus
namespace fmt {
namespace ts {

/* Discovery's stop request, which its waits and content checks poll. */
inline bool DiscoveryAborted(const TsDiscoveryState& stDiscovery)
{
    return StopRequested(stDiscovery.bDiscoveryAbort);
}

}  // namespace ts
}  // namespace fmt
#endif

#endif
