// Stream classification of PMT entries: the codec and kind of a stream
// from its stream type and descriptors, and the codec table lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "section_builder.h"
#include "ts/ts_discovery.h"
#include "ts_discovery_fixture.h"

namespace fmt_test {
namespace ts_discovery {
namespace {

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

}  // namespace
}  // namespace ts_discovery
}  // namespace fmt_test
