// Stream discovery alone (the index of cues) of each text subtitle demuxer
// over a 5 MiB file, opened through the entry descriptor and the file
// protocol; subtitle_bench.cpp and text_subtitle_bench.cpp measure discovery
// plus reading every cue.  The baseline reads the same file with plain
// read() in the file protocol's 1 MiB blocks.
#include <cstdio>
#include <memory>
#include <string>

#include "bench_util.h"
#include "fake_charset.h"
#include "format/fmt_plugin.h"

namespace {

constexpr size_t kTargetSize = 5 << 20;
constexpr size_t kBaselineBlock = 1 << 20;

std::string Clock(int64_t s64Ms, char cMillisSep, int s32MillisDigits)
{
    char aszText[32];
    const int64_t s64Hours = s64Ms / 3600000, s64Minutes = s64Ms / 60000 % 60,
                  s64Seconds = s64Ms / 1000 % 60, s64Millis = s64Ms % 1000;
    std::snprintf(aszText, sizeof(aszText), "%lld:%02lld:%02lld%c%0*lld",
                  static_cast<long long>(s64Hours), static_cast<long long>(s64Minutes),
                  static_cast<long long>(s64Seconds), cMillisSep, s32MillisDigits,
                  static_cast<long long>(s32MillisDigits == 2 ? s64Millis / 10 : s64Millis));
    return aszText;
}

// One cue of each format, cue n starting at n seconds.
std::string SrtCue(int n)
{
    return std::to_string(n + 1) + "\r\n0" + Clock(n * 1000LL, ',', 3) + " --> 0" +
           Clock(n * 1000LL + 800, ',', 3) + "\r\n<i>Line " + std::to_string(n) +
           " of the harbour scene.</i>\r\nA second line of dialogue.\r\n\r\n";
}

std::string LrcCue(int n)
{
    char aszTime[32];
    std::snprintf(aszTime, sizeof(aszTime), "[%02d:%02d.%02d]", n / 6000, n / 100 % 60, n % 100);
    return std::string(aszTime) + "Lyric line " + std::to_string(n) + " of the morning song\n";
}

// Script times have one hour digit, so these cues come 0.4 s apart to stay
// inside ten hours.
std::string AssCue(int n)
{
    return "Dialogue: 0," + Clock(n * 400LL, '.', 2) + "," + Clock(n * 400LL + 300, '.', 2) +
           ",Default,,0,0,0,,{\\i1}Line " + std::to_string(n) + "{\\i0} of the harbour scene.\n";
}

std::string SmiCue(int n)
{
    return "<SYNC Start=" + std::to_string(n * 1000) + "><P Class=ENCC>\nLine " +
           std::to_string(n) + " of the harbour<br>scene.\n<SYNC Start=" +
           std::to_string(n * 1000 + 800) + "><P Class=ENCC>&nbsp;\n";
}

std::string MicroDvdCue(int n)
{
    return "{" + std::to_string(n * 25 + 1) + "}{" + std::to_string(n * 25 + 20) + "}Line " +
           std::to_string(n) + " of the harbour scene.|A second line.\n";
}

const char kAssHeader[] =
    "[Script Info]\nTitle: Bench\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
    "1,2,0,2,10,10,10,1\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
const char kSmiHeader[] =
    "<SAMI>\n<HEAD>\n<TITLE>Bench</TITLE>\n<STYLE TYPE=\"text/css\">\n<!--\n"
    "P { margin-left:8pt; margin-right:8pt; }\n.ENCC { Name:English; lang: en-US; SAMIType:CC; }\n"
    "-->\n</STYLE>\n</HEAD>\n<BODY>\n";

struct TextFormat {
    const char* pszName;
    const char* pszExtension;
    const char* pszHeader;
    std::string (*pfnCue)(int);
    const char* pszTrailer;
};

const TextFormat kFormats[] = {
    {"srt", "srt", "", SrtCue, ""},
    {"lrc", "lrc", "[ti:Bench]\n[ar:Bench]\n\n", LrcCue, ""},
    {"ass", "ass", kAssHeader, AssCue, ""},
    {"smi", "smi", kSmiHeader, SmiCue, "</BODY>\n</SAMI>\n"},
    {"sub", "sub", "", MicroDvdCue, ""},
};

const fmt_bench::ScratchFile& FileOf(const TextFormat& format)
{
    static std::unique_ptr<fmt_bench::ScratchFile> files[sizeof(kFormats) / sizeof(kFormats[0])];
    const size_t index = static_cast<size_t>(&format - kFormats);
    if (!files[index]) {
        std::string text = format.pszHeader;
        for (int n = 0; text.size() < kTargetSize; ++n) {
            text += format.pfnCue(n);
        }
        text += format.pszTrailer;
        files[index] = std::make_unique<fmt_bench::ScratchFile>(std::string("subtitle_index_bench.") +
                                                                format.pszExtension);
        files[index]->Write(text);
    }
    return *files[index];
}

int64_t FileSize(const std::string& path)
{
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return 0;
    }
    std::fseek(in, 0, SEEK_END);
    const int64_t s64Size = std::ftell(in);
    std::fclose(in);
    return s64Size;
}

// Open, hand over the character-set service and discover; null on failure.
void* OpenAndIndex(const std::string& path)
{
    void* hFmt = nullptr;
    if (SVR_DEMUXER_Open(path.c_str(), nullptr, &hFmt) != 0) {
        return nullptr;
    }
    uint32_t u32Utf8 = 1;
    SVR_DEMUXER_Invoke(hFmt, FMT_INVOKE_SET_CHARSET, const_cast<CharsetOps*>(fmt_test::FakeCharsetOps()));
    SVR_DEMUXER_Invoke(hFmt, FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8);
    if (SVR_DEMUXER_FindStream(hFmt, 0, 0) != 0) {
        SVR_DEMUXER_Close(hFmt);
        return nullptr;
    }
    return hFmt;
}

void FinishRates(benchmark::State& state, int64_t s64Bytes)
{
    state.SetBytesProcessed(state.iterations() * s64Bytes);
    state.counters["input_bytes"] = static_cast<double>(s64Bytes);
    fmt_bench::ReportPeakMemory(state);
}

void Index(benchmark::State& state, const TextFormat* pFormat)
{
    fmt_test::FakeCharsetReset();
    const std::string& path = FileOf(*pFormat).path();
    for (auto _ : state) {
        void* hFmt = OpenAndIndex(path);
        if (hFmt == nullptr) {
            state.SkipWithError("open or discovery failed");
            return;
        }
        SVR_DEMUXER_Close(hFmt);
    }
    FinishRates(state, FileSize(path));
}

void Baseline(benchmark::State& state, const TextFormat* pFormat)
{
    const std::string& path = FileOf(*pFormat).path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fmt_bench::PlainReadAll(path, kBaselineBlock));
    }
    FinishRates(state, FileSize(path));
}

int RegisterAll()
{
    for (const TextFormat& format : kFormats) {
        const std::string name = std::string("Subtitle/") + format.pszName + "/index/5MiB";
        benchmark::RegisterBenchmark(name.c_str(), Index, &format)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Baseline/" + name).c_str(), Baseline, &format)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
