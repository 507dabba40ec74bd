// The player reads the metadata list by layout; on the box (32-bit) its
// sizes and offsets are part of the contract.
#include <cstddef>

#include "plugin/fmt_layout_check.h"

#include "format/mp3_header.h"
#include "format/svr_meta.h"

#if FMT_LAYOUT_OF_THE_BOX

static_assert(sizeof(SvrMeta) == 24, "SvrMeta is six words");
FMT_CHECK_OFFSET(SvrMeta, pstEntry, 0);
FMT_CHECK_OFFSET(SvrMeta, u32EntryNum, 4);
FMT_CHECK_OFFSET(SvrMeta, u32MaxEntryNum, 8);
FMT_CHECK_OFFSET(SvrMeta, pu8Pool, 12);
FMT_CHECK_OFFSET(SvrMeta, u32PoolSize, 16);
FMT_CHECK_OFFSET(SvrMeta, u32PoolUsed, 20);

static_assert(sizeof(SvrMetaEntry) == 24, "SvrMetaEntry size");
static_assert(alignof(SvrMetaEntry) == 8, "the value is 8-byte aligned");
FMT_CHECK_OFFSET(SvrMetaEntry, pszKey, 0);
FMT_CHECK_OFFSET(SvrMetaEntry, unValue, 8);
FMT_CHECK_OFFSET(SvrMetaEntry, u32ValueLen, 16);
FMT_CHECK_OFFSET(SvrMetaEntry, u32Type, 20);

static_assert(sizeof(Mp3HeaderInfo) == 24, "Mp3HeaderInfo is six words");
FMT_CHECK_OFFSET(Mp3HeaderInfo, u32BitRate, 0);
FMT_CHECK_OFFSET(Mp3HeaderInfo, u32Version, 20);

#endif

static_assert(sizeof(g_au16Mp3_freq_tab) == 3 * sizeof(uint16_t), "three 16-bit rates");
static_assert(sizeof(g_au16Mp3_bitrate_tab) == 90 * sizeof(uint16_t), "ninety 16-bit rates");
