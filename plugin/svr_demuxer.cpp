// The dispatcher behind the entry descriptor: links the demuxers once, picks
// the first one that serves a URL and forwards every call to it.
#include "fmt_internal.h"
#include "plugin/fmt_demuxer_list.h"

namespace {

// A row's descriptor when the dispatcher asks it, else null (registration
// passes over nulls).
constexpr FmtDescriptor* AskedByDispatcher(fmt::DemuxerReach eReach, FmtDescriptor* pstDemuxer)
{
    return eReach == fmt::DemuxerReach::kDispatcher ? pstDemuxer : nullptr;
}

// The rows of the demuxer list, in their order: registration order decides
// which demuxer wins a URL that several accept.  The table ends with a null
// entry.
FmtDescriptor* const kDemuxerOrder[] = {
#define FMT_DISPATCH_ROW(Format, name, reach, found_by, what) \
    AskedByDispatcher(fmt::DemuxerReach::reach, &g_st##Format##_demuxer),
    FMT_DEMUXER_LIST(FMT_DISPATCH_ROW)
#undef FMT_DISPATCH_ROW
    nullptr,
};

uint32_t g_u32DemuxerRegistered = 0;
FmtDescriptor* g_pstDemuxerHead = nullptr;

void AppendDemuxer(FmtDescriptor* pstDemuxer)
{
    FmtDescriptor** ppstLink = &g_pstDemuxerHead;
    while (*ppstLink != nullptr) {
        ppstLink = &(*ppstLink)->pstNext;
    }
    *ppstLink = pstDemuxer;
    pstDemuxer->pstNext = nullptr;
}

void _SVR_DEMUXER_Register()
{
    if (g_u32DemuxerRegistered == 1) {
        FMT_DBG("alredy regist demuxer", 0);
        return;
    }
    for (FmtDescriptor* pstDemuxer : kDemuxerOrder) {
        if (pstDemuxer != nullptr) {
            AppendDemuxer(pstDemuxer);
        }
    }
    g_u32DemuxerRegistered = 1;
}

FmtDescriptor* LookupDemuxer(const char* pszUrl, const ProtocolOps* pstProtocol)
{
    for (FmtDescriptor* pstDemuxer = g_pstDemuxerHead; pstDemuxer != nullptr;
         pstDemuxer = pstDemuxer->pstNext) {
        if (pstDemuxer->stDemuxerOps.fmt_find != nullptr &&
            pstDemuxer->stDemuxerOps.fmt_find(pszUrl, pstProtocol) == 0) {
            return pstDemuxer;
        }
    }
    return nullptr;
}

// The three checks every forwarder makes before it calls the demuxer's slot.
template <typename Slot>
FmtHandle* UsableHandle(void* pFmtHandle, Slot DemuxerOps::*slot)
{
    auto* pstHandle = static_cast<FmtHandle*>(pFmtHandle);
    if (pstHandle == nullptr || pstHandle->pstDescriptor == nullptr ||
        pstHandle->pstDescriptor->stDemuxerOps.*slot == nullptr) {
        FMT_DBG("null", -1);
        return nullptr;
    }
    return pstHandle;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t SVR_DEMUXER_Find(const char* pszUrl, const ProtocolOps* pstProtocol)
{
    if (pstProtocol != nullptr && pstProtocol->url_find != g_stFormat_entry.stProtocolOps.url_find) {
        FMT_LOG("svr demuxer not support other protocol");
        return -1;
    }
    _SVR_DEMUXER_Register();
    return LookupDemuxer(pszUrl, pstProtocol) != nullptr ? 0 : -1;
}

FMT_EXPORT int32_t SVR_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol,
                                    void** pFmtHandle)
{
    if (pFmtHandle == nullptr) {
        FMT_DBG("invalid pFmtHandle param", -1);
        return -1;
    }
    fmt::PlayerPtr<FmtHandle> pstHandle = fmt::MakeZeroed<FmtHandle>();
    if (!pstHandle) {
        FMT_DBG("SVR_DEMUXER_Open malloc handl fail", -1);
        return -1;
    }
    _SVR_DEMUXER_Register();
    FmtDescriptor* pstDemuxer = LookupDemuxer(pszUrl, pstProtocol);
    if (pstDemuxer == nullptr) {
        return -1;
    }
    pstHandle->pstDescriptor = pstDemuxer;
    fmt::StoreHostWord(*pstDemuxer, fmt::LoadHostWord(g_stFormat_entry));
    if (pstDemuxer->stDemuxerOps.fmt_open == nullptr) {
        FMT_DBG("not support format", -1);
        return -1;
    }
    const ProtocolOps* pstSource =
        pstProtocol != nullptr ? pstProtocol : &g_stFormat_entry.stProtocolOps;
    if (pstDemuxer->stDemuxerOps.fmt_open(pszUrl, pstSource, &pstHandle->hPrivate) != 0) {
        return -1;
    }
    *pFmtHandle = pstHandle.release();
    return 0;
}

FMT_EXPORT int32_t SVR_DEMUXER_FindStream(void* pFmtHandle, uint32_t /*u32Arg1*/, uint32_t u32Arg2)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_find_stream);
    if (pstHandle == nullptr) {
        // A demuxer without stream discovery has its streams already.
        return 0;
    }
    return pstHandle->pstDescriptor->stDemuxerOps.fmt_find_stream(pstHandle->hPrivate, 0, u32Arg2);
}

FMT_EXPORT int32_t SVR_DEMUXER_GetInfo(void* pFmtHandle, FmtFileInfo* pstInfo)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_getinfo);
    return pstHandle ? pstHandle->pstDescriptor->stDemuxerOps.fmt_getinfo(pstHandle->hPrivate, pstInfo)
                     : -1;
}

FMT_EXPORT int32_t SVR_DEMUXER_Read(void* pFmtHandle, FmtFrame* pstFrame)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_read);
    return pstHandle ? pstHandle->pstDescriptor->stDemuxerOps.fmt_read(pstHandle->hPrivate, pstFrame)
                     : -1;
}

FMT_EXPORT int32_t SVR_DEMUXER_Free(void* pFmtHandle, FmtFrame* pstFrame)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_free);
    return pstHandle ? pstHandle->pstDescriptor->stDemuxerOps.fmt_free(pstHandle->hPrivate, pstFrame)
                     : -1;
}

FMT_EXPORT int32_t SVR_DEMUXER_Invoke(void* pFmtHandle, uint32_t u32Cmd, void* pArg)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_invoke);
    return pstHandle ? pstHandle->pstDescriptor->stDemuxerOps.fmt_invoke(pstHandle->hPrivate,
                                                                          u32Cmd, pArg)
                     : -1;
}

FMT_EXPORT int32_t SVR_DEMUXER_SeekPts(void* pFmtHandle, int32_t s32StreamId, int64_t s64TimeMs,
                                       int32_t s32Mode)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_seek_pts);
    return pstHandle ? pstHandle->pstDescriptor->stDemuxerOps.fmt_seek_pts(
                           pstHandle->hPrivate, s32StreamId, s64TimeMs, s32Mode)
                     : -1;
}

FMT_EXPORT int64_t SVR_DEMUXER_SeekPos(void* pFmtHandle, int64_t s64Offset, int32_t s32Origin)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_seek_pos);
    return pstHandle ? pstHandle->pstDescriptor->stDemuxerOps.fmt_seek_pos(pstHandle->hPrivate,
                                                                            s64Offset, s32Origin)
                     : -1;
}

FMT_EXPORT int32_t SVR_DEMUXER_Close(void* pFmtHandle)
{
    FmtHandle* pstHandle = UsableHandle(pFmtHandle, &DemuxerOps::fmt_close);
    if (pstHandle == nullptr) {
        return -1;
    }
    pstHandle->pstDescriptor->stDemuxerOps.fmt_close(pstHandle->hPrivate);
    pstHandle->pstDescriptor = nullptr;
    pstHandle->hPrivate = nullptr;
    std::free(pstHandle);
    return 0;
}

FMT_EXPORT FmtDescriptor g_stFormat_entry = {
    FMT_LIB_NAME,
    "srt,mp3,ts,mpg,smi,tp,trp,idx,iptv,ass,ssa,sub",
    "file",
    FMT_VERSION,
    FMT_DESCRIPTION,
    -18,
    DemuxerOps{
        SVR_DEMUXER_Find,       // fmt_find
        SVR_DEMUXER_Open,       // fmt_open
        SVR_DEMUXER_FindStream, // fmt_find_stream
        SVR_DEMUXER_GetInfo,    // fmt_getinfo
        SVR_DEMUXER_Read,       // fmt_read
        SVR_DEMUXER_Free,       // fmt_free
        SVR_DEMUXER_Invoke,     // fmt_invoke
        SVR_DEMUXER_SeekPts,    // fmt_seek_pts
        SVR_DEMUXER_SeekPos,    // fmt_seek_pos
        SVR_DEMUXER_Close,      // fmt_close
    },
    ProtocolOps{
        SVR_URL_Find,     // url_find
        SVR_URL_Open,     // url_open
        SVR_URL_Read,     // url_read
        SVR_URL_Seek,     // url_seek
        SVR_URL_Close,    // url_close
        SVR_URL_ReadSeek, // url_read_seek
        nullptr,          // url_invoke
    },
    nullptr,
    0,
    0,
};

}  // extern "C"
