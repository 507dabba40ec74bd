// Stream discovery plus reading every cue of a 5 MiB file of each text
// subtitle format through the entry descriptor and the file protocol, against
// plain read() of the same file in the file protocol's 1 MiB blocks.  The last
// part of a name tells the character-set service: "none", or "host" (the
// reference host's uchardet and iconv service, as a player hands it over).
// SRT and SAMI also run at 1, 10, 100 and 1000 MB without a service, so that
// their cost per byte can be held against each other across sizes.
#include <sys/statvfs.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "format/fmt_plugin.h"
#include "long_subtitle.h"
#include "srt_clock.h"
#ifdef FMT_HAVE_HOST_CHARSET
#include "charset_service.h"
#endif

namespace {

// The largest file the code-type detection takes whole.
constexpr size_t kTargetSize = 5u << 20;

std::string Clock(int64_t ms, const char* pszFormat)
{
    char text[32];
    std::snprintf(text, sizeof text, pszFormat, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000 / 10));
    return text;
}

// Cues shaped like a film's: a number, a time line, one or two lines of text
// (some with italic tags), CR LF line ends.
std::string MakeSrt()
{
    std::string text;
    for (int32_t i = 1; text.size() < kTargetSize; ++i) {
        const int64_t s64Start = i * 2500LL;
        text += std::to_string(i) + "\r\n" + fmt_test::SrtClock(s64Start) + " --> " +
                fmt_test::SrtClock(s64Start + 2000) + "\r\n" +
                (i % 3 == 0 ? "<i>Where were you last night?</i>\r\n" : "I told you, I was at home.\r\n- Alone?\r\n") +
                "\r\n";
    }
    return text;
}

std::string MakeLrc()
{
    std::string text = "[ti:Bench]\n[ar:Nobody]\n[offset:0]\n";
    for (int64_t i = 0; text.size() < kTargetSize; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "[%02d:%02d.%02d]Lyric line number %lld of the benchmark\n",
                      static_cast<int>(i / 600 % 100), static_cast<int>(i / 10 % 60), static_cast<int>(i % 10 * 10),
                      static_cast<long long>(i));
        text += line;
    }
    return text;
}

std::string MakeAss()
{
    std::string text =
        "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
        "Style: Default,Arial,20\n\n[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (int64_t i = 0; text.size() < kTargetSize; ++i) {
        // Quarter-second steps keep every time below ten hours, whose second
        // hour digit scripts do not have.
        text += "Dialogue: 0," + Clock(i * 250, "%d:%02d:%02d.%02d") + "," +
                Clock(i * 250 + 200, "%d:%02d:%02d.%02d") +
                ",Default,,0,0,0,,{\\i1}Event text of the benchmark{\\i0} number " + std::to_string(i) + "\n";
    }
    return text;
}

std::string MakeSmi()
{
    std::string text =
        "<SAMI>\n<HEAD>\n<STYLE TYPE=\"text/css\">\n<!--\n.ENCC { Name:English; lang: en-US; }\n-->\n"
        "</STYLE>\n</HEAD>\n<BODY>\n";
    for (int64_t i = 0; text.size() < kTargetSize; ++i) {
        text += "<SYNC Start=" + std::to_string(i * 1000) + "><P Class=ENCC>\nSami line " + std::to_string(i) +
                "<br>second line of the block\n";
    }
    return text + "</BODY>\n</SAMI>\n";
}

std::string MakeSubViewer()
{
    std::string text;
    for (int64_t i = 0; text.size() < kTargetSize; ++i) {
        text += Clock(i * 1000, "%02d:%02d:%02d.%02d") + "," + Clock(i * 1000 + 900, "%02d:%02d:%02d.%02d") +
                "\nSubViewer cue " + std::to_string(i) + "[br]with a second line\n\n";
    }
    return text;
}

std::string MakeMicroDvd()
{
    std::string text = "{1}{1}25\n";
    for (int64_t i = 0; text.size() < kTargetSize; ++i) {
        text += "{" + std::to_string(i * 25) + "}{" + std::to_string(i * 25 + 20) + "}MicroDVD cue " +
                std::to_string(i) + "|second line\n";
    }
    return text;
}

// Opens, discovers and reads every cue: the number of cues.  With a service,
// it is handed over as a player does (command 6, UTF-8 out with command 7)
// before discovery.
int64_t IndexAndReadAll(const std::string& path, const CharsetOps* pstCharset)
{
    void* handle = nullptr;
    if (SVR_DEMUXER_Open(path.c_str(), nullptr, &handle) != 0) {
        return -1;
    }
    if (pstCharset != nullptr) {
        SVR_DEMUXER_Invoke(handle, FMT_INVOKE_SET_CHARSET, const_cast<CharsetOps*>(pstCharset));
        uint32_t u32Utf8 = 1;
        SVR_DEMUXER_Invoke(handle, FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8);
    }
    int64_t s64Frames = 0;
    if (SVR_DEMUXER_FindStream(handle, 0, 0) == 0) {
        for (int failures = 0; failures < 16;) {
            FmtFrame frame{};
            const int32_t s32Ret = SVR_DEMUXER_Read(handle, &frame);
            if (s32Ret == -2) {
                break;
            }
            if (s32Ret != 0) {
                ++failures;
                continue;
            }
            failures = 0;
            ++s64Frames;
            SVR_DEMUXER_Free(handle, &frame);
        }
    }
    SVR_DEMUXER_Close(handle);
    return s64Frames;
}

struct Service {
    const char* pszName;
    const CharsetOps* pstOps;
};

std::vector<Service> Services()
{
    std::vector<Service> services = {{"none", nullptr}};
#ifdef FMT_HAVE_HOST_CHARSET
    services.push_back({"host", HOST_CHARSET_Ops()});
#endif
    return services;
}

void RegisterFormat(const char* pszName, const char* pszFile, std::string (*make)())
{
    auto* file = new fmt_bench::ScratchFile(pszFile);  // lives for the whole run
    const std::string bytes = make();
    file->Write(bytes);
    const int64_t s64Size = static_cast<int64_t>(bytes.size());
    for (const Service& service : Services()) {
        const std::string name = std::string(pszName) + "/index+read/5MiB/" + service.pszName;
        const CharsetOps* pstOps = service.pstOps;
        benchmark::RegisterBenchmark(name.c_str(), [file, s64Size, pstOps](benchmark::State& state) {
            int64_t s64Frames = 0;
            for (auto _ : state) {
                s64Frames = IndexAndReadAll(file->path(), pstOps);
                benchmark::DoNotOptimize(s64Frames);
            }
            if (s64Frames <= 0) {
                state.SkipWithError("no frames");
            }
            state.SetBytesProcessed(state.iterations() * s64Size);
            state.counters["frames"] = static_cast<double>(s64Frames);
            state.counters["ns_per_byte"] =
                benchmark::Counter(static_cast<double>(state.iterations() * s64Size),
                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
            fmt_bench::ReportPeakMemory(state);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Baseline/" + name).c_str(), [file, s64Size](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(fmt_bench::PlainReadAll(file->path(), 1 << 20));
            }
            state.SetBytesProcessed(state.iterations() * s64Size);
            fmt_bench::ReportPeakMemory(state);
        })->Unit(benchmark::kMillisecond);
    }
}

// The long files are written when a benchmark first needs them (each
// benchmark runs in a process of its own), and removed at exit.
struct LongFile {
    std::unique_ptr<fmt_bench::ScratchFile> file;
    std::string error;
};

bool DiskHolds(uint64_t u64Bytes)
{
    struct statvfs stDisk;
    // Twice the file, so that a run never fills the disk it shares.
    return ::statvfs("/tmp", &stDisk) == 0 &&
           static_cast<uint64_t>(stDisk.f_bavail) * stDisk.f_frsize > 2 * u64Bytes + (1ull << 30);
}

const LongFile& LongFileOf(const std::string& format, uint64_t u64Bytes)
{
    static std::map<std::string, LongFile> files;
    const std::string key = format + std::to_string(u64Bytes);
    auto found = files.find(key);
    if (found != files.end()) {
        return found->second;
    }
    LongFile& entry = files[key];
    if (!DiskHolds(u64Bytes)) {
        entry.error = "not enough disk for the file";
        return entry;
    }
    entry.file = std::make_unique<fmt_bench::ScratchFile>("long_" + std::to_string(u64Bytes) + "." + format);
    const int64_t s64Made = format == "srt" ? fmt_test::WriteLongSrt(entry.file->path(), u64Bytes)
                                            : fmt_test::WriteLongSami(entry.file->path(), u64Bytes);
    if (s64Made <= 0) {
        entry.error = "the file could not be written";
    }
    return entry;
}

int64_t FileSize(const std::string& path)
{
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr) {
        return 0;
    }
    std::fseek(pFile, 0, SEEK_END);
    const int64_t s64Size = std::ftell(pFile);
    std::fclose(pFile);
    return s64Size;
}

void RegisterSized(const char* pszName, const char* pszFormat, uint64_t u64MegaBytes)
{
    const uint64_t u64Bytes = u64MegaBytes * 1000000;
    const std::string format = pszFormat;
    const std::string name = std::string(pszName) + "/index+read/" + std::to_string(u64MegaBytes) + "MB/none";
    benchmark::RegisterBenchmark(name.c_str(), [format, u64Bytes](benchmark::State& state) {
        const LongFile& entry = LongFileOf(format, u64Bytes);
        if (!entry.file) {
            state.SkipWithError(entry.error.c_str());
            return;
        }
        const int64_t s64Size = FileSize(entry.file->path());
        int64_t s64Frames = 0;
        for (auto _ : state) {
            s64Frames = IndexAndReadAll(entry.file->path(), nullptr);
            benchmark::DoNotOptimize(s64Frames);
        }
        if (s64Frames <= 0) {
            state.SkipWithError("no frames");
        }
        state.SetBytesProcessed(state.iterations() * s64Size);
        state.counters["frames"] = static_cast<double>(s64Frames);
        fmt_bench::ReportPeakMemory(state);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Baseline/" + name).c_str(), [format, u64Bytes](benchmark::State& state) {
        const LongFile& entry = LongFileOf(format, u64Bytes);
        if (!entry.file) {
            state.SkipWithError(entry.error.c_str());
            return;
        }
        const int64_t s64Size = FileSize(entry.file->path());
        for (auto _ : state) {
            benchmark::DoNotOptimize(fmt_bench::PlainReadAll(entry.file->path(), 1 << 20));
        }
        state.SetBytesProcessed(state.iterations() * s64Size);
        fmt_bench::ReportPeakMemory(state);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterFormat("SRT", "bench.srt", MakeSrt);
    RegisterFormat("LRC", "bench.lrc", MakeLrc);
    RegisterFormat("ASS", "bench.ass", MakeAss);
    RegisterFormat("SMI", "bench.smi", MakeSmi);
    RegisterFormat("SUB-SubViewer", "subviewer.sub", MakeSubViewer);
    RegisterFormat("SUB-MicroDVD", "microdvd.sub", MakeMicroDvd);
    for (const uint64_t u64MegaBytes : {1, 10, 100, 1000}) {
        RegisterSized("SRT", "srt", u64MegaBytes);
        RegisterSized("SMI", "smi", u64MegaBytes);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
