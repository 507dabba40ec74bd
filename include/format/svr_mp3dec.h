/*
 * MP3 demuxer helpers the player calls directly; the demuxer itself is
 * g_stMp3_demuxer (fmt_plugin.h), which the dispatcher does not register.
 * The ID3v2 tag-header match and size, _MP3_MATCH_Id3 and _MP3_GET_taglen,
 * are declared with the rest of the tag code in tag_id3v2.h, which this
 * header brings along for callers that have always found them here.
 */
#ifndef FORMAT_SVR_MP3DEC_H
#define FORMAT_SVR_MP3DEC_H

#include "format/tag_id3v2.h"

#endif /* FORMAT_SVR_MP3DEC_H */
