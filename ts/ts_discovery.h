/*
 * Program discovery of the transport-stream demuxer: TsFindStreams, which
 * TS_DEMUXER_FindStream runs, and its steps that tests reach one by one.
 * Not installed.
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
/* Stream type 0x86: DTS-HD audio, or SCTE-35 splice sections (registration
 * "CUEI"); only descriptors or bytes that say DTS make it audio. */
#define TS_STREAM_TYPE_DTS_OR_CUES 0x86
/* The provisional codecs of a stream that no descriptor names, until
 * TsResolveAudioByContent has looked at its bytes; never left in a record.
 * The low 16 bits are the stream type: a private stream (any audio its
 * bytes show), or one of type 0x86 (DTS only). */
#define TS_AUDIO_BY_CONTENT 0xFFFF0006u
#define TS_AUDIO_DTS_BY_CONTENT 0xFFFF0086u
#define TS_CONTENT_STREAM_TYPE(codec) ((codec) & 0xFFFFu)
static inline int TsIsByContent(uint32_t u32Codec)
{
    return u32Codec == TS_AUDIO_BY_CONTENT || u32Codec == TS_AUDIO_DTS_BY_CONTENT;
}

/* A classification table: rows {key, kind, codec}, ended by a 0 key. */
typedef struct TsCodecRow {
    uint32_t u32Key;
    uint32_t u32Kind;
    uint32_t u32Codec;
} TsCodecRow;

/* Opens the URL, reads the PAT and PMTs through the demultiplexer and
 * describes and probes the file: what the FindStream operation does. */
int32_t TsFindStreams(TsDemuxerHdl* pstHdl);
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
 * show (DTS, AC-3, E-AC-3, ADTS AAC, MPEG audio), one of
 * TS_AUDIO_DTS_BY_CONTENT DTS when its bytes are DTS, or is removed, with
 * the unsupported-stream message; the same bounds as the content check. */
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
