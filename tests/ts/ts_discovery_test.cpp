// Program discovery through the software demultiplexer: PAT and PMT out of
// section channels, the programme and stream limits, scrambled programmes
// and streams, the picture size of each programme, failures, and a stop
// request from another thread.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "log_capture.h"
#include "mem_protocol.h"
#include "qv_unf_dmx.h"
#include "section_builder.h"
#include "ts/ts_handle.h"
#include "ts_discovery_fixture.h"
#include "ts_muxer.h"
#include "ts_truth.h"

namespace fmt_test {
namespace ts_discovery {
namespace {

using Clock = std::chrono::steady_clock;

// ---- end to end on synthetic files -------------------------------------------

TEST_F(TsDiscoveryTest, SyntheticH264AndMpegAudio)
{
    struct Framing {
        uint32_t u32PacketSize;
        TsTail eTail;
    };
    for (const Framing& f : {Framing{188, TsTail::Ones}, Framing{204, TsTail::Ones}, Framing{204, TsTail::Zeros},
                             Framing{192, TsTail::Zeros}, Framing{192, TsTail::Random}}) {
        const uint32_t packetSize = f.u32PacketSize;
        TsSynthPlan plan;
        plan.u32PacketSize = packetSize;
        plan.eTail = f.eTail;
        TsSynthTruth truth;
        const Bytes bytes = MakeSyntheticTsBytes(plan, &truth);
        ASSERT_EQ(Discover(bytes), 0) << packetSize;
        EXPECT_EQ(info_.u32SourceType, static_cast<uint32_t>(FMT_SOURCE_TS));
        EXPECT_EQ(info_.s64FileSize, static_cast<int64_t>(bytes.size()));
        EXPECT_STREQ(info_.aszFileName, "file.ts");
        ASSERT_EQ(info_.u32ProgramNum, 1u);
        EXPECT_EQ(Program(0).u32VideoPID, kTsVideoPid);
        EXPECT_EQ(Program(0).u32VideoFormat, static_cast<uint32_t>(FMT_VIDEO_H264));
        EXPECT_EQ(Program(0).u16Width, 720);
        EXPECT_EQ(Program(0).u16Height, 576);
        ASSERT_EQ(Program(0).u32AudioStreamNum, 1u);
        EXPECT_EQ(Program(0).astAudioStream[0].u32PID, kTsAudioPid);
        EXPECT_EQ(Program(0).astAudioStream[0].u32Format, static_cast<uint32_t>(FMT_AUDIO_MP3));
        EXPECT_EQ(info_.s64StartTime, truth.keyFrames.front().s64Pts / 90);
        ASSERT_GT(info_.u32Bitrate, 0u);
        EXPECT_EQ(info_.s64Duration, info_.s64FileSize * 8000 / info_.u32Bitrate);
        EXPECT_EQ(hdl_->u32CurPid, kTsVideoPid);
        EXPECT_EQ(hdl_->stIdxInfo.u32PacketSize, packetSize);
        Close();
    }
}

// FindStream hands read and seek what the probe found: an MPEG-2 stream that
// names its sequence header once gets it put in front of blocks, one that
// repeats it does not.
TEST_F(TsDiscoveryTest, ReadStateTakesOverWhatTheProbeFound)
{
    for (bool bOnce : {true, false}) {
        TsSynthPlan plan;
        plan.codec = TsCodec::Mpeg2;
        plan.bSequenceHeaderOnce = bOnce;
        ASSERT_EQ(Discover(MakeSyntheticTsBytes(plan)), 0) << bOnce;
        EXPECT_EQ(hdl_->stIdxInfo.u32SeekMode, uint32_t{TS_SEEK_MODE_INDEX}) << bOnce;
        EXPECT_EQ(hdl_->stRead.bSpsInStream, bOnce ? 0u : 1u);
        EXPECT_EQ(hdl_->stRead.s32PendingLen, -1);
        Close();
    }
}

// Zeros a recorder preallocated behind the packets play no time: the
// duration the player is given is the key frames' span, the rate the packets'.
TEST_F(TsDiscoveryTest, ZeroPaddingAtTheEndPlaysNoTime)
{
    TsSynthPlan plan;
    plan.s64TargetBytes = 5 << 20;
    // More zeros than the probe's last window at the end, and few enough
    // that a feeding thread already in them when the PAT channel opens
    // (sections fed before it are lost, as on the box) comes round to the
    // tables again well within the section wait.
    plan.s64ZeroPadding = 2 << 20;
    TsSynthTruth truth;
    const Bytes bytes = MakeSyntheticTsBytes(plan, &truth);
    ASSERT_EQ(Discover(bytes), 0);
    // to the end of the last picture
    const int64_t s64SpanMs = (ScanPesEnd(bytes, kTsVideoPid, plan.s64FrameTicks) - truth.keyFrames.front().s64Pts) / 90;
    EXPECT_EQ(info_.s64FileSize, truth.s64FileSize);
    EXPECT_NEAR(static_cast<double>(info_.s64Duration), static_cast<double>(s64SpanMs), 2.0);
    EXPECT_EQ(info_.u32Bitrate, (truth.s64FileSize - plan.s64ZeroPadding) * 8000 / s64SpanMs);
}

TEST_F(TsDiscoveryTest, ProgrammesStreamsLanguagesAndSubtitles)
{
    PsiFile file;
    file.pat = {{0, 0x10}, {1, 0x100}, {2, 0x110}, {3, 0x120}};  // 0 is the network PID
    file.pmts = {
        {0x100, Pmt(1, {{0x02, 0x101, {}},
                        {0x04, 0x102, {LanguageDescriptor("deu"), LanguageDescriptor("eng")}},
                        {0x0F, 0x103, {LanguageDescriptor("fra")}},
                        {0x06, 0x104, {Descriptor(0x59, Join({SubtitlingEntry("eng", 1, 2), SubtitlingEntry("deu", 3, 4),
                                                              SubtitlingEntry("fra", 5, 6)}))}},
                        {0x02, 0x105, {}}})},  // a second video is not recorded
        {0x110, Pmt(2, {{0x06, 0x111, {Descriptor(0x59, SubtitlingEntry("ita", 7, 8))}}})},  // subtitles only
        {0x120, Pmt(3, {{0xEA, 0x121, {}}, {0x99, 0x122, {}}, {0x0F, 0x123, {}}, {0x0F, 0x123, {}}})},
    };
    file.payloads = {{0x102, 0xC0, Bytes(300, 0x55)}};  // MPEG audio with content: kept by the check
    ASSERT_EQ(Discover(BuildFile(file)), 0);
    ASSERT_EQ(info_.u32ProgramNum, 2u);

    const FmtProgramInfo& first = Program(0);
    EXPECT_EQ(first.u32VideoPID, 0x101u);
    EXPECT_EQ(first.u32VideoFormat, static_cast<uint32_t>(FMT_VIDEO_MPEG2));
    ASSERT_EQ(first.u32AudioStreamNum, 2u);
    EXPECT_EQ(first.astAudioStream[0].u32PID, 0x102u);
    EXPECT_STREQ(first.astAudioStream[0].aszLanguage, "eng");  // the last language descriptor
    EXPECT_EQ(first.astAudioStream[1].u32PID, 0x103u);
    EXPECT_EQ(first.astAudioStream[1].u32Format, static_cast<uint32_t>(FMT_AUDIO_AAC));
    EXPECT_STREQ(first.astAudioStream[1].aszLanguage, "fra");
    ASSERT_EQ(first.u32SubTitleNum, 3u);
    const char* languages[] = {"eng", "deu", "fra"};
    for (uint32_t i = 0; i < 3; ++i) {
        const FmtSubtitleInfo& sub = first.astSubTitle[i];
        EXPECT_EQ(sub.u32PID, 0x104u);
        EXPECT_EQ(sub.bExtSubTitle, 0u);
        EXPECT_EQ(sub.u32SubType, static_cast<uint32_t>(FMT_SUB_DVB));
        EXPECT_STREQ(sub.aszLanguage, languages[i]);
        EXPECT_STREQ(sub.aszFormat, "DVB_SUB");
        ASSERT_EQ(sub.u32ExtraDataSize, 4u);
        uint16_t pages[2];
        std::memcpy(pages, sub.pu8ExtraData, sizeof pages);
        EXPECT_EQ(pages[0], 2 * i + 1);
        EXPECT_EQ(pages[1], 2 * i + 2);
    }

    // Programme 2 (subtitles only) was not counted; programme 3 took its record.
    const FmtProgramInfo& second = Program(1);
    EXPECT_EQ(second.u32VideoPID, 0x121u);
    EXPECT_EQ(second.u32VideoFormat, static_cast<uint32_t>(FMT_VIDEO_VC1));
    ASSERT_EQ(second.u32VideoExtraDataSize, 8u);
    uint32_t extra[2];
    std::memcpy(extra, second.pu8VideoExtraData, sizeof extra);
    EXPECT_EQ(extra[0], 1u);
    EXPECT_EQ(extra[1], 8u);
    EXPECT_EQ(second.u32SubTitleNum, 0u);
    ASSERT_EQ(second.u32AudioStreamNum, 1u);  // the same PID twice gives one record
    EXPECT_EQ(second.astAudioStream[0].u32PID, 0x123u);
    EXPECT_TRUE(log_.Contains("find sample audio pid \n"));
    EXPECT_TRUE(log_.Contains("Unsuport stream type 153 !!!\n"));
    EXPECT_EQ(first.u32VideoExtraDataSize, 0u);
}

TEST_F(TsDiscoveryTest, AtMostFiveProgrammes)
{
    PsiFile file;
    for (uint16_t n = 1; n <= 7; ++n) {
        const uint16_t pmtPid = static_cast<uint16_t>(0x100 + 0x10 * n);
        file.pat.push_back({n, pmtPid});
        file.pmts.push_back({pmtPid, Pmt(n, {{0x1B, static_cast<uint16_t>(pmtPid + 1), {}}})});
    }
    ASSERT_EQ(Discover(BuildFile(file)), 0);
    ASSERT_EQ(info_.u32ProgramNum, 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Program(i).u32VideoPID, 0x100u + 0x10 * (i + 1) + 1);
    }
    EXPECT_TRUE(log_.Contains("ts program number is larger than 5 !!!\n"));
}

TEST_F(TsDiscoveryTest, ScrambledProgrammesAndStreamsAreLeftOut)
{
    const Bytes ca = Descriptor(0x09, Bytes{0x01, 0x00, 0xE0, 0x50});
    PsiFile file;
    file.pat = {{1, 0x100}, {2, 0x110}};
    file.pmts = {{0x100, Pmt(1, {{0x1B, 0x101, {}}}, {ca})},
                 {0x110, Pmt(2, {{0x1B, 0x111, {ca}}, {0x0F, 0x112, {}}, {0x0F, 0x113, {ca}}})}};
    ASSERT_EQ(Discover(BuildFile(file)), 0);
    EXPECT_TRUE(log_.Contains("find ca description, not support! \n"));
    ASSERT_EQ(info_.u32ProgramNum, 1u);
    EXPECT_EQ(Program(0).u32VideoPID, kNone);
    ASSERT_EQ(Program(0).u32AudioStreamNum, 1u);
    EXPECT_EQ(Program(0).astAudioStream[0].u32PID, 0x112u);
    EXPECT_EQ(hdl_->u32CurPid, 0x112u);  // no video: the probe follows the audio
}

TEST_F(TsDiscoveryTest, Ac3TypeIsKeptAndTrueHdFailsDiscovery)
{
    ASSERT_EQ(Discover(BuildFile(OneProgram({{0x81, 0x101, {}}}))), 0);
    ASSERT_EQ(Program(0).u32AudioStreamNum, 1u);
    EXPECT_EQ(Program(0).astAudioStream[0].u32Format, static_cast<uint32_t>(FMT_AUDIO_AC3));
    Close();

    EXPECT_EQ(Discover(BuildFile(OneProgram({{0x1B, 0x101, {}}, {0x83, 0x102, {}}}))), -1);
    EXPECT_TRUE(log_.Contains("TsGetPatInfo fail"));
    EXPECT_EQ(hdl_->hUrl, nullptr);
    EXPECT_EQ(hdl_->bUrlOpened, 1u);
}

TEST_F(TsDiscoveryTest, NoProgrammeCountedFails)
{
    EXPECT_EQ(Discover(BuildFile(OneProgram({{0x06, 0x101, {Descriptor(0x59, SubtitlingEntry("eng", 1, 2))}}}))),
              -1);
    EXPECT_TRUE(log_.Contains("TsGetPatInfo fail"));
}

// Synthetic programmes: sizes of their own, none for one without video.
TEST_F(TsDiscoveryTest, ProgrammesCarryTheirOwnPictureSize)
{
    TsSynthPlan plan;
    plan.u32Width = 640;
    plan.u32Height = 360;
    // The stream carries no tables of its own: its one programme would
    // contradict the three below, and which copy discovery met first would
    // depend on how far the feeding thread had got.
    plan.u32PsiEvery = 0;
    Bytes stream = MakeSyntheticTsBytes(plan);
    // A second programme on another video PID with its own size, in packets
    // before the first programme's, and an audio-only third.
    TsMemorySink sink;
    TsMuxConfig config;
    config.bPcr = false;
    TsMuxer mux(config, sink);
    const uint16_t kSecondVideo = 0x201, kThirdAudio = 0x301;
    for (int n = 0; n < 3; ++n) {
        const TsEsFrame frame = MakeH264Picture('I', true, 320, 240, 2000, 7 + n);
        mux.WritePes(kSecondVideo, frame.bytes.data(), frame.bytes.size(), 90000 + n * 3600);
    }
    const TsEsFrame audio = MakeAudioFrame(576);
    mux.WritePes(kThirdAudio, audio.bytes.data(), audio.bytes.size(), 90000);
    stream.insert(stream.begin(), sink.bytes.begin(), sink.bytes.end());
    // The tables of all three stand before every quarter megabyte, as a
    // broadcast repeats them.
    constexpr size_t kTablesEvery = 1400 * 188;
    PsiFile psi;
    psi.pat = {{1, kTsPmtPid}, {2, 0x200}, {3, 0x300}};
    psi.pmts = {{kTsPmtPid, Pmt(1, {{0x1B, kTsVideoPid, {}}, {0x03, kTsAudioPid, {}}})},
                {0x200, Pmt(2, {{0x1B, kSecondVideo, {}}})},
                {0x300, Pmt(3, {{0x0F, kThirdAudio, {}}})}};
    psi.repeats = static_cast<int>(stream.size() / kTablesEvery) + 1;
    const Bytes tables = BuildFile(psi);
    const size_t copyLen = tables.size() / psi.repeats;
    Bytes bytes;
    for (size_t r = 0; r < static_cast<size_t>(psi.repeats); ++r) {
        bytes.insert(bytes.end(), tables.begin() + r * copyLen, tables.begin() + (r + 1) * copyLen);
        const size_t from = std::min(r * kTablesEvery, stream.size());
        const size_t to = std::min(from + kTablesEvery, stream.size());
        bytes.insert(bytes.end(), stream.begin() + from, stream.begin() + to);
    }
    ASSERT_EQ(Discover(bytes), 0);
    ASSERT_EQ(info_.u32ProgramNum, 3u);
    EXPECT_EQ(Program(0).u16Width, 640);
    EXPECT_EQ(Program(0).u16Height, 360);
    EXPECT_EQ(Program(1).u32VideoPID, kSecondVideo);
    EXPECT_EQ(Program(1).u16Width, 320);
    EXPECT_EQ(Program(1).u16Height, 240);
    EXPECT_EQ(Program(2).u32VideoPID, kNone);
    EXPECT_EQ(Program(2).u16Width, 0);
    EXPECT_EQ(Program(2).u16Height, 0);
    // The first programme's probe is untouched by the others' reading.
    EXPECT_EQ(hdl_->stIdxInfo.u32ImgWidth, 640u);
    EXPECT_EQ(hdl_->stIdxInfo.u32ImgHeight, 360u);
}

// A PAT whose CRC is wrong in every copy is taken, marked in the log; a copy
// with a good CRC wins over the bad ones.
TEST_F(TsDiscoveryTest, PatWithAWrongCrc)
{
    struct Case {
        const char* name;
        int goodPatEvery;
        uint32_t u32VideoPid;
        bool bMarked;
    };
    const Case cases[] = {{"EveryCopyBad", 0, 0x111, true}, {"OneGoodInFour", 4, 0x101, false}};
    for (const Case& c : cases) {
        PsiFile file;
        file.pat = {{1, 0x100}};
        file.badCrcPat = {{2, 0x110}};
        file.goodPatEvery = c.goodPatEvery;
        file.pmts = {{0x100, Pmt(1, {{0x1B, 0x101, {}}})}, {0x110, Pmt(2, {{0x1B, 0x111, {}}})}};
        LogCapture log;
        ASSERT_EQ(Discover(BuildFile(file)), 0) << c.name;
        ASSERT_EQ(info_.u32ProgramNum, 1u) << c.name;
        EXPECT_EQ(Program(0).u32VideoPID, c.u32VideoPid) << c.name;
        EXPECT_EQ(log.Contains("PAT CRC wrong in every copy, taken as it is"), c.bMarked) << c.name;
        Close();
        MemReset();
    }
}

// ---- failures ------------------------------------------------------------------------

TEST_F(TsDiscoveryTest, RefusesBadHandlesAndProtocols)
{
    EXPECT_EQ(TS_DEMUXER_FindStream(nullptr, 0, 0), -1);
    MemAddFile("mem://a.ts", BuildFile(OneProgram({{0x1B, 0x101, {}}})));
    ProtocolOps partial = *MemProtocol();
    partial.url_find = nullptr;
    TsPtr hdl = OpenTs("mem://a.ts", &partial);
    EXPECT_EQ(TS_DEMUXER_FindStream(hdl.get(), 0, 0), -1);
    hdl = OpenTs("mem://missing.ts");
    EXPECT_EQ(TS_DEMUXER_FindStream(hdl.get(), 0, 0), -1);
    EXPECT_EQ(hdl->bUrlOpened, 0u);
}

TEST_F(TsDiscoveryTest, NoTsBufferFails)
{
    g_stTs_demuxer.u32HostParam = QV_DMX_PORT_NUM;  // demux 0, a port that does not exist
    EXPECT_EQ(Discover(BuildFile(OneProgram({{0x1B, 0x101, {}}}))), -1);
    EXPECT_TRUE(log_.Contains("QV_ADP_DMX_CreateTSBuffer fail"));
    EXPECT_EQ(hdl_->hUrl, nullptr);
    uint32_t port = 0;
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(0, &port), QV_ERR_DMX_NOT_ATTACHED);
}

TEST_F(TsDiscoveryTest, ABufferThatExistsIsUsedAndLeft)
{
    g_stTs_demuxer.u32HostParam = (1u << 16) | 3u;  // demux 1, port 3
    uint32_t buffer = 0;
    ASSERT_EQ(QV_UNF_DMX_CreateTSBuffer(3, 2097152, &buffer), 0);
    ASSERT_EQ(Discover(BuildFile(OneProgram({{0x1B, 0x101, {}}}))), 0);
    EXPECT_EQ(Program(0).u32VideoPID, 0x101u);
    EXPECT_EQ(QV_UNF_DMX_DestroyTSBuffer(buffer), 0);  // still there
    uint32_t port = 0;
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(1, &port), QV_ERR_DMX_NOT_ATTACHED);
}

TEST_F(TsDiscoveryTest, NoPatFails)
{
    Bytes nulls;
    SectionPacker(SectionPackOptions{}).Flush(nulls);
    Bytes file;
    for (int i = 0; i < 100; ++i) {
        file.insert(file.end(), nulls.begin(), nulls.end());
    }
    EXPECT_EQ(Discover(file), -1);
    EXPECT_TRUE(log_.Contains("TsGetPatInfo fail"));
}

// ---- threads -------------------------------------------------------------------------

int64_t ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Bytes FileWithoutPat()
{
    PsiFile file = OneProgram({{0x0F, 0x101, {}}});
    file.pat.clear();
    file.payloads = {{0x101, 0xC0, Bytes(2000, 0x11)}};
    file.repeats = 50;
    Bytes bytes = BuildFile(file);
    // Without PAT sections on PID 0 at all.
    for (size_t pos = 0; pos + 188 <= bytes.size(); pos += 188) {
        if (bytes[pos + 1] == 0x40 && bytes[pos + 2] == 0x00) {
            bytes[pos + 1] = 0x1F;
            bytes[pos + 2] = 0xFF;
        }
    }
    return bytes;
}

TEST_F(TsDiscoveryTest, StopFromAnotherThreadEndsTheWaitForThePat)
{
    MemAddFile("mem://wait.ts", FileWithoutPat());
    hdl_ = OpenTs("mem://wait.ts");
    Clock::time_point invoked;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        invoked = Clock::now();
        TS_DEMUXER_Invoke(hdl_.get(), FMT_INVOKE_PRE_CLOSE, nullptr);
    });
    const int32_t s32Ret = TS_DEMUXER_FindStream(hdl_.get(), 0, 0);
    const auto ended = Clock::now();
    stopper.join();
    EXPECT_EQ(s32Ret, -1);
    // Left alone the PAT wait lasts about 600 ms; the stop ends it at once.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - invoked).count(), 300);
}

// A file shorter than one feed is fed again as soon as the PMT is wanted,
// not after the feeder's rest at the end of the file (50 ms).
TEST_F(TsDiscoveryTest, SmallFileIsDescribedWithoutWaitingForTheFeederRest)
{
    const Bytes file = ReadFixture("psi_ac3.ts");
    ASSERT_LT(file.size(), 9400u);
    int64_t fastestMs = INT64_MAX;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        ASSERT_EQ(Discover(file), 0);
        fastestMs = std::min<int64_t>(
            fastestMs, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        EXPECT_EQ(Program(0).u32AudioStreamNum, 1u);
        Close();
    }
    EXPECT_LT(fastestMs, 40);
}

TEST_F(TsDiscoveryTest, WaitingDoesNotSpinACore)
{
    const int64_t cpuBefore = ProcessCpuMs();
    const auto start = Clock::now();
    EXPECT_EQ(Discover(FileWithoutPat()), -1);
    const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const int64_t cpuMs = ProcessCpuMs() - cpuBefore;
    EXPECT_GE(wallMs, 400);
    EXPECT_LT(cpuMs, wallMs / 2) << "feeding and waiting used " << cpuMs << " ms of " << wallMs;
}

}  // namespace
}  // namespace ts_discovery
}  // namespace fmt_test
