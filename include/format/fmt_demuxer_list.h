/**
 * @file fmt_demuxer_list.h
 * The demuxers of the library, one row each.
 *
 * This is the one list of them: fmt_plugin.h declares one exported
 * descriptor per row, the entry descriptor's dispatcher asks the rows it
 * reaches in the rows' order, and the reference host names the demuxers and
 * describes them in its help and its JSON schema from the same rows.
 *
 * A row is FMT_DEMUXER(Format, name, reach, found_by, what):
 * - Format: the descriptor is `g_st<Format>_demuxer` (Srt gives
 *   g_stSrt_demuxer, OTT gives g_stOTT_demuxer);
 * - name: the demuxer's short name, as the reference host prints it;
 * - reach: kDispatcher, the entry descriptor's dispatcher asks it, in the
 *   order of the rows (which decides who wins a URL that several accept);
 *   kOwnSymbol, a host reaches it only through its own exported descriptor;
 * - found_by: kExtension, its fmt_find goes by the file-name extensions of
 *   its descriptor's pszFmtList; kUrlText, by other text of the URL;
 * - what: the formats it reads, for people.
 *
 * FMT_DEMUXER_LIST(X) expands to X(...) once per row; reach and found_by
 * are plain words that mean something only to an X that uses them.  The
 * header is plain C, for C and C++ hosts alike.
 */
#ifndef FORMAT_FMT_DEMUXER_LIST_H
#define FORMAT_FMT_DEMUXER_LIST_H

/* Each row starts on a line of its own with its Format and name, as the
 * build reads the names from this text. */
#define FMT_DEMUXER_LIST(FMT_DEMUXER)                                     \
    FMT_DEMUXER(Srt, "srt", kDispatcher, kExtension,                      \
                "SubRip subtitles")                                       \
    FMT_DEMUXER(Ts, "ts", kDispatcher, kExtension,                        \
                "MPEG transport stream (188-, 192- or 204-byte packets)") \
    FMT_DEMUXER(Lrc, "lrc", kDispatcher, kExtension,                      \
                "LRC lyrics")                                             \
    FMT_DEMUXER(Smi, "smi", kDispatcher, kExtension,                      \
                "SAMI subtitles")                                         \
    FMT_DEMUXER(Idx, "idx", kDispatcher, kExtension,                      \
                "IDX/SUB bitmap subtitles (the .sub beside the .idx)")    \
    FMT_DEMUXER(Sub, "sub", kDispatcher, kExtension,                      \
                "MicroDVD, SubViewer, MPSub, DVDSubtitle")                \
    FMT_DEMUXER(Ass, "ass", kDispatcher, kExtension,                      \
                "ASS/SSA scripts")                                        \
    FMT_DEMUXER(Iptv, "iptv", kDispatcher, kUrlText,                      \
                "IPTV live stream: a demux-ts://demuxid=... URL")         \
    FMT_DEMUXER(OTT, "ott", kDispatcher, kUrlText,                        \
                "network playlist: a URL containing .m3u8")               \
    FMT_DEMUXER(Mp3, "mp3", kOwnSymbol, kExtension,                       \
                "MPEG audio with ID3v1/ID3v2 tags")

/** The exported descriptor's name of a row's Format, as text:
 * FMT_DEMUXER_SYMBOL(Srt) is "g_stSrt_demuxer". */
#define FMT_DEMUXER_SYMBOL(Format) "g_st" #Format "_demuxer"

#endif /* FORMAT_FMT_DEMUXER_LIST_H */
