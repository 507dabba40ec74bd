// Opening a TS handle the way stream discovery leaves it, without the
// hardware demultiplexer: the URL opened, one programme described and the
// file probed on its video (or audio) stream.
#ifndef FMT_TESTS_TS_OPEN_UTIL_H
#define FMT_TESTS_TS_OPEN_UTIL_H

#include <memory>
#include <string>

#include "format/fmt_plugin.h"
#include "ts/ts_handle.h"

namespace fmt_test {

struct TsHdlCloser {
    void operator()(TsDemuxerHdl* pstHdl) const { TS_DEMUXER_Close(pstHdl); }
};
using TsHdlPtr = std::unique_ptr<TsDemuxerHdl, TsHdlCloser>;

// The handle with its URL open; null when open failed.
inline TsHdlPtr OpenTsUrl(const std::string& url, const ProtocolOps* pstProtocol)
{
    void* hDemuxer = nullptr;
    if (TS_DEMUXER_Open(url.c_str(), pstProtocol, &hDemuxer) != 0) {
        return nullptr;
    }
    TsHdlPtr pstHdl(static_cast<TsDemuxerHdl*>(hDemuxer));
    if (pstProtocol->url_open(url.c_str(), 0, &pstHdl->hUrl) != 0) {
        return nullptr;
    }
    pstHdl->bUrlOpened = 1;
    return pstHdl;
}

// Describes one programme and probes the file as discovery does; the
// probe's result goes to ps32Probe.
inline TsHdlPtr OpenProbedTs(const std::string& url, const ProtocolOps* pstProtocol,
                             uint32_t u32VideoPid, uint32_t u32VideoFormat, uint32_t u32IndexPid,
                             uint32_t u32Standard, int32_t* ps32Probe = nullptr)
{
    TsHdlPtr pstHdl = OpenTsUrl(url, pstProtocol);
    if (!pstHdl) {
        return nullptr;
    }
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    stInfo.u32SourceType = FMT_SOURCE_TS;
    stInfo.u32ProgramNum = 1;
    stInfo.astProgramInfo[0].u32VideoPID = u32VideoPid;
    stInfo.astProgramInfo[0].u32VideoFormat = u32VideoFormat;
    stInfo.s64StartTime = -1;
    pstHdl->u32CurPid = u32IndexPid;
    const int32_t s32Probe = _TS_Init(fmt::ts::ProbeViewOf(pstHdl.get()), u32IndexPid, u32Standard);
    TsStartReading(&pstHdl->stRead, &pstHdl->stIdxInfo);
    if (s32Probe == 0) {
        stInfo.s64StartTime = pstHdl->stIdxInfo.s64StartPts;
        stInfo.u32Bitrate = pstHdl->stIdxInfo.u32BitRate;
        stInfo.s64FileSize = pstHdl->stIdxInfo.s64FileSize;
        stInfo.s64Duration = pstHdl->stIdxInfo.s64DataEnd * 8000 / stInfo.u32Bitrate;
        stInfo.astProgramInfo[0].u16Width = static_cast<uint16_t>(pstHdl->stIdxInfo.u32ImgWidth);
        stInfo.astProgramInfo[0].u16Height = static_cast<uint16_t>(pstHdl->stIdxInfo.u32ImgHeight);
    }
    pstHdl->pstProtocol->url_seek(pstHdl->hUrl, 0, 0);
    if (ps32Probe != nullptr) {
        *ps32Probe = s32Probe;
    }
    return pstHdl;
}

}  // namespace fmt_test

#endif
