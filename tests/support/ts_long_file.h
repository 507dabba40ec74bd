// Transport-stream files of a GiB and more for the probe tests, written
// quickly: one group of pictures is muxed once and written again and again
// with its time stamps rewritten, so that such a file takes about a second
// and lives only in a temporary directory.
#ifndef FMT_TESTS_TS_LONG_FILE_H
#define FMT_TESTS_TS_LONG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace fmt_test {

struct TsLongPlan {
    uint32_t u32PacketSize = 188;
    int64_t s64TargetBytes = (int64_t{1} << 30) + (8 << 20);  // packets at least this long
    int64_t s64StartPts = 90000;      // 90 kHz, the first key frame; 33 bits, so it wraps
    int64_t s64RestartAtByte = -1;    // >= 0: the time stamps restart at the first GOP from here
    int64_t s64RestartPts = 90000;
    int64_t s64ZeroPadding = 0;       // zeros after the packets (a hole in the file)
    uint32_t u32Width = 720, u32Height = 576;
};

struct TsLongTruth {
    std::vector<int64_t> keyPts;  // 90 kHz, 33 bits, in file order
    int64_t s64DataEnd = 0;       // where the packets end
    int64_t s64FileSize = 0;
    // Playing time of the key frames: the rising runs summed, a wrap of the
    // 33-bit counter bridged by the time across it, a restart adding nothing.
    int64_t s64SpanMs = 0;
};

// H.264 video alone at about 1.6 Mbit/s, a key frame every 0.48 s.  False
// when the file could not be written.
bool WriteLongTs(const std::string& path, const TsLongPlan& plan, TsLongTruth* pstTruth);

}  // namespace fmt_test

#endif
