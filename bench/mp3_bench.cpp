// The MP3 demuxer over a 10 MiB file: Open (one pass that indexes every
// frame) alone, and Open with a Read and Free of every frame, against plain
// read() of the same file in 4096-byte blocks.
#include "bench_util.h"
#include "format/fmt_plugin.h"
#include "mp3_writer.h"

namespace {

constexpr uint32_t kFrames = (10u << 20) / fmt_test::kMp3StdFrameLen;

const fmt_bench::ScratchFile& Source()
{
    static fmt_bench::ScratchFile file("mp3_10mib.mp3");
    static bool written = false;
    if (!written) {
        file.Write(fmt_test::Mp3StdFrames(kFrames));
        written = true;
    }
    return file;
}

int64_t SourceBytes() { return int64_t(kFrames) * fmt_test::kMp3StdFrameLen; }

// Opens the file with the file protocol and reads frames until the end when
// asked; the frames read, or -1.
int64_t OpenAndRead(const std::string& path, bool bReadFrames)
{
    const DemuxerOps& mp3 = g_stMp3_demuxer.stDemuxerOps;
    void* handle = nullptr;
    if (mp3.fmt_open(path.c_str(), &g_stFile_protocol.stProtocolOps, &handle) != 0) {
        return -1;
    }
    int64_t s64Frames = 0;
    FmtFrame frame{};
    while (bReadFrames && mp3.fmt_read(handle, &frame) == 0) {
        mp3.fmt_free(handle, &frame);
        ++s64Frames;
    }
    mp3.fmt_close(handle);
    return s64Frames;
}

void Mp3Open(benchmark::State& state)
{
    const bool bReadFrames = state.range(0) != 0;
    const std::string& path = Source().path();
    for (auto _ : state) {
        const int64_t s64Frames = OpenAndRead(path, bReadFrames);
        if (s64Frames < 0 || (bReadFrames && s64Frames != kFrames - 1)) {
            state.SkipWithError("open or read failed");
            return;
        }
        benchmark::DoNotOptimize(s64Frames);
    }
    // Reading every frame passes over the file a second time.
    state.SetBytesProcessed(state.iterations() * SourceBytes() * (bReadFrames ? 2 : 1));
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(Mp3Open)->Name("Mp3/open")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Mp3Open)->Name("Mp3/open+read_all")->Arg(1)->Unit(benchmark::kMillisecond);

void PlainRead(benchmark::State& state)
{
    const std::string& path = Source().path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fmt_bench::PlainReadAll(path, 4096));
    }
    state.SetBytesProcessed(state.iterations() * SourceBytes());
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(PlainRead)->Name("Baseline/Mp3/read_4096")->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
