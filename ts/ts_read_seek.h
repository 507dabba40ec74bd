/*
 * Read and seek by time of the transport-stream demuxer, which its Read and
 * SeekPts operations run.  Not installed.
 */
#ifndef FORMAT_TS_TS_READ_SEEK_H
#define FORMAT_TS_TS_READ_SEEK_H

#include <stdint.h>

#include "ts/ts_handle.h"

/* The next block of an opened handle into the frame: a raw block, or after a
 * seek the block that ends with the chosen key frame.  0, -1 on failure, -2
 * at the end of the file. */
int32_t TsReadBlock(TsDemuxerHdl* pstHdl, FmtFrame* pstFrame);
/* Seeks the stream s32StreamId to a time in ms: 0, -1 (position unchanged),
 * or -2 when the search was stopped. */
int32_t TsSeekToTime(TsDemuxerHdl* pstHdl, int32_t s32StreamId, int64_t s64TimeMs);

#endif
