// Probe failures and edges: files from outside that must fail cleanly, a
// cut last packet, a stop request during the searches, the release of what
// the probe holds, and the arguments of open.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "log_capture.h"
#include "ts_probe_fixture.h"

namespace fmt_test {
namespace ts_probe {
namespace {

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

// The probe tells whether the MPEG-2 stream repeats its sequence headers
// and leaves read state alone; read state takes the word over, and keeps
// its flag where no probe succeeded.
TEST_F(TsProbeTest, SequenceHeaderWordIsTheProbesToGive)
{
    struct WordCase {
        const char* name;
        bool bOnce;
        size_t uCutTo;  // 0: the whole file
        int32_t s32Word;
    };
    constexpr uint32_t kUntouched = 7;
    for (const WordCase& c : {WordCase{"repeating", false, 0, 1}, WordCase{"once", true, 0, 0},
                              WordCase{"failed", false, 188, -1}}) {
        TsSynthPlan plan;
        plan.codec = TsCodec::Mpeg2;
        plan.bSequenceHeaderOnce = c.bOnce;
        plan.s64TargetBytes = 3 * kMiB;
        std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan);
        if (c.uCutTo != 0) {
            bytes.resize(c.uCutTo);
        }
        MemAddFile("mem://word.ts", std::move(bytes));
        TsHdlPtr pstHdl = OpenTsUrl("mem://word.ts", MemProtocol());
        ASSERT_TRUE(pstHdl);
        pstHdl->stRead.bSpsInStream = kUntouched;
        EXPECT_EQ(_TS_Init(fmt::ts::ProbeViewOf(pstHdl.get()), kTsVideoPid, SVR_FIDX_VID_MPEG2),
                  c.s32Word < 0 ? -1 : 0)
            << c.name;
        EXPECT_EQ(pstHdl->stRead.bSpsInStream, kUntouched) << c.name;
        EXPECT_EQ(TsSequenceHeadersRepeat(&pstHdl->stIdxInfo), c.s32Word) << c.name;
        TsTakeProbeWord(&pstHdl->stRead, &pstHdl->stIdxInfo);
        EXPECT_EQ(pstHdl->stRead.bSpsInStream, c.s32Word < 0 ? kUntouched : static_cast<uint32_t>(c.s32Word))
            << c.name;
    }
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
    EXPECT_EQ(_TS_Init(fmt::ts::ProbeViewOf(pstHdl.get()), kTsVideoPid, SVR_FIDX_VID_H264), -1);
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
        ASSERT_EQ(_TS_Init(fmt::ts::ProbeViewOf(pstHdl.get()), kTsVideoPid, SVR_FIDX_VID_H264), 0);
        EXPECT_GE(pstHdl->stIdxInfo.s32FidxInst, 0);
        EXPECT_EQ(_TS_DeInit(fmt::ts::ProbeViewOf(pstHdl.get())), 0);
        EXPECT_EQ(pstHdl->stIdxInfo.pstNodeList, nullptr);
        EXPECT_EQ(pstHdl->stIdxInfo.s32FidxInst, -1);
    }
    EXPECT_EQ(_TS_DeInit(fmt::ts::ProbeViewOf(nullptr)), -1);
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
}  // namespace ts_probe
}  // namespace fmt_test
