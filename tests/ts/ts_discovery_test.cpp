// Program discovery through the software demultiplexer: PAT and PMT out of
// section channels, stream classification, the programme and stream limits,
// scrambled programmes and streams, the probe on the index stream, the audio
// content check, failures, and a stop request from another thread.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "log_capture.h"
#include "mem_protocol.h"
#include "qv_unf_dmx.h"
#include "section_builder.h"
#include "ts/ts_discovery.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_section_packer.h"
#include "ts_truth.h"

namespace fmt_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kPmtPid = 0x100;
constexpr uint32_t kNone = 0xFFFFFFFFu;

Bytes Registration(const char* format)
{
    return Descriptor(0x05, Bytes(format, format + 4));
}

// One DVB subtitling entry: language, type, composition and ancillary page.
Bytes SubtitlingEntry(const char* language, uint16_t composition, uint16_t ancillary)
{
    return {static_cast<uint8_t>(language[0]), static_cast<uint8_t>(language[1]),
            static_cast<uint8_t>(language[2]), 0x10,
            static_cast<uint8_t>(composition >> 8), static_cast<uint8_t>(composition),
            static_cast<uint8_t>(ancillary >> 8), static_cast<uint8_t>(ancillary)};
}

Bytes ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/ts/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Payload {
    uint16_t u16Pid;
    uint8_t u8StreamId;
    Bytes bytes;  // one PES of these bytes per repetition
};

struct PsiFile {
    std::vector<PatEntry> pat;
    std::vector<std::pair<uint16_t, PmtSpec>> pmts;  // PID, PMT
    std::vector<Payload> payloads;
    std::vector<std::pair<uint16_t, Bytes>> sections;  // PID, a section repeated like the PAT
    int repeats = 8;
    uint32_t u32PacketSize = 188;
    TsTail eTail = TsTail::Ones;  // the bytes beyond the 188
    // PAT copies whose CRC is wrong, listing these programmes instead; every
    // n-th copy (0: none) is the good one.
    std::vector<PatEntry> badCrcPat;
    int goodPatEvery = 0;
};

// The PAT of one repetition of the file: a copy with its CRC broken where
// the file asks for one.
Bytes PatCopy(const PsiFile& file, int r)
{
    const bool bGood = file.badCrcPat.empty() || (file.goodPatEvery > 0 && r % file.goodPatEvery == file.goodPatEvery - 1);
    if (bGood) {
        return BuildPat(1, file.pat);
    }
    Bytes pat = BuildPat(1, file.badCrcPat);
    pat.back() ^= 0x5A;
    return pat;
}

PmtSpec Pmt(uint16_t programNumber, std::vector<PmtStreamSpec> streams, std::vector<Bytes> descriptors = {})
{
    PmtSpec spec;
    spec.u16ProgNum = programNumber;
    spec.u16PcrPid = 0x1FFF;
    spec.descriptors = std::move(descriptors);
    spec.streams = std::move(streams);
    return spec;
}

Bytes BuildFile(const PsiFile& file)
{
    // Other framings than 204 with 0xFF tails are written again from 188.
    const bool bRepack = file.u32PacketSize != 188 && (file.u32PacketSize != 204 || file.eTail != TsTail::Ones);
    if (bRepack) {
        PsiFile plain = file;
        plain.u32PacketSize = 188;
        return RepackTs(BuildFile(plain), file.u32PacketSize, file.eTail);
    }
    TsMemorySink sink;
    TsMuxConfig config;
    config.u32PacketSize = file.u32PacketSize;
    config.bPcr = false;
    for (const Payload& payload : file.payloads) {
        TsMuxStream stream;
        stream.u16Pid = payload.u16Pid;
        stream.u8StreamId = payload.u8StreamId;
        config.streams.push_back(stream);
    }
    TsMuxer mux(config, sink);
    SectionPackOptions patOptions;
    patOptions.u32PacketSize = file.u32PacketSize;
    SectionPacker patPacker(patOptions);
    std::vector<SectionPacker> pmtPackers;
    for (const auto& pmt : file.pmts) {
        SectionPackOptions options = patOptions;
        options.u16Pid = pmt.first;
        pmtPackers.emplace_back(options);
    }
    std::vector<SectionPacker> otherPackers;
    for (const auto& section : file.sections) {
        SectionPackOptions options = patOptions;
        options.u16Pid = section.first;
        otherPackers.emplace_back(options);
    }
    for (int r = 0; r < file.repeats; ++r) {
        Bytes psi;
        patPacker.Pack({PatCopy(file, r)}, psi);
        for (size_t i = 0; i < file.pmts.size(); ++i) {
            pmtPackers[i].Pack({BuildPmt(file.pmts[i].second)}, psi);
        }
        for (size_t i = 0; i < file.sections.size(); ++i) {
            otherPackers[i].Pack({file.sections[i].second}, psi);
        }
        mux.WriteRaw(psi.data(), psi.size());
        for (const Payload& payload : file.payloads) {
            mux.WritePes(payload.u16Pid, payload.bytes.data(), payload.bytes.size(), 90000 + r * 3600);
        }
    }
    return std::move(sink.bytes);
}

// A file with one programme of the given streams.
PsiFile OneProgram(std::vector<PmtStreamSpec> streams, std::vector<Bytes> descriptors = {})
{
    PsiFile file;
    file.pat = {{1, kPmtPid}};
    file.pmts = {{kPmtPid, Pmt(1, std::move(streams), std::move(descriptors))}};
    return file;
}

struct TsCloser {
    void operator()(TsDemuxerHdl* pstHdl) const { TS_DEMUXER_Close(pstHdl); }
};
using TsPtr = std::unique_ptr<TsDemuxerHdl, TsCloser>;

TsPtr OpenTs(const std::string& url, const ProtocolOps* pstProtocol = MemProtocol())
{
    void* hDemuxer = nullptr;
    EXPECT_EQ(TS_DEMUXER_Open(url.c_str(), pstProtocol, &hDemuxer), 0);
    return TsPtr(static_cast<TsDemuxerHdl*>(hDemuxer));
}

class TsDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { MemReset(); }
    void TearDown() override
    {
        hdl_.reset();
        EXPECT_EQ(MemOpenHandles(), 0);
        MemReset();
        g_stTs_demuxer.u32HostParam = 0;
    }

    // Opens and discovers the bytes; the handle stays for GetInfo.
    int32_t Discover(const Bytes& bytes, const std::string& url = "mem://dir/file.ts")
    {
        MemAddFile(url, bytes);
        hdl_ = OpenTs(url);
        if (!hdl_) {
            return -1;
        }
        const int32_t s32Ret = TS_DEMUXER_FindStream(hdl_.get(), 0, 0);
        if (s32Ret == 0) {
            EXPECT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0);
        }
        return s32Ret;
    }
    void Close() { hdl_.reset(); }
    // A committed fixture through the file protocol, as the player opens it:
    // discovered and its information taken.
    void DiscoverFixture(const std::string& file)
    {
        hdl_ = OpenTs(std::string(FMT_FIXTURE_DIR) + "/ts/" + file, &g_stFile_protocol.stProtocolOps);
        ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0) << file;
        ASSERT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0) << file;
    }

    const FmtProgramInfo& Program(int i) const { return info_.astProgramInfo[i]; }

    LogCapture log_;
    TsPtr hdl_;
    FmtFileInfo info_{};
};

// ---- classification ---------------------------------------------------------

struct ClassCase {
    const char* name;
    uint32_t u32StreamType;
    std::vector<Bytes> descriptors;
    int32_t s32Ret;
    uint32_t u32Kind;
    uint32_t u32Codec;
};

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, ByStreamTypeAndDescriptors)
{
    const ClassCase& c = GetParam();
    std::vector<Bytes> copies = c.descriptors;  // the PMT record points at copies
    PmtStream stream{};
    stream.u16Pid = 0x200;
    stream.u32StreamType = c.u32StreamType;
    for (Bytes& d : copies) {
        stream.astDesc[stream.u32DescNum++] = DescItem{d[0], static_cast<uint32_t>(d.size()), d.data()};
    }
    uint32_t u32Codec = 12345;
    uint32_t u32Kind = 12345;
    ASSERT_EQ(TsClassifyStream(&stream, &u32Codec, &u32Kind), c.s32Ret);
    if (c.s32Ret == 0) {
        EXPECT_EQ(u32Kind, c.u32Kind);
        EXPECT_EQ(u32Codec, c.u32Codec);
    }
}

const Bytes kAc3Desc = Descriptor(0x6A, Bytes{0x00});

INSTANTIATE_TEST_SUITE_P(
    Streams, Classification,
    ::testing::Values(
        ClassCase{"Mpeg1Video", 0x01, {}, 0, TS_STREAM_VIDEO, FMT_VIDEO_MPEG2},
        ClassCase{"Mpeg2Video", 0x02, {}, 0, TS_STREAM_VIDEO, FMT_VIDEO_MPEG2},
        ClassCase{"Mpeg4Video", 0x10, {}, 0, TS_STREAM_VIDEO, FMT_VIDEO_MPEG4},
        ClassCase{"Avs", 0x42, {}, 0, TS_STREAM_VIDEO, FMT_VIDEO_AVS},
        ClassCase{"H264", 0x1B, {}, 0, TS_STREAM_VIDEO, FMT_VIDEO_H264},
        ClassCase{"Vc1", 0xEA, {}, 0, TS_STREAM_VIDEO, FMT_VIDEO_VC1},
        ClassCase{"Hevc", 0x24, {}, 0, TS_STREAM_VIDEO, FMT_VIDEO_HEVC},
        ClassCase{"Mpeg1Audio", 0x03, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_MP3},
        ClassCase{"Mpeg2Audio", 0x04, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_MP3},
        ClassCase{"Aac", 0x0F, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_AAC},
        ClassCase{"Latm", 0x11, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_AAC},
        ClassCase{"Type80", 0x80, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_TYPE_80},
        ClassCase{"Ac3", 0x81, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_AC3},
        ClassCase{"Dts", 0x82, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
        // 0x86 is DTS only by its descriptors (or, without any, by its bytes)
        ClassCase{"Type86Undecided", 0x86, {}, -1, 0, 0},
        ClassCase{"Type86DtsDescriptor", 0x86, {Descriptor(0x7B, Bytes{0x00})}, 0, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
        ClassCase{"Type86RegisteredDts", 0x86, {Registration("DTS1")}, 0, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
        ClassCase{"Type86SpliceCues", 0x86, {Registration("CUEI")}, -1, 0, 0},
        ClassCase{"Type86Ac3Descriptor", 0x86, {kAc3Desc}, -1, 0, 0},
        ClassCase{"Eac3", 0x84, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_EAC3},
        ClassCase{"Eac3Atsc", 0x87, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_EAC3},
        ClassCase{"TypeE6", 0xE6, {}, 0, TS_STREAM_AUDIO, FMT_AUDIO_TYPE_E6},
        ClassCase{"TrueHdRefused", 0x83, {}, 0, TS_STREAM_AUDIO, TS_AUDIO_UNSUPPORTED},
        ClassCase{"UnknownType", 0x99, {}, -1, 0, 0},
        ClassCase{"PrivateAc3", 0x06, {kAc3Desc}, 0, TS_STREAM_AUDIO, FMT_AUDIO_AC3},
        ClassCase{"PrivateEac3", 0x06, {Descriptor(0x7A, Bytes{0x00})}, 0, TS_STREAM_AUDIO, FMT_AUDIO_EAC3},
        ClassCase{"PrivateDts", 0x06, {Descriptor(0x7B, Bytes{0x00})}, 0, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
        ClassCase{"PrivateSubtitle", 0x06, {Descriptor(0x59, SubtitlingEntry("eng", 1, 2))}, 0, TS_STREAM_SUBTITLE,
                  FMT_SUB_DVB},
        ClassCase{"RegisteredAc3", 0x06, {Registration("AC-3")}, 0, TS_STREAM_AUDIO, FMT_AUDIO_AC3},
        ClassCase{"RegisteredDts2", 0x06, {Registration("DTS2"), LanguageDescriptor("eng")}, 0, TS_STREAM_AUDIO,
                  FMT_AUDIO_DTS},
        ClassCase{"RegistrationThenAc3Descriptor", 0x06, {Registration("DTS1"), kAc3Desc}, 0, TS_STREAM_AUDIO,
                  FMT_AUDIO_AC3},
        ClassCase{"FirstDecidingDescriptorWins", 0x06, {kAc3Desc, Descriptor(0x7B, Bytes{0x00})}, 0,
                  TS_STREAM_AUDIO, FMT_AUDIO_AC3},
        ClassCase{"ShortRegistration", 0x06, {Descriptor(0x05, Bytes{'A', 'C', '-'})}, -1, 0, 0},
        ClassCase{"OtherRegistration", 0x06, {Registration("HEVC")}, -1, 0, 0},
        ClassCase{"PrivateUndecided", 0x06, {LanguageDescriptor("deu")}, -1, 0, 0}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST(TsGetCodecId, NullTableOrOutputIsRefused)
{
    LogCapture log(2);
    const TsCodecRow table[] = {{5, 1, 2}, {0, 0, 0}};
    uint32_t codec = 0;
    uint32_t kind = 0;
    EXPECT_EQ(TsGetCodecId(5, nullptr, &codec, &kind), -1);
    EXPECT_EQ(TsGetCodecId(5, table, nullptr, &kind), -1);
    EXPECT_TRUE(log.Contains("invalid param"));
    EXPECT_EQ(TsGetCodecId(6, table, &codec, &kind), -1);
    ASSERT_EQ(TsGetCodecId(5, table, &codec, &kind), 0);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(codec, 2u);
}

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

// ---- audio content check --------------------------------------------------------

struct ContentCase {
    const char* name;
    std::vector<std::pair<uint32_t, const char*>> declared;  // stream_type, fixture with its content
    std::vector<uint32_t> expected;                           // codecs that remain, in order
};

class AudioContent : public TsDiscoveryTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(AudioContent, CorrectsOrDropsDeclaredCodecs)
{
    PsiFile file = OneProgram({});
    uint16_t pid = 0x101;
    for (const auto& stream : GetParam().declared) {
        file.pmts[0].second.streams.push_back({static_cast<uint8_t>(stream.first), pid, {}});
        if (stream.second != nullptr) {
            const std::string source = stream.second;
            file.payloads.push_back({pid, 0xBD, source == "filler" ? Bytes(500, 0x55) : ReadFixture(source)});
        }
        ++pid;
    }
    ASSERT_EQ(Discover(BuildFile(file)), 0);
    std::vector<uint32_t> codecs;
    for (uint32_t i = 0; i < Program(0).u32AudioStreamNum; ++i) {
        codecs.push_back(Program(0).astAudioStream[i].u32Format);
    }
    EXPECT_EQ(codecs, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Check, AudioContent,
    ::testing::Values(
        ContentCase{"Eac3HoldingAc3", {{0x84, "sine_44k1.ac3"}}, {FMT_AUDIO_AC3}},
        ContentCase{"Eac3HoldingDts", {{0x84, "sine_head.dts"}}, {FMT_AUDIO_DTS}},
        ContentCase{"Ac3HoldingEac3", {{0x81, "sine.eac3"}}, {FMT_AUDIO_EAC3}},
        ContentCase{"Eac3HoldingEac3", {{0x84, "sine.eac3"}}, {FMT_AUDIO_EAC3}},
        ContentCase{"Type87HoldingEac3", {{0x87, "sine.eac3"}}, {FMT_AUDIO_EAC3}},
        ContentCase{"Type87HoldingAc3", {{0x87, "sine_44k1.ac3"}}, {FMT_AUDIO_AC3}},
        ContentCase{"AacIsNotChecked", {{0x0F, nullptr}, {0x0F, nullptr}}, {FMT_AUDIO_AAC, FMT_AUDIO_AAC}},
        ContentCase{"NoDataTwoStreamsDropped", {{0x03, nullptr}, {0x81, nullptr}, {0x0F, nullptr}}, {FMT_AUDIO_AAC}},
        ContentCase{"NoDataOnlyStreamKept", {{0x81, nullptr}}, {FMT_AUDIO_AC3}},
        ContentCase{"DtsFoundInMpegAudio", {{0x84, "sine_head.dts"}, {0x03, "sine_head.dts"}},
                    {FMT_AUDIO_DTS, FMT_AUDIO_DTS}},
        ContentCase{"UnrecognisedDataKept", {{0x03, "filler"}, {0x81, "filler"}}, {FMT_AUDIO_MP3, FMT_AUDIO_AC3}},
        // private streams (type 0x06) that no descriptor names: audio by their bytes, or left out
        ContentCase{"UnnamedPrivateHoldingAc3", {{0x06, "sine_44k1.ac3"}}, {FMT_AUDIO_AC3}},
        ContentCase{"UnnamedPrivateHoldingEac3", {{0x06, "sine.eac3"}}, {FMT_AUDIO_EAC3}},
        ContentCase{"UnnamedPrivateHoldingDts", {{0x81, "sine_44k1.ac3"}, {0x06, "sine_head.dts"}},
                    {FMT_AUDIO_AC3, FMT_AUDIO_DTS}},
        ContentCase{"UnnamedPrivateNotAudioLeftOut", {{0x06, "filler"}, {0x81, "sine_44k1.ac3"}, {0x06, nullptr}},
                    {FMT_AUDIO_AC3}}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// AC-3 frames whose bsid is 9 or 10 are coded at half or a quarter of the
// rates their fscod and frmsizecod name (what ffmpeg's parser reads too).
TEST_F(TsDiscoveryTest, Ac3OfLowerRatesByItsBsid)
{
    const Bytes real = ReadFixture("sine_44k1.ac3");  // 44100 Hz mono, 96 kbit/s, bsid 8
    for (const uint8_t u8Bsid : {uint8_t{8}, uint8_t{9}, uint8_t{10}}) {
        SCOPED_TRACE(static_cast<int>(u8Bsid));
        Bytes frames = real;
        for (size_t p = 0; p + 6 <= frames.size(); ++p) {
            if (frames[p] == 0x0B && frames[p + 1] == 0x77 && (frames[p + 5] >> 3) == 8) {
                frames[p + 5] = static_cast<uint8_t>(u8Bsid << 3 | (frames[p + 5] & 7));
            }
        }
        PsiFile file = OneProgram({});
        file.pmts[0].second.streams.push_back({0x81, 0x101, {}});
        file.payloads.push_back({0x101, 0xBD, frames});
        ASSERT_EQ(Discover(BuildFile(file)), 0);
        ASSERT_EQ(Program(0).u32AudioStreamNum, 1u);
        const FmtAudioInfo& audio = Program(0).astAudioStream[0];
        EXPECT_EQ(audio.u32Format, static_cast<uint32_t>(FMT_AUDIO_AC3));
        EXPECT_EQ(audio.u32SampleRate, 44100u >> (u8Bsid - 8));
        EXPECT_EQ(audio.u16Channels, 1);
        EXPECT_EQ(audio.u32Bitrate, 96u >> (u8Bsid - 8));
        Close();
    }
}

// ffmpeg's 192-byte files carry AAC and MPEG audio as private streams
// without a descriptor (a BDAV stream knows no stream type for them): their
// ADTS and MPEG audio frames make them audio, and the file is probed on them.
TEST_F(TsDiscoveryTest, UnnamedPrivateAudioOfRealFilesByContent)
{
    // ffprobe: 48000 Hz mono, 67481 and 64000 bit/s.
    const struct {
        const char* pszFile;
        uint32_t u32Format;
        uint32_t u32Kbps;
    } kCases[] = {{"private_aac.m2ts", FMT_AUDIO_AAC, 67}, {"private_mp2.m2ts", FMT_AUDIO_MP3, 64}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszFile);
        hdl_ = OpenTs(std::string(FMT_FIXTURE_DIR) + "/ts/" + c.pszFile, &g_stFile_protocol.stProtocolOps);
        ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0);
        ASSERT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0);
        ASSERT_EQ(info_.u32ProgramNum, 1u);
        EXPECT_EQ(Program(0).u32VideoPID, kNone);
        ASSERT_EQ(Program(0).u32AudioStreamNum, 1u);
        EXPECT_EQ(Program(0).astAudioStream[0].u32PID, 0x1100u);
        EXPECT_EQ(Program(0).astAudioStream[0].u32Format, c.u32Format);
        EXPECT_EQ(Program(0).astAudioStream[0].u32SampleRate, 48000u);
        EXPECT_EQ(Program(0).astAudioStream[0].u16Channels, 1);
        EXPECT_EQ(Program(0).astAudioStream[0].u32Bitrate, c.u32Kbps);
        EXPECT_EQ(info_.s64StartTime, 1400);  // ffprobe: start 1.400000
        Close();
    }
    EXPECT_FALSE(log_.Contains("Unsuport stream type 6"));
}

// Descriptors that say what a private stream is decide alone, as before:
// teletext holding AC-3 frames stays out.  A programme counted only for a
// private stream that proves not to be audio is no programme.
TEST_F(TsDiscoveryTest, PrivateStreamsThatStayOut)
{
    PsiFile file;
    file.pat = {{1, 0x100}, {2, 0x110}};
    file.pmts = {{0x100, Pmt(1, {{0x06, 0x101, {}}})},
                 {0x110, Pmt(2, {{0x02, 0x111, {}}, {0x06, 0x112, {Descriptor(0x56, Bytes{'e', 'n', 'g', 0x09, 0})}}})}};
    file.payloads = {{0x101, 0xBD, Bytes(500, 0x55)}, {0x112, 0xBD, ReadFixture("sine_44k1.ac3")}};
    ASSERT_EQ(Discover(BuildFile(file)), 0);
    ASSERT_EQ(info_.u32ProgramNum, 1u);
    EXPECT_EQ(Program(0).u32VideoPID, 0x111u);
    EXPECT_EQ(Program(0).u32AudioStreamNum, 0u);
    EXPECT_EQ(Program(1).u32VideoPID, 0u);  // the record left behind is cleared
    EXPECT_TRUE(log_.Contains("Unsuport stream type 6 !!!\n"));
    Close();

    EXPECT_EQ(Discover(BuildFile(OneProgram({{0x06, 0x101, {}}}))), -1);
    EXPECT_TRUE(log_.Contains("no Program searched"));
}

// Only the 188 bytes from each sync byte are collected: time codes in front
// of 192-byte packets and parity bytes behind 204-byte ones, whatever they
// hold, are not audio.
TEST_F(TsDiscoveryTest, ContentCheckReadsOnlyTheTransportBytes)
{
    struct Framing {
        uint32_t u32PacketSize;
        TsTail eTail;
    };
    for (const Framing& f : {Framing{192, TsTail::Zeros}, Framing{192, TsTail::Random}, Framing{204, TsTail::Zeros},
                             Framing{204, TsTail::Random}}) {
        PsiFile file = OneProgram({{0x87, 0x101, {}}, {0x81, 0x102, {}}});
        file.u32PacketSize = f.u32PacketSize;
        file.eTail = f.eTail;
        file.payloads = {{0x101, 0xBD, ReadFixture("sine.eac3")}, {0x102, 0xBD, ReadFixture("sine_44k1.ac3")}};
        ASSERT_EQ(Discover(BuildFile(file)), 0) << f.u32PacketSize;
        ASSERT_EQ(Program(0).u32AudioStreamNum, 2u) << f.u32PacketSize;
        EXPECT_EQ(Program(0).astAudioStream[0].u32Format, uint32_t{FMT_AUDIO_EAC3}) << f.u32PacketSize;
        EXPECT_EQ(Program(0).astAudioStream[1].u32Format, uint32_t{FMT_AUDIO_AC3}) << f.u32PacketSize;
        Close();
        MemReset();
    }
}

// A protocol whose reads take a millisecond each: the content check's two
// seconds run out before it has collected enough.
int32_t SlowRead(void* hUrl, uint8_t* pu8Buf, int32_t s32Size)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return MemProtocol()->url_read(hUrl, pu8Buf, s32Size);
}

TEST_F(TsDiscoveryTest, ContentCheckOutOfTimeDropsAllButAnOnlyStream)
{
    PsiFile file = OneProgram({{0x03, 0x101, {}}, {0x04, 0x102, {}}});
    file.repeats = 400;
    file.payloads = {{0x101, 0xC0, Bytes(20, 0x55)}, {0x102, 0xC0, Bytes(20, 0x55)}};
    MemAddFile("mem://slow.ts", BuildFile(file));
    ProtocolOps slow = *MemProtocol();
    slow.url_read = SlowRead;
    // Discovery itself with the fast reader, the content check with the slow one.
    hdl_ = OpenTs("mem://slow.ts");
    ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0);
    FmtProgramInfo& program = hdl_->stFileInfo.astProgramInfo[0];
    program.u32AudioStreamNum = 2;
    program.astAudioStream[0].u32Format = FMT_AUDIO_MP3;
    program.astAudioStream[1] = program.astAudioStream[0];
    program.astAudioStream[1].u32PID = 0x102;
    hdl_->pstProtocol = &slow;
    TsCheckAudioCodec(hdl_.get());
    EXPECT_EQ(program.u32AudioStreamNum, 0u);
    EXPECT_TRUE(log_.Contains("use time = "));

    program.u32AudioStreamNum = 1;
    program.astAudioStream[0].u32Format = FMT_AUDIO_MP3;
    program.astAudioStream[0].u32PID = 0x101;
    TsCheckAudioCodec(hdl_.get());
    EXPECT_EQ(program.u32AudioStreamNum, 1u);
    hdl_->pstProtocol = MemProtocol();
}

// A splice_info_section of SCTE 35 with a splice_null command, as cue
// message streams repeat it between their splice commands.
Bytes SpliceNullSection()
{
    Bytes section = {0xFC, 0x30, 0x11,         // table_id, sap_type 3, section_length 17
                     0x00,                     // protocol_version
                     0x00, 0x00, 0x00, 0x00, 0x00,  // not encrypted, pts_adjustment 0
                     0x00,                     // cw_index
                     0xFF, 0xF0, 0x00,         // tier 0xFFF, splice_command_length 0
                     0x00,                     // splice_command_type: splice_null
                     0x00, 0x00};              // descriptor_loop_length
    const uint32_t u32Crc = SectionCrc32(section.data(), section.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        section.push_back(static_cast<uint8_t>(u32Crc >> shift));
    }
    return section;
}

// Stream type 0x86 carries DTS-HD audio or SCTE-35 cue messages: the cues
// (registration "CUEI", or no descriptor and section bytes) are left out
// with the unsupported-stream line, DTS by its descriptor or its bytes stays.
TEST_F(TsDiscoveryTest, Type86IsDtsOnlyWhenItSaysSo)
{
    constexpr uint16_t kType86Pid = 0x1F0;
    const Bytes dts = ReadFixture("sine_head.dts");
    ASSERT_EQ(dts.size(), 1900u);
    struct Case {
        const char* name;
        std::vector<Bytes> programDescriptors, streamDescriptors;
        bool bCues;            // splice sections on the PID, else DTS frames in PES
        uint32_t u32Streams;   // audio records of the programme
    } cases[] = {
        {"RegisteredCues", {Registration("CUEI")}, {Registration("CUEI")}, true, 1},
        {"UndeclaredCues", {}, {}, true, 1},
        {"UndeclaredDts", {}, {}, false, 2},
        {"DeclaredDts", {}, {Descriptor(0x7B, Bytes{0x00})}, false, 2},
    };
    for (const Case& c : cases) {
        PsiFile file = OneProgram({{0x03, 0x101, {}}, {0x86, kType86Pid, c.streamDescriptors}}, c.programDescriptors);
        file.payloads = {{0x101, 0xC0, Bytes(20, 0x55)}};
        if (c.bCues) {
            file.sections = {{kType86Pid, SpliceNullSection()}};
        } else {
            file.payloads.push_back({kType86Pid, 0xBD, dts});
        }
        log_.Clear();
        ASSERT_EQ(Discover(BuildFile(file)), 0) << c.name;
        ASSERT_EQ(Program(0).u32AudioStreamNum, c.u32Streams) << c.name;
        EXPECT_EQ(Program(0).astAudioStream[0].u32PID, 0x101u) << c.name;
        if (c.bCues) {
            EXPECT_TRUE(log_.Contains("Unsuport stream type 134 !!!")) << c.name;
        } else {
            EXPECT_EQ(Program(0).astAudioStream[1].u32PID, kType86Pid) << c.name;
            EXPECT_EQ(Program(0).astAudioStream[1].u32Format, uint32_t{FMT_AUDIO_DTS}) << c.name;
            EXPECT_FALSE(log_.Contains("Unsuport stream type")) << c.name;
        }
        Close();
        MemReset();
    }
}

// ---- real-encoder files -------------------------------------------------------------

struct RealCase {
    const char* file;
    uint32_t u32VideoPid;
    uint32_t u32AudioPid;
    uint32_t u32VideoFormat;
    uint32_t u32AudioFormat;
    const char* language;
    int64_t s64DurationMs;  // 0: too short to probe
};

class RealFiles : public TsDiscoveryTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealFiles, DescribedThroughTheFileProtocol)
{
    const RealCase& c = GetParam();
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/" + c.file;
    hdl_ = OpenTs(path, &g_stFile_protocol.stProtocolOps);
    ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0);
    ASSERT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0);
    ASSERT_EQ(info_.u32ProgramNum, 1u);
    EXPECT_STREQ(info_.aszFileName, c.file);
    EXPECT_EQ(Program(0).u32VideoPID, c.u32VideoPid);
    EXPECT_EQ(Program(0).u32VideoFormat, c.u32VideoFormat);
    ASSERT_EQ(Program(0).u32AudioStreamNum, 1u);
    EXPECT_EQ(Program(0).astAudioStream[0].u32PID, c.u32AudioPid);
    EXPECT_EQ(Program(0).astAudioStream[0].u32Format, c.u32AudioFormat);
    EXPECT_STREQ(Program(0).astAudioStream[0].aszLanguage, c.language);
    if (c.s64DurationMs == 0) {
        EXPECT_EQ(info_.s64StartTime, -1);
        return;
    }
    EXPECT_EQ(Program(0).u16Width, 176);
    EXPECT_EQ(Program(0).u16Height, 144);
    EXPECT_GE(info_.s64StartTime, 0);
    EXPECT_NEAR(static_cast<double>(info_.s64Duration), static_cast<double>(c.s64DurationMs), c.s64DurationMs * 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, RealFiles,
    ::testing::Values(RealCase{"probe_h264_bframes.ts", 0x100, 0x101, FMT_VIDEO_H264, FMT_AUDIO_MP3, "", 60010},
                      RealCase{"probe_mpeg2.ts", 0x100, 0x101, FMT_VIDEO_MPEG2, FMT_AUDIO_MP3, "", 60010},
                      RealCase{"probe_mpeg4.ts", 0x100, 0x101, FMT_VIDEO_MPEG4, FMT_AUDIO_MP3, "", 60010},
                      RealCase{"psi_ac3.ts", 0x200, 0x201, FMT_VIDEO_MPEG2, FMT_AUDIO_AC3, "eng", 0},
                      RealCase{"probe_h264_bframes.m2ts", 0x1011, 0x1100, FMT_VIDEO_H264, FMT_AUDIO_AC3, "jpn", 60015}),
    [](const ::testing::TestParamInfo<RealCase>& info) {
        std::string name = info.param.file;
        name[name.find('.')] = '_';
        return name;
    });

TEST_F(TsDiscoveryTest, RealFileWithTwoProgrammesAndLanguages)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/two_programs.ts";
    hdl_ = OpenTs(path, &g_stFile_protocol.stProtocolOps);
    ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0);
    ASSERT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0);
    ASSERT_EQ(info_.u32ProgramNum, 2u);
    EXPECT_EQ(Program(0).u32VideoPID, 0x100u);
    EXPECT_EQ(Program(0).u32VideoFormat, static_cast<uint32_t>(FMT_VIDEO_H264));
    ASSERT_EQ(Program(0).u32AudioStreamNum, 2u);
    EXPECT_EQ(Program(0).astAudioStream[0].u32Format, static_cast<uint32_t>(FMT_AUDIO_AAC));
    EXPECT_STREQ(Program(0).astAudioStream[0].aszLanguage, "eng");
    EXPECT_EQ(Program(0).astAudioStream[1].u32PID, 0x102u);
    EXPECT_EQ(Program(0).astAudioStream[1].u32Format, static_cast<uint32_t>(FMT_AUDIO_AC3));
    EXPECT_STREQ(Program(0).astAudioStream[1].aszLanguage, "fra");
    EXPECT_EQ(Program(1).u32VideoPID, 0x103u);
    EXPECT_EQ(Program(1).u32VideoFormat, static_cast<uint32_t>(FMT_VIDEO_MPEG4));
    ASSERT_EQ(Program(1).u32AudioStreamNum, 1u);
    EXPECT_EQ(Program(1).astAudioStream[0].u32PID, 0x104u);
    // Declared E-AC-3 (descriptor 0x7A), and its frames are E-AC-3.
    EXPECT_EQ(Program(1).astAudioStream[0].u32Format, static_cast<uint32_t>(FMT_AUDIO_EAC3));
    EXPECT_STREQ(Program(1).astAudioStream[0].aszLanguage, "deu");
}

// Each audio stream is described by its first frame headers: sampling rate,
// channels and bit rate (kbit/s) as ffprobe gives them (bit/s cut to kbit/s).
TEST_F(TsDiscoveryTest, RealFileAudioStreamsCarryTheirFrameParameters)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/audio_params.ts";
    hdl_ = OpenTs(path, &g_stFile_protocol.stProtocolOps);
    ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0);
    ASSERT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0);
    const struct {
        uint32_t u32Pid;
        uint32_t u32Format;
        uint32_t u32SampleRate;
        uint16_t u16Channels;
        uint32_t u32Kbps;
    } kExpected[] = {
        {0x100, FMT_AUDIO_AAC, 44100, 2, 96},   // ffprobe 96575 bit/s
        {0x101, FMT_AUDIO_AC3, 48000, 6, 384},  // 5.1: three front, two surround, LFE
        {0x102, FMT_AUDIO_AC3, 44100, 2, 128},
        {0x103, FMT_AUDIO_EAC3, 32000, 2, 96},
        {0x104, FMT_AUDIO_MP3, 22050, 2, 64},   // MPEG-2 layer III
        {0x105, FMT_AUDIO_MP3, 32000, 2, 192},  // MPEG-1 layer II
    };
    ASSERT_EQ(info_.u32ProgramNum, 1u);
    ASSERT_EQ(Program(0).u32AudioStreamNum, 6u);
    for (size_t i = 0; i < 6; ++i) {
        const FmtAudioInfo& audio = Program(0).astAudioStream[i];
        SCOPED_TRACE(audio.u32PID);
        EXPECT_EQ(audio.u32PID, kExpected[i].u32Pid);
        EXPECT_EQ(audio.u32Format, kExpected[i].u32Format);
        EXPECT_EQ(audio.u32SampleRate, kExpected[i].u32SampleRate);
        EXPECT_EQ(audio.u16Channels, kExpected[i].u16Channels);
        EXPECT_EQ(audio.u32Bitrate, kExpected[i].u32Kbps);
        EXPECT_EQ(audio.u16BitPerSample, 0) << "compressed audio has no sample size";
    }
}

// Two programmes of different picture sizes, E-AC-3 as stream type 0x87 and
// AC-3 as 0x81 (the muxer's default flavour); ffprobe reports the same.
TEST_F(TsDiscoveryTest, RealFileProgrammesCarryTheirOwnPictureSize)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/program_sizes.ts";
    hdl_ = OpenTs(path, &g_stFile_protocol.stProtocolOps);
    ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0);
    ASSERT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0);
    ASSERT_GE(info_.s64StartTime, 0);  // probed
    ASSERT_EQ(info_.u32ProgramNum, 2u);
    struct Audio {
        uint32_t u32Pid, u32Format;
        const char* language;
    };
    struct Want {
        uint32_t u32VideoPid, u32VideoFormat;
        uint16_t u16Width, u16Height;
        std::vector<Audio> audio;
    };
    const Want want[] = {
        {0x100, FMT_VIDEO_H264, 96, 64, {{0x101, FMT_AUDIO_EAC3, "deu"}}},
        {0x102, FMT_VIDEO_MPEG2, 64, 48, {{0x103, FMT_AUDIO_AC3, "fra"}, {0x104, FMT_AUDIO_MP3, "eng"}}},
    };
    for (int i = 0; i < 2; ++i) {
        const FmtProgramInfo& program = Program(i);
        EXPECT_EQ(program.u32VideoPID, want[i].u32VideoPid) << i;
        EXPECT_EQ(program.u32VideoFormat, want[i].u32VideoFormat) << i;
        EXPECT_EQ(program.u16Width, want[i].u16Width) << i;
        EXPECT_EQ(program.u16Height, want[i].u16Height) << i;
        ASSERT_EQ(program.u32AudioStreamNum, want[i].audio.size()) << i;
        for (size_t k = 0; k < want[i].audio.size(); ++k) {
            EXPECT_EQ(program.astAudioStream[k].u32PID, want[i].audio[k].u32Pid) << i;
            EXPECT_EQ(program.astAudioStream[k].u32Format, want[i].audio[k].u32Format) << i;
            EXPECT_STREQ(program.astAudioStream[k].aszLanguage, want[i].audio[k].language) << i;
        }
    }
    // The index stream's probe state is the first programme's.
    EXPECT_EQ(hdl_->stIdxInfo.u32ImgWidth, 96u);
    EXPECT_EQ(hdl_->stIdxInfo.u32ImgHeight, 64u);
}

// H.265 from libx265 is described like H.264: codec, picture size less the
// conformance window, start at ffprobe's first key frame, duration within a
// group of pictures (0.4 s) of ffprobe's.
TEST_F(TsDiscoveryTest, RealHevcFilesAreDescribed)
{
    struct Want {
        const char* file;
        uint32_t u32AudioFormat;
        uint16_t u16Width, u16Height;
        int64_t s64StartMs, s64DurationMs;
    };
    const Want wants[] = {{"hevc_main_nob.ts", FMT_AUDIO_AAC, 198, 110, 1421, 5021},
                          {"hevc_main_bf.ts", FMT_AUDIO_AAC, 198, 110, 1480, 5021},
                          {"hevc_main10_bf.ts", FMT_AUDIO_MP3, 170, 100, 1480, 5010}};
    for (const Want& w : wants) {
        ASSERT_NO_FATAL_FAILURE(DiscoverFixture(w.file));
        ASSERT_EQ(info_.u32ProgramNum, 1u) << w.file;
        EXPECT_EQ(Program(0).u32VideoPID, 0x100u) << w.file;
        EXPECT_EQ(Program(0).u32VideoFormat, uint32_t{FMT_VIDEO_HEVC}) << w.file;
        EXPECT_EQ(Program(0).u16Width, w.u16Width) << w.file;
        EXPECT_EQ(Program(0).u16Height, w.u16Height) << w.file;
        ASSERT_EQ(Program(0).u32AudioStreamNum, 1u) << w.file;
        EXPECT_EQ(Program(0).astAudioStream[0].u32Format, w.u32AudioFormat) << w.file;
        EXPECT_EQ(info_.s64StartTime, w.s64StartMs) << w.file;
        EXPECT_NEAR(static_cast<double>(info_.s64Duration), static_cast<double>(w.s64DurationMs), 440.0) << w.file;
        Close();
    }
}

// H.264 beside H.265: each programme its codec and picture size, and a seek
// on the second programme's video probes and seeks that stream: the block
// ends with one of its key frames near the target.
TEST_F(TsDiscoveryTest, RealFileWithH264BesideHevc)
{
    ASSERT_NO_FATAL_FAILURE(DiscoverFixture("hevc_two_programs.ts"));
    ASSERT_EQ(info_.u32ProgramNum, 2u);
    struct Want {
        uint32_t u32VideoPid, u32VideoFormat;
        uint16_t u16Width, u16Height;
        uint32_t u32AudioFormat;
        const char* language;
    };
    const Want want[] = {{0x100, FMT_VIDEO_H264, 96, 64, FMT_AUDIO_AAC, "eng"},
                         {0x102, FMT_VIDEO_HEVC, 136, 76, FMT_AUDIO_AC3, "fra"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Program(i).u32VideoPID, want[i].u32VideoPid) << i;
        EXPECT_EQ(Program(i).u32VideoFormat, want[i].u32VideoFormat) << i;
        EXPECT_EQ(Program(i).u16Width, want[i].u16Width) << i;
        EXPECT_EQ(Program(i).u16Height, want[i].u16Height) << i;
        ASSERT_EQ(Program(i).u32AudioStreamNum, 1u) << i;
        EXPECT_EQ(Program(i).astAudioStream[0].u32Format, want[i].u32AudioFormat) << i;
        EXPECT_STREQ(Program(i).astAudioStream[0].aszLanguage, want[i].language) << i;
    }
    EXPECT_EQ(info_.s64StartTime, 1480);

    const Bytes bytes = ReadFixture("hevc_two_programs.ts");
    const std::vector<TsKeyFrameTruth> keys = ScanKeyFrames(bytes, 0x102, TsTruthCodec::Hevc);
    ASSERT_EQ(keys.size(), 13u);  // ffprobe: 1.48 s and every 0.4 s after it
    for (const int64_t t : {2280, 3500, 4700, 6000}) {
        ASSERT_EQ(TS_DEMUXER_SeekPts(hdl_.get(), 0x102, t, 0), 0) << t;
        EXPECT_EQ(hdl_->stIdxInfo.u32VidStandard, uint32_t{SVR_FIDX_VID_HEVC});
        FmtFrame stFrame{};
        ASSERT_EQ(TS_DEMUXER_Read(hdl_.get(), &stFrame), 0);
        EXPECT_EQ(stFrame.u32FrameType, uint32_t{FMT_FRAME_TS_SEEK_DATA});
        EXPECT_EQ(stFrame.u32StreamPID, 0x102u);
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&](const TsKeyFrameTruth& k) { return k.s64Pts / 90 == stFrame.s64Pts; });
        ASSERT_NE(key, keys.end()) << t << " landed at " << stFrame.s64Pts;
        EXPECT_LT(std::abs(stFrame.s64Pts - t), 1000) << t;
        // the block ends where that key frame ends
        const int64_t s64End = hdl_->pstProtocol->url_seek(hdl_->hUrl, 0, 1);
        EXPECT_EQ(s64End, key->s64End) << t;
        EXPECT_EQ(std::memcmp(stFrame.pu8Data + stFrame.u32DataLen - 188, bytes.data() + key->s64End - 188, 188), 0);
        TS_DEMUXER_Free(hdl_.get(), &stFrame);
    }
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
}  // namespace fmt_test
