/*
 * Read and seek's part of the transport-stream handle: the seek block owed
 * to the next Read, its time, and the MPEG-2 sequence header cache put in
 * front of blocks.  Not installed.
 */
#ifndef FORMAT_TS_TS_READ_STATE_H
#define FORMAT_TS_TS_READ_STATE_H

#include <stdint.h>

#define TS_MAX_SPS_LEN 188

typedef struct TsReadState {
    int32_t s32PendingLen;         /* bytes of the seek block owed; -1 none */
    int64_t s64NextPts;            /* ms, reported by the next Read */
    int64_t s64CachedSpsPos;       /* file position the SPS cache was read from */
    uint32_t u32SpsLen;
    uint8_t au8SpsCache[TS_MAX_SPS_LEN];
    uint32_t bSpsToSend;           /* the next plain Read puts the cache in front */
    uint32_t bSpsInStream;         /* sequence headers repeat: no prefix needed */
} TsReadState;

#endif
