// Probing of transport-stream files: packet size, start and end key-frame
// times, duration across PTS restarts, bit rate, and the files from outside
// that must fail cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_capture.h"
#include "mem_protocol.h"
#include "ts/ts_handle.h"
#include "es_writer.h"
#include "ts_long_file.h"
#include "ts_muxer.h"
#include "ts_open_util.h"
#include "ts_truth.h"

namespace fmt_test {
namespace {

constexpr int64_t kMiB = 1 << 20;

int64_t Ms(int64_t s64Ticks) { return s64Ticks / 90; }

struct ProbeResult {
    int32_t s32Ret = -1;
    TsIdxInfo stIdx{};  // its pointers are gone with the handle
    uint32_t bSpsInStream = 0;
    std::vector<int64_t> nodes;
};

ProbeResult ProbeBytes(std::vector<uint8_t> bytes, uint32_t u32Standard,
                       uint32_t u32Pid = kTsVideoPid, const ProtocolOps* pstProtocol = MemProtocol())
{
    MemAddFile("mem://probe.ts", std::move(bytes));
    ProbeResult result;
    TsHdlPtr pstHdl = OpenProbedTs("mem://probe.ts", pstProtocol, u32Pid, FMT_VIDEO_H264, u32Pid,
                                   u32Standard, &result.s32Ret);
    EXPECT_TRUE(pstHdl);
    if (pstHdl) {
        result.stIdx = pstHdl->stIdxInfo;
        result.bSpsInStream = pstHdl->stRead.bSpsInStream;
        for (uint32_t i = 0; i < pstHdl->stIdxInfo.u32NodeNum; ++i) {
            result.nodes.push_back(pstHdl->stIdxInfo.pstNodeList[i].s64Pts);
        }
    }
    return result;
}

class TsProbeTest : public ::testing::Test {
protected:
    void SetUp() override { MemReset(); }
    void TearDown() override { EXPECT_EQ(MemOpenHandles(), 0); MemReset(); }
};

struct SynthCase {
    const char* name;
    TsCodec codec;
    uint32_t u32PacketSize;
    const char* junk;
    bool bBFrames;
    uint32_t u32Standard;
    uint32_t u32Pid;
    TsTail eTail = TsTail::Ones;  // the bytes beyond the 188 of 192 and 204
};

class TsProbeSynthTest : public TsProbeTest, public ::testing::WithParamInterface<SynthCase> {};

// Start and end are the first and last key frame; the duration runs from
// the first key frame to the end of the last picture (its time and one
// frame more), and the bit rate follows from it.
TEST_P(TsProbeSynthTest, MeasuresFirstAndLastKeyFrame)
{
    const SynthCase& c = GetParam();
    TsSynthPlan plan;
    plan.codec = c.codec;
    plan.u32PacketSize = c.u32PacketSize;
    plan.junkPrefix = c.junk;
    plan.bBFrames = c.bBFrames;
    plan.eTail = c.eTail;
    plan.s64TargetBytes = 6 * kMiB;
    plan.s64StartPts = int64_t{5} * 90000;
    TsSynthTruth truth;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
    ASSERT_GE(truth.keyFrames.size(), 3u);
    // an audio index stream ends at its last PES time: the last PES may be short
    const int64_t s64FrameTicks = c.codec == TsCodec::AudioOnly ? 0 : plan.s64FrameTicks;
    const int64_t s64EndMs = Ms(ScanPesEnd(bytes, static_cast<uint16_t>(c.u32Pid), s64FrameTicks, c.u32PacketSize));
    const ProbeResult r = ProbeBytes(std::move(bytes), c.u32Standard, c.u32Pid);
    ASSERT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.stIdx.u32PacketSize, c.u32PacketSize);
    EXPECT_EQ(r.stIdx.s64FileSize, truth.s64FileSize);
    EXPECT_EQ(r.stIdx.s64StartPts, Ms(truth.keyFrames.front().s64Pts));
    // the end search takes key frames as soon as they open: the very last counts
    EXPECT_EQ(r.stIdx.s64EndPts, Ms(truth.keyFrames.back().s64Pts));
    EXPECT_EQ(r.stIdx.u32SeekMode, uint32_t{TS_SEEK_MODE_INDEX});
    EXPECT_NEAR(static_cast<double>(r.stIdx.u32Duration), static_cast<double>(s64EndMs - r.stIdx.s64StartPts), 1.0);
    EXPECT_EQ(r.stIdx.u32BitRate, truth.s64FileSize * 8000 / r.stIdx.u32Duration);
    EXPECT_EQ(r.stIdx.pu8TsBuf, nullptr);
    if (c.codec != TsCodec::AudioOnly) {
        EXPECT_EQ(r.stIdx.u32ImgWidth, plan.u32Width);
        EXPECT_EQ(r.stIdx.u32ImgHeight, plan.u32Height);
    }
    if (c.codec == TsCodec::Mpeg2) {
        EXPECT_EQ(TsLastSpsPos(&r.stIdx), truth.s64SeqHdrPos);
        EXPECT_EQ(r.bSpsInStream, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TsProbeSynthTest,
    ::testing::Values(
        SynthCase{"H264_188", TsCodec::H264, 188, "", false, SVR_FIDX_VID_H264, kTsVideoPid},
        SynthCase{"H264_BFrames", TsCodec::H264, 188, "", true, SVR_FIDX_VID_H264, kTsVideoPid},
        SynthCase{"Mpeg2_204_Junk", TsCodec::Mpeg2, 204, "\x01\x02\x03", false, SVR_FIDX_VID_MPEG2,
                  kTsVideoPid},
        SynthCase{"Mpeg2_188", TsCodec::Mpeg2, 188, "", true, SVR_FIDX_VID_MPEG2, kTsVideoPid},
        SynthCase{"H264_204_ZeroTails", TsCodec::H264, 204, "", true, SVR_FIDX_VID_H264, kTsVideoPid,
                  TsTail::Zeros},
        SynthCase{"H264_192", TsCodec::H264, 192, "", true, SVR_FIDX_VID_H264, kTsVideoPid},
        SynthCase{"Mpeg2_192_Junk_RandomTimeCodes", TsCodec::Mpeg2, 192, "\x01\x02\x03", false,
                  SVR_FIDX_VID_MPEG2, kTsVideoPid, TsTail::Random},
        SynthCase{"AudioOnly_192_ZeroTimeCodes", TsCodec::AudioOnly, 192, "", false, SVR_FIDX_VID_NONE, kTsAudioPid,
                  TsTail::Zeros},
        SynthCase{"AudioOnly", TsCodec::AudioOnly, 188, "", false, SVR_FIDX_VID_NONE, kTsAudioPid}),
    [](const ::testing::TestParamInfo<SynthCase>& info) { return std::string(info.param.name); });

// Real encoder output: the start is the first key frame's PTS, duration and
// bit rate agree with ffprobe's within 0.5 %; files shorter than two buffers
// (clip_*: 0.7 and 1.2 MiB) are measured like longer ones.
struct RealCase {
    const char* file;
    TsTruthCodec codec;
    uint32_t u32Format;
    uint32_t u32Standard;
    uint32_t u32Width, u32Height;
    double dDuration;    // seconds, as ffprobe reports the file
    double dBitRate;     // bit/s, as ffprobe reports the file
    uint32_t u32PacketSize = 188;
    uint16_t u16Pid = 0;  // 0: the first video PID of the PMT (188-byte files)
};

class TsProbeRealTest : public TsProbeTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(TsProbeRealTest, MatchesTheEncoder)
{
    const RealCase& c = GetParam();
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/" + c.file;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    const uint16_t u16Pid = c.u16Pid != 0 ? c.u16Pid : FindVideoPid(bytes);
    ASSERT_NE(u16Pid, 0);
    const std::vector<TsKeyFrameTruth> keys = ScanKeyFrames(bytes, u16Pid, c.codec, c.u32PacketSize);
    ASSERT_GT(keys.size(), 10u);
    int32_t s32Probe = -1;
    // through the file protocol, as the player opens it
    TsHdlPtr pstHdl = OpenProbedTs(path, &g_stFile_protocol.stProtocolOps, u16Pid, c.u32Format,
                                   u16Pid, c.u32Standard, &s32Probe);
    ASSERT_TRUE(pstHdl);
    ASSERT_EQ(s32Probe, 0);
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    EXPECT_EQ(stIdx.u32PacketSize, c.u32PacketSize);
    EXPECT_EQ(stIdx.s64StartPts, Ms(keys.front().s64Pts));
    EXPECT_EQ(stIdx.s64EndPts, Ms(keys.back().s64Pts));
    EXPECT_EQ(stIdx.u32ImgWidth, c.u32Width);
    EXPECT_EQ(stIdx.u32ImgHeight, c.u32Height);
    EXPECT_NEAR(stIdx.u32Duration / 1000.0, c.dDuration, c.dDuration * 0.005);
    EXPECT_NEAR(stIdx.u32BitRate, c.dBitRate, c.dBitRate * 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TsProbeRealTest,
    ::testing::Values(RealCase{"probe_h264_bframes.ts", TsTruthCodec::H264, FMT_VIDEO_H264,
                               SVR_FIDX_VID_H264, 176, 144, 60.010022, 359997},
                      RealCase{"probe_mpeg2.ts", TsTruthCodec::Mpeg2, FMT_VIDEO_MPEG2,
                               SVR_FIDX_VID_MPEG2, 176, 144, 60.010022, 360949},
                      RealCase{"probe_mpeg4.ts", TsTruthCodec::Mpeg4, FMT_VIDEO_MPEG4,
                               SVR_FIDX_VID_MPEG4, 176, 144, 60.010022, 357867},
                      RealCase{"probe_h264_bframes.m2ts", TsTruthCodec::H264, FMT_VIDEO_H264,
                               SVR_FIDX_VID_H264, 176, 144, 60.015356, 371002, 192, 0x1011},
                      RealCase{"clip_h264.ts", TsTruthCodec::H264, FMT_VIDEO_H264, SVR_FIDX_VID_H264, 320,
                               240, 20.021333, 274488},
                      RealCase{"clip_mpeg2.ts", TsTruthCodec::Mpeg2, FMT_VIDEO_MPEG2, SVR_FIDX_VID_MPEG2,
                               640, 360, 20.010022, 511028}));

// H.265 from libx265, probed like the files above: the key frames ffprobe
// lists (13, 400 ms apart), the picture size less the conformance window,
// and a duration within one group of pictures of ffprobe's.
struct HevcCase {
    const char* file;
    uint32_t u32Width, u32Height;
    int64_t s64FirstKeyMs;  // ffprobe's first key frame
    double dDuration;       // ffprobe's format duration, s
};

class TsProbeHevcTest : public TsProbeTest, public ::testing::WithParamInterface<HevcCase> {};

TEST_P(TsProbeHevcTest, MatchesFfprobe)
{
    const HevcCase& c = GetParam();
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/" + c.file;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    uint8_t u8StreamType = 0;
    const uint16_t u16Pid = FindVideoPid(bytes, &u8StreamType);
    ASSERT_EQ(u8StreamType, 0x24);
    const std::vector<TsKeyFrameTruth> keys = ScanKeyFrames(bytes, u16Pid, TsTruthCodec::Hevc);
    ASSERT_EQ(keys.size(), 13u);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(Ms(keys[i].s64Pts), c.s64FirstKeyMs + 400 * static_cast<int64_t>(i)) << i;
    }
    int32_t s32Probe = -1;
    TsHdlPtr pstHdl = OpenProbedTs(path, &g_stFile_protocol.stProtocolOps, u16Pid, FMT_VIDEO_HEVC, u16Pid,
                                   TsVidStandardOf(FMT_VIDEO_HEVC), &s32Probe);
    ASSERT_TRUE(pstHdl);
    ASSERT_EQ(s32Probe, 0);
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    EXPECT_EQ(stIdx.u32VidStandard, uint32_t{SVR_FIDX_VID_HEVC});
    EXPECT_EQ(stIdx.s64StartPts, c.s64FirstKeyMs);
    EXPECT_GE(stIdx.s64EndPts, Ms(keys.back().s64Pts));
    EXPECT_EQ(stIdx.u32ImgWidth, c.u32Width);
    EXPECT_EQ(stIdx.u32ImgHeight, c.u32Height);
    EXPECT_NEAR(stIdx.u32Duration / 1000.0, c.dDuration, 0.44);
}

INSTANTIATE_TEST_SUITE_P(Libx265, TsProbeHevcTest,
                         ::testing::Values(HevcCase{"hevc_main_nob.ts", 198, 110, 1421, 5.021333},
                                           HevcCase{"hevc_main_bf.ts", 198, 110, 1480, 5.021333},
                                           HevcCase{"hevc_main10_bf.ts", 170, 100, 1480, 5.010022}),
                         [](const ::testing::TestParamInfo<HevcCase>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// libx265's stream with its parameter sets only in front of the first
// picture, one access unit per PES and null packets between them, long
// enough to probe: the end search, which reads the file's last MiB where no
// parameter set lies, still finds the IRAP pictures there.
TEST_F(TsProbeTest, HevcParameterSetsThatArriveOnce)
{
    const es::HevcOnceStream once =
        es::KeepFirstHevcParameterSets(ReadFileBytes(std::string(FMT_FIXTURE_DIR) + "/index/hevc_bf_crop.hevc"));
    std::vector<size_t> units = es::HevcAccessUnits(once.data);
    const std::vector<size_t> irap = es::HevcUnitsOfType(once.data, 16, 23);
    ASSERT_EQ(units.size(), 48u);
    ASSERT_EQ(es::HevcUnitsOfType(once.data, 33, 33).size(), 1u);
    units.push_back(once.data.size());
    TsMemorySink sink;
    TsMuxConfig config;
    TsMuxStream video;
    video.u8StreamType = 0x24;
    config.streams = {video};
    TsMuxer mux(config, sink);
    std::vector<uint8_t> nulls;
    for (int i = 0; i < 260; ++i) {
        const uint8_t head[4] = {0x47, 0x1F, 0xFF, 0x10};
        nulls.insert(nulls.end(), head, head + 4);
        nulls.insert(nulls.end(), 184, 0xFF);
    }
    int64_t s64LastKeyPts = -1;
    for (size_t k = 0; k + 1 < units.size(); ++k) {
        mux.WritePsi();
        const int64_t s64Pts = 90000 + static_cast<int64_t>(k) * 3600;
        mux.WritePes(kTsVideoPid, once.data.data() + units[k], units[k + 1] - units[k], s64Pts);
        mux.WriteRaw(nulls.data(), nulls.size());
        const bool bKey = std::any_of(irap.begin(), irap.end(),
                                      [&](size_t at) { return at > units[k] && at < units[k + 1]; });
        s64LastKeyPts = bKey ? s64Pts : s64LastKeyPts;
    }
    ASSERT_GT(sink.bytes.size(), size_t{2} * kMiB);
    const ProbeResult r = ProbeBytes(std::move(sink.bytes), SVR_FIDX_VID_HEVC);
    ASSERT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.stIdx.s64StartPts, 1000);
    EXPECT_EQ(r.stIdx.s64EndPts, Ms(s64LastKeyPts));
    EXPECT_GT(Ms(s64LastKeyPts), 1000);
    EXPECT_EQ(r.stIdx.u32ImgWidth, 198u);
    EXPECT_EQ(r.stIdx.u32ImgHeight, 110u);
}

// The muxer's own account of its key frames and the independent reading agree.
TEST_F(TsProbeTest, TruthReaderAgreesWithTheMuxer)
{
    for (TsCodec codec : {TsCodec::H264, TsCodec::Mpeg2}) {
        TsSynthPlan plan;
        plan.codec = codec;
        plan.bBFrames = true;
        plan.s64TargetBytes = 2 * kMiB;
        TsSynthTruth truth;
        const std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
        const std::vector<TsKeyFrameTruth> keys = ScanKeyFrames(
            bytes, kTsVideoPid, codec == TsCodec::H264 ? TsTruthCodec::H264 : TsTruthCodec::Mpeg2);
        ASSERT_EQ(keys.size(), truth.keyFrames.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].s64Pts, truth.keyFrames[i].s64Pts);
            EXPECT_EQ(keys[i].s64Start, truth.keyFrames[i].s64Start);
            EXPECT_EQ(keys[i].s64End, truth.keyFrames[i].s64End);
        }
    }
}

// Recorders preallocate: zeros behind the packets.  The end search steps
// back over them 4 MiB at a time, never past the file start, and measures
// from where the packets end: the last key frame is the end and the bit
// rate is that of the packets.
TEST_F(TsProbeTest, ZeroPaddingAtTheEndKeepsTheDurationAndTheRate)
{
    struct Case {
        int64_t s64Packets, s64Zeros;
    } cases[] = {{5 * kMiB, 10 * kMiB},        // the 4 MiB steps land 3 MiB inside the packets
                 {5 * kMiB / 2, 14 * kMiB},    // a step would land before the file start
                 {8 * kMiB, 3 * kMiB / 2}};
    for (const Case& c : cases) {
        TsSynthPlan plan;
        plan.s64TargetBytes = c.s64Packets;
        plan.s64ZeroPadding = c.s64Zeros;
        TsSynthTruth truth;
        std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
        const int64_t s64PicturesEnd = ScanPesEnd(bytes, kTsVideoPid, plan.s64FrameTicks);
        LogCapture log;
        const ProbeResult r = ProbeBytes(std::move(bytes), SVR_FIDX_VID_H264);
        ASSERT_EQ(r.s32Ret, 0) << c.s64Packets << " + " << c.s64Zeros;
        EXPECT_EQ(log.Count("2 s64SeekByte="), 0);  // the steps over zeros count no try
        EXPECT_EQ(r.stIdx.s64EndPts, Ms(truth.keyFrames.back().s64Pts)) << c.s64Zeros;
        EXPECT_NEAR(static_cast<double>(r.stIdx.u32Duration),
                    static_cast<double>(Ms(s64PicturesEnd) - r.stIdx.s64StartPts), 1.0);
        const int64_t s64DataEnd = truth.s64FileSize - c.s64Zeros;
        EXPECT_EQ(r.stIdx.u32BitRate, s64DataEnd * 8000 / r.stIdx.u32Duration) << c.s64Zeros;
        EXPECT_EQ(r.stIdx.s64FileSize, truth.s64FileSize);
    }
}

// A recording cut in the middle of a group of pictures: more than the first
// MiB without a key frame or a parameter set.  The start is the first key
// frame, not a PES time before it, and the picture size comes with it.
TEST_F(TsProbeTest, FileThatStartsInTheMiddleOfAGroupOfPictures)
{
    for (TsCodec codec : {TsCodec::H264, TsCodec::Mpeg2}) {
        TsSynthPlan plan;
        plan.codec = codec;
        plan.u32Width = 640;
        plan.u32Height = 360;
        plan.u32GopLength = 300;  // 12 s, about 1.8 MB
        plan.bBFrames = true;
        plan.s64TargetBytes = 8 * kMiB;
        TsSynthTruth truth;
        const std::vector<uint8_t> whole = MakeSyntheticTsBytes(plan, &truth);
        ASSERT_GE(truth.keyFrames.size(), 3u);
        const TsKeyFrameTruth& first = truth.keyFrames[1];
        // on the packet grid, 1.25 MiB before the second key frame
        const int64_t s64Cut = (first.s64Start - 5 * kMiB / 4) / 188 * 188;
        ASSERT_GT(s64Cut, truth.keyFrames[0].s64End);
        const std::vector<uint8_t> cut(whole.begin() + s64Cut, whole.end());
        const ProbeResult r = ProbeBytes(cut, codec == TsCodec::H264 ? SVR_FIDX_VID_H264
                                                                     : SVR_FIDX_VID_MPEG2);
        ASSERT_EQ(r.s32Ret, 0);
        EXPECT_EQ(r.stIdx.s64StartPts, Ms(first.s64Pts));
        EXPECT_EQ(r.stIdx.u32ImgWidth, 640u);
        EXPECT_EQ(r.stIdx.u32ImgHeight, 360u);
    }
}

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

struct BadFileCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    uint32_t u32Standard;
    const char* message;
    uint32_t u32SeekMode;
};

std::vector<uint8_t> OnePacket()
{
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(TsSynthPlan{});
    bytes.resize(188);
    return bytes;
}

std::vector<uint8_t> Zeros() { return std::vector<uint8_t>(3 * kMiB, 0); }

std::vector<uint8_t> SyncEvery100()
{
    std::vector<uint8_t> bytes(3 * kMiB, 0x11);
    for (size_t i = 0; i < bytes.size(); i += 100) {
        bytes[i] = 0x47;
    }
    return bytes;
}

std::vector<uint8_t> ShortVideo()
{
    TsSynthPlan plan;
    plan.s64TargetBytes = 3 * kMiB / 2;
    return MakeSyntheticTsBytes(plan);
}

// A video PID that has no packets in the first part of the file.
std::vector<uint8_t> AudioThenVideo(int64_t s64AudioBytes)
{
    TsSynthPlan plan;
    plan.codec = TsCodec::AudioOnly;
    plan.s64TargetBytes = s64AudioBytes;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan);
    TsSynthPlan video;
    video.s64TargetBytes = 3 * kMiB;
    const std::vector<uint8_t> tail = MakeSyntheticTsBytes(video);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::vector<uint8_t> LateVideo() { return AudioThenVideo(36 * kMiB); }

// Too fast: 4 MiB over a few hundred ms of key frames.
std::vector<uint8_t> TooFast()
{
    TsSynthPlan plan;
    plan.s64FrameTicks = 90;
    plan.keyFrameBytes = 60000;
    plan.otherFrameBytes = 20000;
    plan.bAudio = false;
    plan.s64TargetBytes = 4 * kMiB;
    return MakeSyntheticTsBytes(plan);
}

class TsProbeBadFileTest : public TsProbeTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(TsProbeBadFileTest, FailsCleanly)
{
    const BadFileCase& c = GetParam();
    LogCapture log;
    const ProbeResult r = ProbeBytes(c.make(), c.u32Standard,
                                     c.u32Standard == SVR_FIDX_VID_NONE ? kTsAudioPid : kTsVideoPid);
    EXPECT_EQ(r.s32Ret, -1);
    EXPECT_TRUE(log.Contains(c.message)) << c.message;
    EXPECT_EQ(r.stIdx.u32SeekMode, c.u32SeekMode);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TsProbeBadFileTest,
    ::testing::Values(
        BadFileCase{"OnePacket", OnePacket, SVR_FIDX_VID_H264, "read ts buffer fail", 0},
        BadFileCase{"Zeros", Zeros, SVR_FIDX_VID_H264, "getTsPaketSize fail", 0},
        BadFileCase{"SyncNeverLinesUp", SyncEvery100, SVR_FIDX_VID_H264, "getTsPaketSize fail", 0},
        BadFileCase{"NoKeyFrameIn34MiB", LateVideo, SVR_FIDX_VID_H264, "can't find StartPts.", 4},
        BadFileCase{"BitRateTooHigh", TooFast, SVR_FIDX_VID_H264, "getBitRate fail", 4},
        BadFileCase{"NotIndexable", ShortVideo, 8, "fidx open instance fail", 0}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// Short clips and saved segments: shorter than two buffers, or than one,
// they are measured as longer files are.
TEST_F(TsProbeTest, ShortFilesAreMeasured)
{
    struct Case {
        TsCodec codec;
        int64_t s64Bytes;
    } cases[] = {{TsCodec::H264, 3 * kMiB / 2}, {TsCodec::H264, 300000}, {TsCodec::Mpeg2, 200000},
                 {TsCodec::AudioOnly, 6000}, {TsCodec::AudioOnly, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.codec) << " " << c.s64Bytes);
        TsSynthPlan plan;
        plan.codec = c.codec;
        plan.s64TargetBytes = c.s64Bytes;
        TsSynthTruth truth;
        std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
        ASSERT_GE(truth.keyFrames.size(), 2u);
        const bool bAudio = c.codec == TsCodec::AudioOnly;
        const uint16_t u16Pid = bAudio ? kTsAudioPid : kTsVideoPid;
        const int64_t s64EndMs = Ms(ScanPesEnd(bytes, u16Pid, bAudio ? 0 : plan.s64FrameTicks));
        const uint32_t u32Standard =
            bAudio ? SVR_FIDX_VID_NONE : c.codec == TsCodec::Mpeg2 ? SVR_FIDX_VID_MPEG2 : SVR_FIDX_VID_H264;
        const ProbeResult r = ProbeBytes(std::move(bytes), u32Standard, u16Pid);
        ASSERT_EQ(r.s32Ret, 0);
        EXPECT_EQ(r.stIdx.u32SeekMode, uint32_t{TS_SEEK_MODE_INDEX});
        EXPECT_EQ(r.stIdx.s64StartPts, Ms(truth.keyFrames.front().s64Pts));
        EXPECT_EQ(r.stIdx.s64EndPts, Ms(truth.keyFrames.back().s64Pts));
        EXPECT_NEAR(static_cast<double>(r.stIdx.u32Duration), static_cast<double>(s64EndMs - r.stIdx.s64StartPts),
                    1.0);
        EXPECT_EQ(r.stIdx.u32BitRate, truth.s64FileSize * 8000 / r.stIdx.u32Duration);
        if (!bAudio) {
            EXPECT_EQ(r.stIdx.u32ImgWidth, plan.u32Width);
            EXPECT_EQ(r.stIdx.u32ImgHeight, plan.u32Height);
        }
    }
}

// A size that is not a multiple of the packet size: the cut packet at the
// end is not read past.
TEST_F(TsProbeTest, FileEndingInACutPacket)
{
    TsSynthPlan plan;
    plan.s64TargetBytes = 3 * kMiB;
    TsSynthTruth truth;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan, &truth);
    bytes.resize(bytes.size() - 77);
    const ProbeResult r = ProbeBytes(std::move(bytes), SVR_FIDX_VID_H264);
    ASSERT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.stIdx.s64FileSize, truth.s64FileSize - 77);
}

// A protocol whose reads raise the stop flag of a handle after some reads,
// the way command 0 arrives from another thread during the start search.
std::atomic<TsDemuxerHdl*> g_pstAbortTarget{nullptr};
std::atomic<int> g_s32ReadsBeforeAbort{0};

int32_t AbortingRead(void* hUrl, uint8_t* pu8Buf, int32_t s32Size)
{
    if (g_s32ReadsBeforeAbort-- == 0 && g_pstAbortTarget.load() != nullptr) {
        TS_DEMUXER_Invoke(g_pstAbortTarget.load(), FMT_INVOKE_PRE_CLOSE, nullptr);
    }
    return MemProtocol()->url_read(hUrl, pu8Buf, s32Size);
}

TEST_F(TsProbeTest, StopRequestEndsBothSearches)
{
    // no video for the first 5 MiB: the start search reads buffer after buffer
    MemAddFile("mem://abort.ts", AudioThenVideo(5 * kMiB));
    ProtocolOps stOps = *MemProtocol();
    stOps.url_read = AbortingRead;
    TsHdlPtr pstHdl = OpenTsUrl("mem://abort.ts", &stOps);
    ASSERT_TRUE(pstHdl);
    g_pstAbortTarget = pstHdl.get();
    g_s32ReadsBeforeAbort = 2;  // the first buffer, one of the start search, then stop
    LogCapture log;
    EXPECT_EQ(_TS_Init(pstHdl.get(), kTsVideoPid, SVR_FIDX_VID_H264), -1);
    g_pstAbortTarget = nullptr;
    EXPECT_TRUE(log.Contains("getBitRate fail"));
    EXPECT_EQ(pstHdl->stIdxInfo.s64StartPts, 0);
    EXPECT_EQ(pstHdl->stIdxInfo.s64EndPts, 0);
    EXPECT_TRUE(log.Contains(">>>>>>>TsGetEndPts"));
    EXPECT_EQ(log.Count("1 s64SeekByte="), 0);  // the end search read nothing
    EXPECT_EQ(pstHdl->stIdxInfo.u32SeekMode, uint32_t{TS_SEEK_MODE_FAILED});
}

TEST_F(TsProbeTest, DeInitReleasesAndCanBeRepeated)
{
    TsSynthPlan plan;
    plan.s64TargetBytes = 3 * kMiB;
    MemAddFile("mem://again.ts", MakeSyntheticTsBytes(plan));
    TsHdlPtr pstHdl = OpenTsUrl("mem://again.ts", MemProtocol());
    ASSERT_TRUE(pstHdl);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(_TS_Init(pstHdl.get(), kTsVideoPid, SVR_FIDX_VID_H264), 0);
        EXPECT_GE(pstHdl->stIdxInfo.s32FidxInst, 0);
        EXPECT_EQ(_TS_DeInit(pstHdl.get()), 0);
        EXPECT_EQ(pstHdl->stIdxInfo.pstNodeList, nullptr);
        EXPECT_EQ(pstHdl->stIdxInfo.s32FidxInst, -1);
    }
    EXPECT_EQ(_TS_DeInit(nullptr), -1);
}

// ---- TsGetIdx and TsGetPacketSyncPos on hand-made buffers -----------------

std::vector<uint8_t> Packet(uint16_t u16Pid, uint8_t u8Afc, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (u16Pid >> 8));
    p[2] = static_cast<uint8_t>(u16Pid);
    p[3] = static_cast<uint8_t>(u8Afc << 4);
    std::copy(body.begin(), body.end(), p.begin() + 4);
    return p;
}

// A PES header whose PTS would lie beyond the packet: not read, not recorded.
TEST_F(TsProbeTest, PesHeaderCutAtTheBufferEnd)
{
    std::vector<uint8_t> buf;
    const std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 0x05};
    for (int i = 0; i < 2; ++i) {
        // adaptation field filling all but 12 payload bytes
        std::vector<uint8_t> body(184, 0xFF);
        body[0] = 171;
        body[1] = 0;
        std::copy(pes.begin(), pes.end(), body.begin() + 172);
        const std::vector<uint8_t> p = Packet(kTsVideoPid, 3, body);
        buf.insert(buf.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> body(184, 0xFF);
    body[0] = 171;
    body[1] = 0;
    std::copy(pes.begin(), pes.end(), body.begin() + 172);
    const std::vector<uint8_t> last = Packet(kTsVideoPid, 3, body);
    buf.insert(buf.end(), last.begin(), last.end());
    // exactly sized heap copy: ASan reports any read past it
    std::unique_ptr<uint8_t[]> exact(new uint8_t[buf.size()]);
    std::copy(buf.begin(), buf.end(), exact.get());
    TsIdxInfo stIdx{};
    stIdx.s32FidxInst = -1;
    stIdx.astIdx[0].u32Pts = TS_NO_PTS;
    EXPECT_EQ(TsGetIdx(&stIdx, exact.get(), static_cast<int32_t>(buf.size()), 188, kTsVideoPid), 0);
    EXPECT_EQ(stIdx.u32IdxNum, 0u);
    EXPECT_EQ(stIdx.u32PacketNo, 3u);
}

// A PES header whose PTS would run on past the 188 bytes into the parity
// bytes of a 204-byte packet or the next time code of a 192-byte one: those
// are no payload, so no time is read from them.  A whole header still is.
TEST_F(TsProbeTest, PesTimeStampNeverReadFromBeyondThe188Bytes)
{
    // adaptation field up to packet byte 175: 13 payload bytes, one short of the PTS
    const std::vector<uint8_t> pes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x05, 0xBF};
    std::vector<uint8_t> cut(184, 0xFF);
    cut[0] = 170;
    cut[1] = 0;
    std::copy(pes.begin(), pes.end(), cut.begin() + 171);
    // PTS 180000 (2000 ms) at the payload start
    std::vector<uint8_t> whole = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x0B, 0x7E, 0x41};
    whole.resize(184, 0x55);
    for (uint32_t u32Size : {204u, 192u}) {
        std::vector<uint8_t> buf;
        for (int i = 0; i < 4; ++i) {
            const std::vector<uint8_t> p = Packet(kTsAudioPid, i < 3 ? 3 : 1, i < 3 ? cut : whole);
            buf.insert(buf.end(), p.begin(), p.end());
            buf.insert(buf.end(), u32Size - 188, 0x01);  // would complete the cut PTS
        }
        TsIdxInfo stIdx{};
        stIdx.s32FidxInst = -1;
        EXPECT_EQ(TsGetIdx(&stIdx, buf.data(), static_cast<int32_t>(buf.size()), u32Size, kTsAudioPid), 0);
        ASSERT_EQ(stIdx.u32IdxNum, 1u) << u32Size;
        EXPECT_EQ(stIdx.astIdx[0].u32Pts, 2000u) << u32Size;
    }
}

TEST_F(TsProbeTest, GetIdxWithoutSyncFails)
{
    std::vector<uint8_t> buf(4000, 0);
    for (size_t i = 0; i < buf.size(); i += 3) {
        buf[i] = 0x47;
    }
    TsIdxInfo stIdx{};
    stIdx.s32FidxInst = -1;
    LogCapture log;
    EXPECT_EQ(TsGetIdx(&stIdx, buf.data(), 3000, 188, kTsVideoPid), -1);
    EXPECT_TRUE(log.Contains("get sync offset fail"));
    EXPECT_EQ(TsGetIdx(&stIdx, buf.data(), 3000, 100, kTsVideoPid), -1);
}

TEST_F(TsProbeTest, PacketSyncPositionByteByByte)
{
    struct Case {
        uint32_t u32PacketSize;
        TsTail eTail;
        int64_t s64Sync;  // behind 5 bytes of junk, and a time code for 192
    };
    const Case aCases[] = {{204, TsTail::Ones, 5}, {204, TsTail::Zeros, 5}, {192, TsTail::Zeros, 9},
                           {192, TsTail::Random, 9}, {188, TsTail::Ones, 5}};
    for (const Case& c : aCases) {
        TsSynthPlan plan;
        plan.u32PacketSize = c.u32PacketSize;
        plan.eTail = c.eTail;
        plan.junkPrefix = std::string("\x47\x00\x47\x01\x02", 5);
        plan.s64TargetBytes = 64 * 1024;
        MemAddFile("mem://sync.ts", MakeSyntheticTsBytes(plan));
        void* hUrl = nullptr;
        ASSERT_EQ(MemProtocol()->url_open("mem://sync.ts", 0, &hUrl), 0);
        int64_t s64Sync = -1;
        uint32_t u32Size = 0;
        EXPECT_EQ(TsGetPacketSyncPos(hUrl, MemProtocol(), &s64Sync, &u32Size), 0) << c.u32PacketSize;
        EXPECT_EQ(s64Sync, c.s64Sync) << c.u32PacketSize;
        EXPECT_EQ(u32Size, c.u32PacketSize);
        MemProtocol()->url_close(hUrl);
    }
    MemAddFile("mem://nosync.ts", std::vector<uint8_t>(5000, 0x47 ^ 0xFF));
    void* hUrl = nullptr;
    int64_t s64Sync = -1;
    uint32_t u32Size = 0;
    ASSERT_EQ(MemProtocol()->url_open("mem://nosync.ts", 0, &hUrl), 0);
    EXPECT_EQ(TsGetPacketSyncPos(hUrl, MemProtocol(), &s64Sync, &u32Size), -1);
    MemProtocol()->url_close(hUrl);
}

TEST_F(TsProbeTest, OpenChecksItsArguments)
{
    LogCapture log;
    void* hDemuxer = nullptr;
    EXPECT_EQ(TS_DEMUXER_Open(nullptr, MemProtocol(), &hDemuxer), -1);
    EXPECT_EQ(TS_DEMUXER_Open("a.ts", MemProtocol(), nullptr), -1);
    EXPECT_TRUE(log.Contains("invalid param"));
    const std::string longUrl(1024, 'a');
    EXPECT_EQ(TS_DEMUXER_Open(longUrl.c_str(), MemProtocol(), &hDemuxer), -1);
    EXPECT_TRUE(log.Contains("Url invalid, length is large than 1024!"));
    g_stTs_demuxer.u32HostParam = 0x00030007;
    ASSERT_EQ(TS_DEMUXER_Open(std::string(1023, 'b').c_str(), MemProtocol(), &hDemuxer), 0);
    g_stTs_demuxer.u32HostParam = 0;
    TsHdlPtr pstHdl(static_cast<TsDemuxerHdl*>(hDemuxer));
    EXPECT_EQ(pstHdl->stDiscovery.u32DmxId, 3u);
    EXPECT_EQ(pstHdl->stDiscovery.u32PortId, 7u);
    EXPECT_EQ(std::string(pstHdl->aszUrl), std::string(1023, 'b'));
    EXPECT_EQ(pstHdl->hUrl, nullptr);
}

}  // namespace
}  // namespace fmt_test
