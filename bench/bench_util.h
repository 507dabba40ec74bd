// Shared by the benchmarks: scratch files, the plain-read baseline and the
// peak-memory counter that scripts/bench prints.
#ifndef FMT_BENCH_UTIL_H
#define FMT_BENCH_UTIL_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fmt_bench {

// A file under /tmp that lives as long as the object.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) : path_("/tmp/fmt_bench_" + name) {}
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }
    void Write(const std::vector<uint8_t>& bytes) const
    {
        FILE* out = std::fopen(path_.c_str(), "wb");
        if (out != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }
    void Write(const std::string& text) const { Write(std::vector<uint8_t>(text.begin(), text.end())); }

private:
    std::string path_;
};

// Reads the whole file with plain read() in blocks of the given size: the
// baseline every library read is measured against.
inline int64_t PlainReadAll(const std::string& path, size_t blockSize)
{
    std::vector<uint8_t> block(blockSize);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    int64_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, block.data(), blockSize)) > 0) {
        total += got;
    }
    ::close(fd);
    return total;
}

// Peak resident memory of the process in MiB (each benchmark runs in its own
// process under scripts/bench, so this is the benchmark's own peak).
inline void ReportPeakMemory(benchmark::State& state)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace fmt_bench

#endif
