/*
 * The stop words of the transport-stream demuxer's long loops.  Not
 * installed.
 */
#ifndef FORMAT_TS_TS_STOP_WORD_H
#define FORMAT_TS_TS_STOP_WORD_H

#include <stdint.h>

#ifdef __cplusplus
namespace fmt {
namespace ts {

/* The stop words (bFeederStop, bDiscoveryAbort, bAbort) are plain words
 * that Invoke's stop request writes from another thread while the feeder,
 * the section waits, the probe, the seek search and the wait for the frame
 * index poll them: read with acquire, written with release, so what was
 * written before a word changed is seen after it.  A stop is a word of 1. */
inline bool StopRequested(const volatile uint32_t& u32Word)
{
    return __atomic_load_n(&u32Word, __ATOMIC_ACQUIRE) == 1;
}
inline void SetStopWord(volatile uint32_t& u32Word, uint32_t u32Value)
{
    __atomic_store_n(&u32Word, u32Value, __ATOMIC_RELEASE);
}
}  // namespace ts
}  // namespace fmt
#endif

#endif
