// The protocol registry behind words 16..21 of the entry descriptor: picks
// the first protocol that serves a URL and wraps its handle in an FmtHandle.
#include "fmt_internal.h"

namespace {

uint32_t g_u32ProtocolRegistered = 0;
FmtDescriptor* g_pstProtocolHead = nullptr;

void _SVR_URL_Register()
{
    if (g_u32ProtocolRegistered == 1) {
        FMT_DBG("already regist protocol", 0);
        return;
    }
    FmtDescriptor** ppstLink = &g_pstProtocolHead;
    while (*ppstLink != nullptr) {
        ppstLink = &(*ppstLink)->pstNext;
    }
    *ppstLink = &g_stFile_protocol;
    g_stFile_protocol.pstNext = nullptr;
    g_u32ProtocolRegistered = 1;
}

FmtDescriptor* LookupProtocol(const char* pszUrl)
{
    for (FmtDescriptor* pstProtocol = g_pstProtocolHead; pstProtocol != nullptr;
         pstProtocol = pstProtocol->pstNext) {
        if (pstProtocol->stProtocolOps.url_find != nullptr &&
            pstProtocol->stProtocolOps.url_find(pszUrl) == 0) {
            return pstProtocol;
        }
    }
    return nullptr;
}

template <typename Slot>
FmtHandle* UsableHandle(void* hUrl, Slot ProtocolOps::*slot)
{
    auto* pstHandle = static_cast<FmtHandle*>(hUrl);
    if (pstHandle == nullptr || pstHandle->pstDescriptor == nullptr ||
        pstHandle->pstDescriptor->stProtocolOps.*slot == nullptr) {
        FMT_DBG("null", -1);
        return nullptr;
    }
    return pstHandle;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t SVR_URL_Find(const char* pszUrl)
{
    _SVR_URL_Register();
    return LookupProtocol(pszUrl) != nullptr ? 0 : -1;
}

FMT_EXPORT int32_t SVR_URL_Open(const char* pszUrl, int32_t s32Mode, void** phHandle)
{
    if (phHandle == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    fmt::PlayerPtr<FmtHandle> pstHandle = fmt::MakeZeroed<FmtHandle>();
    if (!pstHandle) {
        FMT_DBG("malloc handle fail", -1);
        return -1;
    }
    _SVR_URL_Register();
    pstHandle->pstDescriptor = LookupProtocol(pszUrl);
    if (pstHandle->pstDescriptor == nullptr ||
        pstHandle->pstDescriptor->stProtocolOps.url_open == nullptr) {
        return -1;
    }
    if (pstHandle->pstDescriptor->stProtocolOps.url_open(pszUrl, s32Mode, &pstHandle->hPrivate) != 0) {
        return -1;
    }
    *phHandle = pstHandle.release();
    return 0;
}

FMT_EXPORT int32_t SVR_URL_Read(void* hUrl, uint8_t* pu8Buf, int32_t s32Size)
{
    FmtHandle* pstHandle = UsableHandle(hUrl, &ProtocolOps::url_read);
    return pstHandle ? pstHandle->pstDescriptor->stProtocolOps.url_read(pstHandle->hPrivate, pu8Buf,
                                                                         s32Size)
                     : -1;
}

FMT_EXPORT int64_t SVR_URL_Seek(void* hUrl, int64_t s64Offset, int32_t s32Origin)
{
    FmtHandle* pstHandle = UsableHandle(hUrl, &ProtocolOps::url_seek);
    return pstHandle ? pstHandle->pstDescriptor->stProtocolOps.url_seek(pstHandle->hPrivate,
                                                                         s64Offset, s32Origin)
                     : -1;
}

FMT_EXPORT int32_t SVR_URL_Close(void* hUrl)
{
    FmtHandle* pstHandle = UsableHandle(hUrl, &ProtocolOps::url_close);
    if (pstHandle == nullptr) {
        return -1;
    }
    pstHandle->pstDescriptor->stProtocolOps.url_close(pstHandle->hPrivate);
    pstHandle->pstDescriptor = nullptr;
    pstHandle->hPrivate = nullptr;
    std::free(pstHandle);
    return 0;
}

FMT_EXPORT int32_t SVR_URL_ReadSeek(void* hUrl, uintptr_t uArg0, uintptr_t uArg1, uintptr_t uArg2,
                                    uintptr_t uArg3)
{
    FmtHandle* pstHandle = UsableHandle(hUrl, &ProtocolOps::url_read_seek);
    return pstHandle ? pstHandle->pstDescriptor->stProtocolOps.url_read_seek(
                           pstHandle->hPrivate, uArg0, uArg1, uArg2, uArg3)
                     : -1;
}

}  // extern "C"
