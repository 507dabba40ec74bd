/*
 * The demuxers of the library, one row each: the one list that the
 * dispatcher's order, fmtprobe's names and help text come from, and that a
 * test holds the public header's declarations and the JSON schema of
 * fmtprobe's output against.  Not installed.
 *
 * A row is FMT_DEMUXER(Format, name, reach, found_by, what):
 *   Format    the descriptor is g_st<Format>_demuxer;
 *   name      what fmtprobe and its JSON output call the demuxer;
 *   reach     kDispatcher: the entry descriptor's dispatcher asks it, in the
 *             order of the rows (which decides who wins a URL that several
 *             accept); kOwnSymbol: a host reaches it only through its own
 *             exported descriptor (fmtprobe asks those after the dispatcher);
 *   found_by  kExtension: its Find goes by the file-name extensions of its
 *             descriptor's list; kUrlText: by other text of the URL;
 *   what      the formats it reads, for people.
 *
 * Adding a demuxer: its own source file(s) with the descriptor, and a row
 * here.  The test of this list names what else must agree (the public
 * header declares the descriptor, the schema lists the name).
 */
#ifndef FORMAT_PLUGIN_FMT_DEMUXER_LIST_H
#define FORMAT_PLUGIN_FMT_DEMUXER_LIST_H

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

/* The exported descriptor's name of a row, as text. */
#define FMT_DEMUXER_SYMBOL(Format) "g_st" #Format "_demuxer"

#ifdef __cplusplus
namespace fmt {

/* How a host reaches a listed demuxer (the rows' reach). */
enum class DemuxerReach { kDispatcher, kOwnSymbol };

/* What a listed demuxer's Find looks at (the rows' found_by). */
enum class DemuxerFoundBy { kExtension, kUrlText };

}  // namespace fmt
#endif

#endif
