#include <gtest/gtest.h>

#include "format/mp3_header.h"
#include "mp3_writer.h"

namespace {

using fmt_test::Bytes;
using fmt_test::Mp3HeaderBits;

// The frame, then the next header and two more bytes: exactly the six bytes
// the acceptance check needs behind a frame.
Bytes FrameWithNext(const Mp3HeaderBits& bits, uint32_t u32Length)
{
    Bytes out = fmt_test::Mp3Frame(bits, u32Length);
    fmt_test::PutHeader(&out, bits);
    out.push_back(0);
    out.push_back(0);
    return out;
}

struct Decoded {
    int32_t s32Result;
    Mp3HeaderInfo stInfo;
    int64_t s64Moved;
    int32_t s32Left;
};

Decoded Decode(Bytes& bytes, int32_t s32Len = -1)
{
    Decoded out{};
    uint8_t* pu8Cur = bytes.data();
    out.s32Left = s32Len >= 0 ? s32Len : static_cast<int32_t>(bytes.size());
    out.s32Result = MP3_DecodeHeader(&out.stInfo, &pu8Cur, &out.s32Left);
    out.s64Moved = pu8Cur - bytes.data();
    return out;
}

struct LengthCase {
    const char* pszName;
    Mp3HeaderBits stBits;
    uint32_t u32Length;
    uint32_t u32Samples;
    uint32_t u32SampleRate;
    uint32_t u32BitRate;
    uint32_t u32Layer;
    uint32_t u32Version;
};

class FrameLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLength, AcceptsTheFrameAndMovesPastIt)
{
    const LengthCase& c = GetParam();
    Bytes bytes = FrameWithNext(c.stBits, c.u32Length);
    const Decoded d = Decode(bytes);
    EXPECT_EQ(d.s32Result, static_cast<int32_t>(c.u32Length));
    EXPECT_EQ(d.s64Moved, c.u32Length);
    EXPECT_EQ(d.s32Left, 6);
    EXPECT_EQ(d.stInfo.u32FrameSamples, c.u32Samples);
    EXPECT_EQ(d.stInfo.u32SampleRate, c.u32SampleRate);
    EXPECT_EQ(d.stInfo.u32BitRate, c.u32BitRate);
    EXPECT_EQ(d.stInfo.u32Layer, c.u32Layer);
    EXPECT_EQ(d.stInfo.u32Version, c.u32Version);
}

INSTANTIATE_TEST_SUITE_P(
    Mpeg, FrameLength,
    ::testing::Values(
        LengthCase{"mpeg1_l3_128k_44k", {3, 1, 9, 0, 0, 0}, 417, 1152, 44100, 128000, 3, 0},
        LengthCase{"mpeg1_l3_128k_44k_padded", {3, 1, 9, 0, 1, 0}, 418, 1152, 44100, 128000, 3, 0},
        LengthCase{"mpeg2_l3_64k_22k", {2, 1, 8, 0, 0, 0}, 208, 576, 22050, 64000, 3, 1},
        LengthCase{"mpeg2_l2_64k_22k", {2, 2, 8, 0, 0, 0}, 417, 1152, 22050, 64000, 2, 1},
        LengthCase{"mpeg25_l3_8k_8k", {0, 1, 1, 2, 0, 0}, 72, 576, 8000, 8000, 3, 2},
        LengthCase{"layer1_32k_32k", {3, 3, 1, 2, 0, 0}, 48, 384, 32000, 32000, 1, 0},
        LengthCase{"layer1_32k_32k_padded", {3, 3, 1, 2, 1, 0}, 52, 384, 32000, 32000, 1, 0},
        LengthCase{"mpeg1_l2_64k_48k", {3, 2, 4, 1, 0, 0}, 192, 1152, 48000, 64000, 2, 0},
        // The reserved version value is read with the MPEG-1 tables.
        LengthCase{"reserved_version", {1, 1, 9, 0, 0, 0}, 417, 1152, 44100, 128000, 3, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.pszName; });

TEST(Mp3DecodeHeader, ChannelModeThreeIsMono)
{
    Mp3HeaderBits mono;
    mono.u32ChannelMode = 3;
    Bytes bytes = FrameWithNext(mono, 417);
    EXPECT_EQ(Decode(bytes).stInfo.u32Channels, 1u);
    Mp3HeaderBits joint;
    joint.u32ChannelMode = 1;
    bytes = FrameWithNext(joint, 417);
    EXPECT_EQ(Decode(bytes).stInfo.u32Channels, 2u);
}

TEST(Mp3DecodeHeader, ThreeBytesOrFewerAreLeftAlone)
{
    Bytes bytes{0xFF, 0xFB, 0x90};
    for (int32_t len = 0; len <= 3; ++len) {
        const Decoded d = Decode(bytes, len);
        EXPECT_EQ(d.s32Result, -1);
        EXPECT_EQ(d.s64Moved, 0);
        EXPECT_EQ(d.s32Left, len);
    }
}

TEST(Mp3DecodeHeader, WithoutSyncKeepsTheLastFourBytes)
{
    Bytes bytes(100, 0x55);
    bytes[98] = 0xFF;  // the last byte may be the start of a header
    const Decoded d = Decode(bytes);
    EXPECT_EQ(d.s32Result, -1);
    EXPECT_EQ(d.s64Moved, 96);
    EXPECT_EQ(d.s32Left, 4);
}

TEST(Mp3DecodeHeader, NeedsSixBytesBehindTheFrame)
{
    Bytes bytes = FrameWithNext(Mp3HeaderBits{}, 417);
    // One byte short: the frame waits at its header for more data.
    const Decoded shortOne = Decode(bytes, 417 + 5);
    EXPECT_EQ(shortOne.s32Result, -1);
    EXPECT_EQ(shortOne.s64Moved, 0);
    EXPECT_EQ(shortOne.s32Left, 422);
    // A last frame with nothing behind it is never accepted.
    Bytes last = fmt_test::Mp3Frame(Mp3HeaderBits{}, 417);
    last.resize(last.size() + 16, 0);
    const Decoded d = Decode(last);
    EXPECT_EQ(d.s32Result, -1);
    EXPECT_EQ(d.stInfo.u32SampleRate, 44100u) << "fields are written for the rejected candidate";
}

TEST(Mp3DecodeHeader, PassesOverJunkFalseSyncsAndBadFields)
{
    Bytes bytes{0x00, 0x12, 0xFF, 0xE0, 0x00, 0x00};  // false sync, layer bits 0
    fmt_test::PutHeader(&bytes, {3, 1, 15, 0, 0, 0});   // bit-rate index 15
    fmt_test::PutHeader(&bytes, {3, 1, 9, 3, 0, 0});    // sampling-rate index 3
    fmt_test::PutHeader(&bytes, {3, 1, 9, 0, 0, 0});    // good header, no frame behind it
    bytes.push_back(0x42);
    const size_t frameAt = bytes.size();
    fmt_test::Append(&bytes, FrameWithNext(Mp3HeaderBits{}, 417));
    const Decoded d = Decode(bytes);
    EXPECT_EQ(d.s32Result, 417);
    EXPECT_EQ(d.s64Moved, static_cast<int64_t>(frameAt + 417));
}

TEST(Mp3DecodeHeader, NeverAcceptsFreeFormat)
{
    // Free-format frames whose headers follow one another at a fixed distance,
    // with and without padding: the search passes over every one of them.
    for (uint32_t u32Layer : {1u, 2u, 3u}) {
        for (uint32_t u32Padding : {0u, 1u}) {
            const Mp3HeaderBits bits{3, u32Layer, 0, 0, u32Padding, 0};
            Bytes bytes;
            for (int i = 0; i < 8; ++i) {
                fmt_test::PutHeader(&bytes, bits);  // each header directly followed by the next
            }
            Bytes probe = bytes;
            const Decoded d = Decode(probe);
            EXPECT_EQ(d.s32Result, -1) << "layer bits " << u32Layer << " padding " << u32Padding;
            EXPECT_EQ(d.stInfo.u32BitRate, 0u);
        }
    }
}

TEST(Mp3DecodeHeader, IndexesAStreamFrameByFrame)
{
    Bytes bytes = fmt_test::Mp3StdFrames(5);
    uint8_t* pu8Cur = bytes.data();
    int32_t s32Left = static_cast<int32_t>(bytes.size());
    Mp3HeaderInfo stInfo{};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(MP3_DecodeHeader(&stInfo, &pu8Cur, &s32Left), 417) << "frame " << i;
    }
    EXPECT_EQ(MP3_DecodeHeader(&stInfo, &pu8Cur, &s32Left), -1) << "the last frame is never accepted";
}

TEST(Mp3RateTables, ExportedInSixteenBitElements)
{
    static_assert(sizeof(g_au16Mp3_freq_tab[0]) == 2 && sizeof(g_au16Mp3_freq_tab) == 6, "");
    static_assert(sizeof(g_au16Mp3_bitrate_tab[0]) == 2 && sizeof(g_au16Mp3_bitrate_tab) == 180, "");
    EXPECT_EQ(g_au16Mp3_freq_tab[0], 44100);
    EXPECT_EQ(g_au16Mp3_freq_tab[1], 48000);
    EXPECT_EQ(g_au16Mp3_freq_tab[2], 32000);
    // 45 * lsf + 15 * (layer - 1) + bit-rate index.
    EXPECT_EQ(g_au16Mp3_bitrate_tab[0 + 0 + 14], 448);   // MPEG-1 layer I
    EXPECT_EQ(g_au16Mp3_bitrate_tab[0 + 15 + 14], 384);  // MPEG-1 layer II
    EXPECT_EQ(g_au16Mp3_bitrate_tab[0 + 30 + 9], 128);   // MPEG-1 layer III
    EXPECT_EQ(g_au16Mp3_bitrate_tab[45 + 0 + 14], 256);  // MPEG-2 layer I
    EXPECT_EQ(g_au16Mp3_bitrate_tab[45 + 15 + 8], 64);   // MPEG-2 layer II
    EXPECT_EQ(g_au16Mp3_bitrate_tab[45 + 30 + 14], 160); // MPEG-2 layer III
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(g_au16Mp3_bitrate_tab[15 * row], 0) << "free format in row " << row;
    }
}

}  // namespace
