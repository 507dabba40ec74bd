// Probing of transport-stream files: packet size, start and end key-frame
// times, duration and bit rate of muxed and real-encoder files, padding
// behind the packets, a file that starts mid-group, and short files.
#include <gtest/gtest.h>

#include <string>

#include "es_writer.h"
#include "log_capture.h"
#include "ts_probe_fixture.h"

namespace fmt_test {
namespace ts_probe {
namespace {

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

}  // namespace
}  // namespace ts_probe
}  // namespace fmt_test
