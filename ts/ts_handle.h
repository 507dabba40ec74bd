/*
 * The transport-stream demuxer's private handle and the steps its source
 * files share: the handle is created by open, filled by stream discovery,
 * measured by the probe and used by read and seek.  Not installed.
 */
#ifndef FORMAT_TS_TS_HANDLE_H
#define FORMAT_TS_TS_HANDLE_H

#include <pthread.h>
#include <stdint.h>

#include "format/fmt_plugin.h"
#include "format/pvr_index.h"
#include "format/ts_psi.h"

#define TS_MAX_URL_LEN 1024
#define TS_MAX_SPS_LEN 188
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

#ifdef __cplusplus
extern "C" {
#endif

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

/* One per open TS file, from TS_DEMUXER_Open to TS_DEMUXER_Close. */
typedef struct TsDemuxerHdl {
    void* hUrl;                    /* protocol handle; 0 when not open */
    uint32_t bUrlOpened;           /* 1 once the URL was opened */
    const ProtocolOps* pstProtocol;
    FmtFileInfo stFileInfo;
    uint32_t u32TsBufHandle;       /* hardware TS buffer */
    uint32_t u32DmxId;             /* high 16 bits of the host word */
    uint32_t u32PortId;            /* low 16 bits */
    volatile uint32_t bFeederStop; /* 1 stops the feeding thread */
    pthread_t stFeederThread;
    PmtInfo stPmtInfo;             /* the PMT being walked; its stream descriptors are copies */
    PatInfo stPatInfo;
    TsIdxInfo stIdxInfo;
    uint32_t u32CurPid;            /* stream the probe and the seek search follow */
    int32_t s32PendingLen;         /* bytes of the seek block owed; -1 none */
    int64_t s64NextPts;            /* ms, reported by the next Read */
    uint32_t au32Vc1ExtraData[2];  /* a VC-1 programme's video extra data */
    volatile uint32_t bDiscoveryAbort;
    char aszUrl[TS_MAX_URL_LEN];
    int64_t s64CachedSpsPos;       /* file position the SPS cache was read from */
    uint32_t u32SpsLen;
    uint8_t au8SpsCache[TS_MAX_SPS_LEN];
    uint32_t bSpsToSend;           /* the next plain Read puts the cache in front */
    uint32_t bSpsInStream;         /* sequence headers repeat: no prefix needed */
} TsDemuxerHdl;

/* ---- probing (ts_probe.cpp) ---------------------------------------------- */
int32_t _TS_Init(TsDemuxerHdl* pstHdl, uint32_t u32Pid, uint32_t u32VidStandard);
int32_t _TS_DeInit(TsDemuxerHdl* pstHdl);
int32_t TsMallocBsBuf(TsDemuxerHdl* pstHdl);
void TsFreeBsBuf(TsDemuxerHdl* pstHdl);
/* Indexes the packets of the PID in a buffer that lies at stIdxInfo.s64BufPos
 * in the file. */
int32_t TsGetIdx(TsIdxInfo* pstIdx, const uint8_t* pu8Buf, int32_t s32Len, uint32_t u32PacketSize,
                 uint32_t u32Pid);
int32_t TsFidxCallback(int32_t InstIdx, FidxFrameInfo* pstFrameInfo, void* pUserData);
int32_t TsGetPacketSyncPos(void* hUrl, const ProtocolOps* pstProtocol, int64_t* ps64SyncPos,
                           uint32_t* pu32PacketSize);
/* Reads one buffer of the probe or seek search at a file position: the read
 * size plus the rest of a packet that begins in it, into ps32Got.  -1 when
 * fewer than s32MinLen bytes came (0: the whole read size is needed). */
int32_t TsReadIdxBuffer(TsDemuxerHdl* pstHdl, int64_t s64Pos, int32_t* ps32Got,
                        int32_t s32MinLen = 0);

/* Frame index standard of a programme's video codec (FmtVideoCodec); 8 for
 * a codec the frame index cannot read. */
static inline uint32_t TsVidStandardOf(uint32_t u32VideoFormat)
{
    static const uint8_t au8Standard[] = {0, 1, 2, 5, 3, 8, 8, 4, 8, 8, 8, 8, 8, 6};
    if (u32VideoFormat == FMT_VIDEO_HEVC) {
        return SVR_FIDX_VID_HEVC;
    }
    return u32VideoFormat < sizeof au8Standard ? au8Standard[u32VideoFormat] : 8;
}

/* The last MPEG-2 sequence header the frame index recorded. */
static inline int64_t TsLastSpsPos(const TsIdxInfo* pstIdx)
{
    return pstIdx->stCodecPri.s64SeqHdrOffset;
}

/* The handle when it and the argument are there and the URL is open; logs
 * "invalid param" or "file not open" otherwise. */
TsDemuxerHdl* TsOpenedHdl(void* hDemuxer, const void* pArg);

/* Frees the stream descriptor copies a PMT record holds and clears it. */
void TsReleasePmtCopies(PmtInfo* pstPmt);

/* ---- operations of g_stTs_demuxer ----------------------------------------- */
int32_t TS_DEMUXER_Find(const char* pszUrl, const ProtocolOps* pstProtocol);
int32_t TS_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle);
int32_t TS_DEMUXER_FindStream(void* hDemuxer, uint32_t u32Reserved, uint32_t u32Param);
int32_t TS_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo);
int32_t TS_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame);
int32_t TS_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame);
int32_t TS_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg);
int32_t TS_DEMUXER_SeekPts(void* hDemuxer, int32_t s32StreamId, int64_t s64TimeMs, int32_t s32Mode);
int64_t TS_DEMUXER_SeekPos(void* hDemuxer, int64_t s64Offset, int32_t s32Origin);
int32_t TS_DEMUXER_Close(void* hDemuxer);

#ifdef __cplusplus
}

#include "plugin/fmt_url_reader.h"

namespace fmt {
namespace ts {

/* The handle's file, through the protocol table it was opened with; made
 * on the spot, so it follows hUrl once stream discovery has opened it. */
inline UrlReader FileOf(const TsDemuxerHdl* pstHdl) { return UrlReader(pstHdl->pstProtocol, pstHdl->hUrl); }

/* The stop words (bFeederStop, bDiscoveryAbort, bAbort) are plain words
 * that Invoke's stop request writes from another thread while the feeder,
 * the section waits, the probe, the seek search and the wait for the frame
 * index poll them: read with acquire, written with release, so what was
 * written before a word changed is seen after it.  A stop is a word of 1. */
inline bool StopRequested(const volatile uint32_t& u32Word)
{
    return __atomic_load_n(&u32Word, __ATOMIC_ACQUIRE) == 1;
}
inline void SetStopWord(volatile uint32_t& u32Word, uint32_t u32Value)
{
    __atomic_store_n(&u32Word, u32Value, __ATOMIC_RELEASE);
}
/* Discovery's stop request, which its waits and content checks poll. */
inline bool DiscoveryAborted(const TsDemuxerHdl* pstHdl) { return StopRequested(pstHdl->bDiscoveryAbort); }

}  // namespace ts
}  // namespace fmt
#endif

#endif
