#include "ts_long_file.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <memory>

#include "es_writer.h"
#include "ts_muxer.h"

namespace fmt_test {
namespace {

constexpr int64_t kPtsModulo = int64_t{1} << 33;
constexpr int64_t kFrameTicks = 3600;  // 25 frames per second
constexpr uint32_t kGopLength = 12;
constexpr int64_t kGopTicks = kFrameTicks * kGopLength;
constexpr size_t kKeyFrameBytes = 30000;
constexpr size_t kOtherFrameBytes = 6000;
constexpr int64_t kMaxWrapGapTicks = 600 * kTsPtsHz;  // what counts as a wrap, not a restart
constexpr size_t kPtsAt = 9;                          // the PTS field in a PES header

// One GOP, PAT and PMT first, and where each picture's PTS field lies in it.
struct GopTemplate {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ptsAt;
};

GopTemplate MuxGop(const TsLongPlan& plan)
{
    TsMuxConfig config;
    config.u32PacketSize = plan.u32PacketSize;
    config.streams.push_back(TsMuxStream{});
    TsMemorySink sink;
    TsMuxer mux(config, sink);
    mux.WritePsi();
    GopTemplate gop;
    for (uint32_t k = 0; k < kGopLength; ++k) {
        const bool bKey = k == 0;
        const TsEsFrame frame =
            MakeH264Picture(bKey ? 'I' : 'P', bKey, plan.u32Width, plan.u32Height,
                            bKey ? kKeyFrameBytes : kOtherFrameBytes, k + 1);
        mux.WritePes(kTsVideoPid, frame.bytes.data(), frame.bytes.size(), k * kFrameTicks);
        gop.ptsAt.push_back(static_cast<size_t>(mux.LastPesStart()) + kPtsAt);
    }
    gop.bytes = std::move(sink.bytes);
    return gop;
}

void SetPts(std::vector<uint8_t>& bytes, size_t at, int64_t s64Pts)
{
    const Bytes header = es::PesHeader(0xE0, s64Pts % kPtsModulo);
    std::copy(header.begin() + kPtsAt, header.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

int64_t SpanMs(const std::vector<int64_t>& keyPts)
{
    int64_t s64Ticks = 0;
    for (size_t i = 1; i < keyPts.size(); ++i) {
        const int64_t d = keyPts[i] - keyPts[i - 1];
        if (d >= 0) {
            s64Ticks += d;
        } else if (d + kPtsModulo <= kMaxWrapGapTicks) {
            s64Ticks += d + kPtsModulo;
        }
    }
    return s64Ticks / 90;
}

struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

}  // namespace

bool WriteLongTs(const std::string& path, const TsLongPlan& plan, TsLongTruth* pstTruth)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    const GopTemplate gop = MuxGop(plan);
    std::vector<uint8_t> copy = gop.bytes;
    TsLongTruth truth;
    int64_t s64GopPts = plan.s64StartPts;
    bool bRestarted = false;
    int64_t s64Written = 0;
    while (s64Written < plan.s64TargetBytes) {
        if (!bRestarted && plan.s64RestartAtByte >= 0 && s64Written >= plan.s64RestartAtByte) {
            s64GopPts = plan.s64RestartPts;
            bRestarted = true;
        }
        for (size_t k = 0; k < gop.ptsAt.size(); ++k) {
            SetPts(copy, gop.ptsAt[k], s64GopPts + static_cast<int64_t>(k) * kFrameTicks);
        }
        truth.keyPts.push_back(s64GopPts % kPtsModulo);
        if (std::fwrite(copy.data(), 1, copy.size(), file.get()) != copy.size()) {
            return false;
        }
        s64Written += static_cast<int64_t>(copy.size());
        s64GopPts += kGopTicks;
    }
    // The padding is a hole: it reads as zeros and costs no disk.
    if (std::fflush(file.get()) != 0 ||
        ftruncate(fileno(file.get()), static_cast<off_t>(s64Written + plan.s64ZeroPadding)) != 0) {
        return false;
    }
    truth.s64DataEnd = s64Written;
    truth.s64FileSize = s64Written + plan.s64ZeroPadding;
    truth.s64SpanMs = SpanMs(truth.keyPts);
    if (pstTruth != nullptr) {
        *pstTruth = std::move(truth);
    }
    return true;
}

}  // namespace fmt_test
