// The SRT demuxer through the dispatcher from find to close over arbitrary
// file bytes (input layout in demux_fuzz.h), with the scripted character-set
// service; after the seeks the source code type is changed, so the cues are
// indexed again and read.
#include "demux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fmt_fuzz::DriveSteps steps;
    steps.bCodeTypeCommand = true;
    return fmt_fuzz::DriveDemuxer(g_stFormat_entry, "fuzz/movie.eng.srt", data, size, steps);
}
