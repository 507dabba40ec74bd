// The probe across the time stamps of long recordings: PTS restarts and
// wraps of the 33-bit counter, files past 1 GiB, all 33 bits of a PTS, and
// the key frames kept of the last buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ts_long_file.h"
#include "ts_probe_fixture.h"

namespace fmt_test {
namespace ts_probe {
namespace {

TEST_F(TsProbeTest, SumsTheRunsAcrossAPtsRestart)
{
    TsSynthPlan plan;
    plan.s64TargetBytes = 40 * kMiB;
    plan.s64StartPts = int64_t{3600} * 90000;
    plan.s64RestartAtByte = 25 * kMiB;
    plan.s64RestartPts = 90000;
    TsSynthTruth truth;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
    size_t restart = 1;
    while (truth.keyFrames[restart].s64Pts > truth.keyFrames[restart - 1].s64Pts) {
        ++restart;
    }
    const int64_t s64Run1 = Ms(truth.keyFrames[restart - 1].s64Pts) - Ms(truth.keyFrames[0].s64Pts);
    const int64_t s64Run2 = Ms(truth.keyFrames.back().s64Pts) - Ms(truth.keyFrames[restart].s64Pts);
    const ProbeResult r = ProbeBytes(std::move(bytes), SVR_FIDX_VID_H264);
    ASSERT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.stIdx.u32SeekMode, uint32_t{TS_SEEK_MODE_SEGMENTS});
    EXPECT_GE(r.stIdx.u32NodeNum, 3u);
    // the scan meets the restart within one buffer's worth of key frames
    const int64_t s64BufferMs = kMiB * 8000 / (40 * kMiB * 8000 / (s64Run1 + s64Run2));
    EXPECT_NEAR(static_cast<double>(r.stIdx.u32Duration), static_cast<double>(s64Run1 + s64Run2),
                static_cast<double>(2 * s64BufferMs));
    EXPECT_LE(r.stIdx.u32Duration, s64Run1 + s64Run2);
    // each key frame enters the node list once, so the times fall back once
    int32_t s32Falls = 0;
    for (size_t i = 1; i < r.nodes.size(); ++i) {
        s32Falls += r.nodes[i] < r.nodes[i - 1] ? 1 : 0;
    }
    EXPECT_EQ(s32Falls, 1);
    EXPECT_EQ(r.stIdx.u32BitRate, truth.s64FileSize * 8000 / r.stIdx.u32Duration);
}

// The 33-bit counter wraps 20 s into a file of 26 s: the duration is the time
// across the wrap, the stretch between the samples on either side included.
TEST_F(TsProbeTest, BridgesAWrapOfTheTimeStamps)
{
    TsSynthPlan plan;
    plan.s64StartPts = (int64_t{1} << 33) - int64_t{20} * 90000;
    plan.s64TargetBytes = 6 * kMiB;
    TsSynthTruth truth;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
    // to the end of the last picture
    const int64_t s64SpanMs =
        (ScanPesEnd(bytes, kTsVideoPid, plan.s64FrameTicks) - truth.keyFrames.front().s64Pts) / 90;
    ASSERT_GT(s64SpanMs, 25000);
    const ProbeResult r = ProbeBytes(std::move(bytes), SVR_FIDX_VID_H264);
    ASSERT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.stIdx.u32SeekMode, uint32_t{TS_SEEK_MODE_SEGMENTS});
    EXPECT_NEAR(static_cast<double>(r.stIdx.u32Duration), static_cast<double>(s64SpanMs), 2.0);
}

// A wrap in a stretch without key frames, as in a file of one group of
// pictures: the scan takes PES times there, which B-pictures put out of
// order.  Only the wrap is a fall; reordering counts no time twice.
TEST_F(TsProbeTest, BridgesAWrapAmongReorderedPesTimes)
{
    for (bool bBFrames : {false, true}) {
        SCOPED_TRACE(bBFrames ? "B-pictures" : "no B-pictures");
        TsSynthPlan plan;
        plan.bBFrames = bBFrames;
        plan.bAudio = false;
        plan.u32GopLength = 10000;  // one key frame, at the start
        plan.otherFrameBytes = 12000;  // fewer PES than a buffer keeps entries: the end is the last one
        plan.s64StartPts = (int64_t{1} << 33) - int64_t{4} * 90000;
        plan.s64TargetBytes = 3 * kMiB;
        TsSynthTruth truth;
        std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
        ASSERT_EQ(truth.keyFrames.size(), 1u);
        // to the end of the latest picture, past the wrap
        const int64_t s64SpanMs =
            Ms(ScanPesEnd(bytes, kTsVideoPid, plan.s64FrameTicks)) - Ms(truth.keyFrames[0].s64Pts);
        ASSERT_GT(s64SpanMs, 8000);
        const ProbeResult r = ProbeBytes(std::move(bytes), SVR_FIDX_VID_H264);
        ASSERT_EQ(r.s32Ret, 0);
        EXPECT_EQ(r.stIdx.u32SeekMode, uint32_t{TS_SEEK_MODE_SEGMENTS});
        EXPECT_NEAR(static_cast<double>(r.stIdx.u32Duration), static_cast<double>(s64SpanMs), 2.0);
    }
}

// A file removed when the test ends, in the temporary directory.
struct TempFile {
    std::string path;
    TempFile()
    {
        const char* pszDir = std::getenv("TMPDIR");
        std::string pattern = std::string(pszDir != nullptr ? pszDir : "/tmp") + "/ts_probe_long_XXXXXX";
        const int fd = mkstemp(&pattern[0]);
        if (fd >= 0) {
            close(fd);
            path = pattern;
        }
    }
    ~TempFile()
    {
        if (!path.empty()) {
            std::remove(path.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// Recordings past 1 GiB whose 33-bit time stamps wrap (every 26.5 hours) or
// restart, some with preallocated zeros at the end: start, duration, rate and
// picture size are still measured, the duration within 1 % of the key
// frames' playing time with a wrap bridged and a restart's runs summed.
TEST_F(TsProbeTest, FilesPastOneGibWithWrapsRestartsAndPadding)
{
    constexpr int64_t kTop = int64_t{1} << 33;
    struct Case {
        const char* pszName;
        int64_t s64StartPts, s64RestartAtByte, s64RestartPts, s64Zeros;
        uint32_t u32PacketSize;
    } cases[] = {
        {"wrap", kTop - int64_t{2000} * 90000, -1, 0, 0, 188},
        {"restart, padded", int64_t{3600} * 90000, 640 * kMiB, 10 * 90000, 12 * kMiB, 188},
        {"wrap then restart, padded", kTop - int64_t{1000} * 90000, 750 * kMiB, 90000, 5 * kMiB, 204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TsLongPlan plan;
        plan.u32PacketSize = c.u32PacketSize;
        plan.s64StartPts = c.s64StartPts;
        plan.s64RestartAtByte = c.s64RestartAtByte;
        plan.s64RestartPts = c.s64RestartPts;
        plan.s64ZeroPadding = c.s64Zeros;
        plan.u32Width = 1280;
        plan.u32Height = 720;
        TempFile file;
        ASSERT_FALSE(file.path.empty());
        TsLongTruth truth;
        ASSERT_TRUE(WriteLongTs(file.path, plan, &truth));
        ASSERT_GE(truth.s64FileSize, int64_t{1} << 30);
        int32_t s32Probe = -1;
        TsHdlPtr pstHdl = OpenProbedTs(file.path.c_str(), &g_stFile_protocol.stProtocolOps, kTsVideoPid,
                                       FMT_VIDEO_H264, kTsVideoPid, SVR_FIDX_VID_H264, &s32Probe);
        ASSERT_TRUE(pstHdl);
        ASSERT_EQ(s32Probe, 0);
        const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
        EXPECT_EQ(stIdx.u32SeekMode, uint32_t{TS_SEEK_MODE_SEGMENTS});
        EXPECT_EQ(stIdx.s64StartPts, Ms(truth.keyPts.front()));
        EXPECT_EQ(stIdx.s64EndPts, Ms(truth.keyPts.back()));
        EXPECT_NEAR(static_cast<double>(stIdx.u32Duration), static_cast<double>(truth.s64SpanMs),
                    truth.s64SpanMs * 0.01);
        ASSERT_GT(stIdx.u32Duration, 0u);
        EXPECT_EQ(stIdx.u32BitRate, truth.s64DataEnd * 8000 / stIdx.u32Duration);
        EXPECT_EQ(stIdx.u32ImgWidth, 1280u);
        EXPECT_EQ(stIdx.u32ImgHeight, 720u);
    }
}

TEST_F(TsProbeTest, KeepsTheLatest128KeyFramesOfTheLastBuffer)
{
    TsSynthPlan plan;
    plan.u32GopLength = 1;  // every picture a key frame: ~400 of them in 1 MiB
    plan.keyFrameBytes = 2000;
    plan.bAudio = false;
    plan.s64TargetBytes = 3 * kMiB;
    TsSynthTruth truth;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
    const ProbeResult r = ProbeBytes(std::move(bytes), SVR_FIDX_VID_H264);
    ASSERT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.stIdx.s64EndPts, Ms(truth.keyFrames.back().s64Pts));
}

// Time stamps beyond 32 bits of ticks, through the frame index (pass 1) and
// through the PES headers (pass 2, a standard that is not analysed).
TEST_F(TsProbeTest, TakesAll33BitsOfThePts)
{
    for (uint32_t u32Standard : {uint32_t{SVR_FIDX_VID_H264}, uint32_t{5}}) {
        TsSynthPlan plan;
        plan.s64StartPts = (int64_t{1} << 32) + 900000;
        plan.s64TargetBytes = 3 * kMiB;
        TsSynthTruth truth;
        std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
        const ProbeResult r = ProbeBytes(std::move(bytes), u32Standard);
        ASSERT_EQ(r.s32Ret, 0) << u32Standard;
        EXPECT_EQ(r.stIdx.s64StartPts, Ms(plan.s64StartPts)) << u32Standard;
    }
}

// Pass 2 does not record a PTS below 90 ticks (0 ms).
TEST_F(TsProbeTest, PesTimeOfZeroMsIsNotRecorded)
{
    TsSynthPlan plan;
    plan.s64StartPts = 45;
    plan.bAudio = false;
    plan.s64TargetBytes = 3 * kMiB;
    const ProbeResult r = ProbeBytes(MakeSyntheticTsBytes(plan), 5);
    ASSERT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.stIdx.s64StartPts, (45 + plan.s64FrameTicks) / 90);
}

}  // namespace
}  // namespace ts_probe
}  // namespace fmt_test
