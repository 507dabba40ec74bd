// Throughput of the bit readers that the frame index and the section parsers
// run over every byte they look at: the bounded stream reader by field width,
// the offset reader, and the start-code search against a plain scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "format/ts_bits.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

const std::vector<uint8_t>& Payload()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kBufferSize);
        uint32_t u32State = 12345;
        for (auto& x : b) {
            u32State = u32State * 1103515245u + 12345u;
            x = static_cast<uint8_t>(u32State >> 16);
        }
        return b;
    }();
    return bytes;
}

void StreamReaderGet(benchmark::State& state)
{
    const int32_t s32Bits = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t>& data = Payload();
    for (auto _ : state) {
        TsBs bs;
        // One byte in, so every word load straddles the buffer's alignment.
        SVR_TsBsInit(&bs, data.data() + 1, static_cast<int32_t>(data.size() - 1));
        uint32_t u32Sum = 0;
        while (SVR_TsBsResidBits(&bs) >= s32Bits) {
            u32Sum += SVR_TsBsGet(&bs, s32Bits);
        }
        benchmark::DoNotOptimize(u32Sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kBufferSize - 1));
}
BENCHMARK(StreamReaderGet)->Arg(1)->Arg(8)->Arg(13)->Arg(32);

void OffsetReaderFields(benchmark::State& state)
{
    const int32_t s32Bits = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t>& data = Payload();
    const int32_t s32Limit = static_cast<int32_t>(data.size() * 8) - 64;
    for (auto _ : state) {
        uint32_t u32Sum = 0;
        for (int32_t s32Bit = 0; s32Bit < s32Limit; s32Bit += s32Bits) {
            u32Sum += getBits(data.data(), 0, s32Bit, s32Bits);
        }
        benchmark::DoNotOptimize(u32Sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(OffsetReaderFields)->Arg(8)->Arg(13)->Arg(32);

// Every 00 00 01 found in turn, as the frame index walks a chunk.
template <typename Search>
void WalkStartCodes(benchmark::State& state, Search search)
{
    const std::vector<uint8_t>& data = Payload();
    for (auto _ : state) {
        int32_t s32Found = 0;
        int32_t s32Pos = 0;
        const int32_t s32Len = static_cast<int32_t>(data.size());
        while (s32Pos < s32Len) {
            const int32_t s32Hit = search(data.data() + s32Pos, s32Len - s32Pos);
            if (s32Hit < 0) {
                break;
            }
            ++s32Found;
            s32Pos += s32Hit + 3;
        }
        benchmark::DoNotOptimize(s32Found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void QuickSearchStartCode(benchmark::State& state)
{
    WalkStartCodes(state, SVR_QuickSearchStartCode);
}
BENCHMARK(QuickSearchStartCode);

void PlainStartCodeScan(benchmark::State& state)
{
    WalkStartCodes(state, [](const uint8_t* pu8Buf, int32_t s32Len) {
        for (int32_t i = 0; i + 2 < s32Len; ++i) {
            if (pu8Buf[i] == 0 && pu8Buf[i + 1] == 0 && pu8Buf[i + 2] == 1) {
                return i;
            }
        }
        return -1;
    });
}
BENCHMARK(PlainStartCodeScan);

}  // namespace
BENCHMARK_MAIN();
