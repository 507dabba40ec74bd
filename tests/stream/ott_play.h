// What the OTT tests share: the ffmpeg-made fixture segments and a player
// loop that reads a demuxer handle out like a host.
#ifndef FMT_TESTS_OTT_PLAY_H
#define FMT_TESTS_OTT_PLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"

namespace fmt_test {

using Bytes = std::vector<uint8_t>;

extern const std::string kHlsFixtureDir;  // .../stream/hls/
extern const char* const kHlsSegmentNames[3];

Bytes ReadFileBytes(const std::string& sPath);
Bytes FixtureSegment(int i);
// The fixture's segments back to back from segment `first` to `last`.
Bytes FixtureStreamFrom(int first, int last = 2);

struct Played {
    Bytes vBytes;
    std::vector<FmtFrame> vFrames;  // no data; u32DataLen holds the bytes so far
    std::vector<int32_t> vResults;
};

// Reads like a host: every filled frame freed, stop at -2 or 16 failures in a row.
Played PlayOut(void* pFmtHandle);

}  // namespace fmt_test

#endif
