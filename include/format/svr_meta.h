/*
 * The metadata list the player hands to a demuxer's metadata command
 * (FMT_INVOKE_GET_METADATA) and reads by layout afterwards.
 */
#ifndef FORMAT_SVR_META_H
#define FORMAT_SVR_META_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value type codes; every code above 3 marks a value that lives in the pool. */
#define SVR_META_TYPE_INT32 2
#define SVR_META_TYPE_INT64 3
#define SVR_META_TYPE_TEXT 5

#if defined(__GNUC__)
#define SVR_META_ALIGN8 __attribute__((aligned(8)))
#else
#define SVR_META_ALIGN8
#endif

typedef struct SvrMetaEntry {
    char* pszKey;                 /* into the pool */
    union {
        int32_t s32Value;         /* type 2, upper half 0 */
        int64_t s64Value;         /* type 3 */
        char* pszValue;           /* types above 3: into the pool */
    } SVR_META_ALIGN8 unValue;    /* 8 bytes, 8-byte aligned on every target */
    uint32_t u32ValueLen;         /* text bytes without terminator; 1 for integers */
    uint32_t u32Type;
} SvrMetaEntry;

typedef struct SvrMeta {
    SvrMetaEntry* pstEntry;       /* in insertion order */
    uint32_t u32EntryNum;
    uint32_t u32MaxEntryNum;
    uint8_t* pu8Pool;             /* every key and text value, NUL-terminated */
    uint32_t u32PoolSize;
    uint32_t u32PoolUsed;
} SvrMeta;

/* A new empty list; null when memory runs out.  Entry and text pointers stay
 * valid only until the next insertion. */
FMT_EXPORT SvrMeta* QV_SVR_META_Create(void);
/* Releases the list *ppstMeta and nulls it; null arguments are ignored. */
FMT_EXPORT void QV_SVR_META_Free(SvrMeta** ppstMeta);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_SVR_META_H */
