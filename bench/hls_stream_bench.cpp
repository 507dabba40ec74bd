// An HLS playlist on local storage played through the dispatcher and the
// stream adapter, against plain read() of its segments; and the open of a
// long playlist, which parses it and probes the first segment.
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "format/fmt_plugin.h"
#include "qoe_stream_target.h"
#include "section_builder.h"
#include "ts_packet_writer.h"

namespace {

constexpr int kSegments = 64;
constexpr size_t kSegmentPackets = 5577;  // about 1 MiB
constexpr int kLongPlaylistSegments = 20000;

std::vector<uint8_t> Segment()
{
    std::vector<uint8_t> vSegment = fmt_test::SectionPackets(0, fmt_test::BuildPat(1, {{1, 0x1000}}));
    fmt_test::PmtSpec stPmt;
    stPmt.streams = {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}};
    const std::vector<uint8_t> vPmt = fmt_test::SectionPackets(0x1000, fmt_test::BuildPmt(stPmt));
    vSegment.insert(vSegment.end(), vPmt.begin(), vPmt.end());
    while (vSegment.size() < kSegmentPackets * fmt_test::kTsPacketSize) {
        const std::vector<uint8_t> vPes = fmt_test::PesStartPacket(0x100, 0xE0, 90000);
        vSegment.insert(vSegment.end(), vPes.begin(), vPes.end());
    }
    return vSegment;
}

// The playlist and its segments under /tmp, written once.
struct Playlist {
    std::vector<std::unique_ptr<fmt_bench::ScratchFile>> vSegments;
    fmt_bench::ScratchFile stPlaylist{"hls.m3u8"};
    fmt_bench::ScratchFile stLongPlaylist{"hls_long.m3u8"};

    Playlist()
    {
        const std::vector<uint8_t> vBytes = Segment();
        std::string sText = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
        for (int i = 0; i < kSegments; ++i) {
            const std::string sName = "hls_seg" + std::to_string(i) + ".ts";
            vSegments.push_back(std::make_unique<fmt_bench::ScratchFile>(sName));
            vSegments.back()->Write(vBytes);
            sText += "#EXTINF:4.000,\nfmt_bench_" + sName + "\n";
        }
        stPlaylist.Write(sText + "#EXT-X-ENDLIST\n");
        std::string sLong = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
        for (int i = 0; i < kLongPlaylistSegments; ++i) {
            sLong += "#EXTINF:3.999,\nfmt_bench_hls_seg" + std::to_string(i % kSegments) + ".ts\n";
        }
        stLongPlaylist.Write(sLong + "#EXT-X-ENDLIST\n");
    }

    int64_t Bytes() const { return static_cast<int64_t>(kSegments) * kSegmentPackets * fmt_test::kTsPacketSize; }
};

const Playlist& Source()
{
    static Playlist stPlaylist;
    return stPlaylist;
}

void HlsPlay(benchmark::State& state)
{
    const Playlist& stSource = Source();
    for (auto _ : state) {
        void* pFmtHandle = nullptr;
        if (SVR_DEMUXER_Open(stSource.stPlaylist.path().c_str(), nullptr, &pFmtHandle) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t s64Total = 0;
        FmtFrame stFrame{};
        while (SVR_DEMUXER_Read(pFmtHandle, &stFrame) == 0) {
            s64Total += stFrame.u32DataLen;
            SVR_DEMUXER_Free(pFmtHandle, &stFrame);
        }
        benchmark::DoNotOptimize(s64Total);
        SVR_DEMUXER_Close(pFmtHandle);
    }
    state.SetBytesProcessed(state.iterations() * stSource.Bytes());
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(HlsPlay)->Name("Hls/play")->Unit(benchmark::kMillisecond);

void PlainSegments(benchmark::State& state)
{
    const Playlist& stSource = Source();
    for (auto _ : state) {
        int64_t s64Total = 0;
        for (const auto& pstSegment : stSource.vSegments) {
            s64Total += fmt_bench::PlainReadAll(pstSegment->path(), QOE_STREAM_BLOCK_SIZE);
        }
        benchmark::DoNotOptimize(s64Total);
    }
    state.SetBytesProcessed(state.iterations() * stSource.Bytes());
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(PlainSegments)->Name("Hls/plain_read")->Unit(benchmark::kMillisecond);

void HlsOpenLongPlaylist(benchmark::State& state)
{
    const Playlist& stSource = Source();
    for (auto _ : state) {
        void* pFmtHandle = nullptr;
        if (SVR_DEMUXER_Open(stSource.stLongPlaylist.path().c_str(), nullptr, &pFmtHandle) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        SVR_DEMUXER_Close(pFmtHandle);
    }
    state.SetItemsProcessed(state.iterations() * kLongPlaylistSegments);
    fmt_bench::ReportPeakMemory(state);
}
BENCHMARK(HlsOpenLongPlaylist)->Name("Hls/open_20000_segments")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
