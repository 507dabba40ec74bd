// Instances, the chunk scanner, collected bytes, PES time stamps and fed
// start codes.
#include <gtest/gtest.h>

#include <string>

#include "fidx_harness.h"
#include "format/pvr_index.h"

namespace fmt_test {
namespace {

using es::Mpeg2Gop;
using es::Mpeg2Picture;
using es::Mpeg2SequenceHeader;

std::string StdoutOf(void (*pfnRun)())
{
    testing::internal::CaptureStdout();
    pfnRun();
    return testing::internal::GetCapturedStdout();
}

void CloseAll()
{
    for (int32_t i = 0; i < SVR_FIDX_MAX_INSTANCE; ++i) {
        SVR_FIDX_CloseInstance(i);
    }
}

TEST(FidxInstances, OpenChecksArgumentsAndHandsOutFourInstances)
{
    CloseAll();
    uint32_t u32W = 0;
    SVR_FIDX_Init(&u32W, nullptr, nullptr, nullptr, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVR_FIDX_OpenInstance(8, 0, nullptr, nullptr), -1);
    EXPECT_EQ(SVR_FIDX_OpenInstance(0, 2, nullptr, nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'VidStandard' out of range\n"), std::string::npos) << out;
    EXPECT_NE(out.find("'StrmType' out of range\n"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("pvr_index,L", 0), 0u) << out;

    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(SVR_FIDX_OpenInstance(static_cast<uint32_t>(i), 0, nullptr, nullptr), i);
    }
    EXPECT_EQ(SVR_FIDX_OpenInstance(0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(SVR_FIDX_CloseInstance(2), 0);
    EXPECT_EQ(SVR_FIDX_CloseInstance(2), -1);  // not in use
    EXPECT_EQ(SVR_FIDX_OpenInstance(7, 1, nullptr, nullptr), 2);
    CloseAll();
}

TEST(FidxInstances, IndexOutOfRangeIsRefusedEverywhere)
{
    const std::string out = StdoutOf([] {
        EXPECT_EQ(SVR_FIDX_CloseInstance(4), -1);
        EXPECT_EQ(SVR_FIDX_CloseInstance(-1), -1);
        SVR_FIDX_ResetInstance(4);
        SVR_FIDX_ResetInstance(-3);
        FidxStartCode stSc{};
        EXPECT_EQ(SVR_FIDX_FeedStartCode(4, &stSc), -1);
        const uint8_t au8[4] = {0, 0, 1, 0xB3};
        SVR_FIDX_MakeFrameIndex(9, au8, 4, 0, 0, 0, 0, nullptr);
        EXPECT_EQ(SVR_FIDX_IsSCUseful(4, 0xB3), -1);
    });
    size_t count = 0;
    for (size_t at = out.find("InstIdx out of range"); at != std::string::npos;
         at = out.find("InstIdx out of range", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 6u) << out;
}

TEST(FidxInstances, InitKeepsTheFirstTargetsUntilAnInstanceCloses)
{
    CloseAll();
    uint32_t u32First = 0, u32Second = 0;
    SVR_FIDX_Init(&u32First, nullptr, nullptr, nullptr, nullptr);
    SVR_FIDX_Init(&u32Second, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_pu32ImgWidth, &u32First);

    // Three instances stay open; closing the fourth lets Init zero them all.
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(SVR_FIDX_OpenInstance(0, 0, nullptr, nullptr), i);
    }
    EXPECT_EQ(SVR_FIDX_CloseInstance(3), 0);
    SVR_FIDX_Init(&u32Second, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_pu32ImgWidth, &u32Second);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(SVR_FIDX_OpenInstance(0, 0, nullptr, nullptr), i);
    }
    CloseAll();
}

TEST(FidxInstances, IsScUsefulFollowsTheStandard)
{
    IndexHarness mpeg2(0);
    EXPECT_EQ(SVR_FIDX_IsSCUseful(mpeg2.s32Inst, 0xB3), 0);
    EXPECT_EQ(SVR_FIDX_IsSCUseful(mpeg2.s32Inst, 0x00), 0);
    EXPECT_EQ(SVR_FIDX_IsSCUseful(mpeg2.s32Inst, 0xB8), -1);
    const int32_t s32H264 = SVR_FIDX_OpenInstance(3, 0, nullptr, nullptr);
    const int32_t s32Mpeg4 = SVR_FIDX_OpenInstance(1, 0, nullptr, nullptr);
    const int32_t s32Vc1 = SVR_FIDX_OpenInstance(4, 0, nullptr, nullptr);
    for (uint32_t v : {0x65u, 0x67u, 0x68u, 0x41u, 0x01u}) {
        EXPECT_EQ(SVR_FIDX_IsSCUseful(s32H264, v), 0) << v;
    }
    for (uint32_t v : {0x06u, 0xE5u, 0x09u, 0x87u}) {
        EXPECT_EQ(SVR_FIDX_IsSCUseful(s32H264, v), -1) << v;
    }
    for (uint32_t v : {0xB0u, 0xB5u, 0xB6u, 0x00u, 0x2Fu}) {
        EXPECT_EQ(SVR_FIDX_IsSCUseful(s32Mpeg4, v), 0) << v;
    }
    EXPECT_EQ(SVR_FIDX_IsSCUseful(s32Mpeg4, 0xB3), -1);
    EXPECT_EQ(SVR_FIDX_IsSCUseful(s32Mpeg4, 0x30), -1);
    EXPECT_EQ(SVR_FIDX_IsSCUseful(s32Vc1, 0x0D), -1);
}

TEST(FidxChunks, ArgumentErrorsChangeNothing)
{
    IndexHarness h(0);
    testing::internal::CaptureStdout();
    const uint8_t au8[8] = {0, 0, 1, 0xB3, 0x10, 0x00, 0x80, 0x23};
    SVR_FIDX_MakeFrameIndex(h.s32Inst, nullptr, 8, 0, 0, 0, 0, &h.stPri);
    SVR_FIDX_MakeFrameIndex(h.s32Inst, au8, 8, 0, -1, 0, 0, &h.stPri);
    SVR_FIDX_MakeFrameIndex(h.s32Inst, au8, 8, 0, 9, 0, 0, &h.stPri);
    SVR_FIDX_MakeFrameIndex(h.s32Inst, au8, -4, 0, 0, 0, 0, &h.stPri);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("pu8DataAddr is NULL"), std::string::npos) << out;
    size_t count = 0;
    for (size_t at = out.find("'EsOffset' out of range!"); at != std::string::npos;
         at = out.find("'EsOffset' out of range!", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u) << out;
    EXPECT_EQ(h.stPri.u32SeqHdrCnt, 0u);
}

// Sequence header, picture, picture: the I-frame record shows where the
// first start code was found.
Bytes TwoPictures(size_t lead)
{
    EsWriter es;
    es.Append(Filler(lead));
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 1000));
    es.StartCode(0x00, Mpeg2Picture(1));
    es.StartCode(0x00, Mpeg2Picture(2));
    es.StartCode(0xB7);  // sequence end: stays uncollected, ends nothing
    es.Append(Filler(20));
    return es.Data();
}

TEST(FidxChunks, PrefixCutAfterItsZerosIsFoundInTheEarlierChunk)
{
    const Bytes data = TwoPictures(30);
    const std::vector<Record> whole = RecordsOf(0, data);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(whole[0].u64Offset, 30u);
    for (size_t zeros : {1u, 2u}) {
        IndexHarness h(0);
        h.FeedCutAt(data, {30 + zeros});  // 00 | 00 01 and 00 00 | 01
        ASSERT_EQ(h.records.size(), 1u) << zeros;
        EXPECT_EQ(h.records[0], whole[0]);
        EXPECT_EQ(h.records[0].u32ChunkNo, 0u);
        EXPECT_EQ(h.records[0].u32ChunkOffset, 30u);
    }
    // 00 | 00 | 01 with a one-byte chunk in the middle.
    IndexHarness h(0);
    h.FeedCutAt(data, {31, 32});
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.records[0], whole[0]);
    EXPECT_EQ(h.BadChunkPositions(), 0);
}

TEST(FidxChunks, EverySplitGivesTheSameRecords)
{
    for (uint32_t u32Standard = 0; u32Standard <= 4; ++u32Standard) {
        const Bytes data = es::SampleStream(u32Standard, 3);
        const std::vector<Record> whole = RecordsOf(u32Standard, data);
        ASSERT_GT(whole.size(), 10u) << u32Standard;
        for (size_t cut = 0; cut <= data.size(); ++cut) {
            IndexHarness h(u32Standard);
            h.FeedCutAt(data, {cut});
            ASSERT_EQ(h.records, whole) << "standard " << u32Standard << " cut at " << cut;
            ASSERT_EQ(h.BadChunkPositions(), 0);
        }
        for (size_t size = 1; size <= 200; ++size) {
            IndexHarness h(u32Standard);
            h.FeedInChunksOf(data, size);
            ASSERT_EQ(h.records, whole) << "standard " << u32Standard << " chunks of " << size;
            ASSERT_EQ(h.BadChunkPositions(), 0);
        }
    }
}

TEST(FidxChunks, StartCodeNearTheEndCollectsFromTheNextChunk)
{
    // The sequence header's size fields lie in the second chunk.
    EsWriter es;
    es.StartCode(0xB3, Mpeg2SequenceHeader(352, 288, 77));
    es.Append(Filler(20));
    IndexHarness h(0);
    h.FeedCutAt(es.Data(), {5});
    EXPECT_EQ(h.stPri.u32SeqHdrCnt, 1u);
    EXPECT_EQ(h.u32Width, 352u);
    EXPECT_EQ(h.u32Height, 288u);
    EXPECT_EQ(h.u32BitRate, 77u);
}

TEST(FidxChunks, StartCodeStillCollectingAtTheEndIsNotAnalysed)
{
    EsWriter es;
    es.StartCode(0xB3, Mpeg2SequenceHeader(352, 288, 77));
    Bytes data = es.Data();
    data.resize(12);  // 9 of the 16 bytes
    IndexHarness h(0);
    h.FeedWhole(data);
    EXPECT_EQ(h.stPri.u32SeqHdrCnt, 0u);
    EXPECT_EQ(h.u32Width, 0u);
}

TEST(FidxChunks, CloseStartCodesAreEachAnalysed)
{
    // A GOP header 5 bytes after a picture start code: the picture is
    // analysed with bytes that include the GOP's prefix.
    EsWriter es;
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 1000));
    const uint64_t u64I = es.StartCode(0x00, {0x00, 0x0F});  // temporal ref 0, I
    const uint64_t u64Gop = es.StartCode(0xB8, Mpeg2Gop(0x123456));
    es.StartCode(0x00, Mpeg2Picture(2));
    es.StartCode(0x00, Mpeg2Picture(3));
    es.Append(Filler(20));
    ASSERT_EQ(u64Gop - u64I, 6u);
    IndexHarness h(0);
    h.FeedWhole(es.Data());
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.records[0].u32Type, 1u);
    EXPECT_EQ(h.u32TimeCode0, 0x123456u);
}

TEST(FidxChunks, HeaderCutShortByTheNextStartCodePublishesNothing)
{
    // Only four bytes of the sequence header before a GOP: the size and bit
    // rate would come from the GOP's bytes.
    EsWriter es;
    es.StartCode(0xB3, {0x2D, 0x01, 0x20, 0x13});
    es.StartCode(0xB8, Mpeg2Gop(1));
    IndexHarness h(0);
    h.FeedWhole(es.Data());
    EXPECT_EQ(h.stPri.u32SeqHdrCnt, 1u);
    EXPECT_EQ(h.u32Width, 0u);
    EXPECT_EQ(h.u32BitRate, kUnset);
}

TEST(FidxPes, PtsBecomesTheNextFramesTime)
{
    EsWriter es;
    es.Append(es::PesHeader(0xE0, 900000));
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 1000));
    es.StartCode(0x00, Mpeg2Picture(1));
    es.Append(es::PesHeader(0xE1, -1));  // no PTS: the pending one stays
    es.StartCode(0x00, Mpeg2Picture(2));
    es.Append(es::PesHeader(0xEF, 0x1FFFFFFFFll));  // 33 bits set
    es.StartCode(0x00, Mpeg2Picture(3));
    es.StartCode(0x00, Mpeg2Picture(2));
    es.Append(Filler(20));
    IndexHarness h(0);
    h.FeedWhole(es.Data());
    const std::vector<Record> pes = h.Of(SVR_FIDX_FRAME_PES);
    ASSERT_EQ(pes.size(), 3u);
    EXPECT_EQ(pes[0].s32Pts, 10000);
    EXPECT_EQ(pes[0].u64Offset, 0u);
    EXPECT_EQ(pes[0].u32Size, 0u);
    EXPECT_EQ(pes[1].s32Pts, -1);
    EXPECT_EQ(pes[2].s32Pts, static_cast<int32_t>(0x1FFFFFFFFll / 90));
    std::vector<Record> frames;
    for (const Record& r : h.records) {
        if (r.u32Type != SVR_FIDX_FRAME_PES) {
            frames.push_back(r);
        }
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].s32Pts, 10000);
    EXPECT_EQ(frames[1].s32Pts, -1);  // taken by the I-frame already
    EXPECT_EQ(frames[2].s32Pts, static_cast<int32_t>(0x1FFFFFFFFll / 90));
}

TEST(FidxPes, AudioInstanceIndexesAudioPesHeaders)
{
    EsWriter es;
    es.Append(es::PesHeader(0xC0, 90 * 40));
    es.Append(Filler(50));
    es.Append(es::PesHeader(0xE0, 90 * 80));  // video: not a PES start code here
    es.Append(es::PesHeader(0xC3, 90 * 120));
    es.Append(Filler(50));
    const std::vector<Record> records = RecordsOf(SVR_FIDX_VID_NONE, es.Data());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].u32Type, 1u);
    EXPECT_EQ(records[0].s32Pts, 40);
    EXPECT_EQ(records[1].s32Pts, 120);
}

TEST(FidxPes, HeaderCutBeforeItsPtsWaitsForTheRest)
{
    EsWriter es;
    es.Append(es::PesHeader(0xE0, 90 * 1234));
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 1000));
    es.StartCode(0x00, Mpeg2Picture(1));
    es.StartCode(0x00, Mpeg2Picture(2));
    es.Append(Filler(20));
    const Bytes& data = es.Data();
    for (size_t cut = 4; cut < 14; ++cut) {
        IndexHarness h(0);
        h.FeedCutAt(data, {cut});
        ASSERT_EQ(h.records.size(), 2u) << cut;
        EXPECT_EQ(h.records[0].s32Pts, 1234) << cut;
        EXPECT_EQ(h.records[1].s32Pts, 1234) << cut;
    }
}

TEST(FidxFeed, FedStartCodesAreAnalysedWithTheirEightBytes)
{
    IndexHarness h(0);
    auto Feed = [&](uint8_t u8Value, const Bytes& payload, uint64_t u64At, uint32_t u32Pts = 0) {
        FidxStartCode stSc{};
        stSc.u8StartCode = u8Value;
        for (size_t i = 0; i < payload.size() && i < 8; ++i) {
            stSc.au8Data[i] = payload[i];
        }
        stSc.u64Offset = u64At;
        stSc.u32Pts = u32Pts;
        return SVR_FIDX_FeedStartCode(h.s32Inst, &stSc);
    };
    EXPECT_EQ(Feed(0xE0, {}, 90, 500), 0);
    EXPECT_EQ(Feed(0xB3, Mpeg2SequenceHeader(640, 480, 5), 100), -1);
    EXPECT_EQ(Feed(0x00, Mpeg2Picture(1), 200), 0);
    EXPECT_EQ(Feed(0x00, Mpeg2Picture(5), 300), -1);  // ends the I-frame, opens nothing
    EXPECT_EQ(Feed(0x00, Mpeg2Picture(3), 400), 0);
    EXPECT_EQ(Feed(0x00, Mpeg2Picture(2), 450), 0);
    ASSERT_EQ(h.records.size(), 3u);
    EXPECT_EQ(h.records[0], (Record{4, 500, 90, 0, 0, 0}));
    EXPECT_EQ(h.records[1], (Record{1, 500, 100, 200, 0, 0}));
    EXPECT_EQ(h.records[2], (Record{3, -1, 400, 50, 0, 0}));
    EXPECT_EQ(h.u32Width, 640u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(SVR_FIDX_FeedStartCode(h.s32Inst, nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pstSC is NULL"), std::string::npos);
}

TEST(FidxFeed, Vc1NeedsTheCodecRecordOfAChunk)
{
    IndexHarness h(SVR_FIDX_VID_VC1);
    FidxStartCode stSc{};
    stSc.u8StartCode = 0x0F;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVR_FIDX_FeedStartCode(h.s32Inst, &stSc), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("code pri is null \n"),
              std::string::npos);
}

TEST(FidxEmitAtOnce, KeyFramesArriveAtOnceWithSizeZeroAndOnlyOnce)
{
    for (uint32_t u32Standard = 0; u32Standard <= 4; ++u32Standard) {
        const Bytes data = es::SampleStream(u32Standard, 3);
        std::vector<Record> expected;
        for (const Record& r : RecordsOf(u32Standard, data)) {
            if (r.u32Type == SVR_FIDX_FRAME_I) {
                expected.push_back(Record{1, r.s32Pts, r.u64Offset, 0, 0, 0});
            }
        }
        ASSERT_EQ(expected.size(), 3u) << u32Standard;
        for (size_t size : {size_t{1}, size_t{7}, size_t{184}, data.size()}) {
            IndexHarness h(u32Standard, 1);
            h.FeedInChunksOf(data, size);
            EXPECT_EQ(h.Of(SVR_FIDX_FRAME_I), expected) << u32Standard << " in " << size;
        }
    }
}

TEST(FidxReset, DropsOnlyTheFrameInProgress)
{
    EsWriter es;
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 1000));
    es.StartCode(0x00, Mpeg2Picture(1));
    es.Append(Filler(30));
    EsWriter tail;
    tail.StartCode(0x00, Mpeg2Picture(1));  // still an I-frame: header table kept
    tail.StartCode(0x00, Mpeg2Picture(2));
    tail.Append(Filler(20));
    IndexHarness h(0);
    h.FeedWhole(es.Data());
    SVR_FIDX_ResetInstance(h.s32Inst);
    h.FeedWhole(tail.Data());
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.records[0].u32Type, 1u);
    EXPECT_EQ(h.records[0].u64Offset, 0u);
}

}  // namespace
}  // namespace fmt_test
