/*
 * Video frame index: finds start codes in the payload of one video stream,
 * handed over in chunks, and turns the coded pictures into frame records
 * (kind, time, position, size).
 *
 * Four instances live in static memory; all calls come from one thread at a
 * time.  Messages go to standard output as "pvr_index,L<line>: <text>".
 *
 * 64-bit fields are 8-byte aligned in every build, so the records have the
 * box's layout on any 32-bit target.
 */
#ifndef FORMAT_PVR_INDEX_H
#define FORMAT_PVR_INDEX_H

#include <stdint.h>

#include "format/fmt_plugin.h"
/* The bit-syntax readers, long declared here, have a header of their own;
 * it comes along so that callers who look for them here still find them. */
#include "format/syntax_bits.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SVR_FIDX_ALIGN8 __attribute__((aligned(8)))
#else
#define SVR_FIDX_ALIGN8
#endif

#define SVR_FIDX_MAX_INSTANCE 4
#define SVR_FIDX_SC_BYTES 16  /* start-code value byte and up to 15 bytes after it */
#define SVR_FIDX_FED_SC_BYTES 8  /* bytes after the value in a fed start code */
#define SVR_FIDX_SPS_NUM 32
#define SVR_FIDX_PPS_NUM 256

/* Video standard numbers given to SVR_FIDX_OpenInstance. */
#define SVR_FIDX_VID_MPEG2 0
#define SVR_FIDX_VID_MPEG4 1
#define SVR_FIDX_VID_AVS 2
#define SVR_FIDX_VID_H264 3
#define SVR_FIDX_VID_VC1 4   /* advanced profile */
#define SVR_FIDX_VID_NONE 7  /* no video: the audio PES headers are indexed */
#define SVR_FIDX_VID_STANDARD_NUM 8
/* H.265 (HEVC), beyond the range above: 8 stays the number a codec that
 * cannot be indexed gets, which an instance refuses. */
#define SVR_FIDX_VID_HEVC 9

/* Frame kinds of a record. */
#define SVR_FIDX_FRAME_I 1
#define SVR_FIDX_FRAME_P 2
#define SVR_FIDX_FRAME_B 3
#define SVR_FIDX_FRAME_PES 4

/* One record handed to the callback. */
typedef struct FidxFrameInfo {
    uint32_t u32FrameType;   /* SVR_FIDX_FRAME_*; 1 for audio PES headers of standard 7 */
    int32_t s32Pts;          /* ms, from the last PES header before the frame; -1 none */
    uint64_t u64Offset SVR_FIDX_ALIGN8; /* where the frame's bytes begin */
    uint32_t u32ChunkOffset; /* that position inside the payload of its chunk */
    uint32_t u32ChunkNo;     /* the caller's number of that chunk */
    uint32_t u32FrameSize;   /* bytes up to the start code that ended it; 0 when early */
} FidxFrameInfo;

/* Per-stream state the caller keeps and hands to every chunk. */
typedef struct FidxCodecPri {
    int32_t s32FieldPic;        /* VC-1: the current start code is a field start code */
    int32_t s32PicHdrCnt;       /* VC-1: picture headers since the last frame-level code */
    int32_t s32Interlace;       /* VC-1: INTERLACE of the last sequence header */
    int32_t s32FirstFieldType;  /* VC-1: first field of the last field pair */
    int32_t s32SecondFieldType; /* VC-1: second field of the last field pair */
    int64_t s64SeqHdrOffset SVR_FIDX_ALIGN8; /* MPEG-2: base offset + last sequence header */
    uint32_t u32SeqHdrCnt;      /* MPEG-2: sequence headers seen */
    int64_t s64BaseOffset SVR_FIDX_ALIGN8;
    uint8_t u8EmitIFrameAtOnce; /* 1: hand an I-frame over as soon as it is open, size 0 */
} FidxCodecPri;

/* A start code found by the caller (SVR_FIDX_FeedStartCode). */
typedef struct FidxStartCode {
    uint8_t u8Reserved;
    uint8_t u8StartCode;                       /* the value byte after 00 00 01 */
    uint8_t au8Data[SVR_FIDX_FED_SC_BYTES];    /* the bytes that follow it */
    uint64_t u64Offset SVR_FIDX_ALIGN8;        /* position of the first 00 of the prefix */
    uint32_t u32Pts;                           /* ms; read for PES start codes only */
} FidxStartCode;

/* Receives each record; the record lives only during the call; the result is
 * not used. */
typedef int32_t (*FidxCallback)(int32_t InstIdx, FidxFrameInfo* pstFrameInfo, void* pUserData);

/* The bit-stream reader the header parsers walk (TsBs of the bit readers). */
struct TsBs;

/* Picture size, MPEG-2 bit rate and GOP time codes, written through these. */
FMT_EXPORT extern uint32_t* g_pu32ImgWidth;
FMT_EXPORT extern uint32_t* g_pu32ImgHeight;
FMT_EXPORT extern uint32_t* g_pu32BitRate;
FMT_EXPORT extern uint32_t* g_pu32TimeCode0;
FMT_EXPORT extern uint32_t* g_pu32TimeCode1;

FMT_EXPORT void SVR_FIDX_Init(uint32_t* pu32ImgWidth, uint32_t* pu32ImgHeight,
                              uint32_t* pu32BitRate, uint32_t* pu32TimeCode0,
                              uint32_t* pu32TimeCode1);
FMT_EXPORT int32_t SVR_FIDX_OpenInstance(uint32_t VidStandard, uint32_t StrmType,
                                         FidxCallback pfnCallback, void* pUserData);
FMT_EXPORT void SVR_FIDX_ResetInstance(int32_t InstIdx);
FMT_EXPORT int32_t SVR_FIDX_CloseInstance(int32_t InstIdx);
FMT_EXPORT int32_t SVR_FIDX_IsSCUseful(int32_t InstIdx, uint32_t u32StartCode);
FMT_EXPORT int32_t SVR_FIDX_FeedStartCode(int32_t InstIdx, const FidxStartCode* pstSC);
FMT_EXPORT void SVR_FIDX_MakeFrameIndex(int32_t InstIdx, const uint8_t* pu8DataAddr,
                                        int32_t s32DataLen, int32_t s32Reserved,
                                        int32_t EsOffset, uint32_t u32ChunkNo,
                                        uint64_t u64ChunkOffset, FidxCodecPri* pstCodecPri);

/* VC-1 advanced-profile picture types. */
#define SVR_VC1_PIC_I 0
#define SVR_VC1_PIC_P 1
#define SVR_VC1_PIC_B 2
#define SVR_VC1_PIC_BI 4
#define SVR_VC1_PIC_SKIPPED 5

/* VC-1 picture header readers. */
FMT_EXPORT int32_t _SVR_Vc1DecFcm(struct TsBs* pstBs);        /* 0, 2 or 3 */
FMT_EXPORT int32_t _SVR_Vc1DecAdvPtype(struct TsBs* pstBs);   /* SVR_VC1_PIC_* */
FMT_EXPORT int32_t _SVR_Vc1ParseAdvFramePicHdr(struct TsBs* pstBs);
FMT_EXPORT int32_t _SVR_Vc1ParseAdvFieldPicHdr(struct TsBs* pstBs, FidxCodecPri* pstCodecPri);
FMT_EXPORT int32_t _SVR_Vc1ParseAdvPicHdr(struct TsBs* pstBs, FidxCodecPri* pstCodecPri);

#ifdef __cplusplus
}
#endif

#endif
