// Command 0 (stop) from a second thread at moments spread over the TS
// demuxer's discovery, probe, seeks and reads: every operation still answers
// as it may, close releases the file, and the ThreadSanitizer build
// (scripts/tsan) sees no race between the two threads and the feeding thread.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "demux_drive.h"
#include "format/fmt_plugin.h"
#include "mem_protocol.h"

namespace fmt_test {
namespace {

std::vector<uint8_t> Fixture(const char* name)
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/ts/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TsStop, StopAtRandomMomentsOfDiscoverySeekAndRead)
{
    const std::vector<uint8_t> file = Fixture("probe_h264_bframes.ts");
    ASSERT_FALSE(file.empty());
    MemReset();
    MemAddFile("mem://stop/movie.ts", file);
    std::mt19937 random(20261224);
    // Moments spread geometrically from 10 us to about 100 ms: discovery
    // takes about a millisecond here, the probe, seeks and reads the rest.
    int s32StoppedInDiscovery = 0, s32Discovered = 0;
    double dDelayUs = 10;
    for (int round = 0; round < 32; ++round, dDelayUs *= 1.35) {
        const int s32DelayUs = static_cast<int>(dDelayUs);
        std::thread stopper;
        DrivePlan plan;
        plan.s32ReadsBeforeSeek = 8;
        plan.s32SeekStream = 2;
        plan.u8SeekFraction = static_cast<uint8_t>(random() % 255);
        plan.afterOpen = [&](void* hDemuxer) {
            stopper = std::thread([hDemuxer, s32DelayUs] {
                std::this_thread::sleep_for(std::chrono::microseconds(s32DelayUs));
                g_stTs_demuxer.stDemuxerOps.fmt_invoke(hDemuxer, FMT_INVOKE_PRE_CLOSE, nullptr);
            });
        };
        plan.beforeClose = [&](void*) { stopper.join(); };
        DriveOutcome outcome;
        EXPECT_EQ(DriveDemuxer(g_stTs_demuxer.stDemuxerOps, "mem://stop/movie.ts", MemProtocol(),
                               plan, &outcome),
                  "")
            << "stop after " << s32DelayUs << " us";
        (outcome.s32FindStream == 0 ? s32Discovered : s32StoppedInDiscovery) += 1;
        EXPECT_EQ(MemOpenHandles(), 0) << "stop after " << s32DelayUs << " us";
    }
    // A stop ends discovery, so the earliest moments fail it; the latest
    // come after it.
    EXPECT_GT(s32StoppedInDiscovery, 0);
    EXPECT_GT(s32Discovered, 0);
}

}  // namespace
}  // namespace fmt_test
