// The MP3 demuxer from find to close over arbitrary file bytes (input layout
// in demux_fuzz.h); a seek at or past the last frame may end the stream.
#include "demux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fmt_fuzz::DriveSteps steps;
    steps.bSeekMayEnd = true;
    return fmt_fuzz::DriveDemuxer(g_stMp3_demuxer, "fuzz/audio.mp3", data, size, steps);
}
