// Program discovery on real-encoder files through the file protocol:
// programmes, languages, audio frame parameters and picture sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/fmt_plugin.h"
#include "ts/ts_handle.h"
#include "ts_discovery_fixture.h"
#include "ts_truth.h"

namespace fmt_test {
namespace ts_discovery {
namespace {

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

}  // namespace
}  // namespace ts_discovery
}  // namespace fmt_test
