// The OTT demuxer: network playlists (".m3u8") are downloaded, demultiplexed
// and described by the stream adapter library; this demuxer only keeps the
// adapter's session and turns each demuxer call into the adapter's.
#include <strings.h>

#include <cstring>

#include "plugin/fmt_internal.h"
#include "qoe_stream_target.h"

namespace {

constexpr const char* kPlaylistMark = ".m3u8";

struct OttDemuxerHdl {
    uint32_t u32Opened;
    QOE_HANDLE hAdapter;
};

bool ContainsNoCase(const char* pszText, const char* pszPart)
{
    const size_t uPartLen = std::strlen(pszPart);
    for (; *pszText != '\0'; ++pszText) {
        if (strncasecmp(pszText, pszPart, uPartLen) == 0) {
            return true;
        }
    }
    return false;
}

OttDemuxerHdl* Checked(void* hDemuxer)
{
    auto* pstHdl = static_cast<OttDemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        FMT_DBG("param invalid", -1);
    }
    return pstHdl;
}

int32_t OTT_DEMUXER_Find(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
{
    if (pszUrl == nullptr || pszUrl[0] == '\0') {
        FMT_DBG("apple url is illegal.", -1);
        return -1;
    }
    if (!ContainsNoCase(pszUrl, kPlaylistMark)) {
        FMT_LOG("URL not support: %s is not .m3u8.", pszUrl);
        return -1;
    }
    FMT_LOG("URL: %s ", pszUrl);
    return 0;
}

int32_t OTT_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle)
{
    // Without a URL or a place for the handle nothing could be handed back.
    if (pszUrl == nullptr || phHandle == nullptr) {
        FMT_DBG("param invalid", -1);
        return -1;
    }
    QOE_HANDLE hAdapter = 0;
    if (QOE_STREAM_TARGET_Init(&hAdapter, pstProtocol, phHandle, 0) != 0) {
        FMT_DBG("Ott hdl init fail!", -1);
        return -1;
    }
    if (QOE_STREAM_TARGET_OpenUrl(hAdapter, pszUrl) != 0) {
        QOE_STREAM_TARGET_UnInit(hAdapter);
        FMT_DBG("Ott open url fail!", -1);
        return -1;
    }
    fmt::PlayerPtr<OttDemuxerHdl> pstHdl = fmt::MakeZeroed<OttDemuxerHdl>();
    if (!pstHdl) {
        QOE_STREAM_TARGET_UnInit(hAdapter);
        FMT_LOG("Ott hdl malloc fail!");
        return -1;
    }
    pstHdl->u32Opened = 1;
    pstHdl->hAdapter = hAdapter;
    *phHandle = pstHdl.release();
    return 0;
}

int32_t OTT_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    auto* pstHdl = static_cast<OttDemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr || pstInfo == nullptr) {
        FMT_DBG("param invalid", -1);
        return -1;
    }
    if (pstHdl->u32Opened == 0) {
        FMT_DBG("file not open", -1);
        return -1;
    }
    return QOE_STREAM_TARGET_FileInfo(pstHdl->hAdapter, pstInfo);
}

int32_t OTT_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    OttDemuxerHdl* pstHdl = Checked(hDemuxer);
    return pstHdl ? QOE_STREAM_TARGET_ReadData(pstHdl->hAdapter, pstFrame) : -1;
}

int32_t OTT_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    auto* pstHdl = static_cast<OttDemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr || pstFrame == nullptr) {
        FMT_DBG("param invalid", -1);
        return -1;
    }
    if (pstFrame->pu8Data == nullptr) {
        FMT_DBG("free valid frame", 0);
        return 0;
    }
    return QOE_STREAM_TARGET_Free(pstHdl->hAdapter, pstFrame);
}

int32_t OTT_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg)
{
    OttDemuxerHdl* pstHdl = Checked(hDemuxer);
    if (pstHdl == nullptr) {
        return -1;
    }
    switch (u32Cmd) {
    case FMT_INVOKE_PRE_CLOSE: return QOE_STREAM_TARGET_PreClose(pstHdl->hAdapter);
    case FMT_INVOKE_USER_CMD:
        if (pArg == nullptr) {
            FMT_DBG("param invalid", -1);
            return -1;
        }
        return QOE_STREAM_TARGET_UserCmd(pstHdl->hAdapter, *static_cast<const uint32_t*>(pArg), pArg);
    default: return QOE_STREAM_TARGET_Invoke(pstHdl->hAdapter, u32Cmd, pArg);
    }
}

int32_t OTT_DEMUXER_SeekPts(void* hDemuxer, int32_t s32StreamId, int64_t s64TimeMs, int32_t /*s32Mode*/)
{
    OttDemuxerHdl* pstHdl = Checked(hDemuxer);
    return pstHdl ? QOE_STREAM_TARGET_Seek(pstHdl->hAdapter, s32StreamId, s64TimeMs) : -1;
}

int64_t OTT_DEMUXER_SeekPos(void*, int64_t, int32_t) { return -1; }

int32_t OTT_DEMUXER_Close(void* hDemuxer)
{
    OttDemuxerHdl* pstHdl = Checked(hDemuxer);
    if (pstHdl == nullptr) {
        return -1;
    }
    fmt::PlayerPtr<OttDemuxerHdl> pstOwned(pstHdl);
    const int32_t s32Ret = QOE_STREAM_TARGET_UnInit(pstHdl->hAdapter);
    std::memset(pstHdl, 0, sizeof(*pstHdl));
    return s32Ret;
}

}  // namespace

extern "C" {

FMT_EXPORT FmtDescriptor g_stOTT_demuxer = fmt::MakeDemuxerDescriptor(
    "ott", DemuxerOps{
               OTT_DEMUXER_Find,    // fmt_find: by ".m3u8" in the URL, not by the list
               OTT_DEMUXER_Open,    // fmt_open
               nullptr,             // fmt_find_stream: the adapter describes at open
               OTT_DEMUXER_GetInfo, // fmt_getinfo
               OTT_DEMUXER_Read,    // fmt_read
               OTT_DEMUXER_Free,    // fmt_free
               OTT_DEMUXER_Invoke,  // fmt_invoke
               OTT_DEMUXER_SeekPts, // fmt_seek_pts
               OTT_DEMUXER_SeekPos, // fmt_seek_pos
               OTT_DEMUXER_Close,   // fmt_close
           });

}  // extern "C"
