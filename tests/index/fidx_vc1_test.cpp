// The exported VC-1 header readers.
#include <gtest/gtest.h>

#include "es_writer.h"
#include "format/pvr_index.h"
#include "format/ts_bits.h"
#include "index/fidx_internal.h"

namespace fmt_test {
namespace {

TEST(FidxVc1, Vc1CodeTables)
{
    // FCM 0, 10, 11; PTYPE 0, 10, 110, 1110, 1111.
    BitWriter w;
    w.Put(0b0, 1), w.Put(0b10, 2), w.Put(0b11, 2);
    w.Put(0b0, 1), w.Put(0b10, 2), w.Put(0b110, 3), w.Put(0b1110, 4), w.Put(0b1111, 4);
    BitsReader r(w.Take());
    EXPECT_EQ(_SVR_Vc1DecFcm(&r.bs), 0);
    EXPECT_EQ(_SVR_Vc1DecFcm(&r.bs), 2);
    EXPECT_EQ(_SVR_Vc1DecFcm(&r.bs), 3);
    EXPECT_EQ(_SVR_Vc1DecAdvPtype(&r.bs), SVR_VC1_PIC_P);
    EXPECT_EQ(_SVR_Vc1DecAdvPtype(&r.bs), SVR_VC1_PIC_B);
    EXPECT_EQ(_SVR_Vc1DecAdvPtype(&r.bs), SVR_VC1_PIC_I);
    EXPECT_EQ(_SVR_Vc1DecAdvPtype(&r.bs), SVR_VC1_PIC_BI);
    EXPECT_EQ(_SVR_Vc1DecAdvPtype(&r.bs), SVR_VC1_PIC_SKIPPED);
}

TEST(FidxVc1, Vc1FieldPairTypes)
{
    const int32_t pairs[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}, {2, 4}, {4, 2}, {4, 4}};
    for (uint32_t u32Fptype = 0; u32Fptype < 8; ++u32Fptype) {
        for (int32_t s32FieldPic : {0, 1}) {
            BitWriter w;
            w.Put(0b11, 2);  // FCM: field interlace
            w.Put(u32Fptype, 3);
            BitsReader r(w.Take());
            FidxCodecPri stPri{};
            stPri.s32Interlace = 1;
            stPri.s32FieldPic = s32FieldPic;
            stPri.s32PicHdrCnt = 1;
            EXPECT_EQ(_SVR_Vc1ParseAdvPicHdr(&r.bs, &stPri), pairs[u32Fptype][s32FieldPic]);
            EXPECT_EQ(stPri.s32FirstFieldType, pairs[u32Fptype][0]);
            EXPECT_EQ(stPri.s32SecondFieldType, pairs[u32Fptype][1]);
        }
    }
    // The first header after a field start code reads nothing.
    BitsReader r(Bytes{0x00});
    FidxCodecPri stPri{};
    stPri.s32FieldPic = 1;
    stPri.s32SecondFieldType = SVR_VC1_PIC_B;
    EXPECT_EQ(_SVR_Vc1ParseAdvPicHdr(&r.bs, &stPri), SVR_VC1_PIC_B);
    EXPECT_EQ(SVR_TsBsPos(&r.bs), 0);
    EXPECT_EQ(_SVR_Vc1ParseAdvPicHdr(&r.bs, nullptr), -1);
}

// The index reads each header code from one look at the bits ahead; the
// exported reader reads them bit by bit.  Every six bits that follow the
// value byte or a slice's address, with the unit ending before them or
// not, in every codec state, from either of its readers: the same type,
// field pair and bits read.
TEST(FidxVc1, IndexPictureHeaderReadAgreesWithTheExportedReader)
{
    struct Unit {
        int32_t s32Lead;   // bits before the header
        int32_t s32Count;  // bytes in the unit
    };
    for (const Unit& stUnit : {Unit{8, 1}, Unit{8, 4}, Unit{8 + 9 + 1, 3}, Unit{8 + 9 + 1, 4}}) {
        const int32_t s32Lead = stUnit.s32Lead;
        const int32_t s32Count = stUnit.s32Count;
        {
            for (uint32_t u32Byte = 0; u32Byte < 256; ++u32Byte) {
                for (uint32_t u32State = 0; u32State < 16; ++u32State) {
                    const auto u8 = static_cast<uint8_t>(u32Byte);
                    const Bytes unit = {0x0D, u8, u8, 0x80};  // no 00 00 0x run in it
                    FidxCodecPri stOwnPri{};
                    stOwnPri.s32Interlace = static_cast<int32_t>(u32State & 1);
                    stOwnPri.s32FieldPic = static_cast<int32_t>((u32State >> 1) & 1);
                    stOwnPri.s32PicHdrCnt = static_cast<int32_t>((u32State >> 2) & 1);
                    stOwnPri.s32FirstFieldType = 7;
                    stOwnPri.s32SecondFieldType = 9;
                    FidxCodecPri stPlainPri = stOwnPri;

                    fmt::fidx::ScBits stOwn(unit.data(), s32Count, true);
                    stOwn.Skip(s32Lead);
                    if ((u32State & 8) != 0) {
                        stOwn.Raw();  // the stream reader serves the reads
                    }
                    const int32_t s32Left = stOwn.BitsLeft();
                    const int32_t s32OwnType = fmt::fidx::ParseVc1PicHdr(stOwn, stOwnPri);

                    // Bits past the cut read as zeros for both.
                    Bytes padded(unit.begin(), unit.begin() + s32Count);
                    padded.resize(16, 0);
                    BitsReader r(padded);
                    SVR_TsBsSkip(&r.bs, s32Lead);
                    const int32_t s32PlainType = _SVR_Vc1ParseAdvPicHdr(&r.bs, &stPlainPri);

                    SCOPED_TRACE(testing::Message() << "lead " << s32Lead << " count " << s32Count
                                                    << " byte " << u32Byte << " state " << u32State);
                    EXPECT_EQ(s32OwnType, s32PlainType);
                    EXPECT_EQ(stOwnPri.s32FirstFieldType, stPlainPri.s32FirstFieldType);
                    EXPECT_EQ(stOwnPri.s32SecondFieldType, stPlainPri.s32SecondFieldType);
                    EXPECT_EQ(s32Left - stOwn.BitsLeft(), SVR_TsBsPos(&r.bs) - s32Lead);
                    EXPECT_FALSE(stOwn.Failed());
                }
            }
        }
    }
}

}  // namespace
}  // namespace fmt_test
