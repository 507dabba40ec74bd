// The audio content check of discovery: declared codecs corrected or
// dropped by what their PES payloads hold, AC-3 of lower rates, private
// streams named by their bytes, and the check's bounds in bytes and time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "mem_protocol.h"
#include "section_builder.h"
#include "ts/ts_discovery.h"
#include "ts/ts_handle.h"
#include "ts_discovery_fixture.h"

namespace fmt_test {
namespace ts_discovery {
namespace {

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

// A slow medium: a protocol that takes 60 us for each byte asked for, so
// that the content check's two seconds run out before it has collected
// enough, however many bytes it reads at a time.
int32_t SlowRead(void* hUrl, uint8_t* pu8Buf, int32_t s32Size)
{
    std::this_thread::sleep_for(std::chrono::microseconds(60) * (s32Size > 0 ? s32Size : 0));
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

}  // namespace
}  // namespace ts_discovery
}  // namespace fmt_test
