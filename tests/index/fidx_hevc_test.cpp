// H.265 pictures from hand-built units: where access units begin and end,
// which pictures are key frames and of which kind the others are, and the
// picture size of sequence parameter sets of every chroma format.
#include <gtest/gtest.h>

#include "fidx_harness.h"
#include "format/pvr_index.h"

namespace fmt_test {
namespace {

constexpr uint32_t I = SVR_FIDX_FRAME_I;
constexpr uint32_t P = SVR_FIDX_FRAME_P;
constexpr uint32_t B = SVR_FIDX_FRAME_B;

// nal_unit_type values.
constexpr uint8_t kTrailN = 0, kTrailR = 1, kIdrWRadl = 19, kCra = 21;
constexpr uint8_t kVps = 32, kSps = 33, kPps = 34, kAud = 35, kEos = 36, kPrefixSei = 39, kSuffixSei = 40;

// One unit: 00 00 01, the two header bytes (layer 0, temporal id 0) and the
// escaped payload.
uint64_t Unit(EsWriter& es, uint8_t u8Type, BitWriter& bits, uint8_t u8Layer = 0)
{
    bits.Trailing();
    Bytes payload = {static_cast<uint8_t>((u8Layer << 3) | 1)};
    const Bytes body = Escape(bits.Take());
    payload.insert(payload.end(), body.begin(), body.end());
    return es.StartCode(static_cast<uint8_t>((u8Type << 1) | (u8Layer >> 5)), payload);
}

uint64_t Unit(EsWriter& es, uint8_t u8Type)
{
    BitWriter bits;
    bits.Put(0x5A, 8);  // whatever a unit that is only looked at by type holds
    return Unit(es, u8Type, bits);
}

struct HevcSps {
    uint32_t u32Id = 0;
    uint32_t u32SubLayersMinus1 = 0;
    uint32_t u32ChromaFormat = 1;
    uint32_t u32Width = 320, u32Height = 240;
    uint32_t au32Window[4] = {0, 0, 0, 0};  // left, right, top, bottom
    uint32_t u32BitDepthMinus8 = 0;
};

void ProfileTierLevel(BitWriter& w, uint32_t u32SubLayersMinus1)
{
    w.Put(0, 2);            // general_profile_space
    w.Put(0, 1);            // general_tier_flag
    w.Put(2, 5);            // general_profile_idc: Main 10
    w.Put(0x20000000, 32);  // compatible with Main 10 only
    w.Put(0x9, 4);          // progressive, frame only
    w.Put(0, 43 + 1);
    w.Put(120, 8);          // general_level_idc
    for (uint32_t i = 0; i < u32SubLayersMinus1; ++i) {
        w.Flag(i % 2 == 0);  // sub_layer_profile_present_flag
        w.Flag(true);        // sub_layer_level_present_flag
    }
    if (u32SubLayersMinus1 > 0) {
        w.Put(0, 2 * (8 - static_cast<int>(u32SubLayersMinus1)));
    }
    for (uint32_t i = 0; i < u32SubLayersMinus1; ++i) {
        if (i % 2 == 0) {
            w.Put(0x02, 8);  // space, tier and profile of the sub-layer
            w.Put(0x20000000, 32);
            w.Put(0x9, 4);
            w.Put(0, 44);
        }
        w.Put(90, 8);
    }
}

uint64_t SpsUnit(EsWriter& es, const HevcSps& s)
{
    BitWriter w;
    w.Put(0, 4);  // sps_video_parameter_set_id
    w.Put(s.u32SubLayersMinus1, 3);
    w.Flag(true);  // sps_temporal_id_nesting_flag
    ProfileTierLevel(w, s.u32SubLayersMinus1);
    w.Ue(s.u32Id);
    w.Ue(s.u32ChromaFormat);
    if (s.u32ChromaFormat == 3) {
        w.Flag(false);  // separate_colour_plane_flag
    }
    w.Ue(s.u32Width);
    w.Ue(s.u32Height);
    const bool bWindow = s.au32Window[0] + s.au32Window[1] + s.au32Window[2] + s.au32Window[3] > 0;
    w.Flag(bWindow);
    for (uint32_t u32Offset : s.au32Window) {
        if (bWindow) {
            w.Ue(u32Offset);
        }
    }
    w.Ue(s.u32BitDepthMinus8);
    w.Ue(s.u32BitDepthMinus8);
    w.Ue(4);  // log2_max_pic_order_cnt_lsb_minus4, and more that is not read
    return Unit(es, kSps, w);
}

uint64_t PpsUnit(EsWriter& es, uint32_t u32PpsId, uint32_t u32SpsId, uint32_t u32ExtraBits)
{
    BitWriter w;
    w.Ue(u32PpsId);
    w.Ue(u32SpsId);
    w.Flag(false);  // dependent_slice_segments_enabled_flag
    w.Flag(false);  // output_flag_present_flag
    w.Put(u32ExtraBits, 3);
    w.Put(0x3F, 6);  // what follows
    return Unit(es, kPps, w);
}

// slice_type: 0 B, 1 P, 2 I.  A later segment carries a slice address.
uint64_t SliceUnit(EsWriter& es, uint8_t u8Type, bool bFirst, uint32_t u32SliceType, uint32_t u32PpsId = 0,
                   uint32_t u32ExtraBits = 0)
{
    BitWriter w;
    w.Flag(bFirst);
    if (u8Type >= 16 && u8Type <= 23) {
        w.Flag(false);  // no_output_of_prior_pics_flag
    }
    w.Ue(u32PpsId);
    if (!bFirst) {
        w.Put(5, 6);  // slice_segment_address
    }
    w.Put(u32ExtraBits == 0 ? 0 : 1, static_cast<int>(u32ExtraBits));
    w.Ue(u32SliceType);
    w.Put(0xA5A5, 16);
    return Unit(es, u8Type, w);
}

// A unit is analysed once 16 bytes behind its start code are known: the
// last slice of a test stream gets them.
void End(EsWriter& es)
{
    Unit(es, kAud);
    es.Append(Filler(20));
}

Record Rec(uint32_t u32Type, uint64_t u64From, uint64_t u64To)
{
    return Record{u32Type, -1, u64From, static_cast<uint32_t>(u64To - u64From), 0, 0};
}

TEST(FidxHevc, AccessUnitsAndPictureKinds)
{
    EsWriter es;
    const uint64_t aud0 = Unit(es, kAud);
    Unit(es, kVps);
    SpsUnit(es, HevcSps{});
    PpsUnit(es, 0, 0, 2);
    Unit(es, kPrefixSei);
    SliceUnit(es, kIdrWRadl, true, 2, 0, 2);
    SliceUnit(es, kIdrWRadl, false, 2, 0, 2);  // a later segment of the same picture
    Unit(es, kSuffixSei);                       // still the picture's
    const uint64_t aud1 = Unit(es, kAud);
    SliceUnit(es, kTrailR, true, 1, 0, 2);
    const uint64_t slice2 = SliceUnit(es, kTrailN, true, 0, 0, 2);  // no delimiter: begins at its slice
    const uint64_t sei3 = Unit(es, kPrefixSei);
    SliceUnit(es, kTrailR, true, 2, 0, 2);  // intra but not IRAP
    Unit(es, kEos);                          // ends no picture
    const uint64_t aud4 = Unit(es, kAud);
    SliceUnit(es, kCra, true, 2, 0, 2);  // key frame without parameter sets in front
    const uint64_t aud5 = Unit(es, kAud);
    SliceUnit(es, kTrailR, true, 1, 0, 2);
    End(es);
    for (size_t size : {es.Data().size(), size_t{1}, size_t{7}}) {
        IndexHarness h(SVR_FIDX_VID_HEVC);
        h.FeedInChunksOf(es.Data(), size);
        const std::vector<Record> want = {Rec(I, aud0, aud1), Rec(P, aud1, slice2), Rec(B, slice2, sei3),
                                          Rec(P, sei3, aud4), Rec(I, aud4, aud5)};
        EXPECT_EQ(h.records, want) << "chunks of " << size;
        EXPECT_EQ(h.u32Width, 320u);
        EXPECT_EQ(h.u32Height, 240u);
        EXPECT_EQ(h.BadChunkPositions(), 0);
    }
}

TEST(FidxHevc, UnitsOfOtherLayersAndBrokenHeadersAreNotPictures)
{
    EsWriter es;
    const uint64_t aud0 = Unit(es, kAud);
    SpsUnit(es, HevcSps{});
    PpsUnit(es, 0, 0, 0);
    SliceUnit(es, kIdrWRadl, true, 2);
    BitWriter other;
    other.Put(0x80, 8);
    Unit(es, kAud, other, 1);  // a delimiter of layer 1
    BitWriter second;
    second.Flag(true);
    second.Ue(0);
    second.Ue(1);
    Unit(es, kTrailR, second, 1);  // a picture of layer 1
    es.Append({0x00, 0x00, 0x01, 0x82, 0x01, 0x55, 0x55});  // forbidden bit
    const uint64_t aud = Unit(es, kAud);
    SliceUnit(es, kTrailR, true, 1);
    End(es);
    IndexHarness h(SVR_FIDX_VID_HEVC);
    h.FeedWhole(es.Data());
    const std::vector<Record> want = {Rec(I, aud0, aud)};
    EXPECT_EQ(h.records, want);
}

struct SizeCase {
    const char* name;
    HevcSps stSps;
    uint32_t u32Width, u32Height;  // 0: nothing published
};

class FidxHevcSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FidxHevcSize, ConformanceWindowInChromaSamples)
{
    const SizeCase& c = GetParam();
    EsWriter es;
    const uint64_t sps = SpsUnit(es, c.stSps);  // the access unit begins at it
    PpsUnit(es, 0, c.stSps.u32Id, 0);
    SliceUnit(es, kIdrWRadl, true, 2);
    const uint64_t aud = Unit(es, kAud);
    SliceUnit(es, kTrailR, true, 1);
    End(es);
    for (size_t size : {es.Data().size(), size_t{1}, size_t{3}}) {
        IndexHarness h(SVR_FIDX_VID_HEVC);
        h.FeedInChunksOf(es.Data(), size);
        EXPECT_EQ(h.u32Width, c.u32Width) << "chunks of " << size;
        EXPECT_EQ(h.u32Height, c.u32Height) << "chunks of " << size;
        // the picture is indexed whether or not the size could be read
        const std::vector<Record> want = {Rec(I, sps, aud)};
        EXPECT_EQ(h.Of(I), want) << "chunks of " << size;
    }
}

HevcSps Sps(uint32_t u32Chroma, uint32_t u32Width, uint32_t u32Height, uint32_t u32Right, uint32_t u32Bottom,
            uint32_t u32SubLayersMinus1 = 0, uint32_t u32BitDepthMinus8 = 0)
{
    HevcSps s;
    s.u32Id = 3;
    s.u32ChromaFormat = u32Chroma;
    s.u32Width = u32Width;
    s.u32Height = u32Height;
    s.au32Window[1] = u32Right;
    s.au32Window[3] = u32Bottom;
    s.u32SubLayersMinus1 = u32SubLayersMinus1;
    s.u32BitDepthMinus8 = u32BitDepthMinus8;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Sps, FidxHevcSize,
    testing::Values(SizeCase{"Main420", Sps(1, 200, 112, 1, 1), 198, 110},
                    SizeCase{"Main10SevenSubLayers", Sps(1, 1920, 1088, 0, 4, 6, 2), 1920, 1080},
                    SizeCase{"TwoSubLayers", Sps(1, 704, 576, 0, 0, 2), 704, 576},
                    SizeCase{"Chroma422", Sps(2, 176, 104, 3, 3), 170, 101},
                    SizeCase{"Chroma444", Sps(3, 176, 104, 3, 3), 173, 101},
                    SizeCase{"Monochrome", Sps(0, 176, 104, 3, 3), 173, 101},
                    SizeCase{"Uncoded1088", Sps(1, 1920, 1088, 0, 0), 1920, 1080},
                    SizeCase{"WindowTooLarge", Sps(1, 64, 64, 40, 0), 0, 0},
                    SizeCase{"BitDepthTooLarge", Sps(1, 64, 64, 0, 0, 0, 9), 0, 0}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(FidxHevc, InstanceAndUsefulStartCodes)
{
    EXPECT_EQ(SVR_FIDX_OpenInstance(8, 1, nullptr, nullptr), -1);  // 8 stays "not indexable"
    IndexHarness h(SVR_FIDX_VID_HEVC);
    ASSERT_GE(h.s32Inst, 0);
    for (uint32_t u32Value : {0x02u, 0x26u, 0x2Au, 0x42u, 0x44u}) {  // TRAIL_R, IDR, CRA, SPS, PPS
        EXPECT_EQ(SVR_FIDX_IsSCUseful(h.s32Inst, u32Value), 0) << u32Value;
    }
    for (uint32_t u32Value : {0x40u, 0x46u, 0x4Eu, 0xC2u}) {  // VPS, AUD, SEI, forbidden bit
        EXPECT_EQ(SVR_FIDX_IsSCUseful(h.s32Inst, u32Value), -1) << u32Value;
    }
}

}  // namespace
}  // namespace fmt_test
