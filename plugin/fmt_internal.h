/*
 * Shared by every module of the library; not installed.
 */
#ifndef FORMAT_PLUGIN_FMT_INTERNAL_H
#define FORMAT_PLUGIN_FMT_INTERNAL_H

#include "format/fmt_plugin.h"

/* PLAYER_Printf with the caller's source position: the system's "log" writer. */
#define FMT_LOG(...) PLAYER_Printf(__FILE__, __LINE__, __VA_ARGS__)
/* PLAYER_DBG_Printf with the caller's position: the "debug line" writer. */
#define FMT_DBG(msg, value) \
    PLAYER_DBG_Printf(__FILE__, __func__, __LINE__, (msg), (int32_t)(value))

#ifdef __cplusplus
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fmt {

/* Owner of a PLAYER_MALLOCZ block, for cleanup on every path. */
struct PlayerFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using PlayerPtr = std::unique_ptr<T, PlayerFree>;

/* Allocates one zero-filled T the way the library allocates handles. */
template <typename T>
PlayerPtr<T> MakeZeroed(size_t count = 1)
{
    return PlayerPtr<T>(static_cast<T*>(PLAYER_MALLOCZ(static_cast<uint32_t>(sizeof(T) * count))));
}

/* Descriptor of a demuxer: the constant words are the same in every one. */
constexpr FmtDescriptor MakeDemuxerDescriptor(const char* pszFmtList, const DemuxerOps& ops)
{
    return FmtDescriptor{FMT_LIB_NAME, pszFmtList, "", FMT_VERSION, FMT_DESCRIPTION, 0, ops,
                         ProtocolOps{},  nullptr,    0,  0};
}

/* The host word of a descriptor.  The dispatcher copies it into the chosen
 * demuxer's descriptor at every open, and handles may be opened on several
 * threads at once (the player's own word 25 is read the same way): the copy
 * and its reads are single-word atomic accesses, never torn or raced. */
inline uint32_t LoadHostWord(const FmtDescriptor& stDescriptor)
{
    return __atomic_load_n(&stDescriptor.u32HostParam, __ATOMIC_RELAXED);
}
inline void StoreHostWord(FmtDescriptor& stDescriptor, uint32_t u32Word)
{
    __atomic_store_n(&stDescriptor.u32HostParam, u32Word, __ATOMIC_RELAXED);
}

/* The millisecond clock's arithmetic: (seconds mod 10^7) * 1000 + ms, in
 * 32-bit words so that the product wraps. */
constexpr uint32_t SysTimeMs(uint64_t u64Seconds, uint64_t u64Microseconds)
{
    return static_cast<uint32_t>(u64Seconds % 10000000u) * 1000u +
           static_cast<uint32_t>(u64Microseconds / 1000u);
}

/* Copies text into a fixed array, always NUL-terminated, cut to fit. */
template <size_t N>
void CopyText(char (&dst)[N], const char* src)
{
    std::strncpy(dst, src ? src : "", N - 1);
    dst[N - 1] = '\0';
}

}  // namespace fmt
#endif

#endif
