/*
 * Text services shared by the text subtitle demuxers: code-type
 * identification, byte-order marks, line reading and transcoding.
 *
 * They keep no state; they work on a demuxer's protocol handle and table
 * (only url_read and url_seek are used) and on its character-set converter
 * and CharsetOps, both of which may be absent.
 */
#ifndef FORMAT_FMT_SUBTITLE_H
#define FORMAT_FMT_SUBTITLE_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Files larger than this are not handed to the code-type detection. */
#define SVR_SUB_IDENTIFY_MAX_SIZE 0x500000u

/* The earlier names of stream types 4 and 5 (UTF-32 little- and big-endian,
 * read as lines now), kept for hosts that use them. */
#define SVR_SUB_STREAM_UNREAD_A SVR_SUB_STREAM_UTF32LE
#define SVR_SUB_STREAM_UNREAD_B SVR_SUB_STREAM_UTF32BE

/* Reads the whole file (at most 5 MiB) and asks getCodeType for its code
 * type.  0 with *pu32CodeType stored, or -1. */
FMT_EXPORT int32_t SVR_SUB_IDENTIFY_CodeType(void* hUrl, const ProtocolOps* pstProtocol,
                                             uint32_t u32Converter, const CharsetOps* pstCharset,
                                             uint32_t u32HostParam, uint32_t* pu32CodeType);

/* Bytes of byte-order marks at the start of the file (0 or more), or -1.
 * Leaves the file after the first group that is not a mark. */
FMT_EXPORT int32_t SVR_SUB_SKIP_Header(void* hUrl, const ProtocolOps* pstProtocol,
                                       uint32_t u32Converter, const CharsetOps* pstCharset,
                                       uint32_t u32CodeType);

/* One line into pu8Line (room for SVR_SUB_STR_IN_MAX_LEN bytes): bytes
 * placed (> 0), 0 for an empty line, -1 at the end of the file or on
 * failure. */
FMT_EXPORT int32_t SVR_SUB_READ_Line(uint8_t* pu8Line, void* hUrl, const ProtocolOps* pstProtocol,
                                     uint32_t u32Converter, const CharsetOps* pstCharset,
                                     uint32_t u32CodeType);

/* Transcodes one line into pu8Out (capacity in *ps32OutLen); bytes in the
 * output (also stored in *ps32OutLen), or -1. */
FMT_EXPORT int32_t SVR_SUB_TRANSCODE_Line(uint32_t u32Converter, const CharsetOps* pstCharset,
                                          uint8_t* pu8Out, int32_t* ps32OutLen,
                                          const uint8_t* pu8In, int32_t s32InLen,
                                          uint32_t u32SrcCodeType, uint32_t u32DstCodeType,
                                          int32_t* ps32Consumed);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_FMT_SUBTITLE_H */
