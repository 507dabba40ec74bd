/*
 * IDX/SUB bitmap subtitles: the demuxer's handle and the steps it exports.
 *
 * An .idx text index lists, per subtitle stream, the times and .sub file
 * positions of DVD subpicture units; the .sub companion holds the units as
 * 2048-byte MPEG program-stream packs (private stream 1).  The demuxer itself
 * is reached through g_stIdx_demuxer (fmt_plugin.h).
 */
#ifndef FORMAT_SVR_IDX_H
#define FORMAT_SVR_IDX_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_FORMAT_MAX_LANG_NUM 32   /* subtitle streams of one index */
#define IDX_MAX_PALETTE_NUM 16      /* palette entries */
#define IDX_MAX_LINE_LEN 255        /* characters kept of one index line */
#define IDX_LINE_BUF_LEN 256        /* line buffer of _IDX_READ_Line */
#define IDX_PACK_SIZE 2048          /* one program-stream pack of the .sub file */
#define IDX_NODE_STEP 512           /* entries added to a stream at a time */
#define IDX_FRAME_BUF_STEP 10240    /* frame buffer growth while a unit is assembled */
#define IDX_PALETTE_BYTES (IDX_MAX_PALETTE_NUM * 4)

/* One subpicture unit of a stream. */
typedef struct IdxIndexNode {
    int64_t s64Pts;       /* ms: the timestamp plus the time offset in force */
    uint32_t u32FilePos;  /* .sub position of the unit's first pack */
    uint32_t u32BufSize;  /* capacity of the frame buffer while the unit is assembled */
} IdxIndexNode;

/* The entries of one "id:" language. */
typedef struct IdxSubStream {
    uint32_t u32MaxNodeNum;     /* capacity of pstNodeList */
    uint32_t u32NodeNum;        /* entries in use */
    IdxIndexNode* pstNodeList;
    char aszLanguage[4];        /* two ASCII letters, NUL-terminated */
    uint32_t u32CurNodeIndex;   /* next entry for Read */
} IdxSubStream;

typedef struct IdxDemuxerHdl {
    void* hIdxUrl;                /* the open .idx file */
    void* hSubUrl;                /* the open .sub file */
    uint32_t bOpened;
    const ProtocolOps* pstProtocol;
    FmtFileInfo stFileInfo;       /* copied out by GetInfo */
    IdxSubStream pstSubStreamIndexList[QV_FORMAT_MAX_LANG_NUM];
    uint32_t bWaitingStream;      /* an "id:" line waits for its first timestamp */
    int32_t s32TimeOffset;        /* ms added to every following timestamp */
    uint32_t u32CurStreamId;      /* PID Read delivers: 0x1FFF + stream number */
    uint8_t u32MaxIndexNum;       /* streams created */
    uint32_t au32Palette[IDX_MAX_PALETTE_NUM]; /* 24-bit colour << 8; the streams' extra data */
    uint16_t u16BitmapWidth;      /* from the "size:" line */
    uint16_t u16BitmapHeight;
} IdxDemuxerHdl;

/* Releases the entry array of every stream created; 0, or -1 for a null handle. */
FMT_EXPORT int32_t _IDX_NODE_Free(IdxDemuxerHdl* pstDemuxerHdl);

/* Reads the next index line into pszLine (u32LineSize bytes, at most
 * u32LineSize - 1 characters kept, comments dropped, empty lines skipped).
 * Answers the characters kept, 0 at the end of the file, -1 on bad arguments. */
FMT_EXPORT int32_t _IDX_READ_Line(IdxDemuxerHdl* pstDemuxerHdl, char* pszLine, uint32_t u32LineSize);

/* Parses the whole index into the handle's streams, palette, size and offset;
 * 0, or -1 when memory runs out or the handle is null. */
FMT_EXPORT int32_t _IDX_PARSE_Idx(IdxDemuxerHdl* pstDemuxerHdl);

/* Fills au32Palette from a comma-separated list of hexadecimal colours. */
FMT_EXPORT int32_t _IDX_PARSE_Palette(IdxDemuxerHdl* pstDemuxerHdl, const char* pszPalette);

/* Assembles the current entry's unit of the selected stream into the frame,
 * whose pu8Data holds the entry's u32BufSize bytes; 0 or -1. */
FMT_EXPORT int32_t _IDX_READ_Node(IdxDemuxerHdl* pstDemuxerHdl, FmtFrame* pstFmtFrame);

/* Appends the payload of one pack (u32PackLen bytes at pu8Picbuf, at most
 * IDX_PACK_SIZE) to the frame at byte u32Offset; answers the payload size or -1. */
FMT_EXPORT int32_t _IDX_PARSE_Pes(IdxDemuxerHdl* pstDemuxerHdl, const uint8_t* pu8Picbuf,
                                  uint32_t u32PackLen, FmtFrame* pstFmtFrame, uint32_t u32Offset);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_SVR_IDX_H */
