#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "format/svr_meta.h"
#include "format/svr_mp3dec.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "mp3_writer.h"
#include "ts_truth.h"

namespace {

using fmt_test::Bytes;

const DemuxerOps& Ops() { return g_stMp3_demuxer.stDemuxerOps; }
const ProtocolOps* FileOps() { return &g_stFile_protocol.stProtocolOps; }

std::string FixturePath(const std::string& name) { return std::string(FMT_FIXTURE_DIR) + "/mp3/" + name; }

// Where frame k starts, in whole ms, when every frame before it holds
// samples at rate: the exact sum, not a sum of rounded frame times.
int64_t FrameMs(uint64_t k, uint32_t samples = 1152, uint32_t rate = 44100)
{
    return static_cast<int64_t>(k * samples * 1000 / rate);
}

// An open MP3 handle, closed on every path.
class OpenMp3 {
public:
    OpenMp3(const std::string& url, const ProtocolOps* pstOps)
    {
        s32Result_ = Ops().fmt_open(url.c_str(), pstOps, &hDemuxer_);
    }
    ~OpenMp3()
    {
        if (hDemuxer_ != nullptr) {
            EXPECT_EQ(Ops().fmt_close(hDemuxer_), 0);
        }
    }
    OpenMp3(const OpenMp3&) = delete;
    OpenMp3& operator=(const OpenMp3&) = delete;

    int32_t result() const { return s32Result_; }
    void* handle() const { return hDemuxer_; }
    FmtFileInfo Info() const
    {
        auto info = std::make_unique<FmtFileInfo>();
        EXPECT_EQ(Ops().fmt_getinfo(hDemuxer_, info.get()), 0);
        return *info;
    }
    // Reads one frame: its result, and its bytes and times when it came.
    struct Frame {
        int32_t s32Result;
        Bytes data;
        int64_t s64Pts;
        uint32_t u32Duration;
    };
    Frame Read() const
    {
        FmtFrame stFrame{};
        Frame out{Ops().fmt_read(hDemuxer_, &stFrame), {}, stFrame.s64Pts, stFrame.u32Duration};
        if (out.s32Result == 0) {
            EXPECT_EQ(stFrame.u32FrameType, static_cast<uint32_t>(FMT_FRAME_AUDIO));
            EXPECT_EQ(stFrame.u32StreamPID, 0u);
            out.data.assign(stFrame.pu8Data, stFrame.pu8Data + stFrame.u32DataLen);
            EXPECT_EQ(Ops().fmt_free(hDemuxer_, &stFrame), 0);
            EXPECT_EQ(stFrame.pu8Data, nullptr);
        } else {
            EXPECT_EQ(stFrame.pu8Data, nullptr) << "a failed read leaves nothing to free";
        }
        return out;
    }

private:
    void* hDemuxer_ = nullptr;
    int32_t s32Result_ = -1;
};

struct Packet {
    uint32_t u32Size;
    int64_t s64Pos;
};

// ffprobe's view of a fixture's frames (size,pos per line).
std::vector<Packet> Packets(const std::string& name)
{
    std::ifstream in(FixturePath(name + ".packets.csv"));
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(in, line)) {
        Packet packet{};
        char comma = 0;
        std::istringstream fields(line);
        if (fields >> packet.u32Size >> comma >> packet.s64Pos) {
            packets.push_back(packet);
        }
    }
    return packets;
}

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

class Mp3Demuxer : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::MemReset(); }
    void TearDown() override { EXPECT_EQ(fmt_test::MemOpenHandles(), 0); }

    int32_t Find(const Bytes& bytes, const char* pszUrl = "mem://a.mp3")
    {
        fmt_test::MemAddFile(pszUrl, bytes);
        return Ops().fmt_find(pszUrl, fmt_test::MemProtocol());
    }
};

TEST_F(Mp3Demuxer, DescriptorIsExportedButNotRegistered)
{
    EXPECT_STREQ(g_stMp3_demuxer.pszLibName, "libqvdemuxer.so");
    EXPECT_STREQ(g_stMp3_demuxer.pszFmtList, "mp3");
    EXPECT_STREQ(g_stMp3_demuxer.pszProtocolList, "");
    EXPECT_EQ(g_stMp3_demuxer.u32Version, 0x01000001u);
    EXPECT_STREQ(g_stMp3_demuxer.pszDescription, "orvalis demuxer");
    EXPECT_EQ(g_stMp3_demuxer.stDemuxerOps.fmt_find_stream, nullptr);
    EXPECT_NE(g_stMp3_demuxer.stDemuxerOps.fmt_seek_pos, nullptr);
    EXPECT_EQ(g_stMp3_demuxer.stProtocolOps.url_open, nullptr);
    EXPECT_EQ(SVR_DEMUXER_Find(FixturePath("id3v1_lame.mp3").c_str(), nullptr), -1)
        << "the dispatcher never offers an MP3 file to this demuxer";
}

TEST_F(Mp3Demuxer, FindTakesAFileByItsTagsOrAChainOfFrames)
{
    const Bytes frames = fmt_test::Mp3StdFrames(8);  // 3336 bytes of frames
    EXPECT_EQ(Find(frames), 0);
    Bytes tagged = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    fmt_test::Append(&tagged, frames);
    EXPECT_EQ(Find(tagged), 0) << "the chain starts after the ID3v2 tag";
    Bytes footer = fmt_test::MakeId3v2Tag(4, 0x10, fmt_test::MakeId3v2Text(4, "TIT2", 0, "Song"));
    fmt_test::Append(&footer, Bytes(10, 0));
    fmt_test::Append(&footer, frames);
    EXPECT_EQ(Find(footer), 0) << "and after the footer";
    // Zeros in front of the first frame are padding, with a tag or without.
    Bytes zerosAfterTag = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    zerosAfterTag.push_back(0);
    fmt_test::Append(&zerosAfterTag, frames);
    EXPECT_EQ(Find(zerosAfterTag), 0) << "one zero byte between tag and audio";
    Bytes zerosFirst(256 * 1024 - 1, 0);
    fmt_test::Append(&zerosFirst, frames);
    EXPECT_EQ(Find(zerosFirst), 0) << "zeros before the first frame";
    // A file shorter than the chain is taken when its frames run to its end.
    EXPECT_EQ(Find(fmt_test::Mp3StdFrames(1)), 0) << "one whole frame";
    EXPECT_EQ(Find(fmt_test::Mp3StdFrames(4)), 0) << "four whole frames";
    Bytes lastCut = fmt_test::Mp3StdFrames(4);
    lastCut.resize(lastCut.size() - 100);
    EXPECT_EQ(Find(lastCut), 0) << "three headers, then the end inside the fourth frame";
    // Junk with an ID3v1 tag at the end is taken without a frame check.
    Bytes junk(5000, 0x42);
    fmt_test::Append(&junk, fmt_test::MakeId3v1Tag("t", "a", "b", "1999", "c", 17));
    fmt_test::LogCapture log;
    EXPECT_EQ(Find(junk), 0);
    EXPECT_TRUE(log.Contains("TAG found! use movara mp3 demuxer!"));
}

TEST_F(Mp3Demuxer, FindRefusesWhatIsNotAChainOfFrames)
{
    const Bytes frames = fmt_test::Mp3StdFrames(8);
    Bytes junkAfterTag = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    junkAfterTag.push_back(0x42);
    fmt_test::Append(&junkAfterTag, frames);
    EXPECT_EQ(Find(junkAfterTag), -1) << "one byte of junk between tag and audio";
    Bytes junkAfterZeros(100, 0);
    junkAfterZeros.push_back(0x42);
    fmt_test::Append(&junkAfterZeros, frames);
    EXPECT_EQ(Find(junkAfterZeros), -1) << "junk behind zeros";
    Bytes endlessZeros(256 * 1024, 0);
    fmt_test::Append(&endlessZeros, frames);
    EXPECT_EQ(Find(endlessZeros), -1) << "more zeros than padding ever runs to";
    Bytes freeFormat;
    for (int i = 0; i < 20; ++i) {
        fmt_test::Append(&freeFormat, fmt_test::Mp3Frame({3, 1, 0, 0, 0, 0}, 417));
    }
    EXPECT_EQ(Find(freeFormat), -1) << "free format";
    fmt_test::LogCapture log;
    Bytes cutShort = fmt_test::Mp3StdFrames(2);
    cutShort.resize(cutShort.size() - 1);
    EXPECT_EQ(Find(cutShort), -1) << "two headers, then the end inside a frame";
    EXPECT_TRUE(log.Contains("url_read fail"));
    Bytes junkAfterFrames = fmt_test::Mp3StdFrames(3);
    junkAfterFrames.resize(2000, 0x42);
    EXPECT_EQ(Find(junkAfterFrames), -1) << "junk behind a short chain";
    EXPECT_EQ(Find(Bytes{}), -1) << "empty file";
    EXPECT_EQ(Find(Bytes{'I', 'D', '3'}), -1);
    Bytes bigTag = fmt_test::MakeId3v2Tag(3, 0, Bytes{}, 0x0FFFFFFF);
    fmt_test::Append(&bigTag, frames);
    EXPECT_EQ(Find(bigTag), -1) << "a tag larger than the file";
    EXPECT_EQ(Ops().fmt_find(nullptr, fmt_test::MemProtocol()), -1);
    EXPECT_EQ(Ops().fmt_find("mem://a.mp3", nullptr), -1);
    EXPECT_TRUE(log.Contains("protocol invalid!"));
    ProtocolOps noSeek = *fmt_test::MemProtocol();
    noSeek.url_seek = nullptr;
    EXPECT_EQ(Ops().fmt_find("mem://a.mp3", &noSeek), -1);
    EXPECT_EQ(Ops().fmt_find("mem://missing.mp3", fmt_test::MemProtocol()), -1);
}

TEST_F(Mp3Demuxer, FindRefusesFilesOfMoreThanTwentyMebibytes)
{
    Bytes file = fmt_test::Mp3StdFrames(20971520 / 417 + 1);
    file.resize(20971520 - 128);
    fmt_test::Append(&file, fmt_test::MakeId3v1Tag("t", "a", "b", "1999", "c", 17));
    EXPECT_EQ(Find(file), 0) << "20 MiB exactly";
    file.insert(file.begin(), 0x55);
    fmt_test::LogCapture log;
    EXPECT_EQ(Find(file), -1);
    EXPECT_TRUE(log.Contains("file size is too large"));
}

TEST_F(Mp3Demuxer, MatchesAndMeasuresId3v2Headers)
{
    const uint8_t plain[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x01};
    EXPECT_EQ(_MP3_MATCH_Id3(plain), 1);
    EXPECT_EQ(_MP3_GET_taglen(plain), 257 + 10);
    const uint8_t footer[10] = {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(_MP3_MATCH_Id3(footer), 1);
    EXPECT_EQ(_MP3_GET_taglen(footer), 0x0FFFFFFF + 20);
    const uint8_t badSize[10] = {'I', 'D', '3', 3, 0, 0, 0, 0x80, 0, 0};
    const uint8_t badVersion[10] = {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0};
    const uint8_t badMagic[10] = {'I', 'D', '2', 3, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(_MP3_MATCH_Id3(badSize), 0);
    EXPECT_EQ(_MP3_MATCH_Id3(badVersion), 0);
    EXPECT_EQ(_MP3_MATCH_Id3(badMagic), 0);
}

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

TEST_F(Mp3Demuxer, OpenRefusesBadArgumentsAndEmptyOrFreeFormatFiles)
{
    void* hDemuxer = reinterpret_cast<void*>(1);
    EXPECT_EQ(Ops().fmt_open(nullptr, fmt_test::MemProtocol(), &hDemuxer), -1);
    EXPECT_EQ(Ops().fmt_open("mem://a.mp3", fmt_test::MemProtocol(), nullptr), -1);
    fmt_test::LogCapture log;
    EXPECT_EQ(Ops().fmt_open("mem://a.mp3", nullptr, &hDemuxer), -1);
    EXPECT_TRUE(log.Contains("not set protocol function"));
    EXPECT_EQ(hDemuxer, nullptr);
    ProtocolOps noFind = *fmt_test::MemProtocol();
    noFind.url_find = nullptr;
    fmt_test::MemAddFile("mem://a.mp3", fmt_test::Mp3StdFrames(200));
    EXPECT_EQ(Ops().fmt_open("mem://a.mp3", &noFind, &hDemuxer), -1);
    EXPECT_EQ(Ops().fmt_open("mem://missing.mp3", fmt_test::MemProtocol(), &hDemuxer), -1);
    EXPECT_TRUE(log.Contains("open file fail"));

    fmt_test::MemAddFile("mem://empty.mp3", Bytes{});
    EXPECT_EQ(OpenMp3("mem://empty.mp3", fmt_test::MemProtocol()).result(), -1);
    Bytes freeFormat;
    for (int i = 0; i < 300; ++i) {
        fmt_test::Append(&freeFormat, fmt_test::Mp3Frame({3, 1, 0, 0, i % 2u, 0}, 417));
    }
    fmt_test::MemAddFile("mem://free.mp3", freeFormat);
    EXPECT_EQ(OpenMp3("mem://free.mp3", fmt_test::MemProtocol()).result(), -1);
    Bytes noise(64 * 1024);
    uint32_t u32Seed = 12345;
    for (uint8_t& byte : noise) {
        u32Seed = u32Seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(u32Seed >> 16);
    }
    fmt_test::MemAddFile("mem://noise.mp3", noise);
    EXPECT_EQ(OpenMp3("mem://noise.mp3", fmt_test::MemProtocol()).result(), -1);
    EXPECT_TRUE(log.Contains("mp3 node num is"));
}

TEST_F(Mp3Demuxer, JunkBetweenTagAndAudioDoesNotShiftTheFrames)
{
    Bytes file = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    const size_t tagLen = file.size();
    // Junk that starts with a header which no frame follows.
    fmt_test::Append(&file, Bytes{0x00, 0xFF, 0xFB, 0x90, 0x00});
    fmt_test::Append(&file, fmt_test::Mp3StdFrames(150));
    fmt_test::MemAddFile("mem://junk.mp3", file);
    OpenMp3 mp3("mem://junk.mp3", fmt_test::MemProtocol());
    ASSERT_EQ(mp3.result(), 0);
    const OpenMp3::Frame first = mp3.Read();
    ASSERT_EQ(first.s32Result, 0);
    // The first node starts at the first plausible header and carries the
    // bytes passed over in front of the frame; later nodes are the frames.
    EXPECT_EQ(first.data.size(), 417u + 4);
    EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), file.begin() + tagLen + 1));
    const OpenMp3::Frame second = mp3.Read();
    ASSERT_EQ(second.data.size(), 417u);
    EXPECT_TRUE(std::equal(second.data.begin(), second.data.end(), file.begin() + tagLen + 5 + 417));
}

TEST_F(Mp3Demuxer, ReadsId3v1IntoTheFileInformation)
{
    struct GenreCase {
        uint8_t u8Genre;
        const char* pszName;
    };
    for (const GenreCase& c : {GenreCase{17, "Rock"}, GenreCase{0, "Blues"}, GenreCase{125, "Dance Hall"},
                               GenreCase{126, ""}, GenreCase{200, ""}}) {
        Bytes file = fmt_test::Mp3StdFrames(150);
        fmt_test::Append(&file, fmt_test::MakeId3v1Tag(std::string(30, 'T'), "Artist", "Album", "1999",
                                                   "Comment", c.u8Genre));
        fmt_test::MemAddFile("plain.mp3", file);
        OpenMp3 mp3("plain.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3.result(), 0);
        const FmtFileInfo info = mp3.Info();
        EXPECT_STREQ(info.aszGenre, c.pszName) << int(c.u8Genre);
        EXPECT_EQ(std::string(info.aszTitle), std::string(30, 'T'));
        EXPECT_STREQ(info.aszArtist, "Artist");
        EXPECT_STREQ(info.aszAlbum, "Album");
        EXPECT_STREQ(info.aszYear, "1999");
        EXPECT_STREQ(info.aszComment, "Comment");
        EXPECT_STREQ(info.aszFileName, "") << "a URL without a slash has no file name";
    }
}

TEST_F(Mp3Demuxer, TagsItCannotParseLeaveTheAudioIntact)
{
    const Bytes frames = fmt_test::Mp3StdFrames(150);
    struct TagCase {
        const char* pszName;
        Bytes tag;
        bool bParsed;
    };
    Bytes overrun = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    overrun[7] = 120;  // the frame runs past the tag
    // A picture of noise, which holds plausible frame headers, then a broken
    // (empty) text frame: the tag's size is known though its walk fails.
    Bytes picture(300000);
    uint32_t u32Seed = 7;
    for (uint8_t& byte : picture) {
        u32Seed = u32Seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(u32Seed >> 16);
    }
    auto brokenAfterPicture = [&picture](int version) {
        Bytes body = fmt_test::MakeId3v2Frame(version, "APIC", picture);
        fmt_test::Append(&body, fmt_test::MakeId3v2Frame(version, "TIT2", Bytes{}));
        return body;
    };
    Bytes withFooter = fmt_test::MakeId3v2Tag(4, 0x10, brokenAfterPicture(4));
    fmt_test::Append(&withFooter, Bytes{'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0});
    const TagCase cases[] = {
        {"unsynchronised", fmt_test::MakeId3v2Tag(3, 0x80, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song")), false},
        {"broken_frame_after_picture", fmt_test::MakeId3v2Tag(3, 0, brokenAfterPicture(3)), false},
        {"broken_frame_after_picture_with_footer", withFooter, false},
        {"larger_than_file", fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"), 0x0FFFFFFF),
         false},
        {"frame_past_tag", fmt_test::MakeId3v2Tag(3, 0, overrun), true},
    };
    for (const TagCase& c : cases) {
        Bytes file = c.tag;
        fmt_test::Append(&file, frames);
        fmt_test::MemAddFile("mem://dir/t.mp3", file);
        fmt_test::LogCapture log;
        OpenMp3 mp3("mem://dir/t.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3.result(), 0) << c.pszName;
        EXPECT_EQ(log.Contains("### TAG_ID3V2_Parse error!"), !c.bParsed) << c.pszName;
        EXPECT_STREQ(mp3.Info().aszFileName, "t.mp3");
        const OpenMp3::Frame first = mp3.Read();
        ASSERT_EQ(first.s32Result, 0) << c.pszName;
        EXPECT_EQ(first.data.size(), 417u) << c.pszName;
        EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), frames.begin())) << c.pszName;
    }
}

// 150 frames of 1152 samples at 44100 Hz (26.12 ms): node k starts at
// FrameMs(k), 26 or 27 ms after the one before.
class Mp3Seek : public Mp3Demuxer {
protected:
    void SetUp() override
    {
        Mp3Demuxer::SetUp();
        frames_ = fmt_test::Mp3StdFrames(150);
        // Numbered payloads tell the frames apart.
        for (size_t k = 0; k < 150; ++k) {
            frames_[k * 417 + 10] = static_cast<uint8_t>(k);
        }
        fmt_test::MemAddFile("mem://seek.mp3", frames_);
        mp3_ = std::make_unique<OpenMp3>("mem://seek.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3_->result(), 0);
    }
    void TearDown() override
    {
        mp3_.reset();
        Mp3Demuxer::TearDown();
    }
    int32_t Seek(int64_t s64Time, int32_t s32Mode)
    {
        return Ops().fmt_seek_pts(mp3_->handle(), 0x1FFF, s64Time, s32Mode);
    }
    // Which node the next read delivers, told by its payload and its time.
    int NextNode()
    {
        const OpenMp3::Frame frame = mp3_->Read();
        if (frame.s32Result != 0) {
            return frame.s32Result;
        }
        EXPECT_EQ(frame.data.size(), 417u);
        const int node = frame.data[10];
        EXPECT_EQ(frame.s64Pts, FrameMs(node));
        return node;
    }
    Bytes frames_;
    std::unique_ptr<OpenMp3> mp3_;
};

TEST_F(Mp3Seek, NodeTimesFollowTheSamples)
{
    // Whole milliseconds a frame (26) or tenths (261) would lose 2 ms by
    // node 100; the times are the samples before each node.
    for (int k = 0; k <= 100; ++k) {
        const OpenMp3::Frame frame = mp3_->Read();
        ASSERT_EQ(frame.s32Result, 0);
        EXPECT_EQ(frame.u32Duration, 26u);
        if (k == 10) {
            EXPECT_EQ(frame.s64Pts, 261);
        }
        if (k == 100) {
            EXPECT_EQ(frame.s64Pts, 2612);
        }
    }
}

TEST_F(Mp3Seek, FindsTheFrameForATimeInEachMode)
{
    struct SeekCase {
        int64_t s64Time;
        int32_t s32Mode;
        int s32Expected;  // node, or the seek's result when negative
    };
    const SeekCase cases[] = {
        {0, 0, 0},     {0, 1, 0},    {0, 7, 0},     // time 0 goes to node 0 in any mode
        {26, 0, 1},    {26, 1, 1},   {26, 3, 1},    // exactly a node's time
        {27, 0, 1},    {27, 1, 1},   {27, 3, 1},    // inside node 1 (26..52)
        {51, 1, 1},    {53, 0, 2},                  // just before and after a boundary
        {234, 0, 9},   {234, 3, 9},  {234, 1, 8},   // between node 8's end (234) and node 9 (235)
        {-5, 0, 0},    {-5, 3, 0},   {-5, 1, -1},   // before the first node
        {1000, 2, -1}, {1000, 4, -1},               // unknown modes
    };
    for (const SeekCase& c : cases) {
        const int32_t s32Result = Seek(c.s64Time, c.s32Mode);
        if (c.s32Expected < 0) {
            EXPECT_EQ(s32Result, c.s32Expected) << c.s64Time << " mode " << c.s32Mode;
            continue;
        }
        ASSERT_EQ(s32Result, 0) << c.s64Time << " mode " << c.s32Mode;
        EXPECT_EQ(NextNode(), c.s32Expected) << c.s64Time << " mode " << c.s32Mode;
        EXPECT_EQ(NextNode(), c.s32Expected + 1) << "reading goes on from there";
    }
}

TEST_F(Mp3Seek, SeekingToOrPastTheLastNodeEndsTheStream)
{
    const int64_t s64LastPts = FrameMs(149);  // 150 nodes
    fmt_test::LogCapture log;
    EXPECT_EQ(Seek(s64LastPts, 0), -2);
    EXPECT_TRUE(log.Contains("seek to end of file"));
    EXPECT_EQ(NextNode(), -2);
    EXPECT_EQ(Seek(s64LastPts - 1, 1), 0);
    EXPECT_EQ(NextNode(), 148);
    EXPECT_EQ(Seek(100000, 3), -2);
    EXPECT_EQ(NextNode(), -2);
    EXPECT_EQ(Seek(0, 0), 0);
    EXPECT_EQ(NextNode(), 0);
}

TEST_F(Mp3Demuxer, SeekByPositionAtTheLimitsFailsAndReadingGoesOn)
{
    // Through the file protocol, as a player reaches it.
    const std::vector<Packet> packets = Packets("id3v1_lame.mp3");
    const Bytes file = fmt_test::ReadFileBytes(FixturePath("id3v1_lame.mp3"));
    OpenMp3 mp3(FixturePath("id3v1_lame.mp3"), FileOps());
    ASSERT_EQ(mp3.result(), 0);
    ASSERT_EQ(mp3.Read().s32Result, 0);
    for (int64_t s64Offset : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(Ops().fmt_seek_pos(mp3.handle(), s64Offset, 1), -1);
    }
    const OpenMp3::Frame next = mp3.Read();
    ASSERT_EQ(next.s32Result, 0);
    ASSERT_EQ(next.data.size(), packets[1].u32Size);
    EXPECT_TRUE(std::equal(next.data.begin(), next.data.end(), file.begin() + packets[1].s64Pos));
}

TEST_F(Mp3Seek, SeekByPositionMovesOnlyTheFile)
{
    EXPECT_EQ(NextNode(), 0);
    EXPECT_EQ(Ops().fmt_seek_pos(mp3_->handle(), 0, 1), 417);
    EXPECT_EQ(Ops().fmt_seek_pos(mp3_->handle(), 10 * 417, 0), 10 * 417);
    // The next read takes node 1's size from wherever the file stands.
    const OpenMp3::Frame frame = mp3_->Read();
    ASSERT_EQ(frame.s32Result, 0);
    EXPECT_EQ(frame.s64Pts, 26);
    EXPECT_EQ(frame.data[10], 10);
    EXPECT_EQ(Ops().fmt_seek_pos(mp3_->handle(), 0, 2), static_cast<int64_t>(frames_.size()));
    fmt_test::LogCapture log;
    EXPECT_EQ(mp3_->Read().s32Result, -2) << "the file gives no more data";
    EXPECT_TRUE(log.Contains("end of mp3 file"));
    EXPECT_EQ(Ops().fmt_seek_pos(nullptr, 0, 1), -1);
}

TEST_F(Mp3Seek, InvokeForwardsProtocolCommandsOnly)
{
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), 100, nullptr), 0);
    EXPECT_EQ(fmt_test::MemLastInvokeCmd(), 100u);
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), 0, nullptr), 0);
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), 7, nullptr), 0);
    EXPECT_EQ(fmt_test::MemInvokeCount(), 1);
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), FMT_INVOKE_GET_METADATA, nullptr), -1);
    EXPECT_EQ(Ops().fmt_invoke(nullptr, 100, nullptr), -1);
}

TEST_F(Mp3Demuxer, OperationsRefuseNullArguments)
{
    fmt_test::LogCapture log;
    FmtFrame stFrame{};
    auto info = std::make_unique<FmtFileInfo>();
    EXPECT_EQ(Ops().fmt_read(nullptr, &stFrame), -1);
    EXPECT_EQ(Ops().fmt_free(nullptr, &stFrame), -1);
    EXPECT_EQ(Ops().fmt_getinfo(nullptr, info.get()), -1);
    EXPECT_EQ(Ops().fmt_seek_pts(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(Ops().fmt_close(nullptr), -1);
    EXPECT_TRUE(log.Contains("invalid param"));
    fmt_test::MemAddFile("mem://a.mp3", fmt_test::Mp3StdFrames(150));
    OpenMp3 mp3("mem://a.mp3", fmt_test::MemProtocol());
    ASSERT_EQ(mp3.result(), 0);
    EXPECT_EQ(Ops().fmt_read(mp3.handle(), nullptr), -1);
    EXPECT_EQ(Ops().fmt_free(mp3.handle(), nullptr), -1);
    EXPECT_EQ(Ops().fmt_getinfo(mp3.handle(), nullptr), -1);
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

// The metadata command over a file built from an ID3v2 body and an ID3v1 tag.
class Mp3Metadata : public Mp3Demuxer {
protected:
    struct Entry {
        std::string key;
        uint32_t u32Type;
        uint32_t u32Len;
        std::string text;
        int64_t s64Value;
    };
    std::vector<Entry> Metadata(const Bytes& id3v2Body, const Bytes& id3v1, int calls = 1, int version = 3)
    {
        Bytes file = id3v2Body.empty() ? Bytes{} : fmt_test::MakeId3v2Tag(version, 0, id3v2Body);
        fmt_test::Append(&file, fmt_test::Mp3StdFrames(150));
        fmt_test::Append(&file, id3v1);
        return MetadataOf(file, calls);
    }
    // The entries of calls metadata commands on one list.
    std::vector<Entry> MetadataOf(const Bytes& file, int calls = 1)
    {
        fmt_test::MemAddFile("mem://meta.mp3", file);
        OpenMp3 mp3("mem://meta.mp3", fmt_test::MemProtocol());
        EXPECT_EQ(mp3.result(), 0);
        SvrMeta* pstMeta = QV_SVR_META_Create();
        for (int i = 0; i < calls; ++i) {
            EXPECT_EQ(Ops().fmt_invoke(mp3.handle(), FMT_INVOKE_GET_METADATA, pstMeta), 0);
        }
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < pstMeta->u32EntryNum; ++i) {
            const SvrMetaEntry& e = pstMeta->pstEntry[i];
            Entry entry{e.pszKey, e.u32Type, e.u32ValueLen, "", 0};
            if (e.u32Type == SVR_META_TYPE_TEXT) {
                entry.text.assign(e.unValue.pszValue, e.u32ValueLen);
            } else {
                entry.s64Value = e.u32Type == SVR_META_TYPE_INT64 ? e.unValue.s64Value : e.unValue.s32Value;
            }
            entries.push_back(entry);
        }
        QV_SVR_META_Free(&pstMeta);
        return entries;
    }
};

TEST_F(Mp3Metadata, Id3v2FramesComeFirstUnderTheirDescriptions)
{
    Bytes body = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TPE1", 0, "Band"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TRCK", 3, "3"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, "free"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TPE2", 0, "X"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Frame(3, "TPE3", Bytes{0}));  // no text: refused
    const std::vector<Entry> entries = Metadata(body, Bytes{});
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].key, "Title");
    EXPECT_EQ(entries[0].text, "Song");
    EXPECT_EQ(entries[0].u32Type, 5u);
    EXPECT_EQ(entries[0].u32Len, 4u);
    EXPECT_EQ(entries[1].key, "Lead artist");
    EXPECT_EQ(entries[1].text, "Band");
    EXPECT_EQ(entries[2].key, "Track");
    EXPECT_EQ(entries[2].text, "3");
    EXPECT_EQ(entries[3].key, "TXXX");
    EXPECT_EQ(entries[4].key, "Band");
    EXPECT_EQ(entries[4].text, "X") << "one Latin-1 letter";
    EXPECT_EQ(entries[5].key, "duration");
    EXPECT_EQ(entries[5].u32Type, 3u);
    EXPECT_EQ(entries[5].s64Value, FrameMs(150));
}

TEST_F(Mp3Metadata, UserTextsAreNamedByTheirDescription)
{
    Bytes body = fmt_test::MakeId3v2Text(3, "TXXX", 0, std::string("mood\0calm", 9));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, std::string("\0unnamed", 8)));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, std::string("nothing\0", 8)));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, "whole"));
    fmt_test::LogCapture log;
    const std::vector<Entry> entries = Metadata(body, Bytes{});
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].key, "mood");
    EXPECT_EQ(entries[0].text, "calm");
    EXPECT_EQ(entries[0].u32Len, 4u);
    EXPECT_EQ(entries[1].key, "TXXX") << "no description";
    EXPECT_EQ(entries[1].text, "unnamed");
    EXPECT_TRUE(log.Contains("Insert metadata failed!")) << "no value";
    EXPECT_EQ(entries[2].key, "TXXX");
    EXPECT_EQ(entries[2].text, "whole");
    EXPECT_EQ(entries[3].key, "duration");

    // As ffprobe reads ffmpeg's: mood=Café (UTF-16), comment=hello.
    const std::vector<Entry> real = MetadataOf(fmt_test::ReadFileBytes(FixturePath("txxx_ffmpeg.mp3")));
    ASSERT_EQ(real.size(), 4u);
    EXPECT_EQ(real[0].key, "mood");
    EXPECT_EQ(real[0].text, "Caf\xC3\xA9");
    EXPECT_EQ(real[1].key, "comment");
    EXPECT_EQ(real[1].text, "hello");
    EXPECT_EQ(real[2].key, "Encoding");
}

TEST_F(Mp3Metadata, NumericGenresNameTheGenre)
{
    struct GenreCase {
        const char* pszText;
        const char* pszExpected;  // null: refused
    };
    const GenreCase cases[] = {
        {"(17)", "Rock"}, {"17", "Rock"},   {"(17)Rock", "Rock"}, {"Rock", "Rock"},
        {"(200)", "(200)"}, {"-3", "-3"}, {"(0)", "Blues"},     {"(126)", nullptr},
    };
    for (const GenreCase& c : cases) {
        fmt_test::LogCapture log;
        const std::vector<Entry> entries =
            Metadata(fmt_test::MakeId3v2Text(3, "TCON", 0, c.pszText), Bytes{});
        ASSERT_FALSE(entries.empty());
        if (c.pszExpected == nullptr) {
            EXPECT_EQ(entries[0].key, "duration") << c.pszText;
            EXPECT_TRUE(log.Contains("Insert metadata failed!")) << c.pszText;
            continue;
        }
        EXPECT_EQ(entries[0].key, "Content type") << c.pszText;
        EXPECT_EQ(entries[0].text, c.pszExpected) << c.pszText;
        EXPECT_EQ(entries[0].u32Len, std::strlen(c.pszExpected)) << c.pszText;
    }
    fmt_test::LogCapture log;
    const std::vector<Entry> v2 = Metadata(fmt_test::MakeId3v2Text(2, "TCO", 0, "(9)"), Bytes{}, 1, 2);
    EXPECT_EQ(v2[0].key, "Content type");
    EXPECT_EQ(v2[0].text, "Metal") << "version 2 genre frames too";
    EXPECT_TRUE(log.Contains("genre:9"));
}

TEST_F(Mp3Metadata, Id3v1FieldsKeepTheirWidthAndRepeatedKeysAreNumbered)
{
    const Bytes id3v1 = fmt_test::MakeId3v1Tag("Abc", "Artist", "Album", "1999", "", 17);
    const std::vector<Entry> entries = Metadata(Bytes{}, id3v1, 2);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"duration", 1}, {"album", 30}, {"artist", 30}, {"title", 30}, {"date", 8},
        {"duration", 1}, {"album/1", 30}, {"artist/1", 30}, {"title/1", 30}, {"date/1", 8},
    };
    ASSERT_EQ(entries.size(), expected.size()) << "an empty comment is left out";
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].key, expected[i].first) << i;
        EXPECT_EQ(entries[i].u32Len, expected[i].second) << i;
    }
    EXPECT_EQ(entries[3].text, std::string("Abc") + std::string(27, '\0'));
    EXPECT_EQ(entries[4].text, std::string("1999") + std::string(4, '\0'));
}

TEST_F(Mp3Metadata, AFileWithoutTagsGivesOnlyTheDuration)
{
    const std::vector<Entry> entries = Metadata(Bytes{}, Bytes{});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key, "duration");
}

TEST_F(Mp3Metadata, RealTagsFromLame)
{
    fmt_test::MemAddFile("mem://lame.mp3", fmt_test::ReadFileBytes(FixturePath("id3v23_lame.mp3")));
    OpenMp3 mp3("mem://lame.mp3", fmt_test::MemProtocol());
    ASSERT_EQ(mp3.result(), 0);
    SvrMeta* pstMeta = QV_SVR_META_Create();
    ASSERT_EQ(Ops().fmt_invoke(mp3.handle(), FMT_INVOKE_GET_METADATA, pstMeta), 0);
    const char* const keys[] = {"Encoding", "Title", "Lead artist", "Album", "Year",
                                "Track",    "Content type", "TLEN", "duration"};
    ASSERT_EQ(pstMeta->u32EntryNum, 9u);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(pstMeta->pstEntry[i].pszKey, keys[i]);
    }
    EXPECT_STREQ(pstMeta->pstEntry[6].unValue.pszValue, "Rock");
    EXPECT_EQ(pstMeta->pstEntry[8].unValue.s64Value, 3030) << "as ffprobe: 116 frames";
    QV_SVR_META_Free(&pstMeta);
}

TEST_F(Mp3Metadata, OneLetterLatin1TextsFromLame)
{
    const std::vector<Entry> entries = MetadataOf(fmt_test::ReadFileBytes(FixturePath("id3v23_latin1_lame.mp3")));
    // As ffprobe reads them: title=A, artist=Band, track=3.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Encoding", "LAME 64bits version 3.100 (http://lame.sf.net)"},
        {"Title", "A"}, {"Lead artist", "Band"}, {"Track", "3"}, {"TLEN", "3000"}};
    ASSERT_EQ(entries.size(), expected.size() + 1) << "and the duration";
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].key, expected[i].first) << i;
        EXPECT_EQ(entries[i].text, expected[i].second) << i;
    }
}

}  // namespace
