// Feeds an .idx text and a .sub file to the IDX/SUB demuxer through the
// dispatcher, then reads, seeks and switches streams.  Input: two bytes of
// index length (big-endian), the index text, the .sub bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "format/fmt_plugin.h"
#include "mem_protocol.h"

namespace {

constexpr int kMaxReads = 64;

void ReadSome(void* hFmt)
{
    // A failed Read may only have skipped a broken unit, so read on regardless.
    for (int i = 0; i < kMaxReads; ++i) {
        FmtFrame frame{};
        SVR_DEMUXER_Read(hFmt, &frame);
        SVR_DEMUXER_Free(hFmt, &frame);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t idxLen = std::min<size_t>((static_cast<size_t>(data[0]) << 8) | data[1], size - 2);
    fmt_test::MemReset();
    fmt_test::MemAddFile("fuzz/movie.idx", std::vector<uint8_t>(data + 2, data + 2 + idxLen));
    fmt_test::MemAddFile("fuzz/movie.sub", std::vector<uint8_t>(data + 2 + idxLen, data + size));
    void* hFmt = nullptr;
    if (SVR_DEMUXER_Open("fuzz/movie.idx", fmt_test::MemProtocol(), &hFmt) != 0) {
        return 0;
    }
    auto info = std::make_unique<FmtFileInfo>();
    SVR_DEMUXER_GetInfo(hFmt, info.get());
    ReadSome(hFmt);
    const uint32_t u32Streams = info->astProgramInfo[0].u32SubTitleNum;
    for (uint32_t i = 0; i < u32Streams && i < 4; ++i) {
        SVR_DEMUXER_SeekPts(hFmt, static_cast<int32_t>(FMT_INVALID_PID + i), 0, 0);
        ReadSome(hFmt);
        SVR_DEMUXER_SeekPts(hFmt, static_cast<int32_t>(FMT_INVALID_PID + i), 2500, 0);
        ReadSome(hFmt);
    }
    SVR_DEMUXER_Close(hFmt);
    return 0;
}
