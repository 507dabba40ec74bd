// The MP3 demuxer's frame index: one node per frame, against the encoders'
// own view of real files and on built files of every edge a frame has.
#include <gtest/gtest.h>

#include <cstring>

#include "log_capture.h"
#include "mem_protocol.h"
#include "mp3_demux_fixture.h"
#include "mp3_writer.h"
#include "ts_truth.h"

namespace {

using fmt_test::Bytes;
using namespace fmt_test::mp3;

// A protocol to run each fixture through.
struct Route {
    const char* pszName;
    bool bMemory;
    int32_t s32MaxChunk;
};

struct FixtureCase {
    const char* pszFile;
    uint32_t u32SampleRate;
    uint32_t u32Kbps;  // of every frame, or of the whole file when frames differ
    uint32_t u32FrameSamples = 1152;
    uint16_t u16Channels = 1;
};

class Mp3Fixture : public ::testing::TestWithParam<std::tuple<FixtureCase, Route>> {
protected:
    void SetUp() override { fmt_test::MemReset(); }
    void TearDown() override { EXPECT_EQ(fmt_test::MemOpenHandles(), 0); }
};

TEST_P(Mp3Fixture, IndexAgreesWithTheEncoder)
{
    const FixtureCase& c = std::get<0>(GetParam());
    const Route& route = std::get<1>(GetParam());
    const Bytes file = fmt_test::ReadFileBytes(FixturePath(c.pszFile));
    ASSERT_FALSE(file.empty());
    std::string url = FixturePath(c.pszFile);
    const ProtocolOps* pstOps = FileOps();
    if (route.bMemory) {
        url = std::string("mem://dir/") + c.pszFile;
        fmt_test::MemAddFile(url, file);
        fmt_test::MemSetFaults(fmt_test::MemFaults{route.s32MaxChunk, -1, false});
        pstOps = fmt_test::MemProtocol();
    }
    EXPECT_EQ(Ops().fmt_find(url.c_str(), pstOps), 0);
    OpenMp3 mp3(url, pstOps);
    ASSERT_EQ(mp3.result(), 0);
    const FmtFileInfo info = mp3.Info();
    const FmtAudioInfo& audio = info.astProgramInfo[0].astAudioStream[0];
    EXPECT_EQ(info.u32SourceType, static_cast<uint32_t>(FMT_SOURCE_ES));
    EXPECT_EQ(info.s64FileSize, static_cast<int64_t>(file.size()));
    EXPECT_STREQ(info.aszFileName, c.pszFile);
    EXPECT_EQ(info.u32ProgramNum, 1u);
    EXPECT_EQ(info.astProgramInfo[0].u32VideoPID, 0xFFFFFFFFu);
    EXPECT_EQ(info.astProgramInfo[0].u32AudioStreamNum, 1u);
    EXPECT_EQ(audio.u32Format, static_cast<uint32_t>(FMT_AUDIO_MP3));
    EXPECT_EQ(audio.u32SampleRate, c.u32SampleRate);
    EXPECT_EQ(audio.u16Channels, c.u16Channels);
    EXPECT_EQ(audio.u16BitPerSample, 16);
    EXPECT_EQ(audio.u32Bitrate, c.u32Kbps);
    EXPECT_EQ(info.u32Bitrate, 0u);

    // Every audio frame the encoder wrote, the last one too, each exactly as
    // ffprobe finds it, at the time of the samples before it.  The Xing or
    // Info frame in front is no audio: ffprobe shows no packet for it, and
    // its duration (the tag's frame count) is that of the packets.
    const std::vector<Packet> packets = Packets(c.pszFile);
    ASSERT_FALSE(packets.empty());
    const size_t nodeNum = packets.size();
    for (size_t k = 0; k < nodeNum; ++k) {
        const OpenMp3::Frame frame = mp3.Read();
        ASSERT_EQ(frame.s32Result, 0) << "frame " << k;
        ASSERT_EQ(frame.data.size(), packets[k].u32Size) << "frame " << k;
        EXPECT_TRUE(std::equal(frame.data.begin(), frame.data.end(), file.begin() + packets[k].s64Pos))
            << "frame " << k;
        EXPECT_EQ(frame.s64Pts, FrameMs(k, c.u32FrameSamples, c.u32SampleRate)) << "frame " << k;
        EXPECT_EQ(frame.u32Duration, c.u32FrameSamples * 1000 / c.u32SampleRate);
    }
    EXPECT_EQ(mp3.Read().s32Result, -2);
    EXPECT_EQ(mp3.Read().s32Result, -2);
    EXPECT_EQ(info.s64Duration, FrameMs(nodeNum, c.u32FrameSamples, c.u32SampleRate));
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, Mp3Fixture,
    ::testing::Combine(::testing::Values(FixtureCase{"id3v23_lame.mp3", 44100, 32},
                                         FixtureCase{"id3v1_lame.mp3", 44100, 32},
                                         FixtureCase{"id3v24_ffmpeg.mp3", 44100, 32},
                                         FixtureCase{"id3v23_utf16_ffmpeg.mp3", 44100, 32},
                                         FixtureCase{"mpeg2_22k.mp3", 22050, 32, 576},
                                         FixtureCase{"mpeg25_8k.mp3", 8000, 16, 576},
                                         // ffprobe: 34329 and 53828 bit/s, without the
                                         // Xing frame; the last frames have 32 and 80.
                                         FixtureCase{"vbr_xing.mp3", 44100, 34},
                                         FixtureCase{"vbr_stereo.mp3", 44100, 53, 1152, 2},
                                         FixtureCase{"xing_ffmpeg.mp3", 44100, 32},
                                         // Short sounds, with and without an Info frame.
                                         FixtureCase{"chime_lame.mp3", 44100, 64},
                                         FixtureCase{"chime_noinfo_lame.mp3", 44100, 64},
                                         FixtureCase{"chime_ffmpeg.mp3", 48000, 96, 1152, 2},
                                         FixtureCase{"layer2.mp2", 44100, 64}),
                       ::testing::Values(Route{"file", false, 0}, Route{"memory", true, 0},
                                         Route{"short_reads", true, 7})),
    [](const ::testing::TestParamInfo<std::tuple<FixtureCase, Route>>& info) {
        std::string name = std::string(std::get<0>(info.param).pszFile) + "_" + std::get<1>(info.param).pszName;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// Bytes of a generator that never repeats within a test file.
Bytes RandomBytes(uint32_t u32Seed, size_t size)
{
    Bytes out(size);
    uint32_t u32State = u32Seed;
    for (uint8_t& byte : out) {
        u32State = u32State * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(u32State >> 24);
    }
    return out;
}

TEST_F(Mp3Demuxer, OpenTakesFramesThatChainFromTheFirstOne)
{
    // 48000 Hz, 128 kbit/s: 384 bytes; a frame of another stream than the
    // standard frames after it.
    const Bytes otherRate = fmt_test::Mp3Frame({3, 1, 9, 1, 0, 0}, 384);
    Bytes falseStart = otherRate;
    fmt_test::Append(&falseStart, fmt_test::Mp3StdFrames(20));
    Bytes tagAfter = fmt_test::Mp3StdFrames(2);
    fmt_test::Append(&tagAfter, fmt_test::MakeId3v1Tag("t", "a", "b", "1999", "c", 17));
    Bytes junkAfter = fmt_test::Mp3StdFrames(2);
    fmt_test::Append(&junkAfter, Bytes(300, 0x42));
    const struct {
        const char* pszName;
        Bytes file;
        int32_t s32Nodes;  // -1: refused
    } kCases[] = {
        {"100 frames", fmt_test::Mp3StdFrames(100), 100},
        {"101 frames", fmt_test::Mp3StdFrames(101), 101},
        {"three frames", fmt_test::Mp3StdFrames(3), 3},
        {"two frames, the whole file", fmt_test::Mp3StdFrames(2), 2},
        {"two frames and an ID3v1 tag", tagAfter, 2},
        {"two frames and junk", junkAfter, -1},
        {"one frame: nothing follows it", fmt_test::Mp3StdFrames(1), -1},
        {"a frame of another rate in front", falseStart, -1},
        {"random bytes", RandomBytes(1, 64 * 1024), -1},
        {"other random bytes", RandomBytes(2, 300 * 1024), -1},
        {"more random bytes", RandomBytes(3, 1024 * 1024), -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        fmt_test::MemAddFile("mem://a.mp3", c.file);
        fmt_test::LogCapture log;
        OpenMp3 mp3("mem://a.mp3", fmt_test::MemProtocol());
        if (c.s32Nodes < 0) {
            EXPECT_EQ(mp3.result(), -1);
            EXPECT_EQ(mp3.handle(), nullptr);
            EXPECT_TRUE(log.Contains("mp3 node num is"));
            continue;
        }
        ASSERT_EQ(mp3.result(), 0);
        EXPECT_EQ(mp3.Info().s64Duration, FrameMs(c.s32Nodes));
        EXPECT_EQ(mp3.Info().astProgramInfo[0].astAudioStream[0].u16Channels, 2);
        EXPECT_EQ(mp3.Info().astProgramInfo[0].astAudioStream[0].u32Bitrate, 128u);
        for (int32_t k = 0; k < c.s32Nodes; ++k) {
            ASSERT_EQ(mp3.Read().s32Result, 0) << "frame " << k;
        }
        EXPECT_EQ(mp3.Read().s32Result, -2);
    }
    EXPECT_EQ(fmt_test::MemOpenHandles(), 0);
}

// A standard frame whose data holds a tag at the given offset.
Bytes TaggedFrame(const char* pszTag, size_t offset)
{
    Bytes frame = fmt_test::Mp3StdFrames(1);
    std::memcpy(frame.data() + offset, pszTag, 4);
    return frame;
}

TEST_F(Mp3Demuxer, TheHeaderFrameInFrontIsNoAudio)
{
    // MPEG-1 stereo: the side information ends 36 bytes in, where a VBRI
    // tag stands as well.
    const struct {
        const char* pszName;
        Bytes first;
    } kCases[] = {{"Xing", TaggedFrame("Xing", 36)}, {"Info", TaggedFrame("Info", 36)},
                  {"VBRI", TaggedFrame("VBRI", 36)}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Bytes file = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
        const size_t audioStart = file.size();
        fmt_test::Append(&file, c.first);
        fmt_test::Append(&file, fmt_test::Mp3StdFrames(20));
        fmt_test::MemAddFile("mem://h.mp3", file);
        OpenMp3 mp3("mem://h.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3.result(), 0);
        EXPECT_EQ(mp3.Info().s64Duration, FrameMs(20));
        const OpenMp3::Frame first = mp3.Read();
        ASSERT_EQ(first.s32Result, 0);
        EXPECT_EQ(first.s64Pts, 0);
        EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(),
                               file.begin() + static_cast<long>(audioStart + fmt_test::kMp3StdFrameLen)))
            << "the first frame read is the first audio frame";
        // Seeking to the start comes back to it, not to the header frame.
        ASSERT_EQ(mp3.Read().s32Result, 0);
        ASSERT_EQ(Ops().fmt_seek_pts(mp3.handle(), 0, 0, 0), 0);
        EXPECT_EQ(mp3.Read().data, first.data);
    }
    // The tag in a later frame, or elsewhere in the first one, is audio.
    Bytes later = fmt_test::Mp3StdFrames(1);
    fmt_test::Append(&later, TaggedFrame("Xing", 36));
    fmt_test::Append(&later, fmt_test::Mp3StdFrames(19));
    Bytes elsewhere = TaggedFrame("Xing", 21);
    fmt_test::Append(&elsewhere, fmt_test::Mp3StdFrames(20));
    for (const Bytes& file : {later, elsewhere}) {
        fmt_test::MemAddFile("mem://h.mp3", file);
        OpenMp3 mp3("mem://h.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3.result(), 0);
        EXPECT_EQ(mp3.Info().s64Duration, FrameMs(21));
    }
}

TEST_F(Mp3Demuxer, TheLastFrameIsANodeWhenItIsWhole)
{
    const Bytes frames = fmt_test::Mp3StdFrames(150);
    Bytes apeTag = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    apeTag.resize(32, 0);
    struct TailCase {
        const char* pszName;
        Bytes tail;
        size_t cut;        // bytes taken off the frames
        uint32_t u32Nodes;
    };
    const TailCase cases[] = {
        {"nothing after it", {}, 0, 150},
        {"an ID3v1 tag after it", fmt_test::MakeId3v1Tag("t", "a", "b", "1999", "c", 17), 0, 150},
        {"an APE tag footer after it", apeTag, 0, 150},
        {"a few zeros after it", Bytes(3, 0), 0, 150},
        {"cut short", {}, 50, 149},
        {"cut inside its header", {}, 417 - 2, 149},
    };
    for (const TailCase& c : cases) {
        Bytes file(frames.begin(), frames.end() - static_cast<std::ptrdiff_t>(c.cut));
        fmt_test::Append(&file, c.tail);
        fmt_test::MemAddFile("mem://tail.mp3", file);
        OpenMp3 mp3("mem://tail.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3.result(), 0) << c.pszName;
        EXPECT_EQ(mp3.Info().s64Duration, FrameMs(c.u32Nodes)) << c.pszName;
        OpenMp3::Frame last{};
        uint32_t u32Read = 0;
        for (OpenMp3::Frame frame = mp3.Read(); frame.s32Result == 0; frame = mp3.Read()) {
            last = frame;
            ++u32Read;
        }
        EXPECT_EQ(u32Read, c.u32Nodes) << c.pszName;
        EXPECT_EQ(last.s64Pts, FrameMs(c.u32Nodes - 1)) << c.pszName;
        ASSERT_EQ(last.data.size(), fmt_test::kMp3StdFrameLen) << c.pszName;
        const auto start = frames.begin() + static_cast<std::ptrdiff_t>((c.u32Nodes - 1) * fmt_test::kMp3StdFrameLen);
        EXPECT_TRUE(std::equal(last.data.begin(), last.data.end(), start)) << c.pszName;
    }
}

TEST_F(Mp3Demuxer, IndexesATwentyMebibyteFileInOnePass)
{
    const uint32_t u32Frames = 20971520 / 417;
    fmt_test::MemAddFile("mem://big.mp3", fmt_test::Mp3StdFrames(u32Frames));
    EXPECT_EQ(Ops().fmt_find("mem://big.mp3", fmt_test::MemProtocol()), 0);
    OpenMp3 mp3("mem://big.mp3", fmt_test::MemProtocol());
    ASSERT_EQ(mp3.result(), 0);
    EXPECT_EQ(mp3.Info().s64Duration, FrameMs(u32Frames)) << "no drift over 21 minutes";
    // Past several growths of the node array.
    EXPECT_EQ(Ops().fmt_seek_pts(mp3.handle(), 0, FrameMs(20000), 0), 0);
    const OpenMp3::Frame frame = mp3.Read();
    EXPECT_EQ(frame.s64Pts, FrameMs(20000));
    EXPECT_EQ(Ops().fmt_seek_pos(mp3.handle(), 0, 1), 20001 * 417);
}

}  // namespace
