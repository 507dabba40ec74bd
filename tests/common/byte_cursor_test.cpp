// The shared byte cursor: big-endian reads, and reads past the end that fail
// the cursor for good without moving it or touching a byte outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <functional>
#include <vector>

#include "byte_cursor.h"

namespace {

using fmt::ByteCursor;

const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

TEST(ByteCursor, ReadsBigEndianFieldsInTurn)
{
    ByteCursor cursor(kBytes.data(), kBytes.size());
    EXPECT_EQ(cursor.U8(), 0x01u);
    EXPECT_EQ(cursor.U16(), 0x0203u);
    EXPECT_EQ(cursor.U24(), 0x040506u);
    EXPECT_EQ(cursor.Pos(), 6u);
    EXPECT_EQ(cursor.Here(), kBytes.data() + 6);
    EXPECT_EQ(cursor.U32(), 0x0708090Au);
    EXPECT_EQ(cursor.Left(), 0u);
    EXPECT_TRUE(cursor.Ok());
    EXPECT_EQ(fmt::LoadBe16(kBytes.data() + 8), 0x090Au);
    EXPECT_EQ(fmt::LoadBe24(kBytes.data() + 7), 0x08090Au);
    EXPECT_EQ(fmt::LoadBe32(kBytes.data()), 0x01020304u);
    EXPECT_EQ(fmt::LoadBe32(std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xFC}.data()), 0xFFFEFDFCu);
}

// Each read, one byte short: it yields 0, moves nothing, fails the cursor, and
// a read that would have fitted afterwards yields 0 as well.
TEST(ByteCursor, AShortReadFailsTheCursorForGood)
{
    struct Case {
        const char* pszName;
        size_t uNeeds;
        std::function<uint32_t(ByteCursor&)> read;
    };
    const Case cases[] = {
        {"U8", 1, [](ByteCursor& c) { return uint32_t{c.U8()}; }},
        {"U16", 2, [](ByteCursor& c) { return uint32_t{c.U16()}; }},
        {"U24", 3, [](ByteCursor& c) { return c.U24(); }},
        {"U32", 4, [](ByteCursor& c) { return c.U32(); }},
        {"Skip", 5, [](ByteCursor& c) { return uint32_t{c.Skip(5)}; }},
        {"Sub", 5, [](ByteCursor& c) {
             const ByteCursor sub = c.Sub(5);
             return static_cast<uint32_t>(sub.Ok() || sub.Left() != 0);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.pszName);
        // The bytes on either side of the cursor are not zero, so a read that
        // ran past its end would not yield 0.
        ByteCursor outer(kBytes.data(), kBytes.size());
        ASSERT_TRUE(outer.Skip(2));
        ByteCursor cursor = outer.Sub(test.uNeeds);
        ASSERT_TRUE(cursor.Skip(1));
        EXPECT_EQ(test.read(cursor), 0u);
        EXPECT_FALSE(cursor.Ok());
        EXPECT_EQ(cursor.Pos(), 1u);
        EXPECT_EQ(cursor.Left(), test.uNeeds - 1);
        EXPECT_FALSE(cursor.Has(0));
        EXPECT_EQ(cursor.U8(), 0u);
        EXPECT_FALSE(cursor.Skip(0));
        EXPECT_FALSE(cursor.Window(0, 0).Ok());
        EXPECT_TRUE(outer.Ok());
    }
}

TEST(ByteCursor, SubStepsOverItsBytesAndWindowLeavesThem)
{
    ByteCursor cursor(kBytes.data(), kBytes.size());
    cursor.Skip(1);
    ByteCursor sub = cursor.Sub(3);
    EXPECT_EQ(cursor.Pos(), 4u);
    EXPECT_EQ(sub.Left(), 3u);
    EXPECT_EQ(sub.U24(), 0x020304u);
    EXPECT_FALSE(sub.Has(1));

    ByteCursor window = cursor.Window(2, 3);
    EXPECT_EQ(cursor.Pos(), 4u);
    EXPECT_EQ(window.Left(), 3u);
    EXPECT_EQ(window.U24(), 0x070809u);
    EXPECT_TRUE(cursor.Window(0, cursor.Left()).Ok());
    const ByteCursor atEnd = cursor.Window(cursor.Left(), 0);
    EXPECT_TRUE(atEnd.Ok());
    EXPECT_EQ(atEnd.Left(), 0u);
    EXPECT_EQ(cursor.U8(), 0x05u);
}

// Windows reaching past what is left fail, also where offset plus count would
// wrap around; the cursor they come from stays good.
TEST(ByteCursor, WindowsPastTheEndFailWithoutWrapping)
{
    ByteCursor cursor(kBytes.data(), kBytes.size());
    cursor.Skip(4);
    const struct {
        size_t uOffset;
        size_t uCount;
    } cases[] = {{0, 7}, {6, 1}, {7, 0}, {1, SIZE_MAX}, {SIZE_MAX, 2}, {SIZE_MAX, 0}};
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.uOffset << "+" << test.uCount);
        const ByteCursor window = cursor.Window(test.uOffset, test.uCount);
        EXPECT_FALSE(window.Ok());
        EXPECT_EQ(window.Left(), 0u);
    }
    EXPECT_TRUE(cursor.Ok());
    EXPECT_EQ(cursor.Pos(), 4u);
    EXPECT_FALSE(cursor.Skip(SIZE_MAX));
    EXPECT_EQ(cursor.Pos(), 4u);
}

TEST(ByteCursor, NullAndEmptyCursorsHoldNothing)
{
    for (ByteCursor cursor : {ByteCursor(), ByteCursor(nullptr, 16), ByteCursor(kBytes.data(), 0)}) {
        EXPECT_EQ(cursor.Left(), 0u);
        EXPECT_TRUE(cursor.Skip(0));
        EXPECT_EQ(cursor.U8(), 0u);
        EXPECT_FALSE(cursor.Ok());
    }
}

}  // namespace
