// The IDX/SUB demuxer through the dispatcher from find to close over an
// arbitrary .idx text and .sub file, seeking in every subtitle stream in
// turn.  Input: the four control bytes of demux_fuzz.h (the faults apply to
// both files), two bytes of index length (big-endian), the index text, the
// .sub bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "demux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kLengthBytes = 2;
    if (size < fmt_fuzz::kControlBytes + kLengthBytes) {
        return 0;
    }
    const uint8_t* pu8Files = data + fmt_fuzz::kControlBytes + kLengthBytes;
    const size_t filesLen = size - fmt_fuzz::kControlBytes - kLengthBytes;
    const size_t declaredIdxLen =
        (static_cast<size_t>(data[fmt_fuzz::kControlBytes]) << 8) | data[fmt_fuzz::kControlBytes + 1];
    const size_t idxLen = std::min(declaredIdxLen, filesLen);
    fmt_test::MemReset();
    fmt_test::MemAddFile("fuzz/movie.idx", std::vector<uint8_t>(pu8Files, pu8Files + idxLen));
    fmt_test::MemAddFile("fuzz/movie.sub", std::vector<uint8_t>(pu8Files + idxLen, pu8Files + filesLen));
    fmt_fuzz::DriveSteps steps;
    steps.bSeekEverySubtitle = true;
    return fmt_fuzz::DriveRegistered(g_stFormat_entry, "fuzz/movie.idx", data, steps);
}
