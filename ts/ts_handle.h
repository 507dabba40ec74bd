/*
 * The transport-stream demuxer's private handle and the steps its source
 * files share: the handle is created by open, filled by stream discovery,
 * measured by the probe and used by read and seek.  Not installed.
 */
#ifndef FORMAT_TS_TS_HANDLE_H
#define FORMAT_TS_TS_HANDLE_H

#include <stdint.h>

#include "format/fmt_plugin.h"
#include "format/pvr_index.h"
#include "format/ts_psi.h"
#include "ts/ts_discovery_state.h"
#include "ts/ts_idx_info.h"
#include "ts/ts_read_state.h"

#define TS_MAX_URL_LEN 1024

#ifdef __cplusplus
extern "C" {
#endif

/* One per open TS file, from TS_DEMUXER_Open to TS_DEMUXER_Close: the file,
 * its description, and the state each part of the demuxer owns. */
typedef struct TsDemuxerHdl {
    void* hUrl;                    /* protocol handle; 0 when not open */
    uint32_t bUrlOpened;           /* 1 once the URL was opened */
    const ProtocolOps* pstProtocol;
    FmtFileInfo stFileInfo;
    char aszUrl[TS_MAX_URL_LEN];
    uint32_t u32CurPid;            /* stream the probe and the seek search follow */
    TsDiscoveryState stDiscovery;  /* stream discovery (ts_discovery.cpp) */
    TsIdxInfo stIdxInfo;           /* probe and seek search (ts_probe.cpp, ts_buffer_index.cpp) */
    TsReadState stRead;            /* read and seek (ts_read_seek.cpp) */
} TsDemuxerHdl;

/* ---- probing (ts_probe.cpp) ---------------------------------------------- */
int32_t _TS_Init(TsDemuxerHdl* pstHdl, uint32_t u32Pid, uint32_t u32VidStandard);
int32_t _TS_DeInit(TsDemuxerHdl* pstHdl);
int32_t TsMallocBsBuf(TsDemuxerHdl* pstHdl);
void TsFreeBsBuf(TsDemuxerHdl* pstHdl);
/* Indexes the packets of the PID in a buffer that lies at stIdxInfo.s64BufPos
 * in the file. */
int32_t TsGetIdx(TsIdxInfo* pstIdx, const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize,
                 uint32_t u32Pid);

/* ---- the key-frame buffer indexer (ts_buffer_index.cpp) ------------------ */
int32_t TsFidxCallback(int32_t InstIdx, FidxFrameInfo* pstFrameInfo, void* pUserData);
int32_t TsGetPacketSyncPos(void* hUrl, const ProtocolOps* pstProtocol, int64_t* ps64SyncPos,
                           uint32_t* pu32PacketSize);
/* Reads one buffer of the probe or seek search at a file position: the read
 * size plus the rest of a packet that begins in it, into ps32Got.  -1 when
 * fewer than s32MinLen bytes came (0: the whole read size is needed). */
int32_t TsReadIdxBuffer(TsDemuxerHdl* pstHdl, int64_t s64Pos, int32_t* ps32Got,
                        int32_t s32MinLen = 0);

/* Frame index standard of a programme's video codec (FmtVideoCodec); 8 for
 * a codec the frame index cannot read. */
static inline uint32_t TsVidStandardOf(uint32_t u32VideoFormat)
{
    static const uint8_t au8Standard[] = {0, 1, 2, 5, 3, 8, 8, 4, 8, 8, 8, 8, 8, 6};
    if (u32VideoFormat == FMT_VIDEO_HEVC) {
        return SVR_FIDX_VID_HEVC;
    }
    return u32VideoFormat < sizeof au8Standard ? au8Standard[u32VideoFormat] : 8;
}

/* The last MPEG-2 sequence header the frame index recorded. */
static inline int64_t TsLastSpsPos(const TsIdxInfo* pstIdx)
{
    return pstIdx->stCodecPri.s64SeqHdrOffset;
}

/* ---- the operations' shared checks (svr_tsdec.cpp) ----------------------- */
/* The handle when it and the argument are there and the URL is open; logs
 * "invalid param" or "file not open" otherwise. */
TsDemuxerHdl* TsOpenedHdl(void* hDemuxer, const void* pArg);

/* Frees the stream descriptor copies a PMT record holds and clears it. */
void TsReleasePmtCopies(PmtInfo* pstPmt);

/* ---- operations of g_stTs_demuxer ----------------------------------------- */
int32_t TS_DEMUXER_Find(const char* pszUrl, const ProtocolOps* pstProtocol);
int32_t TS_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle);
int32_t TS_DEMUXER_FindStream(void* hDemuxer, uint32_t u32Reserved, uint32_t u32Param);
int32_t TS_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo);
int32_t TS_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame);
int32_t TS_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame);
int32_t TS_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg);
int32_t TS_DEMUXER_SeekPts(void* hDemuxer, int32_t s32StreamId, int64_t s64TimeMs, int32_t s32Mode);
int64_t TS_DEMUXER_SeekPos(void* hDemuxer, int64_t s64Offset, int32_t s32Origin);
int32_t TS_DEMUXER_Close(void* hDemuxer);

#ifdef __cplusplus
}

#include "plugin/fmt_url_reader.h"

namespace fmt {
namespace ts {

/* The handle's file, through the protocol table it was opened with; made
 * on the spot, so it follows hUrl once stream discovery has opened it. */
inline UrlReader FileOf(const TsDemuxerHdl* pstHdl) { return UrlReader(pstHdl->pstProtocol, pstHdl->hUrl); }

/* Discovery's stop request, which its waits and content checks poll. */
inline bool DiscoveryAborted(const TsDemuxerHdl* pstHdl) { return DiscoveryAborted(pstHdl->stDiscovery); }

}  // namespace ts
}  // namespace fmt
#endif

#endif
