/*
 * ID3v2 tag parser (versions 2.2, 2.3 and 2.4): keeps every text frame of the
 * tag at the start of a file as UTF-8 text, and the tag-header match and
 * size the MP3 demuxer's probe reads a file's start with.
 */
#ifndef FORMAT_TAG_ID3V2_H
#define FORMAT_TAG_ID3V2_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One stored text frame. */
typedef struct Id3v2Frame {
    char szFrameID[8];   /* "TIT2", or "TT2" in version 2 tags */
    uint32_t u32DataLen; /* text bytes, terminator excluded */
    uint8_t* pu8Data;    /* NUL-terminated, owned by the tag */
} Id3v2Frame;

/* The parser object, from TAG_ID3V2_Create to TAG_ID3V2_Destroy. */
typedef struct Id3v2Tag {
    int32_t s32TagSize;      /* bytes after the 10-byte header, footer excluded */
    int32_t s32FrameHeadLen; /* 10, or 6 in version 2 tags */
    int32_t s32Version;      /* 2, 3 or 4 */
    uint8_t u8Flags;
    int32_t s32MaxFrameNum;
    int32_t s32FrameNum;
    Id3v2Frame* pstFrame;
    int32_t s32FrameBufLen;
    uint8_t* pu8FrameBuf;    /* only while TAG_ID3V2_Parse runs */
} Id3v2Tag;

/* A new parser object with room for 32 frames; null when memory runs out. */
FMT_EXPORT Id3v2Tag* TAG_ID3V2_Create(void);
/* Reads the tag at the start of the file; 0 leaves the file just after the
 * tag (and its footer), -1 when there is no tag this parser accepts. */
FMT_EXPORT int32_t TAG_ID3V2_Parse(void* hUrl, const ProtocolOps* pstProtocol, Id3v2Tag* pstTag);
/* Releases the tag and everything it owns and nulls *ppstTag; -1 for null. */
FMT_EXPORT int32_t TAG_ID3V2_Destroy(Id3v2Tag** ppstTag);
/* Stored frames; -1 for a null tag. */
FMT_EXPORT int32_t TAG_ID3V2_GetFrameNum(const Id3v2Tag* pstTag);
/* The frame at s32Index; null for a null tag or an index out of range. */
FMT_EXPORT Id3v2Frame* TAG_ID3V2_GetFrame(const Id3v2Tag* pstTag, int32_t s32Index);
FMT_EXPORT const char* TAG_ID3V2_GetFrame_ID(const Id3v2Frame* pstFrame);
FMT_EXPORT uint8_t* TAG_ID3V2_GetFrame_Data(const Id3v2Frame* pstFrame);
/* Text length; -1 for a null frame. */
FMT_EXPORT int32_t TAG_ID3V2_GetFrame_DataLen(const Id3v2Frame* pstFrame);
/* Readable description of a frame identifier ("TIT2" -> "Title"), matched
 * ignoring case; null when there is none. */
FMT_EXPORT const char* TAG_ID3V2_Convert(const char* pszFrameID);

/* 1 when the 10 bytes at pu8Head are an ID3v2 tag header, else 0. */
FMT_EXPORT int32_t _MP3_MATCH_Id3(const uint8_t* pu8Head);
/* Whole length of the tag whose 10-byte header is at pu8Head: header, body
 * and footer. */
FMT_EXPORT int32_t _MP3_GET_taglen(const uint8_t* pu8Head);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_TAG_ID3V2_H */
