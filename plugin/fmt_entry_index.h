/*
 * A growable index of entries (cues, frames, subpicture positions) kept in
 * the fields a handle already lays out: a pointer, a count and a capacity.
 * Not installed.
 *
 * The memory is the library's own (PLAYER_REALLOC, freed with free), since
 * the records that hold these lists are handed to the host and released
 * the way every PLAYER_MALLOCZ block is.  Growth adds a fixed step of zero
 * entries.  A failed growth changes nothing and answers -1: what a failure
 * costs (the whole index, or only the stream) is the caller's rule, so the
 * caller applies it.  Nothing here throws.
 *
 * Indexes whose entry size is known only at run time call GrowEntries
 * directly:
 *     void* pvNodes = stIndex.pu8Nodes;
 *     if (fmt::GrowEntries(pvNodes, stIndex.u32NodeSize, stIndex.u32MaxNodeNum,
 *                          stIndex.u32GrowStep) != 0) { ...the caller's rule... }
 *     stIndex.pu8Nodes = static_cast<uint8_t*>(pvNodes);
 */
#ifndef FORMAT_PLUGIN_FMT_ENTRY_INDEX_H
#define FORMAT_PLUGIN_FMT_ENTRY_INDEX_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "format/fmt_plugin.h"

#ifdef __cplusplus
namespace fmt {

/* The allocator of entry memory: PLAYER_REALLOC, or a test's stand-in. */
using EntryRealloc = void* (*)(void* pOld, uint32_t u32Bytes);

/* Makes room for u32Step more entries of u32EntrySize bytes behind the
 * u32Capacity there are (pEntries null and u32Capacity 0 start an array);
 * the new entries are zero.  0 on success; -1 when the new count or byte
 * size does not fit 32 bits or the allocation failed, with pEntries and
 * u32Capacity as they were. */
inline int32_t GrowEntries(void*& pEntries, uint32_t u32EntrySize, uint32_t& u32Capacity, uint32_t u32Step,
                           EntryRealloc pfnRealloc = PLAYER_REALLOC) noexcept
{
    const uint64_t u64NewCapacity = uint64_t{u32Capacity} + u32Step;
    const uint64_t u64NewBytes = u64NewCapacity * u32EntrySize;
    if (u32Step == 0 || u32EntrySize == 0 || u64NewCapacity > UINT32_MAX || u64NewBytes > UINT32_MAX) {
        return -1;
    }
    void* pGrown = pfnRealloc(pEntries, static_cast<uint32_t>(u64NewBytes));
    if (pGrown == nullptr) {
        return -1;
    }
    std::memset(static_cast<uint8_t*>(pGrown) + size_t{u32Capacity} * u32EntrySize, 0,
                size_t{u32Step} * u32EntrySize);
    pEntries = pGrown;
    u32Capacity = static_cast<uint32_t>(u64NewCapacity);
    return 0;
}

/* A typed view over a handle's (list, count, capacity) fields; it owns
 * nothing itself, so it is made wherever the list is touched. */
template <typename T>
class EntryIndex {
    static_assert(std::is_trivially_copyable<T>::value, "entries move by reallocation");

public:
    EntryIndex(T*& rpEntries, uint32_t& ru32Count, uint32_t& ru32Capacity, uint32_t u32Step,
               EntryRealloc pfnRealloc = PLAYER_REALLOC) noexcept
        : rpEntries_(rpEntries), ru32Count_(ru32Count), ru32Capacity_(ru32Capacity), u32Step_(u32Step),
          pfnRealloc_(pfnRealloc)
    {
    }

    /* The first block of u32Step zero entries, count 0, for a list that
     * holds none yet (null).  -1 when the allocation failed; the list then
     * stays null with count and capacity 0. */
    int32_t Start() noexcept
    {
        ru32Count_ = 0;
        ru32Capacity_ = 0;
        return Grow();
    }

    bool Full() const noexcept { return ru32Count_ >= ru32Capacity_; }

    /* u32Step more zero entries; -1 changes nothing (see GrowEntries). */
    int32_t Grow() noexcept
    {
        void* pEntries = rpEntries_;
        if (GrowEntries(pEntries, sizeof(T), ru32Capacity_, u32Step_, pfnRealloc_) != 0) {
            return -1;
        }
        rpEntries_ = static_cast<T*>(pEntries);
        return 0;
    }

    /* A new zero entry at the end, growing the list when it is full; null
     * when the growth failed, with nothing changed. */
    T* Add() noexcept
    {
        if (Full() && Grow() != 0) {
            return nullptr;
        }
        T* pstEntry = rpEntries_ + ru32Count_++;
        std::memset(static_cast<void*>(pstEntry), 0, sizeof(T));
        return pstEntry;
    }

    /* Add, filled with stEntry; -1 when the growth failed. */
    int32_t Append(const T& stEntry) noexcept
    {
        T* pstEntry = Add();
        if (pstEntry == nullptr) {
            return -1;
        }
        *pstEntry = stEntry;
        return 0;
    }

    /* Frees the list; null, count 0 and capacity 0 after. */
    void Release() noexcept
    {
        std::free(rpEntries_);
        rpEntries_ = nullptr;
        ru32Count_ = 0;
        ru32Capacity_ = 0;
    }

private:
    T*& rpEntries_;
    uint32_t& ru32Count_;
    uint32_t& ru32Capacity_;
    uint32_t u32Step_;
    EntryRealloc pfnRealloc_;
};

}  // namespace fmt
#endif

#endif
