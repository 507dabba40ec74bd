/*
 * The two parsing steps of the LRC lyrics demuxer, exported for hosts that
 * build their own lyric index.  hDemuxer is the handle of g_stLrc_demuxer's
 * open operation.
 */
#ifndef FORMAT_SVR_LRC_H
#define FORMAT_SVR_LRC_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the head of the file (the lines before the first full [mm:ss.ff]
 * tag) for the global offset tag, then rewinds to the text's start.
 * 0 or -1. */
FMT_EXPORT int32_t _LRC_PARSE_Head(void* hDemuxer);

/* Adds one index entry per time tag of a transcoded lyric line.  0, or -1
 * for a line that is not a lyric line or when the index cannot grow. */
FMT_EXPORT int32_t _LRC_PARSE_Line(const char* pszText, void* hDemuxer);

#ifdef __cplusplus
}
#endif

#endif
