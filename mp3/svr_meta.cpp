// The metadata list: typed key/value entries whose keys and texts live in
// one pool that moves as it grows.
#include "format/svr_meta.h"

#include "mp3/mp3_internal.h"

namespace {

constexpr uint32_t kEntryStep = 100;
constexpr uint32_t kPoolStep = 1024;

bool ValueInPool(uint32_t u32Type) { return u32Type > SVR_META_TYPE_INT64; }

bool GrowEntries(SvrMeta* pstMeta)
{
    const uint32_t u32NewMax = pstMeta->u32MaxEntryNum + kEntryStep;
    auto* pstGrown = static_cast<SvrMetaEntry*>(
        PLAYER_REALLOC(pstMeta->pstEntry, u32NewMax * static_cast<uint32_t>(sizeof(SvrMetaEntry))));
    if (pstGrown == nullptr) {
        return false;
    }
    std::memset(pstGrown + pstMeta->u32MaxEntryNum, 0, kEntryStep * sizeof(SvrMetaEntry));
    pstMeta->pstEntry = pstGrown;
    pstMeta->u32MaxEntryNum = u32NewMax;
    return true;
}

// Moves the pool into a larger block and every pointer into it along.
bool GrowPool(SvrMeta* pstMeta, uint32_t u32Need)
{
    const uint64_t u64NewSize = uint64_t(pstMeta->u32PoolSize) + kPoolStep + u32Need;
    if (u64NewSize > UINT32_MAX) {
        return false;
    }
    auto* pu8NewPool = static_cast<uint8_t*>(PLAYER_MALLOCZ(static_cast<uint32_t>(u64NewSize)));
    if (pu8NewPool == nullptr) {
        return false;
    }
    uint8_t* pu8OldPool = pstMeta->pu8Pool;
    if (pu8OldPool != nullptr) {
        std::memcpy(pu8NewPool, pu8OldPool, pstMeta->u32PoolSize);
    }
    auto relocate = [&](char* psz) {
        return reinterpret_cast<char*>(pu8NewPool + (reinterpret_cast<uint8_t*>(psz) - pu8OldPool));
    };
    for (uint32_t i = 0; i < pstMeta->u32EntryNum; ++i) {
        SvrMetaEntry& stEntry = pstMeta->pstEntry[i];
        stEntry.pszKey = relocate(stEntry.pszKey);
        if (ValueInPool(stEntry.u32Type)) {
            stEntry.unValue.pszValue = relocate(stEntry.unValue.pszValue);
        }
    }
    std::free(pu8OldPool);
    pstMeta->pu8Pool = pu8NewPool;
    pstMeta->u32PoolSize = static_cast<uint32_t>(u64NewSize);
    return true;
}

// Copies u32Len bytes and a terminator to the end of the pool.
char* AppendToPool(SvrMeta* pstMeta, const void* pData, uint32_t u32Len)
{
    char* pszAt = reinterpret_cast<char*>(pstMeta->pu8Pool + pstMeta->u32PoolUsed);
    std::memcpy(pszAt, pData, u32Len);
    pszAt[u32Len] = '\0';
    pstMeta->u32PoolUsed += u32Len + 1;
    return pszAt;
}

}  // namespace

extern "C" {

FMT_EXPORT SvrMeta* QV_SVR_META_Create(void) { return fmt::MakeZeroed<SvrMeta>().release(); }

FMT_EXPORT void QV_SVR_META_Free(SvrMeta** ppstMeta)
{
    if (ppstMeta == nullptr || *ppstMeta == nullptr) {
        return;
    }
    std::free((*ppstMeta)->pu8Pool);
    std::free((*ppstMeta)->pstEntry);
    std::free(*ppstMeta);
    *ppstMeta = nullptr;
}

int32_t _SVR_META_Insert(SvrMeta* pstMeta, const char* pszKey, uint32_t u32Type, const void* pValue,
                         uint32_t u32ValueLen)
{
    const bool bInteger = u32Type == SVR_META_TYPE_INT32 || u32Type == SVR_META_TYPE_INT64;
    if (pstMeta == nullptr || pszKey == nullptr || pValue == nullptr || u32ValueLen == 0 ||
        (!bInteger && !ValueInPool(u32Type))) {
        return -1;
    }
    const size_t keyLen = std::strlen(pszKey);
    // Both lengths and the two terminators must fit the pool's 32-bit size.
    if (keyLen == 0 || keyLen + u32ValueLen + 2 > UINT32_MAX - kPoolStep) {
        return -1;
    }
    const uint32_t u32Need = static_cast<uint32_t>(keyLen) + u32ValueLen + 2;
    if (pstMeta->u32EntryNum == pstMeta->u32MaxEntryNum && !GrowEntries(pstMeta)) {
        return -1;
    }
    if (uint64_t(pstMeta->u32PoolUsed) + u32Need >= pstMeta->u32PoolSize &&
        !GrowPool(pstMeta, u32Need)) {
        return -1;
    }
    SvrMetaEntry& stEntry = pstMeta->pstEntry[pstMeta->u32EntryNum];
    std::memset(&stEntry, 0, sizeof(stEntry));
    stEntry.pszKey = AppendToPool(pstMeta, pszKey, static_cast<uint32_t>(keyLen));
    if (u32Type == SVR_META_TYPE_INT32) {
        stEntry.unValue.s32Value = *static_cast<const int32_t*>(pValue);
    } else if (u32Type == SVR_META_TYPE_INT64) {
        stEntry.unValue.s64Value = *static_cast<const int64_t*>(pValue);
    } else {
        stEntry.unValue.pszValue = AppendToPool(pstMeta, pValue, u32ValueLen);
    }
    stEntry.u32ValueLen = u32ValueLen;
    stEntry.u32Type = u32Type;
    ++pstMeta->u32EntryNum;
    return 0;
}

}  // extern "C"
