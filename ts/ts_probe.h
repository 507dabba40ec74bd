// The probe of a transport-stream file: packet size, file size, first and
// last key-frame time of the index stream, duration and bit rate, measured
// over the buffer indexer; the indexer's entry TsGetIdx and the lifetime of
// its read buffer.  Not installed.
#ifndef FORMAT_TS_TS_PROBE_H
#define FORMAT_TS_TS_PROBE_H

#include <stdint.h>

#include "format/fmt_plugin.h"
#include "format/pvr_index.h"
#include "ts/ts_buffer_index.h"
#include "ts/ts_idx_info.h"

// What the probe reaches of the demuxer handle: the file and its own state,
// and the description, whose programmes tell the index stream's codec.
struct TsProbeView : TsIndexedFile {
    const FmtFileInfo* pstFileInfo;
};

// Probes the file on the index stream of the PID with a frame index
// standard; on 0 the measurements are in the view's TsIdxInfo and the frame
// index instance stays open for the seek search.  -1 on failure ("null" for
// a view without state or protocol).
int32_t _TS_Init(const TsProbeView& stView, uint32_t u32Pid, uint32_t u32VidStandard);
// Releases the node list, the read buffer and the frame index instance the
// probe opened, and clears the probe state.  -1 for a view without state.
int32_t _TS_DeInit(const TsProbeView& stView);

// The read buffer of the probe and the seek search, by the read size of the
// state's standard; 0, -1 when it could not be allocated.
int32_t TsMallocBsBuf(TsIdxInfo* pstIdx);
void TsFreeBsBuf(TsIdxInfo* pstIdx);

// What read and seek take over from the probe: 1 when the probed stream
// repeats its MPEG-2 sequence headers (two or more met), so that no block
// needs the cached one in front; 0 when it does not; -1 when the state holds
// no successful probe.
int32_t TsSequenceHeadersRepeat(const TsIdxInfo* pstIdx);

extern "C" {
// Indexes the packets of the PID in a buffer that lies at pstIdx->s64BufPos
// in the file.  0, -1 for a bad argument or a buffer without sync.
int32_t TsGetIdx(TsIdxInfo* pstIdx, const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize,
                 uint32_t u32Pid);
}

// Frame index standard of a programme's video codec (FmtVideoCodec); 8 for
// a codec the frame index cannot read.
inline uint32_t TsVidStandardOf(uint32_t u32VideoFormat)
{
    static const uint8_t au8Standard[] = {0, 1, 2, 5, 3, 8, 8, 4, 8, 8, 8, 8, 8, 6};
    if (u32VideoFormat == FMT_VIDEO_HEVC) {
        return SVR_FIDX_VID_HEVC;
    }
    return u32VideoFormat < sizeof au8Standard ? au8Standard[u32VideoFormat] : 8;
}

#endif
