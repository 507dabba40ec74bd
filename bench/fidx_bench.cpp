// Indexing speed of the frame index: a 100 MiB H.264 elementary stream (the
// libx264 fixture repeated) fed in 184-byte chunks, the payload size of a
// transport-stream packet.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "format/pvr_index.h"

namespace {

constexpr size_t kStreamSize = size_t{100} << 20;
constexpr size_t kChunk = 184;

const std::vector<uint8_t>& Stream()
{
    static const std::vector<uint8_t> stream = [] {
        std::ifstream in(std::string(FMT_SOURCE_DIR) + "/tests/fixtures/index/h264_nob.h264",
                         std::ios::binary);
        const std::vector<uint8_t> unit((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        std::vector<uint8_t> out;
        out.reserve(kStreamSize);
        while (!unit.empty() && out.size() < kStreamSize) {
            const size_t take = std::min(unit.size(), kStreamSize - out.size());
            out.insert(out.end(), unit.begin(), unit.begin() + static_cast<ptrdiff_t>(take));
        }
        return out;
    }();
    return stream;
}

struct Counts {
    uint64_t u64Frames = 0;
    uint64_t u64Keys = 0;
};

int32_t CountFrame(int32_t, FidxFrameInfo* pstInfo, void* pUser)
{
    auto* counts = static_cast<Counts*>(pUser);
    ++counts->u64Frames;
    counts->u64Keys += pstInfo->u32FrameType == SVR_FIDX_FRAME_I;
    return 0;
}

void IndexH264(benchmark::State& state)
{
    const std::vector<uint8_t>& stream = Stream();
    if (stream.size() != kStreamSize) {
        state.SkipWithError("fixture missing");
        return;
    }
    uint32_t u32W = 0, u32H = 0, u32Rate = 0, u32Tc0 = 0, u32Tc1 = 0;
    Counts counts;
    for (auto _ : state) {
        for (int32_t i = 0; i < SVR_FIDX_MAX_INSTANCE; ++i) {
            SVR_FIDX_CloseInstance(i);
        }
        SVR_FIDX_Init(&u32W, &u32H, &u32Rate, &u32Tc0, &u32Tc1);
        counts = Counts{};
        const int32_t s32Inst = SVR_FIDX_OpenInstance(SVR_FIDX_VID_H264, 1, CountFrame, &counts);
        FidxCodecPri stPri{};
        uint32_t u32ChunkNo = 0;
        for (size_t at = 0; at < stream.size(); at += kChunk, ++u32ChunkNo) {
            const int32_t s32Len = static_cast<int32_t>(std::min(kChunk, stream.size() - at));
            SVR_FIDX_MakeFrameIndex(s32Inst, stream.data() + at, s32Len, 0, 0, u32ChunkNo, at,
                                    &stPri);
        }
        SVR_FIDX_CloseInstance(s32Inst);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["frames"] = static_cast<double>(counts.u64Frames);
    state.counters["key_frames"] = static_cast<double>(counts.u64Keys);
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(IndexH264)->Name("Fidx/h264_184")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
