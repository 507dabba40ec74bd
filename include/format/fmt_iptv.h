/*
 * IPTV live-stream description: the "demux-ts://demuxid=" URL parser.
 *
 * The demuxer behind g_stIptv_demuxer builds its whole file information from
 * the URL; the parsing steps are exported so a player can describe a channel
 * without opening it.
 */
#ifndef FORMAT_FMT_IPTV_H
#define FORMAT_FMT_IPTV_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPTV_URL_PREFIX "demux-ts://demuxid="

/* Private handle of the IPTV demuxer; _IPTV_PARSE_Url fills one. */
typedef struct IptvDemuxerHdl {
    uint32_t u32Opened;      /* 1 after a successful open */
    FmtFileInfo stFileInfo;  /* subtitle extra data belongs to the handle */
    uint32_t u32DemuxId;     /* the URL's demultiplexer id */
} IptvDemuxerHdl;

/* Parses a whole URL into the handle's file information: 0 or -1.  The
 * subtitle extra data it allocates stays with the handle, also on failure. */
FMT_EXPORT int32_t _IPTV_PARSE_Url(const char* pszUrl, IptvDemuxerHdl* pstHdl);
/* The decimal number after the first "=" of the text, 0x1FFF when none follows. */
FMT_EXPORT int32_t _IPTV_PARSE_URL_Id(const char* pszText, uint32_t* pu32Value);
/* The FmtVideoCodec named after the first "=": "h264", "mpeg2", else 17. */
FMT_EXPORT int32_t _IPTV_PARSE_URL_Vformat(const char* pszText, uint32_t* pu32Value);
/* The FmtAudioCodec named after the first "=": "mp2", "mp3", "aac", "ac3", "mp1", else 511. */
FMT_EXPORT int32_t _IPTV_PARSE_URL_Aformat(const char* pszText, uint32_t* pu32Value);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_FMT_IPTV_H */
