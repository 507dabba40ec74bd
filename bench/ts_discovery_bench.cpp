// Start-up delay of a transport-stream file: the whole FindStream (PAT and
// PMTs through the software demultiplexer, the probe, the audio content
// check) warm-cache on a 1 GiB synthetic H.264 file with MPEG audio and on
// real-encoder files, and how long FindStream takes to end after a stop.
#include <chrono>
#include <string>
#include <thread>

#include "bench_util.h"
#include "format/fmt_plugin.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_section_packer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Written once per run; the probe and the check read only parts of it.
const std::string& LargeFile()
{
    static fmt_bench::ScratchFile file("ts_discovery_1g.ts");
    static bool written = false;
    if (!written) {
        fmt_test::TsSynthPlan plan;
        plan.s64TargetBytes = int64_t{1} << 30;
        plan.keyFrameBytes = 120000;
        plan.otherFrameBytes = 30000;
        fmt_test::TsFileSink sink(file.path());
        fmt_test::MakeSyntheticTs(plan, sink);
        sink.Close();
        written = true;
    }
    return file.path();
}

// One Open, FindStream and Close through the file protocol: 0 on success.
int32_t DiscoverOnce(const std::string& path)
{
    void* hDemuxer = nullptr;
    if (TS_DEMUXER_Open(path.c_str(), &g_stFile_protocol.stProtocolOps, &hDemuxer) != 0) {
        return -1;
    }
    const int32_t s32Ret = TS_DEMUXER_FindStream(hDemuxer, 0, 0);
    TS_DEMUXER_Close(hDemuxer);
    return s32Ret;
}

void RunDiscovery(benchmark::State& state, const std::string& path)
{
    if (DiscoverOnce(path) != 0) {  // also warms the cache
        state.SkipWithError("FindStream failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(DiscoverOnce(path));
    }
    fmt_bench::ReportPeakMemory(state);
}

void TsDiscoveryLarge(benchmark::State& state)
{
    RunDiscovery(state, LargeFile());
}
BENCHMARK(TsDiscoveryLarge)->Name("Ts/FindStream/h264_mp2_1GiB")->Unit(benchmark::kMillisecond);

const char* const kRealFiles[] = {"probe_h264_bframes.ts", "probe_mpeg2.ts", "probe_mpeg4.ts", "psi_ac3.ts"};

std::string RealFile(benchmark::State& state)
{
    const std::string name = kRealFiles[state.range(0)];
    state.SetLabel(name);
    return std::string(FMT_SOURCE_DIR) + "/tests/fixtures/ts/" + name;
}

// Wall time is what a player waits for: the feeding thread's rests do not
// show in CPU time.
void TsDiscoveryReal(benchmark::State& state)
{
    const std::string path = RealFile(state);
    RunDiscovery(state, path);
    state.SetBytesProcessed(state.iterations() * fmt_bench::PlainReadAll(path, 9400));
}
BENCHMARK(TsDiscoveryReal)
    ->Name("Ts/FindStream/real")
    ->DenseRange(0, 3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same files read once with plain read() in the feeder's block size.
void TsDiscoveryRealBaseline(benchmark::State& state)
{
    const std::string path = RealFile(state);
    int64_t s64Bytes = 0;
    for (auto _ : state) {
        s64Bytes = fmt_bench::PlainReadAll(path, 9400);
        benchmark::DoNotOptimize(s64Bytes);
    }
    state.SetBytesProcessed(state.iterations() * s64Bytes);
}
BENCHMARK(TsDiscoveryRealBaseline)
    ->Name("Baseline/Ts/FindStream/real")
    ->DenseRange(0, 3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A file without a PAT keeps FindStream waiting; the time from the stop
// request to its return is measured.
void TsDiscoveryStop(benchmark::State& state)
{
    static fmt_bench::ScratchFile file("ts_discovery_nopat.ts");
    std::vector<uint8_t> nulls;
    fmt_test::SectionPacker(fmt_test::SectionPackOptions{}).Flush(nulls);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 2000; ++i) {
        bytes.insert(bytes.end(), nulls.begin(), nulls.end());
    }
    file.Write(bytes);
    for (auto _ : state) {
        void* hDemuxer = nullptr;
        if (TS_DEMUXER_Open(file.path().c_str(), &g_stFile_protocol.stProtocolOps, &hDemuxer) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        Clock::time_point invoked;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
            invoked = Clock::now();
            TS_DEMUXER_Invoke(hDemuxer, FMT_INVOKE_PRE_CLOSE, nullptr);
        });
        TS_DEMUXER_FindStream(hDemuxer, 0, 0);
        const Clock::time_point ended = Clock::now();
        stopper.join();
        TS_DEMUXER_Close(hDemuxer);
        state.SetIterationTime(std::chrono::duration<double>(ended - invoked).count());
    }
}
BENCHMARK(TsDiscoveryStop)
    ->Name("Ts/FindStream/stop_latency")
    ->Arg(20)
    ->Arg(137)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
