// The growable entry index: growth in steps with zero entries, failures that
// change nothing (injected through the allocator), and counts that would
// overflow the 32-bit sizes of the allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin/fmt_entry_index.h"

namespace {

struct Entry {
    int64_t s64Pts;
    uint32_t u32Pos;
    uint32_t u32Size;
};

// An allocator that fails from a given call on (counting from 0) and
// records what it was asked for; otherwise it is PLAYER_REALLOC.
struct AllocScript {
    int32_t s32FailFrom = -1;
    int32_t s32Calls = 0;
    uint32_t u32LastBytes = 0;
};
AllocScript g_stScript;

void* ScriptedRealloc(void* pOld, uint32_t u32Bytes)
{
    const int32_t s32Call = g_stScript.s32Calls++;
    g_stScript.u32LastBytes = u32Bytes;
    if (g_stScript.s32FailFrom >= 0 && s32Call >= g_stScript.s32FailFrom) {
        return nullptr;
    }
    return PLAYER_REALLOC(pOld, u32Bytes);
}

// The three handle fields an index lives in, freed on every path.
struct IndexFields {
    Entry* pstList = nullptr;
    uint32_t u32Count = 0;
    uint32_t u32Capacity = 0;
    ~IndexFields() { std::free(pstList); }
    fmt::EntryIndex<Entry> Index(uint32_t u32Step)
    {
        return fmt::EntryIndex<Entry>(pstList, u32Count, u32Capacity, u32Step, ScriptedRealloc);
    }
};

class EntryIndexTest : public ::testing::Test {
protected:
    void SetUp() override { g_stScript = AllocScript{}; }
};

Entry Nth(uint32_t n) { return Entry{int64_t{n} * 40, n * 3, n + 1}; }

TEST_F(EntryIndexTest, GrowsInStepsKeepingEntriesAndAddingZeroOnes)
{
    IndexFields fields;
    fmt::EntryIndex<Entry> index = fields.Index(4);
    ASSERT_EQ(index.Start(), 0);
    EXPECT_EQ(fields.u32Capacity, 4u);
    EXPECT_EQ(fields.u32Count, 0u);
    std::vector<uint32_t> capacities;
    for (uint32_t n = 0; n < 10; ++n) {
        ASSERT_EQ(index.Append(Nth(n)), 0) << n;
        capacities.push_back(fields.u32Capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{4, 4, 4, 4, 8, 8, 8, 8, 12, 12}));
    EXPECT_EQ(g_stScript.u32LastBytes, 12 * sizeof(Entry));
    for (uint32_t n = 0; n < 10; ++n) {
        EXPECT_EQ(fields.pstList[n].s64Pts, Nth(n).s64Pts) << n;
        EXPECT_EQ(fields.pstList[n].u32Size, Nth(n).u32Size) << n;
    }
    const Entry stZero{};
    for (uint32_t n = 10; n < 12; ++n) {
        EXPECT_EQ(std::memcmp(&fields.pstList[n], &stZero, sizeof(Entry)), 0) << n;
    }
    // An added entry is zero even where the slot was written before.
    fields.pstList[10].u32Pos = 99;
    Entry* pstAdded = index.Add();
    ASSERT_EQ(pstAdded, &fields.pstList[10]);
    EXPECT_EQ(std::memcmp(pstAdded, &stZero, sizeof(Entry)), 0);
    EXPECT_EQ(fields.u32Count, 11u);
}

TEST_F(EntryIndexTest, FailedStartLeavesAnEmptyList)
{
    g_stScript.s32FailFrom = 0;
    IndexFields fields;
    fields.u32Count = 7;  // left over: Start begins from nothing
    EXPECT_EQ(fields.Index(4).Start(), -1);
    EXPECT_EQ(fields.pstList, nullptr);
    EXPECT_EQ(fields.u32Count, 0u);
    EXPECT_EQ(fields.u32Capacity, 0u);
}

TEST_F(EntryIndexTest, FailedGrowthChangesNothingAndTheCallerDecides)
{
    IndexFields fields;
    fmt::EntryIndex<Entry> index = fields.Index(2);
    ASSERT_EQ(index.Start(), 0);
    ASSERT_EQ(index.Append(Nth(0)), 0);
    ASSERT_EQ(index.Append(Nth(1)), 0);
    g_stScript.s32FailFrom = g_stScript.s32Calls;
    const Entry* pstBefore = fields.pstList;
    EXPECT_TRUE(index.Full());
    EXPECT_EQ(index.Append(Nth(2)), -1);
    EXPECT_EQ(index.Add(), nullptr);
    EXPECT_EQ(index.Grow(), -1);
    EXPECT_EQ(fields.pstList, pstBefore);
    EXPECT_EQ(fields.u32Count, 2u);
    EXPECT_EQ(fields.u32Capacity, 2u);
    EXPECT_EQ(fields.pstList[1].u32Pos, Nth(1).u32Pos);
    // Memory back: the index carries on where it stood.
    g_stScript.s32FailFrom = -1;
    ASSERT_EQ(index.Append(Nth(2)), 0);
    EXPECT_EQ(fields.u32Count, 3u);
    EXPECT_EQ(fields.pstList[2].u32Pos, Nth(2).u32Pos);
    // A caller whose rule is to lose the whole index.
    index.Release();
    EXPECT_EQ(fields.pstList, nullptr);
    EXPECT_EQ(fields.u32Count, 0u);
    EXPECT_EQ(fields.u32Capacity, 0u);
}

TEST_F(EntryIndexTest, SizesBeyondThirtyTwoBitsFailWithoutAllocating)
{
    struct Case {
        uint32_t u32EntrySize;
        uint32_t u32Capacity;
        uint32_t u32Step;
    };
    const Case cases[] = {
        {1, UINT32_MAX - 2, 4},               // the count wraps
        {1, UINT32_MAX, 1},                   // the count is at its end
        {16, (UINT32_MAX / 16) - 1, 2},        // the byte size passes 4 GiB
        {sizeof(Entry), 0, UINT32_MAX / 8},   // one step alone is too large
        {4, 0, 0},                            // no step: no growth
        {0, 0, 4},                            // no entry size
    };
    for (const Case& c : cases) {
        g_stScript = AllocScript{};
        void* pEntries = reinterpret_cast<void*>(uintptr_t{0x1000});  // never touched
        uint32_t u32Capacity = c.u32Capacity;
        EXPECT_EQ(fmt::GrowEntries(pEntries, c.u32EntrySize, u32Capacity, c.u32Step, ScriptedRealloc), -1)
            << c.u32EntrySize << " x (" << c.u32Capacity << " + " << c.u32Step << ")";
        EXPECT_EQ(g_stScript.s32Calls, 0);
        EXPECT_EQ(u32Capacity, c.u32Capacity);
        EXPECT_EQ(pEntries, reinterpret_cast<void*>(uintptr_t{0x1000}));
    }
}

TEST_F(EntryIndexTest, RunTimeEntrySizeGrowsTheSameWay)
{
    constexpr uint32_t kNodeSize = 24;
    void* pNodes = nullptr;
    uint32_t u32Capacity = 0;
    ASSERT_EQ(fmt::GrowEntries(pNodes, kNodeSize, u32Capacity, 3, ScriptedRealloc), 0);
    std::memset(pNodes, 0x5A, 3 * kNodeSize);
    ASSERT_EQ(fmt::GrowEntries(pNodes, kNodeSize, u32Capacity, 3, ScriptedRealloc), 0);
    EXPECT_EQ(u32Capacity, 6u);
    EXPECT_EQ(g_stScript.u32LastBytes, 6 * kNodeSize);
    const auto* pu8Nodes = static_cast<const uint8_t*>(pNodes);
    for (uint32_t i = 0; i < 6 * kNodeSize; ++i) {
        ASSERT_EQ(pu8Nodes[i], i < 3 * kNodeSize ? 0x5A : 0) << i;
    }
    std::free(pNodes);
}

}  // namespace
