// The TS demuxer from find to close over arbitrary file bytes (input layout
// in demux_fuzz.h): discovery with its feeding thread and the software
// demultiplexer, the probe, raw reads and key-frame seeks.
#include "demux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fmt_fuzz::DriveDemuxer(g_stTs_demuxer, "fuzz/movie.ts", data, size);
}
