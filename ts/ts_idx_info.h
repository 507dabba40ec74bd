/*
 * Probing and seek-search state of the transport-stream demuxer: the key
 * frames of the buffer being indexed, the node list, the measured times and
 * the buffer of the probe and the seek search.  Not installed.
 */
#ifndef FORMAT_TS_TS_IDX_INFO_H
#define FORMAT_TS_TS_IDX_INFO_H

#include <stdint.h>

#include "format/pvr_index.h"
#include "ts/ts_stop_word.h"

#define TS_MAX_IDX_NUM 128
#define TS_PACKET_SIZE_188 188
#define TS_PACKET_SIZE_192 192       /* a 4-byte time code, then 188 bytes */
#define TS_PACKET_SIZE_204 204       /* 188 bytes, then 16 parity bytes */
/* Only these bytes from a packet's sync byte on are transport stream; what
 * follows them up to the next sync byte (parity, the next time code) is not. */
#define TS_PACKET_BODY_LEN 188
#define TS_SEEK_BUF_LEN 1048576      /* read size of the probe and the seek search */
#define TS_SEEK_BUF_LEN_AUDIO 4096   /* the same for a file indexed on its audio */
#define TS_SEEK_BUF_SPARE 16384      /* allocated beyond the read size */
#define TS_NODE_STEP 256             /* the PTS node list grows by this many */
#define TS_READ_BLOCK_LEN 9400       /* one plain Read: 50 packets of 188 */
#define TS_NO_PTS 0xFFFFFFFFu

/* Seek modes (u32SeekMode). */
#define TS_SEEK_MODE_NONE 0      /* no probe result yet: stepping by 1 MiB */
#define TS_SEEK_MODE_INDEX 1     /* first < last PTS: index search */
#define TS_SEEK_MODE_SEGMENTS 3  /* PTS restart: proportional position */
#define TS_SEEK_MODE_FAILED 4    /* probe failed after it started measuring */

/* One key frame found in the buffer being indexed. */
typedef struct TsIdxNode {
    uint32_t u32Valid;     /* 1 when filled by the frame index callback */
    uint32_t u32Pts;       /* ms; TS_NO_PTS in entry 0 marks "nothing yet" */
    int64_t s64Pos;        /* file position where the frame begins */
    uint32_t u32ChunkOffset;
    uint32_t u32ChunkNo;
    uint32_t u32FrameSize;
} TsIdxNode;

typedef struct TsPtsNode {
    int64_t s64Pts; /* ms */
} TsPtsNode;

struct TsDemuxerHdl;

/* Probing and seek-search state; _TS_Init clears it, _TS_DeInit releases it. */
typedef struct TsIdxInfo {
    int32_t s32FidxInst;          /* frame index instance, -1 when none is open */
    struct TsDemuxerHdl* pstHdl;  /* owner */
    uint32_t u32Pid;              /* index stream */
    uint32_t u32VidStandard;      /* frame index standard; 7 = audio only */
    uint32_t u32SeekMode;         /* TS_SEEK_MODE_* */
    uint8_t* pu8TsBuf;            /* present only while probing or seeking */
    uint32_t u32TsSeekBufLenLong; /* read size */
    uint32_t u32TsSeekBufLen;     /* the same value, used by the seek search */
    uint32_t u32PacketSize;       /* 188, 192 or 204 */
    uint32_t u32BitRate;          /* bit/s */
    int64_t s64FileSize;
    int64_t s64StartPts;          /* ms, first key frame */
    int64_t s64EndPts;            /* ms, last key frame */
    uint32_t u32NoPtsFrames;      /* key frames that came without a PTS */
    uint32_t u32PacketNo;         /* packets seen since the counter was cleared */
    int64_t s64SyncOffset;        /* first sync byte of the first buffer since then */
    /* File position of the buffer handed to TsGetIdx: the frame index works in
     * true file positions, so a frame found across two buffers keeps them. */
    int64_t s64BufPos;
    /* End of the last buffer indexed; a buffer that does not start there drops
     * the frame the frame index has in progress.  -1: none yet. */
    int64_t s64IndexedEnd;
    /* First packet of the current run of buffers that follow each other. */
    int64_t s64RunStart;
    uint32_t u32IdxNum;           /* entries in use in astIdx */
    TsIdxNode astIdx[TS_MAX_IDX_NUM];
    uint32_t bIdxWrap;            /* 1: astIdx keeps the latest entries as a ring */
    uint32_t bIdxGot;             /* set by any frame record */
    uint32_t u32ImgWidth;         /* written by the frame index */
    uint32_t u32ImgHeight;
    uint32_t u32BitRateValue;     /* MPEG-2 bit_rate_value, only logged */
    uint32_t u32TimeCode0;        /* MPEG-2 GOP time codes, only logged */
    uint32_t u32TimeCode1;
    int64_t s64SeekBasePos;       /* seek mode 0 state; -1 unset */
    int64_t s64SeekBasePts;
    FidxCodecPri stCodecPri;      /* its s64SeqHdrOffset is the last sequence header */
    volatile uint32_t bAbort;     /* 1 stops probing and the seek search */
    uint32_t u32MaxNodeNum;       /* capacity of pstNodeList */
    uint32_t u32NodeNum;
    TsPtsNode* pstNodeList;       /* key-frame PTS in file order (seek mode 3) */
    uint32_t u32NodeIdx;          /* the last node the scan added */
    uint32_t u32Duration;         /* ms */
    /* Where the packets end: the file size, or less when a recorder's
     * preallocated zeros follow them; the bit rate is that of the packets. */
    int64_t s64DataEnd;
    /* 1: the audio index stream is AC-3 or E-AC-3, whose PES are private
     * stream 1 (0xBD); the probe indexes their headers itself, as the frame
     * index does for audio streams 0xC0..0xCF. */
    uint32_t bPrivateStreamAudio;
    /* End of the last packet of the PID that TsGetIdx met: where a frame
     * that nothing after it ends stops. */
    int64_t s64PidDataEnd;
} TsIdxInfo;

/* The last MPEG-2 sequence header the frame index recorded. */
static inline int64_t TsLastSpsPos(const TsIdxInfo* pstIdx)
{
    return pstIdx->stCodecPri.s64SeqHdrOffset;
}

#endif
