/*
 * MP3 demuxer helpers the player calls directly; the demuxer itself is
 * g_stMp3_demuxer (fmt_plugin.h), which the dispatcher does not register.
 */
#ifndef FORMAT_SVR_MP3DEC_H
#define FORMAT_SVR_MP3DEC_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the 10 bytes at pu8Head are an ID3v2 tag header, else 0. */
FMT_EXPORT int32_t _MP3_MATCH_Id3(const uint8_t* pu8Head);
/* Whole length of the tag whose 10-byte header is at pu8Head: header, body
 * and footer. */
FMT_EXPORT int32_t _MP3_GET_taglen(const uint8_t* pu8Head);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_SVR_MP3DEC_H */
