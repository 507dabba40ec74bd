// The picture analysis of each standard: which start codes open and end
// frames, where key frames begin, what is published, and the messages.
#include <gtest/gtest.h>

#include <string>

#include "fidx_harness.h"
#include "format/pvr_index.h"

namespace fmt_test {
namespace {

using namespace es;

constexpr uint32_t I = SVR_FIDX_FRAME_I;
constexpr uint32_t P = SVR_FIDX_FRAME_P;
constexpr uint32_t B = SVR_FIDX_FRAME_B;

Record Rec(uint32_t u32Type, uint64_t u64From, uint64_t u64To, int32_t s32Pts = -1)
{
    return Record{u32Type, s32Pts, u64From, static_cast<uint32_t>(u64To - u64From), 0, 0};
}

struct Scan {
    explicit Scan(uint32_t u32Standard) : h(u32Standard) {}
    // Feeds the stream and returns what went to standard output.
    std::string Feed(const EsWriter& es)
    {
        testing::internal::CaptureStdout();
        h.FeedWhole(es.Data());
        return testing::internal::GetCapturedStdout();
    }
    IndexHarness h;
};

// ---------------------------------------------------------------- MPEG-2

TEST(FidxMpeg2, KeyFrameBeginsAtTheSequenceHeaderAndFramesEndAtTheNextPicture)
{
    EsWriter es;
    const uint64_t seq = es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 0x3A98));
    es.StartCode(0xB8, Mpeg2Gop(0x0101));
    es.StartCode(0x00, Mpeg2Picture(1));
    es.StartCode(0x01, Filler(60));
    const uint64_t p = es.StartCode(0x00, Mpeg2Picture(2));
    es.StartCode(0x01, Filler(60));
    const uint64_t b = es.StartCode(0x00, Mpeg2Picture(3));
    es.StartCode(0x01, Filler(60));
    const uint64_t seq2 = es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 0x1111));
    es.StartCode(0xB8, Mpeg2Gop(0x0202));
    es.StartCode(0x00, Mpeg2Picture(1));
    const uint64_t p2 = es.StartCode(0x00, Mpeg2Picture(2));
    // A later GOP without a sequence header: the I-frame goes back to it.
    es.StartCode(0xB8, Mpeg2Gop(0x0303));
    es.StartCode(0x00, Mpeg2Picture(1));
    const uint64_t end = es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 0x2222));
    es.Append(Filler(20));

    Scan run(0);
    run.h.stPri.s64BaseOffset = 1000;
    run.Feed(es);
    ASSERT_EQ(run.h.records.size(), 6u);
    EXPECT_EQ(run.h.records[0], Rec(I, seq, p));
    EXPECT_EQ(run.h.records[1], Rec(P, p, b));
    EXPECT_EQ(run.h.records[2], Rec(B, b, seq2));
    EXPECT_EQ(run.h.records[3], Rec(I, seq2, p2));
    EXPECT_EQ(run.h.records[4].u32Type, P);
    EXPECT_EQ(run.h.records[5], Rec(I, seq2, end));
    EXPECT_EQ(run.h.u32Width, 720u);
    EXPECT_EQ(run.h.u32Height, 576u);
    EXPECT_EQ(run.h.u32BitRate, 0x3A98u);  // the first header's value stays
    EXPECT_EQ(run.h.u32TimeCode0, 0x0101u);
    EXPECT_EQ(run.h.u32TimeCode1, 0x0303u);
    EXPECT_EQ(run.h.stPri.u32SeqHdrCnt, 3u);
    EXPECT_EQ(run.h.stPri.s64SeqHdrOffset, static_cast<int64_t>(1000 + end));
}

TEST(FidxMpeg2, BadCodingTypeAndMissingSequenceHeaderOpenNothing)
{
    EsWriter es;
    es.StartCode(0x00, Mpeg2Picture(1));  // no sequence header yet
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 10));
    es.StartCode(0x00, Mpeg2Picture(4));
    es.StartCode(0x00, Mpeg2Picture(0));
    const uint64_t p = es.StartCode(0x00, Mpeg2Picture(2));
    const uint64_t b = es.StartCode(0x00, Mpeg2Picture(3));
    es.StartCode(0x00, Mpeg2Picture(3));
    es.Append(Filler(20));
    Scan run(0);
    const std::string out = run.Feed(es);
    EXPECT_NE(out.find("MPEG2 picture_coding_type out of range\n"), std::string::npos) << out;
    ASSERT_EQ(run.h.records.size(), 2u);
    EXPECT_EQ(run.h.records[0], Rec(P, p, b));
}

TEST(FidxMpeg2, MarkerBitGuardsOnlyThePictureSize)
{
    EsWriter es;
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 4321, false));
    es.StartCode(0xB3, Mpeg2SequenceHeader(0, 576, 99));  // zero width: not published
    es.Append(Filler(20));
    Scan run(0);
    run.Feed(es);
    EXPECT_EQ(run.h.u32BitRate, 4321u);
    EXPECT_EQ(run.h.u32Width, 0u);
    EXPECT_EQ(run.h.u32Height, 0u);
}

// ---------------------------------------------------------------- H.264

struct H264Stream {
    EsWriter es;
    void ParameterSets(const Sps& stSps = Sps{}, uint32_t u32PpsId = 0)
    {
        es.StartCode(kNalSps, H264Sps(stSps));
        es.StartCode(kNalPps, H264Pps(u32PpsId, stSps.u32Id));
    }
};

TEST(FidxH264, AccessUnitsBeginAtTheirFirstUnitAndKeyFramesAtTheSps)
{
    H264Stream s;
    s.es.StartCode(kNalAud, H264Aud());
    const uint64_t sps = s.es.StartCode(kNalSps, H264Sps(Sps{}));
    s.es.StartCode(kNalPps, H264Pps(0, 0));
    s.es.StartCode(kNalSei, Filler(10));
    s.es.StartCode(kNalIdr, H264Slice(0, 7, 0));
    s.es.StartCode(kNalIdr, H264Slice(100, 7, 0));
    s.es.StartCode(kNalIdr, H264Slice(200, 7, 0));
    const uint64_t aud2 = s.es.StartCode(kNalAud, H264Aud(), true);
    s.es.StartCode(kNalSlice, H264Slice(0, 5, 0));
    const uint64_t slice3 = s.es.StartCode(kNalSlice, H264Slice(0, 1, 0));  // no AUD
    s.es.StartCode(kNalSlice, H264Slice(50, 2, 0));  // an I slice in a B picture
    const uint64_t aud4 = s.es.StartCode(kNalAud, H264Aud());
    s.es.StartCode(kNalSlice, H264Slice(0, 0, 0));  // the next picture ends the last
    Scan run(SVR_FIDX_VID_H264);
    run.Feed(s.es);
    ASSERT_EQ(run.h.records.size(), 3u) << testing::PrintToString(run.h.records);
    EXPECT_EQ(run.h.records[0], Rec(I, sps, aud2));
    EXPECT_EQ(run.h.records[1], Rec(P, aud2, slice3));
    EXPECT_EQ(run.h.records[2], Rec(B, slice3, aud4));
    EXPECT_EQ(run.h.u32Width, 320u);
    EXPECT_EQ(run.h.u32Height, 240u);
}

TEST(FidxH264, IdrWithoutANewSpsIsAPFrame)
{
    H264Stream s;
    s.ParameterSets();
    s.es.StartCode(kNalIdr, H264Slice(0, 7, 0));
    const uint64_t idr2 = s.es.StartCode(kNalIdr, H264Slice(0, 7, 0));
    const uint64_t sps = s.es.StartCode(kNalSps, H264Sps(Sps{}));
    s.es.StartCode(kNalIdr, H264Slice(0, 2, 0));
    const uint64_t p = s.es.StartCode(kNalSlice, H264Slice(0, 0, 0));
    s.es.StartCode(kNalSlice, H264Slice(0, 0, 0));
    Scan run(SVR_FIDX_VID_H264);
    run.Feed(s.es);
    ASSERT_EQ(run.h.records.size(), 4u);
    EXPECT_EQ(run.h.records[0].u32Type, I);
    EXPECT_EQ(run.h.records[1], Rec(P, idr2, sps));  // ended by the SPS of its own id
    EXPECT_EQ(run.h.records[2], Rec(I, sps, p));
    EXPECT_EQ(run.h.records[3].u32Type, P);
}

TEST(FidxH264, SliceNeedsItsParameterSets)
{
    H264Stream s;
    s.es.StartCode(kNalSps, H264Sps(Sps{}));
    s.es.StartCode(kNalIdr, H264Slice(0, 7, 0));          // PPS 0 never seen
    s.es.StartCode(kNalPps, H264Pps(3, 5));               // SPS 5 never seen: dropped
    s.es.StartCode(kNalIdr, H264Slice(0, 7, 3));
    const uint64_t pps = s.es.StartCode(kNalPps, H264Pps(4, 0));
    s.es.StartCode(kNalIdr, H264Slice(0, 2, 4));
    const uint64_t p = s.es.StartCode(kNalSlice, H264Slice(0, 0, 4));
    Scan run(SVR_FIDX_VID_H264);
    run.Feed(s.es);
    ASSERT_EQ(run.h.records.size(), 1u);
    EXPECT_EQ(run.h.records[0], Rec(I, 0, p));  // begins at the SPS
    (void)pps;
}

TEST(FidxH264, SpsSizeWithCroppingFieldsAndHighProfile)
{
    struct Case {
        Sps stSps;
        uint32_t u32Width, u32Height;
    };
    Sps full;
    full.u32WidthMbs = 120;
    full.u32HeightUnits = 68;
    full.u32CropBottom = 4;
    Sps raw1088 = full;
    raw1088.u32CropBottom = 0;
    Sps fields = full;
    fields.u32Profile = 100;
    fields.bFrameMbsOnly = false;
    fields.u32HeightUnits = 34;
    fields.u32CropBottom = 2;
    Sps scaling = fields;
    scaling.bScalingMatrix = true;
    Sps tooLong = scaling;  // the size fields lie past the 15 collected bytes
    tooLong.u32PocType = 1;
    tooLong.u32Id = 31;
    Sps cropped = Sps{};
    cropped.u32CropLeft = 2;
    cropped.u32CropRight = 6;
    cropped.u32CropTop = 1;
    const Case cases[] = {
        {full, 1920, 1080},    {raw1088, 1920, 1080}, {fields, 1920, 1080},
        {scaling, 1920, 1080}, {cropped, 304, 238},    {tooLong, 0, 0},
    };
    for (const Case& c : cases) {
        EsWriter es;
        es.StartCode(kNalSps, H264Sps(c.stSps));
        es.Append(Filler(20));
        Scan run(SVR_FIDX_VID_H264);
        run.Feed(es);
        EXPECT_EQ(run.h.u32Width, c.u32Width) << c.stSps.u32Profile;
        EXPECT_EQ(run.h.u32Height, c.u32Height) << c.stSps.u32Profile;
    }
}

// The cropping offsets count in chroma-sample units: two luma samples across
// for 4:2:0 and 4:2:2, one for 4:4:4, monochrome and separate colour planes;
// two lines down only for 4:2:0 (times two for field coding).  Bit depths
// above 8 and the twelve scaling lists of 4:4:4 are passed over.
TEST(FidxH264, SpsSizeForEveryChromaFormatAndBitDepth)
{
    struct Case {
        const char* pszName;
        uint32_t u32Profile, u32Chroma, u32BitDepth;
        bool bSeparatePlanes, bFrameMbsOnly, bScaling;
        uint32_t u32Width, u32Height;  // 176 x 112 coded (x 2 lines for fields), cropped 3 right, 5 bottom
    };
    const Case cases[] = {
        {"4:0:0", 100, 0, 8, false, true, false, 176 - 3, 112 - 5},
        {"4:2:0 10 bit", 110, 1, 10, false, true, false, 176 - 6, 112 - 10},
        {"4:2:0 fields", 110, 1, 10, false, false, false, 176 - 6, 224 - 20},
        {"4:2:2", 122, 2, 8, false, true, false, 176 - 6, 112 - 5},
        {"4:2:2 10 bit scaling", 122, 2, 10, false, true, true, 176 - 6, 112 - 5},
        {"4:4:4", 244, 3, 8, false, true, false, 176 - 3, 112 - 5},
        {"4:4:4 14 bit scaling", 244, 3, 14, false, true, true, 176 - 3, 112 - 5},
        {"4:4:4 planes fields", 244, 3, 8, true, false, false, 176 - 3, 224 - 10},
        {"CAVLC 4:4:4", 44, 3, 8, false, true, false, 176 - 3, 112 - 5},
    };
    for (const Case& c : cases) {
        Sps stSps;
        stSps.u32Profile = c.u32Profile;
        stSps.u32ChromaFormat = c.u32Chroma;
        stSps.u32BitDepth = c.u32BitDepth;
        stSps.bSeparatePlanes = c.bSeparatePlanes;
        stSps.bFrameMbsOnly = c.bFrameMbsOnly;
        stSps.bScalingMatrix = c.bScaling;
        stSps.u32WidthMbs = 11;
        stSps.u32HeightUnits = 7;
        stSps.u32CropRight = 3;
        stSps.u32CropBottom = 5;
        EsWriter es;
        es.StartCode(kNalSps, H264Sps(stSps));
        es.Append(Filler(20));
        Scan run(SVR_FIDX_VID_H264);
        run.Feed(es);
        EXPECT_EQ(run.h.u32Width, c.u32Width) << c.pszName;
        EXPECT_EQ(run.h.u32Height, c.u32Height) << c.pszName;
    }
}

bool HasEscape(const Bytes& payload)
{
    for (size_t i = 2; i < payload.size(); ++i) {
        if (payload[i - 2] == 0 && payload[i - 1] == 0 && payload[i] == 3) {
            return true;
        }
    }
    return false;
}

TEST(FidxH264, EmulationPreventionBytesAreDroppedBeforeTheSizeIsRead)
{
    // A width code with some twenty leading zeros gets an escape byte in
    // the middle of the size fields.
    int found = 0;
    for (uint32_t u32Shift = 16; u32Shift <= 24; ++u32Shift) {
        Sps stSps;
        stSps.u32WidthMbs = 1u << u32Shift;
        stSps.u32HeightUnits = 2;
        const Bytes payload = H264Sps(stSps);
        if (!HasEscape(payload) || payload.size() > 15) {
            continue;
        }
        ++found;
        EsWriter es;
        es.StartCode(kNalSps, payload);
        es.Append(Filler(20));
        Scan run(SVR_FIDX_VID_H264);
        run.Feed(es);
        EXPECT_EQ(run.h.u32Width, 16u << u32Shift);
        EXPECT_EQ(run.h.u32Height, 32u);
    }
    EXPECT_GT(found, 0);
}

TEST(FidxH264, BrokenSizeFieldsPublishNothingButTheSpsCounts)
{
    Sps stSps;
    stSps.u32CropLeft = 160;  // crops the whole width away
    H264Stream s;
    s.ParameterSets(stSps);
    s.es.StartCode(kNalIdr, H264Slice(0, 7, 0));
    s.es.StartCode(kNalSlice, H264Slice(0, 5, 0));
    Scan run(SVR_FIDX_VID_H264);
    run.Feed(s.es);
    EXPECT_EQ(run.h.u32Width, 0u);
    ASSERT_EQ(run.h.records.size(), 1u);
    EXPECT_EQ(run.h.records[0].u32Type, I);
}

TEST(FidxH264, OutOfRangeFieldsAreReported)
{
    struct Case {
        uint8_t u8Nal;
        Bytes payload;
        const char* pszMessage;
    };
    BitWriter big;
    big.Ue(40);  // SPS id 40 after profile, flags, level
    Bytes spsBig = {66, 0, 30};
    for (uint8_t u8 : big.Take()) {
        spsBig.push_back(u8);
    }
    spsBig.push_back(0xFF);
    const Case cases[] = {
        {kNalSps, spsBig, "SPS ID out of range!"},
        {kNalSps, {66, 0}, "data NOT enough for SPS"},
        {kNalPps, H264Pps(300, 0), "PPS ID out of range!"},
        {kNalPps, H264Pps(1, 32), "SPS ID out of range!"},
        {kNalSlice, H264Slice(9000, 0, 0), "'first_mb_in_slice' out of range!"},
        {kNalSlice, H264Slice(0, 3, 0), "'slice_type' out of range!"},
        {kNalSlice, H264Slice(0, 10, 0), "'slice_type' out of range!"},
        {kNalSlice, H264Slice(0, 0, 256), "'pic_parameter_set_id' out of range!"},
        {kNalSlice, {0x00, 0x00}, "data NOT enough for 'first_mb_in_slice'"},
        {kNalSlice, {0x80}, "data NOT enough for 'slice_type'"},
        {kNalSlice, {0xC0}, "data NOT enough for 'pic_parameter_set_id'"},
        {kNalPps, {0x00, 0x00}, "data NOT enough for PPS"},
        {kNalPps, {0x80}, "data NOT enough for SPS"},
    };
    for (const Case& c : cases) {
        EsWriter es;
        es.StartCode(c.u8Nal, c.payload);
        es.StartCode(kNalAud, H264Aud());
        es.Append(Filler(20));
        Scan run(SVR_FIDX_VID_H264);
        const std::string out = run.Feed(es);
        EXPECT_NE(out.find(std::string(c.pszMessage) + "\n"), std::string::npos)
            << c.pszMessage << " in: " << out;
    }
}

TEST(FidxH264, ForbiddenBitDropsTheUnit)
{
    H264Stream s;
    s.ParameterSets();
    s.es.StartCode(0x80 | 0x05, H264Slice(0, 7, 0));
    s.es.StartCode(kNalSlice, H264Slice(0, 0, 0));
    Scan run(SVR_FIDX_VID_H264);
    run.Feed(s.es);
    EXPECT_TRUE(run.h.records.empty());
}

// ---------------------------------------------------------------- MPEG-4

TEST(FidxMpeg4, KeyFrameBeginsAtTheEarliestCloseHeader)
{
    EsWriter es;
    const uint64_t vos = es.StartCode(0xB0, {0xF5});
    es.StartCode(0xB5, {0x09});
    es.StartCode(0x00);
    es.StartCode(0x20, Mpeg4Vol(Vol{}));
    es.StartCode(0xB2, Filler(8));  // user data ends nothing
    es.StartCode(0xB6, Mpeg4Vop(0));
    const uint64_t p = es.StartCode(0xB6, Mpeg4Vop(1));
    const uint64_t b = es.StartCode(0xB6, Mpeg4Vop(2));
    const uint64_t iNoVol = es.StartCode(0xB6, Mpeg4Vop(0));  // no new VOL: P
    es.StartCode(0xB5, {0x09});
    es.Append(Filler(70));
    const uint64_t vo = es.StartCode(0x01);  // more than 64 bytes after the VO
    es.StartCode(0x21, Mpeg4Vol(Vol{}));
    es.StartCode(0xB6, Mpeg4Vop(0));
    const uint64_t gov = es.StartCode(0xB3, {0x00, 0x10, 0x07});
    es.StartCode(0xB6, Mpeg4Vop(3));
    const uint64_t p2 = es.StartCode(0xB6, Mpeg4Vop(1));
    // Only an intra VOP takes the VOL: a VOP out of range leaves it.
    const uint64_t vol = es.StartCode(0x22, Mpeg4Vol(Vol{}));
    es.StartCode(0xB6, Mpeg4Vop(3));
    es.StartCode(0xB6, Mpeg4Vop(0));
    const uint64_t end = es.StartCode(0xB1);
    es.Append(Filler(16));
    Scan run(SVR_FIDX_VID_MPEG4);
    const std::string out = run.Feed(es);
    ASSERT_EQ(run.h.records.size(), 7u);
    EXPECT_EQ(run.h.records[0], Rec(I, vos, p));
    EXPECT_EQ(run.h.records[1], Rec(P, p, b));
    EXPECT_EQ(run.h.records[2], Rec(B, b, iNoVol));
    EXPECT_EQ(run.h.records[3].u32Type, P);
    EXPECT_EQ(run.h.records[4], Rec(I, vo, gov));
    EXPECT_EQ(run.h.records[5], Rec(P, p2, vol));
    EXPECT_EQ(run.h.records[6], Rec(I, vol, end));
    EXPECT_NE(out.find("MPEG4 picture_coding_type out of range\n"), std::string::npos);
    EXPECT_EQ(run.h.u32Width, 176u);
    EXPECT_EQ(run.h.u32Height, 144u);
}

TEST(FidxMpeg4, VolChecksGuardThePictureSize)
{
    struct Case {
        Vol stVol;
        bool bPublished;
    };
    Vol plain;
    plain.u32Width = 640;
    plain.u32Height = 360;
    Vol fixedRate = plain;
    fixedRate.bFixedRate = true;
    fixedRate.bObjectLayerId = false;
    Vol shaped = plain;
    shaped.u32Shape = 1;
    Vol vbv = plain;  // the VBV fields push the size past the collected bytes
    vbv.bVbvParameters = true;
    const Case cases[] = {{plain, true}, {fixedRate, true}, {shaped, false}, {vbv, false}};
    for (const Case& c : cases) {
        EsWriter es;
        es.StartCode(0x20, Mpeg4Vol(c.stVol));
        es.Append(Filler(16));
        Scan run(SVR_FIDX_VID_MPEG4);
        run.Feed(es);
        EXPECT_EQ(run.h.u32Width, c.bPublished ? 640u : 0u);
        EXPECT_EQ(run.h.u32Height, c.bPublished ? 360u : 0u);
    }
}

// ---------------------------------------------------------------- AVS

TEST(FidxAvs, EveryIPictureBeginsAtTheLastSequenceHeader)
{
    EsWriter es;
    es.StartCode(0xB3, AvsIPicture());  // before any sequence header
    const uint64_t seq = es.StartCode(0xB0, AvsSequenceHeader(1920, 544, false));
    es.StartCode(0xB2, Filler(10));
    es.StartCode(0xB3, AvsIPicture());
    const uint64_t p = es.StartCode(0xB6, AvsPbPicture(1));
    const uint64_t b = es.StartCode(0xB6, AvsPbPicture(2));
    const uint64_t i2 = es.StartCode(0xB3, AvsIPicture());
    const uint64_t bad = es.StartCode(0xB6, AvsPbPicture(3));
    // Intra pictures have a start code of their own: intra behind the P/B
    // one is out of range too, and opens no key frame.
    es.StartCode(0xB6, AvsPbPicture(0));
    es.StartCode(0xB1);
    es.Append(Filler(16));
    Scan run(SVR_FIDX_VID_AVS);
    const std::string out = run.Feed(es);
    ASSERT_EQ(run.h.records.size(), 4u);
    EXPECT_EQ(run.h.records[0], Rec(I, seq, p));
    EXPECT_EQ(run.h.records[1], Rec(P, p, b));
    EXPECT_EQ(run.h.records[2], Rec(B, b, i2));
    EXPECT_EQ(run.h.records[3], Rec(I, seq, bad));
    const std::string outOfRange = "AVS picture_coding_type out of range\n";
    const size_t first = out.find(outOfRange);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(outOfRange, first + 1), std::string::npos) << out;
    EXPECT_EQ(run.h.u32Width, 1920u);
    EXPECT_EQ(run.h.u32Height, 1080u);  // 2 x 544 = 1088
}

TEST(FidxAvs, ProgressiveHeightIsTakenAsItIs)
{
    EsWriter es;
    es.StartCode(0xB0, AvsSequenceHeader(720, 576, true));
    es.Append(Filler(16));
    Scan run(SVR_FIDX_VID_AVS);
    run.Feed(es);
    EXPECT_EQ(run.h.u32Width, 720u);
    EXPECT_EQ(run.h.u32Height, 576u);
}

// ---------------------------------------------------------------- VC-1

TEST(FidxVc1, KeyFramesNeedANewSequenceHeader)
{
    EsWriter es;
    es.StartCode(0x0D, Vc1FrameHeader(false, 0, 0));  // nothing before it
    const uint64_t seq = es.StartCode(0x0F, Vc1SequenceHeader(1920, 1088, false));
    es.StartCode(0x0D, Vc1FrameHeader(false, 0, 0));  // no entry point yet
    es.StartCode(0x0E, Vc1EntryPoint());
    const uint64_t i = es.StartCode(0x0D, Vc1FrameHeader(false, 0, 0));
    const uint64_t b = es.StartCode(0x0D, Vc1FrameHeader(false, 0, 2));
    es.StartCode(0xB2, Filler(8));
    const uint64_t ep = es.StartCode(0x0E, Vc1EntryPoint());
    const uint64_t i2 = es.StartCode(0x0D, Vc1FrameHeader(false, 0, 0));  // old header: P
    const uint64_t bi = es.StartCode(0x0D, Vc1FrameHeader(false, 0, 4));
    const uint64_t skipped = es.StartCode(0x0D, Vc1FrameHeader(false, 0, 5));
    es.StartCode(0x0D, Vc1FrameHeader(false, 0, 1));
    Scan run(SVR_FIDX_VID_VC1);
    run.Feed(es);
    ASSERT_EQ(run.h.records.size(), 5u);
    EXPECT_EQ(run.h.records[0], Rec(I, seq, b));
    EXPECT_EQ(run.h.records[1], Rec(B, b, ep));
    EXPECT_EQ(run.h.records[2], Rec(P, i2, bi));
    EXPECT_EQ(run.h.records[3], Rec(P, bi, skipped));
    EXPECT_EQ(run.h.records[4].u32Type, P);
    EXPECT_EQ(run.h.u32Width, 1920u);
    EXPECT_EQ(run.h.u32Height, 1080u);
    (void)i;
}

TEST(FidxVc1, FieldPairsAndSlices)
{
    EsWriter es;
    es.StartCode(0x0F, Vc1SequenceHeader(720, 576, true));
    es.StartCode(0x0E, Vc1EntryPoint());
    const uint64_t seq = 0;
    const uint64_t f1 = es.StartCode(0x0D, Vc1FrameHeader(true, 3, 2));  // FPTYPE (P, I)
    const uint64_t f2 = es.StartCode(0x0C, Filler(20));  // second field: I, the first key frame
    const uint64_t f3 = es.StartCode(0x0D, Vc1FrameHeader(true, 2, 2));  // frame interlace B
    const uint64_t s1 = es.StartCode(0x0B, Vc1Slice(true, 1, true));
    const uint64_t s2 = es.StartCode(0x0B, Vc1Slice(false, 0, true));  // no picture header
    es.StartCode(0x0D, Vc1FrameHeader(true, 0, 1));
    Scan run(SVR_FIDX_VID_VC1);
    run.Feed(es);
    ASSERT_EQ(run.h.records.size(), 4u);
    EXPECT_EQ(run.h.records[0], Rec(P, f1, f2));
    EXPECT_EQ(run.h.records[1], Rec(I, seq, f3));
    EXPECT_EQ(run.h.records[2], Rec(B, f3, s1));
    EXPECT_EQ(run.h.records[3], Rec(P, s1, s2));
    EXPECT_EQ(run.h.stPri.s32Interlace, 1);
    EXPECT_EQ(run.h.stPri.s32FirstFieldType, SVR_VC1_PIC_P);
    EXPECT_EQ(run.h.stPri.s32SecondFieldType, SVR_VC1_PIC_I);
}

TEST(FidxVc1, FirstFieldOfANewSequenceIsTheKeyFrame)
{
    EsWriter es;
    const uint64_t seq = es.StartCode(0x0F, Vc1SequenceHeader(720, 576, true));
    es.StartCode(0x0E, Vc1EntryPoint());
    es.StartCode(0x0D, Vc1FrameHeader(true, 3, 1));  // FPTYPE (I, P)
    const uint64_t f2 = es.StartCode(0x0C, Filler(20));
    es.StartCode(0x0D, Vc1FrameHeader(true, 0, 1));
    Scan run(SVR_FIDX_VID_VC1);
    run.Feed(es);
    ASSERT_EQ(run.h.records.size(), 2u);
    EXPECT_EQ(run.h.records[0], Rec(I, seq, f2));
    EXPECT_EQ(run.h.records[1].u32Type, P);
}

// A field's header counts when the unit goes on past its sixth byte; only
// then does a slice after it read a picture header of its own instead of
// taking the pair's second type.  The cut comes before, at and after the
// eighth byte, up to which the header is read from the bytes as they stand.
TEST(FidxVc1, FieldHeaderCountsWhenItsUnitIsLongEnough)
{
    struct Case {
        size_t fieldBytes;  // value byte included
        uint32_t u32SliceType;
    };
    for (const Case& c : {Case{2, P}, Case{5, P}, Case{6, B}, Case{7, B}, Case{8, B}, Case{9, B}}) {
        EsWriter es;
        const uint64_t seq = es.StartCode(0x0F, Vc1SequenceHeader(720, 576, true));
        es.StartCode(0x0E, Vc1EntryPoint());
        es.StartCode(0x0D, Vc1FrameHeader(true, 3, 1));  // FPTYPE (I, P)
        const uint64_t f2 = es.StartCode(0x0C, Filler(c.fieldBytes - 1));
        const uint64_t s1 = es.StartCode(0x0B, Vc1Slice(true, SVR_VC1_PIC_B, true));
        const uint64_t end = es.StartCode(0x0D, Vc1FrameHeader(true, 0, 1));
        Scan run(SVR_FIDX_VID_VC1);
        run.Feed(es);
        SCOPED_TRACE(c.fieldBytes);
        ASSERT_EQ(run.h.records.size(), 3u);
        EXPECT_EQ(run.h.records[0], Rec(I, seq, f2));
        EXPECT_EQ(run.h.records[1], Rec(P, f2, s1));
        EXPECT_EQ(run.h.records[2], Rec(c.u32SliceType, s1, end));
    }
}

// ---------------------------------------------------------------- others

TEST(FidxOtherStandards, FiveAndSixGiveNoRecords)
{
    for (uint32_t u32Standard : {5u, 6u}) {
        for (uint32_t u32Sample = 0; u32Sample <= 4; ++u32Sample) {
            const std::vector<Record> records =
                RecordsOf(u32Standard, SampleStream(u32Sample, 2));
            for (const Record& r : records) {
                EXPECT_EQ(r.u32Type, SVR_FIDX_FRAME_PES) << u32Standard << "/" << u32Sample;
            }
        }
    }
}

TEST(FidxPreconditions, TooFewCollectedBytesAreReported)
{
    // 00 00 01 00 00 01: the first start code's bytes begin with a prefix.
    EsWriter es;
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 10));
    es.Append({0, 0, 1, 0, 0, 1, 0xB8});
    es.Append(Filler(20));
    Scan run(0);
    const std::string out = run.Feed(es);
    EXPECT_NE(out.find("not enough data for ThisSC\n\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace fmt_test
