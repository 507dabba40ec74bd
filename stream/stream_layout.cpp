// The IPTV handle is filled by an exported parser and the adapter's command
// record crosses into the adapter library: both are read by layout.
#include <cstddef>

#include "format/fmt_iptv.h"
#include "qoe_stream_target.h"

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4

static_assert(sizeof(IptvDemuxerHdl) == 27008, "IptvDemuxerHdl size");
static_assert(offsetof(IptvDemuxerHdl, u32Opened) == 0, "IptvDemuxerHdl.u32Opened moved");
static_assert(offsetof(IptvDemuxerHdl, stFileInfo) == 4, "IptvDemuxerHdl.stFileInfo moved");
static_assert(offsetof(IptvDemuxerHdl, u32DemuxId) == 27004, "IptvDemuxerHdl.u32DemuxId moved");

static_assert(sizeof(QOE_HANDLE) == 4, "the adapter handle is one word");
static_assert(sizeof(QoeUserCmd) == 8, "QoeUserCmd size");
static_assert(offsetof(QoeUserCmd, u32Value) == 4, "QoeUserCmd.u32Value moved");

#endif
