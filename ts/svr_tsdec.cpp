// The transport-stream demuxer's descriptor and its ten operations: find
// by name, the handle, file information, frame release, byte seeks, commands
// and close are here; stream discovery (ts_discovery.cpp), reading and
// seeking by time (ts_read_seek.cpp) are called from here.
#include <cstdlib>
#include <cstring>

#include "plugin/fmt_extension.h"
#include "plugin/fmt_internal.h"
#include "ts/ts_discovery.h"
#include "ts/ts_handle.h"
#include "ts/ts_read_seek.h"

namespace {

constexpr const char* kTsExtensions = "ts,mpg,trp,tp,m4t,m2t,m2ts,mts";
constexpr uint32_t kMinVideoSide = 32;
constexpr uint32_t kMaxVideoWidth = 1920;
constexpr uint32_t kMaxVideoHeight = 1088;

TsDemuxerHdl* Hdl(void* hDemuxer) { return static_cast<TsDemuxerHdl*>(hDemuxer); }

uint32_t RoundUp16(uint32_t u32Value) { return (u32Value + 15u) & ~15u; }

const FmtProgramInfo* ProgramWithVideoPid(const TsDemuxerHdl* pstHdl, uint32_t u32Pid)
{
    const FmtFileInfo& stInfo = pstHdl->stFileInfo;
    for (uint32_t i = 0; i < stInfo.u32ProgramNum && i < QV_FORMAT_MAX_PROGRAM_NUM; ++i) {
        if (stInfo.astProgramInfo[i].u32VideoPID == u32Pid) {
            return &stInfo.astProgramInfo[i];
        }
    }
    return nullptr;
}

// Command 9: whether the decoder can take the programme's picture size.
int32_t CheckVideoSize(const TsDemuxerHdl* pstHdl, uint32_t* pu32Arg)
{
    if (pu32Arg == nullptr) {
        return -1;
    }
    const FmtProgramInfo* pstProgram = ProgramWithVideoPid(pstHdl, pu32Arg[0]);
    if (pstProgram == nullptr) {
        pu32Arg[1] = 1;
        return -1;
    }
    const uint32_t u32W = RoundUp16(pstProgram->u16Width), u32H = RoundUp16(pstProgram->u16Height);
    if (u32W == 0 && u32H == 0) {
        pu32Arg[1] = 0;
    } else {
        pu32Arg[1] = (u32W < kMinVideoSide || u32H < kMinVideoSide || u32W > kMaxVideoWidth ||
                      u32H > kMaxVideoHeight)
                         ? 1
                         : 0;
    }
    return 0;
}

void ReleaseSubtitleExtraData(TsDemuxerHdl* pstHdl)
{
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    for (uint32_t i = 0; i < stInfo.u32ProgramNum && i < QV_FORMAT_MAX_PROGRAM_NUM; ++i) {
        FmtProgramInfo& stProgram = stInfo.astProgramInfo[i];
        for (uint32_t k = 0; k < stProgram.u32SubTitleNum && k < QV_FORMAT_MAX_STREAM_NUM; ++k) {
            std::free(stProgram.astSubTitle[k].pu8ExtraData);
            stProgram.astSubTitle[k].pu8ExtraData = nullptr;
        }
    }
}

}  // namespace

TsDemuxerHdl* TsOpenedHdl(void* hDemuxer, const void* pArg)
{
    TsDemuxerHdl* pstHdl = Hdl(hDemuxer);
    if (pstHdl == nullptr || pArg == nullptr) {
        FMT_LOG("invalid param");
        return nullptr;
    }
    if (pstHdl->bUrlOpened != 1 || pstHdl->pstProtocol == nullptr) {
        FMT_LOG("file not open");
        return nullptr;
    }
    return pstHdl;
}

void TsReleasePmtCopies(PmtInfo* pstPmt)
{
    for (uint32_t i = 0; i < pstPmt->u32StreamNum && i < PMT_MAX_STREAM_NUM; ++i) {
        PmtStream& stStream = pstPmt->astStream[i];
        for (uint32_t k = 0; k < stStream.u32DescNum && k < PMT_STREAM_MAX_DESC_NUM; ++k) {
            std::free(stStream.astDesc[k].pu8Data);
        }
    }
    std::memset(pstPmt, 0, sizeof *pstPmt);
}

int32_t TS_DEMUXER_Find(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
{
    if (pszUrl == nullptr) {
        FMT_LOG("invalid param");
        return -1;
    }
    const char* pszExt = fmt::UrlExtension(pszUrl);
    if (pszExt == nullptr) {
        return -1;
    }
    const int32_t s32Item = fmt::ListedExtensionIndex(kTsExtensions, pszExt, fmt::ExtensionMatch::kWhole);
    if (s32Item < 0) {
        FMT_LOG("not ts file");
        return -1;
    }
    if (s32Item == fmt::ListedExtensionCount(kTsExtensions) - 1) {
        FMT_LOG("use movara ts demuxer!");
    }
    return 0;
}

int32_t TS_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle)
{
    if (pszUrl == nullptr || phHandle == nullptr) {
        FMT_LOG("invalid param");
        return -1;
    }
    fmt::PlayerPtr<TsDemuxerHdl> pstHdl = fmt::MakeZeroed<TsDemuxerHdl>();
    if (!pstHdl) {
        FMT_LOG("malloc handle fail");
        return -1;
    }
    const uint32_t u32HostWord = fmt::LoadHostWord(g_stTs_demuxer);
    pstHdl->stDiscovery.u32DmxId = u32HostWord >> 16;
    pstHdl->stDiscovery.u32PortId = u32HostWord & 0xFFFFu;
    pstHdl->pstProtocol = pstProtocol;
    pstHdl->stDiscovery.bDiscoveryAbort = 0;
    pstHdl->stIdxInfo.bAbort = 0;
    pstHdl->stIdxInfo.pstHdl = pstHdl.get();
    pstHdl->stIdxInfo.s32FidxInst = -1;  // this handle has opened no frame index instance
    pstHdl->stIdxInfo.s64IndexedEnd = -1;
    pstHdl->stRead.s32PendingLen = -1;
    if (std::strlen(pszUrl) >= TS_MAX_URL_LEN) {
        FMT_LOG("Url invalid, length is large than 1024! \n");
        return -1;
    }
    fmt::CopyText(pstHdl->aszUrl, pszUrl);
    *phHandle = pstHdl.release();
    return 0;
}

int32_t TS_DEMUXER_FindStream(void* hDemuxer, uint32_t /*u32Reserved*/, uint32_t /*u32Param*/)
{
    return TsDiscoverAndStartReading(Hdl(hDemuxer));
}

int32_t TS_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    TsDemuxerHdl* pstHdl = TsOpenedHdl(hDemuxer, pstInfo);
    if (pstHdl == nullptr) {
        return -1;
    }
    std::memcpy(pstInfo, &pstHdl->stFileInfo, sizeof *pstInfo);
    return 0;
}

int32_t TS_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    if (TsOpenedHdl(hDemuxer, pstFrame) == nullptr) {
        return -1;
    }
    std::free(pstFrame->pu8Data);
    std::memset(pstFrame, 0, sizeof *pstFrame);
    return 0;
}

int32_t TS_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    TsDemuxerHdl* pstHdl = TsOpenedHdl(hDemuxer, pstFrame);
    if (pstHdl == nullptr) {
        return -1;
    }
    return TsReadBlock(fmt::ts::ReadSeekViewOf(pstHdl), pstFrame);
}

int32_t TS_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg)
{
    TsDemuxerHdl* pstHdl = Hdl(hDemuxer);
    if (pstHdl == nullptr) {
        FMT_LOG("invalid param");
        return -1;
    }
    switch (u32Cmd) {
    case FMT_INVOKE_PRE_CLOSE:
        // May come from another thread: plain words the long loops poll.
        fmt::ts::SetStopWord(pstHdl->stDiscovery.bFeederStop, 1);
        fmt::ts::SetStopWord(pstHdl->stDiscovery.bDiscoveryAbort, 1);
        fmt::ts::SetStopWord(pstHdl->stIdxInfo.bAbort, 1);
        return 0;
    case FMT_INVOKE_CHECK_VIDEO_SIZE:
        return CheckVideoSize(pstHdl, static_cast<uint32_t*>(pArg));
    case FMT_INVOKE_TS_RESERVED_23:
        return -1;
    default:
        break;
    }
    if (u32Cmd >= FMT_INVOKE_PROTOCOL_BASE) {
        if (pstHdl->bUrlOpened == 1 && pstHdl->pstProtocol != nullptr &&
            pstHdl->pstProtocol->url_invoke != nullptr) {
            return pstHdl->pstProtocol->url_invoke(pstHdl->hUrl, u32Cmd, pArg);
        }
    }
    return 0;
}

int32_t TS_DEMUXER_SeekPts(void* hDemuxer, int32_t s32StreamId, int64_t s64TimeMs, int32_t /*s32Mode*/)
{
    return TsSeekToTime(fmt::ts::ReadSeekViewOf(Hdl(hDemuxer)), s32StreamId, s64TimeMs);
}

int64_t TS_DEMUXER_SeekPos(void* hDemuxer, int64_t s64Offset, int32_t s32Origin)
{
    TsDemuxerHdl* pstHdl = Hdl(hDemuxer);
    if (pstHdl == nullptr || pstHdl->pstProtocol == nullptr || pstHdl->pstProtocol->url_seek == nullptr) {
        FMT_LOG("invalid param");
        return -1;
    }
    // Any origin the player passes goes to the protocol as it came.
    return fmt::ts::FileOf(pstHdl).Seek(s64Offset, static_cast<fmt::SeekOrigin>(s32Origin));
}

int32_t TS_DEMUXER_Close(void* hDemuxer)
{
    fmt::PlayerPtr<TsDemuxerHdl> pstHdl(Hdl(hDemuxer));
    if (!pstHdl) {
        FMT_LOG("invalid param");
        return -1;
    }
    _TS_DeInit(fmt::ts::ProbeViewOf(pstHdl.get()));
    int32_t s32Ret = 0;
    if (pstHdl->pstProtocol != nullptr && pstHdl->pstProtocol->url_close != nullptr) {
        s32Ret = pstHdl->pstProtocol->url_close(pstHdl->hUrl);
    }
    pstHdl->hUrl = nullptr;
    ReleaseSubtitleExtraData(pstHdl.get());
    TsReleasePmtCopies(&pstHdl->stDiscovery.stPmtInfo);
    std::memset(pstHdl.get(), 0, sizeof(TsDemuxerHdl));
    return s32Ret;
}

int32_t TsDiscoverAndStartReading(TsDemuxerHdl* pstHdl)
{
    const int32_t s32Ret = TsFindStreams(pstHdl);
    if (s32Ret == 0) {
        TsStartReading(&pstHdl->stRead, &pstHdl->stIdxInfo);
    }
    return s32Ret;
}

FMT_EXPORT FmtDescriptor g_stTs_demuxer = fmt::MakeDemuxerDescriptor(
    kTsExtensions, DemuxerOps{
                       TS_DEMUXER_Find,      // fmt_find: by file-name extension
                       TS_DEMUXER_Open,      // fmt_open: the handle only
                       TS_DEMUXER_FindStream, // fmt_find_stream: programmes and probe
                       TS_DEMUXER_GetInfo,   // fmt_getinfo
                       TS_DEMUXER_Read,      // fmt_read: raw 9400-byte blocks
                       TS_DEMUXER_Free,      // fmt_free
                       TS_DEMUXER_Invoke,    // fmt_invoke
                       TS_DEMUXER_SeekPts,   // fmt_seek_pts: key-frame exact
                       TS_DEMUXER_SeekPos,   // fmt_seek_pos: byte position
                       TS_DEMUXER_Close,     // fmt_close
                   });
