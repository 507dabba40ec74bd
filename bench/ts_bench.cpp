// The TS demuxer on a 1 GiB muxer-made file: plain Read of raw blocks
// against read() in 9400-byte blocks, and the latency of seeks by time to
// random targets (median and 95th percentile, warm cache).
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "bench_util.h"
#include "format/fmt_plugin.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"

namespace {

constexpr int64_t kFileSize = int64_t{1} << 30;

const fmt_bench::ScratchFile& Source()
{
    static fmt_bench::ScratchFile file("ts_1gib.ts");
    static bool written = false;
    if (!written) {
        fmt_test::TsSynthPlan plan;
        plan.bBFrames = true;
        plan.keyFrameBytes = 90000;
        plan.otherFrameBytes = 25000;
        plan.s64TargetBytes = kFileSize;
        fmt_test::TsFileSink sink(file.path());
        fmt_test::MakeSyntheticTs(plan, sink);
        sink.Close();
        written = true;
    }
    return file;
}

// A handle with the file open, as stream discovery leaves it.
TsDemuxerHdl* OpenTs(const std::string& path)
{
    void* hDemuxer = nullptr;
    const ProtocolOps* pstFile = &g_stFile_protocol.stProtocolOps;
    if (TS_DEMUXER_Open(path.c_str(), pstFile, &hDemuxer) != 0) {
        return nullptr;
    }
    auto* pstHdl = static_cast<TsDemuxerHdl*>(hDemuxer);
    if (pstFile->url_open(path.c_str(), 0, &pstHdl->hUrl) != 0) {
        TS_DEMUXER_Close(pstHdl);
        return nullptr;
    }
    pstHdl->bUrlOpened = 1;
    return pstHdl;
}

void TsRead(benchmark::State& state)
{
    const std::string& path = Source().path();
    for (auto _ : state) {
        TsDemuxerHdl* pstHdl = OpenTs(path);
        if (pstHdl == nullptr) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t s64Total = 0;
        for (;;) {
            FmtFrame stFrame{};
            const int32_t s32Ret = TS_DEMUXER_Read(pstHdl, &stFrame);
            s64Total += stFrame.u32DataLen;
            TS_DEMUXER_Free(pstHdl, &stFrame);
            if (s32Ret != 0) {
                break;
            }
        }
        benchmark::DoNotOptimize(s64Total);
        TS_DEMUXER_Close(pstHdl);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(TsRead)->Name("TS/read_9400")->Unit(benchmark::kMillisecond)->Iterations(3);

void PlainRead(benchmark::State& state)
{
    const std::string& path = Source().path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fmt_bench::PlainReadAll(path, TS_READ_BLOCK_LEN));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(PlainRead)->Name("Baseline/TS/read_9400")->Unit(benchmark::kMillisecond)->Iterations(3);

double Percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// Each iteration seeks to a random time and reads the seek block.
void TsSeek(benchmark::State& state)
{
    TsDemuxerHdl* pstHdl = OpenTs(Source().path());
    if (pstHdl == nullptr || _TS_Init(fmt::ts::ProbeViewOf(pstHdl), fmt_test::kTsVideoPid, SVR_FIDX_VID_H264) != 0) {
        state.SkipWithError("probe failed");
        return;
    }
    pstHdl->u32CurPid = fmt_test::kTsVideoPid;
    pstHdl->stFileInfo.u32Bitrate = pstHdl->stIdxInfo.u32BitRate;
    const int64_t s64Start = pstHdl->stIdxInfo.s64StartPts, s64End = pstHdl->stIdxInfo.s64EndPts;
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> target(s64Start + 1, s64End - 1000);
    std::vector<double> latencies;
    int64_t s64Failed = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        FmtFrame stFrame{};
        if (TS_DEMUXER_SeekPts(pstHdl, fmt_test::kTsVideoPid, target(random), 0) != 0 ||
            TS_DEMUXER_Read(pstHdl, &stFrame) != 0) {
            ++s64Failed;
        }
        TS_DEMUXER_Free(pstHdl, &stFrame);
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["median_ms"] = Percentile(latencies, 0.5);
    state.counters["p95_ms"] = Percentile(latencies, 0.95);
    state.counters["failed"] = static_cast<double>(s64Failed);
    TS_DEMUXER_Close(pstHdl);
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(TsSeek)->Name("TS/seek_pts")->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
