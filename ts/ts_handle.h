/*
 * The transport-stream demuxer's private handle and the steps its
 * operations share: the handle is created by open, filled by stream
 * discovery, measured by the probe and used by read and seek, each of which
 * sees the handle through a view of what it reaches.  Not installed.
 */
#ifndef FORMAT_TS_TS_HANDLE_H
#define FORMAT_TS_TS_HANDLE_H

#include <stdint.h>

#include "format/fmt_plugin.h"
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

/* ---- the operations' shared steps (svr_tsdec.cpp) ------------------------ */
/* The handle when it and the argument are there and the URL is open; logs
 * "invalid param" or "file not open" otherwise. */
TsDemuxerHdl* TsOpenedHdl(void* hDemuxer, const void* pArg);

/* Frees the stream descriptor copies a PMT record holds and clears it. */
void TsReleasePmtCopies(PmtInfo* pstPmt);

/* What FindStream does: stream discovery, then read state for the file it
 * described, with what the probe found.  0 / -1 as discovery answers. */
int32_t TsDiscoverAndStartReading(TsDemuxerHdl* pstHdl);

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
#include "ts/ts_probe.h"
#include "ts/ts_read_seek.h"

namespace fmt {
namespace ts {

/* The handle's file, through the protocol table it was opened with; made
 * on the spot, so it follows hUrl once stream discovery has opened it. */
inline UrlReader FileOf(const TsDemuxerHdl* pstHdl) { return UrlReader(pstHdl->pstProtocol, pstHdl->hUrl); }

/* The views the probe and read and seek see the handle through; made on
 * the spot as FileOf is.  A null handle gives a view without protocol or
 * state, which the probe and the seek refuse. */
inline TsProbeView ProbeViewOf(TsDemuxerHdl* pstHdl)
{
    if (pstHdl == nullptr) {
        return TsProbeView{{UrlReader(nullptr, nullptr), nullptr}, nullptr};
    }
    return TsProbeView{{FileOf(pstHdl), &pstHdl->stIdxInfo}, &pstHdl->stFileInfo};
}
inline TsReadSeekView ReadSeekViewOf(TsDemuxerHdl* pstHdl)
{
    if (pstHdl == nullptr) {
        return TsReadSeekView{ProbeViewOf(nullptr), nullptr, nullptr};
    }
    return TsReadSeekView{ProbeViewOf(pstHdl), &pstHdl->u32CurPid, &pstHdl->stRead};
}

/* Discovery's stop request, which its waits and content checks poll. */
inline bool DiscoveryAborted(const TsDemuxerHdl* pstHdl) { return DiscoveryAborted(pstHdl->stDiscovery); }

}  // namespace ts
}  // namespace fmt
#endif

#endif
