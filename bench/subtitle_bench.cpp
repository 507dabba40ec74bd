// Stream discovery plus reading every cue of a 5 MiB SubRip file through the
// entry descriptor and the file protocol, against plain read() of the file.
#include <chrono>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "format/fmt_plugin.h"
#include "srt_clock.h"

namespace {

constexpr size_t kSrtSize = 5u << 20;  // the largest file the code-type detection takes

// Cues shaped like a film's: a number, a time line, one or two lines of text
// (some with italic tags), CR LF line ends.
const fmt_bench::ScratchFile& SrtSource()
{
    static fmt_bench::ScratchFile file("movie.eng.srt");
    static bool written = false;
    if (!written) {
        std::string text;
        std::string cue;
        for (int32_t i = 1;; ++i) {
            const int64_t s64Start = i * 2500LL;
            cue = std::to_string(i) + "\r\n" + fmt_test::SrtClock(s64Start) + " --> " +
                  fmt_test::SrtClock(s64Start + 2000) + "\r\n" +
                  (i % 3 == 0 ? "<i>Where were you last night?</i>\r\n"
                              : "I told you, I was at home.\r\n- Alone?\r\n") +
                  "\r\n";
            if (text.size() + cue.size() > kSrtSize) {
                break;
            }
            text += cue;
        }
        file.Write(text);
        written = true;
    }
    return file;
}

// A service that declares UTF-8 and copies, so identification reads the whole
// file and every line and cue goes through the transcoding step.
int32_t PassCreate(uint32_t* pu32Converter, uint32_t)
{
    *pu32Converter = 1;
    return 0;
}
int32_t PassCodeType(uint32_t, const uint8_t*, int32_t, uint32_t, uint32_t* pu32CodeType)
{
    *pu32CodeType = 1;
    return 0;
}
int32_t PassConvert(uint32_t, uint8_t* pu8Out, int32_t* ps32OutLen, const uint8_t* pu8In,
                    int32_t s32InLen, uint32_t, uint32_t, int32_t* ps32Consumed)
{
    const int32_t s32Count = s32InLen < *ps32OutLen ? s32InLen : *ps32OutLen;
    std::memcpy(pu8Out, pu8In, static_cast<size_t>(s32Count));
    *ps32OutLen = s32Count;
    *ps32Consumed = s32Count;
    return 0;
}
int32_t PassReserved() { return 0; }
int32_t PassDestroy(uint32_t) { return 0; }
int32_t PassStreamType(uint32_t u32CodeType, uint32_t* pu32StreamType)
{
    *pu32StreamType = u32CodeType;
    return 0;
}
const CharsetOps kPassThrough = {PassCreate,  PassCodeType, PassConvert,
                                 PassReserved, PassDestroy, PassStreamType};

// Opens, discovers and reads every cue; the number of cues, or -1.
int64_t ReadEveryCue(const std::string& path, const CharsetOps* pstCharset)
{
    void* hDemuxer = nullptr;
    if (SVR_DEMUXER_Open(path.c_str(), nullptr, &hDemuxer) != 0) {
        return -1;
    }
    if (pstCharset != nullptr) {
        SVR_DEMUXER_Invoke(hDemuxer, FMT_INVOKE_SET_CHARSET, const_cast<CharsetOps*>(pstCharset));
        uint32_t u32Utf8 = 1;
        SVR_DEMUXER_Invoke(hDemuxer, FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8);
    }
    int64_t s64Cues = -1;
    if (SVR_DEMUXER_FindStream(hDemuxer, 0, 0) == 0) {
        s64Cues = 0;
        FmtFrame stFrame{};
        while (SVR_DEMUXER_Read(hDemuxer, &stFrame) == 0) {
            benchmark::DoNotOptimize(stFrame.pu8Data[0]);
            SVR_DEMUXER_Free(hDemuxer, &stFrame);
            ++s64Cues;
        }
    }
    SVR_DEMUXER_Close(hDemuxer);
    return s64Cues;
}

void SrtDiscoverAndRead(benchmark::State& state)
{
    const CharsetOps* pstCharset = state.range(0) != 0 ? &kPassThrough : nullptr;
    const std::string& path = SrtSource().path();
    int64_t s64Cues = 0;
    std::chrono::nanoseconds elapsed{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s64Cues = ReadEveryCue(path, pstCharset);
        elapsed += std::chrono::steady_clock::now() - start;
        if (s64Cues <= 0) {
            state.SkipWithError("no cues");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSrtSize));
    state.counters["cues"] = static_cast<double>(s64Cues);
    state.counters["ns_per_byte"] = static_cast<double>(elapsed.count()) /
                                    (static_cast<double>(state.iterations()) * kSrtSize);
    fmt_bench::ReportPeakMemory(state);
}
// Arg 0: no character-set service; 1: a pass-through UTF-8 service.
BENCHMARK(SrtDiscoverAndRead)->Name("Subtitle/srt/discover_read")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PlainReadSrt(benchmark::State& state)
{
    const std::string& path = SrtSource().path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fmt_bench::PlainReadAll(path, 1 << 20));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSrtSize));
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(PlainReadSrt)->Name("Baseline/Subtitle/srt/discover_read")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
