/*
 * The words of the demuxer list's reach and found_by columns
 * (format/fmt_demuxer_list.h) as C++ values, for the library, its tests and
 * the reference host; not installed.
 */
#ifndef FORMAT_PLUGIN_FMT_DEMUXER_LIST_H
#define FORMAT_PLUGIN_FMT_DEMUXER_LIST_H

#include "format/fmt_demuxer_list.h"

namespace fmt {

/* How a host reaches a listed demuxer (the rows' reach). */
enum class DemuxerReach { kDispatcher, kOwnSymbol };

/* What a listed demuxer's Find looks at (the rows' found_by). */
enum class DemuxerFoundBy { kExtension, kUrlText };

}  // namespace fmt

#endif
