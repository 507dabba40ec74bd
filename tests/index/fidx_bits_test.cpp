// The bounded reader of a start code's bytes: reads taken by its own bit
// reader over the unit's bytes (the caller's, or an unescaped copy) give what
// the stream reader over the copied (cut or unescaped) bytes gives, read for
// read, whatever the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "index/fidx_bits.h"

namespace {

using fmt::fidx::Quick;
using fmt::fidx::ScBits;

// One read of a script, the same on both readers; what it gave.
int64_t Step(ScBits& stBits, uint32_t u32Op, int32_t s32Count)
{
    switch (u32Op) {
    case 0:
        return stBits.Bits(s32Count);
    case 1:
        stBits.Skip(s32Count);
        return -1;
    case 2: {
        uint32_t u32Value = 0xDEADBEEF;
        const Quick eResult = stBits.QuickUe(u32Value);
        return eResult == Quick::kOk ? static_cast<int64_t>(u32Value) : -10 - static_cast<int64_t>(eResult);
    }
    case 3:
        return stBits.Ue();
    case 4:
        return stBits.Se();
    case 5:
        return stBits.UncheckedBits(s32Count);
    case 6:
        stBits.Raw();  // the stream reader from here on, standing where the reads are
        return -2;
    default:
        return stBits.Flag();
    }
}

// Bytes rich in zeros and 00 00 0x runs (cuts, escapes) or plain, counts
// from 0 to past the 16 that most units keep and, now and then, past the
// longest unit that is kept, both kinds of unit; scripts of up to eight
// reads of up to 33 bits (Exp-Golomb codes among them), running into the
// unit's end and past it.
TEST(FidxScBits, OwnReadsAgreeWithTheStreamReader)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        const bool bLong = rng() % 8 == 0;
        std::vector<uint8_t> bytes(bLong ? fmt::fidx::kLongestCollected + 8 : 20);
        const bool bZeroRich = rng() % 2 == 0;
        for (auto& b : bytes) {
            b = bZeroRich && rng() % 3 == 0 ? static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : 0)
                                            : static_cast<uint8_t>(rng());
        }
        const int32_t s32Count = static_cast<int32_t>(rng() % (bytes.size() - 1));
        const bool bUnescape = rng() % 2 == 0;
        ScBits stOwn(bytes.data(), s32Count, bUnescape);
        ScBits stReader(bytes.data(), s32Count, bUnescape);
        stReader.Raw();  // the stream reader from the first read on
        const int s32Steps = 1 + static_cast<int>(rng() % 8);
        for (int step = 0; step < s32Steps; ++step) {
            const uint32_t u32Op = rng() % 8;
            const int32_t s32Bits = static_cast<int32_t>(rng() % 34);
            ASSERT_EQ(Step(stOwn, u32Op, s32Bits), Step(stReader, u32Op, s32Bits))
                << "round " << round << " step " << step << " op " << u32Op << " bits " << s32Bits;
            ASSERT_EQ(stOwn.Failed(), stReader.Failed()) << "round " << round;
        }
        EXPECT_EQ(stOwn.BitsLeft(), stReader.BitsLeft()) << "round " << round;
    }
}

// Where a unit ends, as its first reads see it: at the first 00 00 0x (x
// below 3) wholly among the bytes, or with them.  Bytes rich in zeros and
// such runs, counts around the word (8) and the 16 most units keep and past
// them; units with escapes are left to the test above (their copy is read).
TEST(FidxScBits, UnitEndsAtTheFirstCut)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        const int32_t s32Count = static_cast<int32_t>(round % 8 == 0 ? rng() % 40 : 6 + rng() % 14);
        const bool bUnescape = rng() % 2 == 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(s32Count) + 1);
        for (auto& b : bytes) {
            const uint32_t u32Pick = rng() % 8;
            b = u32Pick < 3 ? 0 : (u32Pick < 5 ? static_cast<uint8_t>(rng() % (bUnescape ? 3 : 4)) : static_cast<uint8_t>(4 + rng() % 252));
        }
        int32_t s32Want = s32Count;
        for (int32_t j = 0; j + 2 < s32Count; ++j) {
            if (bytes[j] == 0 && bytes[j + 1] == 0 && bytes[j + 2] < 3) {
                s32Want = j;
                break;
            }
        }
        const ScBits stBits(bytes.data(), s32Count, bUnescape);
        ASSERT_EQ(stBits.BitsLeft(), 8 * s32Want) << "round " << round << " count " << s32Count;
    }
}

// Every placement of 00 among eight bytes, beside bytes that end a prefix,
// escape or neither.
TEST(FidxScBits, ZeroPairIn8AgreesWithAByteLoop)
{
    const uint8_t au8Kinds[4] = {0x00, 0x01, 0x03, 0x80};
    for (uint32_t u32Pick = 0; u32Pick < (1u << 16); ++u32Pick) {
        uint8_t au8[8];
        for (int32_t i = 0; i < 8; ++i) {
            au8[i] = au8Kinds[(u32Pick >> (2 * i)) & 3];
        }
        bool bPlain = false;
        for (int32_t i = 0; i + 1 < 8; ++i) {
            bPlain = bPlain || (au8[i] == 0 && au8[i + 1] == 0);
        }
        EXPECT_EQ(fmt::fidx::ZeroPairIn8(au8), bPlain) << u32Pick;
    }
}

}  // namespace
