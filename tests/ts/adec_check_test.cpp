// AC-3 / DTS content check on hand-made frames and on real encoder output.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"
#include "format/ts_psi.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
    int32_t s32Ret;
    uint32_t u32Codec;
};

// Runs the check on an exact-size copy, so a read past the end is caught.
Result Check(const Bytes& data)
{
    const Bytes exact(data);
    uint32_t u32Codec = 0xDEAD;
    const int32_t s32Ret = ADEC_CheckCodecType(exact.empty() ? nullptr : exact.data(),
                                               static_cast<int32_t>(exact.size()), &u32Codec);
    return {s32Ret, u32Codec};
}

void Put(Bytes& data, size_t uAt, const Bytes& bytes)
{
    if (data.size() < uAt + bytes.size()) {
        data.resize(uAt + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<long>(uAt));
}

// An AC-3 sync frame header: sync word, CRC, fscod/frmsizecod, bsid 8.
Bytes Ac3Header(uint8_t u8Fscod, uint8_t u8Frmsizecod, uint8_t u8Bsid = 8)
{
    return {0x0B, 0x77, 0x12, 0x34, static_cast<uint8_t>(u8Fscod << 6 | u8Frmsizecod),
            static_cast<uint8_t>(u8Bsid << 3)};
}

TEST(AdecCheck, ArgumentsAndShortInput)
{
    uint32_t u32Codec = 0xDEAD;
    const uint8_t au8Data[8] = {0};
    EXPECT_EQ(ADEC_CheckCodecType(nullptr, 8, &u32Codec), -1);
    EXPECT_EQ(u32Codec, 0xDEADu);
    EXPECT_EQ(ADEC_CheckCodecType(au8Data, 8, nullptr), -1);
    const Result r = Check({0x0B, 0x77, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.s32Ret, -1);
    EXPECT_EQ(r.u32Codec, 511u);
}

TEST(AdecCheck, DtsNeedsTwoSyncWords)
{
    struct Case {
        const char* pszForm;
        Bytes sync;
    };
    const Case aCases[] = {
        {"16-bit big-endian", {0x7F, 0xFE, 0x80, 0x01}},
        {"16-bit little-endian", {0xFE, 0x7F, 0x01, 0x80}},
        {"14-bit big-endian", {0x1F, 0xFF, 0xE8, 0x00, 0x07, 0xF0}},
        {"14-bit little-endian", {0xFF, 0x1F, 0x00, 0xE8, 0xF1, 0x07}},
    };
    for (const Case& c : aCases) {
        Bytes data(40, 0x55);
        Put(data, 3, c.sync);
        Put(data, 20, c.sync);
        const Result two = Check(data);
        EXPECT_EQ(two.s32Ret, 0) << c.pszForm;
        EXPECT_EQ(two.u32Codec, 4u) << c.pszForm;

        Bytes one(40, 0x55);
        Put(one, 3, c.sync);
        EXPECT_EQ(Check(one).s32Ret, -1) << c.pszForm;
    }
    // The 14-bit forms need their trailing nibble and byte.
    Bytes noTail(30, 0x55);
    Put(noTail, 2, {0x1F, 0xFF, 0xE8, 0x00, 0x06, 0xF0});
    Put(noTail, 12, {0x1F, 0xFF, 0xE8, 0x00, 0x06, 0xF0});
    EXPECT_EQ(Check(noTail).s32Ret, -1);
}

TEST(AdecCheck, SingleDtsSyncFallsThroughToAc3)
{
    Bytes data(300, 0);
    Put(data, 0, {0x7F, 0xFE, 0x80, 0x01});
    Put(data, 10, Ac3Header(0, 8));  // 48 kHz, 256 bytes
    Put(data, 266, {0x0B, 0x77});
    const Result r = Check(data);
    EXPECT_EQ(r.s32Ret, 0);
    EXPECT_EQ(r.u32Codec, 3u);
}

TEST(AdecCheck, Ac3NextSyncOneFrameOn)
{
    Bytes data(268, 0);
    Put(data, 10, Ac3Header(0, 8));
    Put(data, 266, {0x0B, 0x77});
    EXPECT_EQ(Check(data).u32Codec, 3u);
    // The second sync word's last byte is missing.
    EXPECT_EQ(Check(Bytes(data.begin(), data.begin() + 267)).s32Ret, -1);
    // One byte off.
    Bytes off(data);
    Put(off, 266, {0x00, 0x0B, 0x77});
    EXPECT_EQ(Check(off).s32Ret, -1);

    struct Row {
        uint8_t u8Fscod;
        uint8_t u8Frmsizecod;
        size_t uSize;
    };
    const Row aRows[] = {{0, 0, 128}, {1, 0, 138}, {2, 0, 192}, {1, 1, 140},
                         {0, 37, 2560}, {1, 37, 2788}, {2, 37, 3840}, {1, 21, 836}};
    for (const Row& row : aRows) {
        Bytes frame(row.uSize + 2, 0);
        Put(frame, 0, Ac3Header(row.u8Fscod, row.u8Frmsizecod));
        Put(frame, row.uSize, {0x0B, 0x77});
        EXPECT_EQ(Check(frame).u32Codec, 3u) << int{row.u8Frmsizecod} << "/" << int{row.u8Fscod};
    }
}

TEST(AdecCheck, ImpossibleHeadersAreRefused)
{
    const Bytes aHeaders[] = {
        Ac3Header(3, 8),       // reserved sample rate
        Ac3Header(0, 38),      // frmsizecod past the table
        Ac3Header(0, 8, 17),   // bsid past 16
    };
    for (const Bytes& header : aHeaders) {
        Bytes data(4000, 0x0B);  // 0B everywhere: a second sync could only be by chance
        Put(data, 0, header);
        for (size_t i = 6; i + 1 < data.size(); i += 2) {
            data[i + 1] = 0x77;
        }
        EXPECT_EQ(Check(data).s32Ret, -1);
    }
    // A sync word whose header runs past the buffer.
    EXPECT_EQ(Check({0x00, 0x00, 0x00, 0x00, 0x0B, 0x77, 0x00}).s32Ret, -1);
}

TEST(AdecCheck, Eac3FrameSizeFromItsHeaderAndEac3KeepsItsCodec)
{
    // frmsiz 0x0BF: (0xBF + 1) words = 384 bytes for every E-AC-3 bsid; the
    // bsid tells E-AC-3 (11 to 16) from AC-3 (up to 10).
    for (uint8_t u8Bsid = 11; u8Bsid <= 16; ++u8Bsid) {
        Bytes data(386, 0);
        Put(data, 0, {0x0B, 0x77, 0x00, 0xBF, 0x32, static_cast<uint8_t>(u8Bsid << 3)});
        Put(data, 384, {0x0B, 0x77});
        const Result r = Check(data);
        EXPECT_EQ(r.s32Ret, 0) << int{u8Bsid};
        EXPECT_EQ(r.u32Codec, uint32_t{FMT_AUDIO_EAC3}) << int{u8Bsid};
    }
    for (uint8_t u8Bsid : {0, 6, 8, 10}) {
        Bytes data(258, 0);
        Put(data, 0, Ac3Header(0, 8, u8Bsid));
        Put(data, 256, {0x0B, 0x77});
        EXPECT_EQ(Check(data).u32Codec, uint32_t{FMT_AUDIO_AC3}) << int{u8Bsid};
    }
}

Bytes ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/ts/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AdecCheck, RealEncoderOutput)
{
    struct Case {
        const char* pszFile;
        uint32_t u32Codec;
    };
    const Case aCases[] = {
        {"sine_44k1.ac3", 3},
        {"sine.eac3", FMT_AUDIO_EAC3},
        {"sine_head.dts", 4},
    };
    for (const Case& c : aCases) {
        const Bytes data = ReadFixture(c.pszFile);
        ASSERT_FALSE(data.empty()) << c.pszFile;
        const Result r = Check(data);
        EXPECT_EQ(r.s32Ret, 0) << c.pszFile;
        EXPECT_EQ(r.u32Codec, c.u32Codec) << c.pszFile;
    }
    // The first AC-3 frame alone: no second sync word, no verdict.
    const Bytes ac3 = ReadFixture("sine_44k1.ac3");
    EXPECT_EQ(Check(Bytes(ac3.begin(), ac3.begin() + 417)).s32Ret, -1);
}

}  // namespace
