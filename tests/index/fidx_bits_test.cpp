// The bounded reader of a start code's bytes: reads taken from its window
// over the first eight bytes give what the stream reader over the copied
// (cut or unescaped) bytes gives, read for read, whatever the bytes.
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
    default:
        return stBits.Flag();
    }
}

// Bytes rich in zeros and 00 00 0x runs (cuts, escapes) or plain, counts
// from 0 to past the 16 that are kept, both kinds of unit; scripts of up to
// eight reads of up to 33 bits, running into the window's end and past the
// bytes.
TEST(FidxScBits, WindowReadsAgreeWithTheStreamReader)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(20);
        const bool bZeroRich = rng() % 2 == 0;
        for (auto& b : bytes) {
            b = bZeroRich && rng() % 3 == 0 ? static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : 0)
                                            : static_cast<uint8_t>(rng());
        }
        const int32_t s32Count = static_cast<int32_t>(rng() % 19);
        const bool bUnescape = rng() % 2 == 0;
        ScBits stWindowed(bytes.data(), s32Count, bUnescape);
        ScBits stReader(bytes.data(), s32Count, bUnescape);
        stReader.Raw();  // the stream reader from the first read on
        const int s32Steps = 1 + static_cast<int>(rng() % 8);
        for (int step = 0; step < s32Steps; ++step) {
            const uint32_t u32Op = rng() % 4;
            const int32_t s32Bits = static_cast<int32_t>(rng() % 34);
            ASSERT_EQ(Step(stWindowed, u32Op, s32Bits), Step(stReader, u32Op, s32Bits))
                << "round " << round << " step " << step << " op " << u32Op << " bits " << s32Bits;
            ASSERT_EQ(stWindowed.Failed(), stReader.Failed()) << "round " << round;
        }
        EXPECT_EQ(stWindowed.BitsLeft(), stReader.BitsLeft()) << "round " << round;
    }
}

}  // namespace
