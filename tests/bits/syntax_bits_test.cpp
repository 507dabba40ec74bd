// The exported bit-syntax readers: fixed-length fields, Exp-Golomb codes and
// scaling lists.
#include <gtest/gtest.h>

#include "es_writer.h"
#include "format/syntax_bits.h"
#include "format/ts_bits.h"

namespace fmt_test {
namespace {

TEST(SyntaxBits, ExpGolombCodesOfEveryLength)
{
    const uint32_t values[] = {0, 1, 2, 3, 7, 254, 255, 65534, 65535, 70000, 0x7FFFFFFE, 0xFFFFFFFE};
    BitWriter w;
    for (uint32_t v : values) {
        w.Ue(v);
    }
    const int32_t signedValues[] = {0, 1, -1, 2, -2, 40000, -40000, 0x7FFFFFFF, -0x7FFFFFFF};
    for (int32_t v : signedValues) {
        w.Se(v);
    }
    w.Put(5, 3);
    BitsReader r(w.Take());
    for (uint32_t v : values) {
        EXPECT_EQ(_SVR_ue_v(&r.bs), v);
    }
    for (int32_t v : signedValues) {
        EXPECT_EQ(_SVR_se_v(&r.bs), v);
    }
    EXPECT_EQ(_SVR_u_v(&r.bs, 3), 5u);
}

TEST(SyntaxBits, MoreThan31LeadingZerosYieldTheErrorValuesAndConsumeNothing)
{
    BitsReader r(Bytes(8, 0));
    EXPECT_EQ(_SVR_ue_v(&r.bs), 0xFFFFFFFFu);
    EXPECT_EQ(SVR_TsBsPos(&r.bs), 0);
    EXPECT_EQ(_SVR_se_v(&r.bs), 0x7FFFFFFF);
    EXPECT_EQ(SVR_TsBsPos(&r.bs), 0);
    BitsReader ok(Bytes{0x80});
    EXPECT_EQ(_SVR_ue_v(&ok.bs), 0u);
}

TEST(SyntaxBits, FixedLengthFields)
{
    BitsReader r(Bytes{0xA5, 0xFF, 0x00, 0x12, 0x34, 0x56});
    EXPECT_EQ(_SVR_u_1(&r.bs), 1u);
    EXPECT_EQ(_SVR_u_1(&r.bs), 0u);
    EXPECT_EQ(_SVR_u_v(&r.bs, 6), 0x25u);
    EXPECT_EQ(_SVR_u_v(&r.bs, 0), 0u);
    EXPECT_EQ(_SVR_u_v(&r.bs, 32), 0xFF001234u);
}

TEST(SyntaxBits, ScalingListsInZigZagOrder)
{
    // 4x4: deltas 1, 1, ... so entry j of the scan holds 9 + j.
    BitWriter w;
    for (int j = 0; j < 16; ++j) {
        w.Se(1);
    }
    // 8x8: first delta -8 gives next scale 0: use the default matrix.
    w.Se(-8);
    w.Put(1, 1);
    BitsReader r(w.Take());
    uint8_t au8List[64] = {};
    int32_t bDefault = -1;
    ASSERT_EQ(_SVR_Scaling_List(&r.bs, au8List, 16, &bDefault), 0);
    EXPECT_EQ(bDefault, 0);
    EXPECT_EQ(au8List[0], 9);
    EXPECT_EQ(au8List[1], 10);   // scan 1 -> raster 1
    EXPECT_EQ(au8List[4], 11);   // scan 2 -> raster 4
    EXPECT_EQ(au8List[15], 24);
    ASSERT_EQ(_SVR_Scaling_List(&r.bs, au8List, 64, &bDefault), 0);
    EXPECT_EQ(bDefault, 1);
    EXPECT_EQ(au8List[63], 8);  // the last scale repeats
    EXPECT_EQ(_SVR_u_1(&r.bs), 1u);
    EXPECT_EQ(_SVR_Scaling_List(&r.bs, au8List, 12, nullptr), -1);
    BitsReader zeros(Bytes(8, 0));
    EXPECT_EQ(_SVR_Scaling_List(&zeros.bs, nullptr, 16, nullptr), -1);
}

}  // namespace
}  // namespace fmt_test
