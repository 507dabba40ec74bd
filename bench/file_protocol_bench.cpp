// The file protocol's reads against plain read() of the same bytes in the
// same block sizes.
#include <vector>

#include "bench_util.h"
#include "format/fmt_plugin.h"

namespace {

constexpr int64_t kFileSize = 64 << 20;

const fmt_bench::ScratchFile& Source()
{
    static fmt_bench::ScratchFile file("file_protocol.bin");
    static bool written = false;
    if (!written) {
        std::vector<uint8_t> bytes(kFileSize);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 31);
        }
        file.Write(bytes);
        written = true;
    }
    return file;
}

void FileProtocolRead(benchmark::State& state)
{
    const int32_t s32Block = static_cast<int32_t>(state.range(0));
    const ProtocolOps& file = g_stFile_protocol.stProtocolOps;
    std::vector<uint8_t> block(static_cast<size_t>(s32Block));
    // One-byte reads cover fewer bytes so the run stays short.
    const int64_t s64Limit = s32Block == 1 ? (8 << 20) : kFileSize;
    const std::string& path = Source().path();
    for (auto _ : state) {
        void* handle = nullptr;
        if (file.url_open(path.c_str(), 0, &handle) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t s64Total = 0;
        int32_t s32Got;
        while (s64Total < s64Limit && (s32Got = file.url_read(handle, block.data(), s32Block)) > 0) {
            s64Total += s32Got;
        }
        benchmark::DoNotOptimize(s64Total);
        file.url_close(handle);
    }
    state.SetBytesProcessed(state.iterations() * s64Limit);
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(FileProtocolRead)->Name("File/read")->Arg(1)->Arg(9400)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void PlainRead(benchmark::State& state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    // A system call per byte is slow; a smaller span gives the same rate.
    const int64_t s64Limit = block == 1 ? (1 << 20) : kFileSize;
    const std::string& path = Source().path();
    for (auto _ : state) {
        if (block == 1) {
            // read() of one byte per call is the honest baseline for byte reads.
            std::vector<uint8_t> byte(1);
            const int fd = ::open(path.c_str(), O_RDONLY);
            int64_t s64Total = 0;
            while (s64Total < s64Limit && ::read(fd, byte.data(), 1) == 1) {
                ++s64Total;
            }
            ::close(fd);
            benchmark::DoNotOptimize(s64Total);
        } else {
            benchmark::DoNotOptimize(fmt_bench::PlainReadAll(path, block));
        }
    }
    state.SetBytesProcessed(state.iterations() * s64Limit);
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(PlainRead)->Name("Baseline/File/read")->Arg(1)->Arg(9400)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
