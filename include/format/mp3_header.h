/*
 * MPEG audio frame locator (MPEG-1, MPEG-2 and MPEG-2.5; layers I, II, III)
 * and the two rate tables the player reads by layout.
 */
#ifndef FORMAT_MP3_HEADER_H
#define FORMAT_MP3_HEADER_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What MP3_DecodeHeader learnt from the last header that passed its field checks. */
typedef struct Mp3HeaderInfo {
    uint32_t u32BitRate;      /* bit/s; 0 for free format */
    uint32_t u32Channels;     /* 1 for single channel, else 2 */
    uint32_t u32SampleRate;   /* Hz */
    uint32_t u32FrameSamples; /* 384, 576 or 1152 */
    uint32_t u32Layer;        /* 1, 2 or 3 */
    uint32_t u32Version;      /* 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5 */
} Mp3HeaderInfo;

/* MPEG-1 sampling rates by sampling-rate index; MPEG-2 halves them, MPEG-2.5
 * quarters them. */
FMT_EXPORT extern const uint16_t g_au16Mp3_freq_tab[3];
/* kbit/s by 45 * (0 MPEG-1, 1 MPEG-2/2.5) + 15 * (layer - 1) + bit-rate index. */
FMT_EXPORT extern const uint16_t g_au16Mp3_bitrate_tab[90];

/*
 * Finds the next frame at *ppu8Buf (*ps32Len bytes available) whose header is
 * followed directly by another header.  Returns the frame length and moves
 * the position past the frame; returns -1 when no frame can be accepted from
 * the bytes available, with the position showing where to continue after
 * the caller has appended more data.
 */
FMT_EXPORT int32_t MP3_DecodeHeader(Mp3HeaderInfo* pstInfo, uint8_t** ppu8Buf, int32_t* ps32Len);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_MP3_HEADER_H */
