// Indexing speed of the frame index: 100 MiB elementary streams (the libx264,
// MPEG-2 and MPEG-4 fixtures repeated; AVS and VC-1 hand-built with pictures
// of the H.264 fixture's mean size) fed in 184-byte chunks, the payload size of a transport-stream packet.  Each is
// paired with a memchr scan for start-code prefixes over the same chunks:
// the least a search that looks at every byte does.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "es_writer.h"
#include "format/pvr_index.h"

namespace {

constexpr size_t kStreamSize = size_t{100} << 20;
constexpr size_t kChunk = 184;

std::vector<uint8_t> Repeated(const std::vector<uint8_t>& unit)
{
    std::vector<uint8_t> out;
    out.reserve(kStreamSize);
    while (!unit.empty() && out.size() < kStreamSize) {
        const size_t take = std::min(unit.size(), kStreamSize - out.size());
        out.insert(out.end(), unit.begin(), unit.begin() + static_cast<ptrdiff_t>(take));
    }
    return out;
}

std::vector<uint8_t> Fixture(const char* pszName)
{
    std::ifstream in(std::string(FMT_SOURCE_DIR) + "/tests/fixtures/index/" + pszName, std::ios::binary);
    return Repeated(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Groups of one I and eleven P and B pictures of kPictureBytes each.
constexpr size_t kPictureBytes = 540;

std::vector<uint8_t> AvsStream()
{
    namespace es = fmt_test::es;
    fmt_test::EsWriter writer;
    writer.StartCode(0xB0, es::AvsSequenceHeader(1920, 1088, true));
    writer.StartCode(0xB3, es::AvsIPicture(kPictureBytes));
    for (uint32_t i = 0; i < 11; ++i) {
        writer.StartCode(0xB6, es::AvsPbPicture(i % 3 == 0 ? 1 : 2, kPictureBytes));
    }
    return Repeated(writer.Data());
}

std::vector<uint8_t> Vc1Stream()
{
    namespace es = fmt_test::es;
    fmt_test::EsWriter writer;
    writer.StartCode(0x0F, es::Vc1SequenceHeader(1920, 1088, false));
    writer.StartCode(0x0E, es::Vc1EntryPoint());
    writer.StartCode(0x0D, es::Vc1FrameHeader(false, 0, 0, kPictureBytes));
    for (int32_t i = 0; i < 11; ++i) {
        writer.StartCode(0x0D, es::Vc1FrameHeader(false, 0, i % 3 == 0 ? 1 : 2, kPictureBytes));
    }
    return Repeated(writer.Data());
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

void Index(benchmark::State& state, uint32_t u32Standard, const std::vector<uint8_t>& stream)
{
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
        const int32_t s32Inst = SVR_FIDX_OpenInstance(static_cast<int32_t>(u32Standard), 1, CountFrame, &counts);
        FidxCodecPri stPri{};
        uint32_t u32ChunkNo = 0;
        for (size_t at = 0; at < stream.size(); at += kChunk, ++u32ChunkNo) {
            const int32_t s32Len = static_cast<int32_t>(std::min(kChunk, stream.size() - at));
            SVR_FIDX_MakeFrameIndex(s32Inst, stream.data() + at, s32Len, 0, 0, u32ChunkNo, at, &stPri);
        }
        SVR_FIDX_CloseInstance(s32Inst);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["frames"] = static_cast<double>(counts.u64Frames);
    state.counters["key_frames"] = static_cast<double>(counts.u64Keys);
    fmt_bench::ReportPeakMemory(state);
}

// Every 00 00 01 inside each chunk, found by memchr for the 00 bytes.
void MemchrScan(benchmark::State& state, const std::vector<uint8_t>& stream)
{
    uint64_t u64Prefixes = 0;
    for (auto _ : state) {
        u64Prefixes = 0;
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            const uint8_t* pu8 = stream.data() + at;
            const uint8_t* pu8End = pu8 + std::min(kChunk, stream.size() - at);
            while (pu8 + 2 < pu8End) {
                const auto* pu8Zero = static_cast<const uint8_t*>(std::memchr(pu8, 0, static_cast<size_t>(pu8End - 2 - pu8)));
                if (pu8Zero == nullptr) {
                    break;
                }
                u64Prefixes += pu8Zero[1] == 0 && pu8Zero[2] == 1;
                pu8 = pu8Zero + 1;
            }
        }
        benchmark::DoNotOptimize(u64Prefixes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["prefixes"] = static_cast<double>(u64Prefixes);
    fmt_bench::ReportPeakMemory(state);
}

void Register(const char* pszName, uint32_t u32Standard, std::vector<uint8_t> (*make)())
{
    const std::string name = std::string("Fidx/") + pszName + "_184";
    benchmark::RegisterBenchmark(name.c_str(), [u32Standard, make](benchmark::State& state) {
        Index(state, u32Standard, make());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Baseline/" + name).c_str(), [make](benchmark::State& state) {
        MemchrScan(state, make());
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    Register("h264", SVR_FIDX_VID_H264, [] { return Fixture("h264_nob.h264"); });
    Register("mpeg2", SVR_FIDX_VID_MPEG2, [] { return Fixture("mpeg2.m2v"); });
    Register("mpeg4", SVR_FIDX_VID_MPEG4, [] { return Fixture("mpeg4.m4v"); });
    Register("avs", SVR_FIDX_VID_AVS, AvsStream);
    Register("vc1", SVR_FIDX_VID_VC1, Vc1Stream);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
