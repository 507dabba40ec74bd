/*
 * Read and seek by time of the transport-stream demuxer, which its Read and
 * SeekPts operations run.  Not installed.
 */
#ifndef FORMAT_TS_TS_READ_SEEK_H
#define FORMAT_TS_TS_READ_SEEK_H

#include <stdint.h>

#include "format/fmt_plugin.h"
#include "ts/ts_probe.h"
#include "ts/ts_read_state.h"

/* What read and seek reach of the demuxer handle: the file, the probe's
 * state and the description (a seek on another video stream probes again),
 * the stream the seek search follows, and their own state. */
struct TsReadSeekView : TsProbeView {
    uint32_t* pu32CurPid;
    TsReadState* pstRead;
};

/* Takes over the probe's word on whether the stream repeats its sequence
 * headers, when the state holds a successful probe; else the flag stays. */
void TsTakeProbeWord(TsReadState* pstRead, const TsIdxInfo* pstIdx);
/* Read state for a file just described and probed: no seek block owed, the
 * next time 0, and the probe's word taken over. */
void TsStartReading(TsReadState* pstRead, const TsIdxInfo* pstIdx);

/* The next block of an opened handle into the frame: a raw block, or after a
 * seek the block that ends with the chosen key frame.  0, -1 on failure, -2
 * at the end of the file. */
int32_t TsReadBlock(const TsReadSeekView& stView, FmtFrame* pstFrame);
/* Seeks the stream s32StreamId to a time in ms: 0, -1 (position unchanged),
 * or -2 when the search was stopped.  A view without protocol or state is
 * refused with "invalid param". */
int32_t TsSeekToTime(const TsReadSeekView& stView, int32_t s32StreamId, int64_t s64TimeMs);

#endif
