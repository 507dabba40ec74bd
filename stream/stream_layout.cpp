// The IPTV handle is filled by an exported parser and the adapter's command
// record crosses into the adapter library: both are read by layout.
#include <cstddef>

#include "plugin/fmt_layout_check.h"

#include "format/fmt_iptv.h"
#include "qoe_stream_target.h"

#if FMT_LAYOUT_OF_THE_BOX

static_assert(sizeof(IptvDemuxerHdl) == 27008, "IptvDemuxerHdl size");
FMT_CHECK_OFFSET(IptvDemuxerHdl, u32Opened, 0);
FMT_CHECK_OFFSET(IptvDemuxerHdl, stFileInfo, 4);
FMT_CHECK_OFFSET(IptvDemuxerHdl, u32DemuxId, 27004);

static_assert(sizeof(QOE_HANDLE) == 4, "the adapter handle is one word");
static_assert(sizeof(QoeUserCmd) == 8, "QoeUserCmd size");
FMT_CHECK_OFFSET(QoeUserCmd, u32Value, 4);

#endif
