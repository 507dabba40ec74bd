// The exported VC-1 header readers.
#include <gtest/gtest.h>

#include "es_writer.h"
#include "format/pvr_index.h"
#include "format/ts_bits.h"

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

}  // namespace
}  // namespace fmt_test
