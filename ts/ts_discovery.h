/*
 * Program discovery of the transport-stream demuxer: the steps of
 * TS_DEMUXER_FindStream that tests reach one by one.  Not installed.
 */
#ifndef FORMAT_TS_TS_DISCOVERY_H
#define FORMAT_TS_TS_DISCOVERY_H

#include <stdint.h>

#include "ts/ts_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of an elementary stream (TsAddStream). */
#define TS_STREAM_VIDEO 0
#define TS_STREAM_AUDIO 1
#define TS_STREAM_SUBTITLE 3
#define TS_AUDIO_UNSUPPORTED 47 /* stream type 0x83: discovery fails */
#define TS_STREAM_TYPE_PRIVATE 0x06 /* PES private data: its descriptors say what it carries */
/* The provisional codec of a private stream that no descriptor names, until
 * TsResolveAudioByContent has looked at its bytes; never left in a record. */
#define TS_AUDIO_BY_CONTENT 0xFFFF0006u

/* A classification table: rows {key, kind, codec}, ended by a 0 key. */
typedef struct TsCodecRow {
    uint32_t u32Key;
    uint32_t u32Kind;
    uint32_t u32Codec;
} TsCodecRow;

int32_t TsGetCodecId(uint32_t u32Key, const TsCodecRow* pstTable, uint32_t* pu32Codec, uint32_t* pu32Kind);
/* Kind and codec of a PMT stream by stream_type and descriptors; -1 unknown. */
int32_t TsClassifyStream(const PmtStream* pstStream, uint32_t* pu32Codec, uint32_t* pu32Kind);
int32_t TsAddStream(uint32_t u32Kind, FmtProgramInfo* pstProgram, const PmtStream* pstStream, uint32_t u32Codec);
/* One section out of the channel into a 4096-byte buffer: 0, -2 when none
 * came (or discovery was aborted), or the result of releasing it. */
int32_t TsGetSection(TsDemuxerHdl* pstHdl, uint32_t hChannel, uint8_t* pu8Buf, uint32_t* pu32Len);
void* TsFeedThread(void* pArg);
void TsCheckAudioCodec(TsDemuxerHdl* pstHdl);
/* Each audio record of TS_AUDIO_BY_CONTENT gets the codec its first bytes
 * show (DTS, AC-3, E-AC-3, ADTS AAC, MPEG audio) or is removed, with the
 * unsupported-stream message; the same bounds as the content check. */
void TsResolveAudioByContent(TsDemuxerHdl* pstHdl);
/* Picture size of one video PID from the first MiBs of a probed file, read
 * by a frame index instance of its own for the standard: 0, or -1 when no
 * size came (the probe's state and the frame index's outputs are left as
 * they were either way). */
int32_t TsProbeVideoSize(TsDemuxerHdl* pstHdl, uint32_t u32Pid, uint32_t u32Standard, uint32_t* pu32Width,
                         uint32_t* pu32Height);

#ifdef __cplusplus
}
#endif

#endif
