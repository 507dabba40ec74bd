// The adapter's command record crosses into the adapter library, which on
// the box is the box's own: both sides read it by layout.  (The IPTV handle
// is the demuxer's own; only its field order is held, since the offset of
// the file information follows the target's alignment of 64-bit fields.)
#include <cstddef>

#include "plugin/fmt_layout_check.h"

#include "format/fmt_iptv.h"
#include "qoe_stream_target.h"

#if FMT_LAYOUT_OF_THE_BOX

static_assert(sizeof(QOE_HANDLE) == 4, "the adapter handle is one word");
static_assert(sizeof(QoeUserCmd) == 8, "QoeUserCmd size");
FMT_CHECK_OFFSET(QoeUserCmd, u32Value, 4);

#endif

FMT_CHECK_OFFSET(IptvDemuxerHdl, u32Opened, 0);
static_assert(offsetof(IptvDemuxerHdl, stFileInfo) < offsetof(IptvDemuxerHdl, u32DemuxId),
              "IptvDemuxerHdl: the file information before the demultiplexer id");
