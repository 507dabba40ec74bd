// The SUB family demuxer from find to close over arbitrary file bytes (input
// layout in demux_fuzz.h).
#include "demux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fmt_fuzz::DriveDemuxer(g_stSub_demuxer, "fuzz/movie.sub", data, size);
}
