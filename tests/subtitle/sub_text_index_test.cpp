// The text skeleton's cue index: it grows by its format's step with zero
// nodes, and a growth that cannot be had drops the whole index (list freed,
// list, capacity, count and current node zero), after which nothing more is
// appended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "subtitle/sub_text.h"

namespace {

using fmt::subtext::AppendNode;
using fmt::subtext::NodeIndex;
using fmt::subtext::SubTextHdl;

struct Node {
    int64_t s64Pts;
    uint32_t u32Pos;
    uint32_t u32Size;
};

// A handle whose index says it holds u32Capacity nodes of u32NodeSize bytes
// in a block of u32BlockBytes; the block is freed by the test or the index.
std::unique_ptr<SubTextHdl> HandleWithIndex(uint32_t u32NodeSize, uint32_t u32Step, uint32_t u32Capacity,
                                            size_t uBlockBytes)
{
    auto pstHdl = std::make_unique<SubTextHdl>();
    NodeIndex& stIndex = pstHdl->stIndex;
    stIndex.u32NodeSize = u32NodeSize;
    stIndex.u32GrowStep = u32Step;
    stIndex.u32MaxNodeNum = u32Capacity;
    stIndex.pu8Nodes = static_cast<uint8_t*>(std::calloc(1, uBlockBytes));
    return pstHdl;
}

TEST(SubTextIndex, GrowsByTheFormatsStepKeepingNodesAndHandingOutZeroOnes)
{
    auto pstHdl = HandleWithIndex(sizeof(Node), 3, 3, 3 * sizeof(Node));
    NodeIndex& stIndex = pstHdl->stIndex;
    for (uint32_t i = 0; i < 7; ++i) {
        auto* pstNode = static_cast<Node*>(AppendNode(pstHdl.get()));
        ASSERT_NE(pstNode, nullptr) << i;
        const Node stZero{};
        EXPECT_EQ(std::memcmp(pstNode, &stZero, sizeof(Node)), 0) << i;
        *pstNode = Node{1000 + i, 10 * i, i};
        EXPECT_EQ(stIndex.u32NodeNum, i + 1);
        EXPECT_EQ(stIndex.u32MaxNodeNum, (i / 3 + 1) * 3) << i;
    }
    const auto* pstNodes = reinterpret_cast<const Node*>(stIndex.pu8Nodes);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(pstNodes[i].s64Pts, 1000 + i);
        EXPECT_EQ(pstNodes[i].u32Pos, 10 * i);
    }
    // The nodes behind the count are zero after growth.
    const Node stZero{};
    EXPECT_EQ(std::memcmp(&pstNodes[7], &stZero, sizeof(Node)), 0);
    EXPECT_EQ(std::memcmp(&pstNodes[8], &stZero, sizeof(Node)), 0);
    std::free(stIndex.pu8Nodes);
}

TEST(SubTextIndex, AFailedGrowthDropsTheWholeIndexAndAppendsNothingMore)
{
    // A full index whose next step would pass 4 GiB: the growth is refused
    // before any allocation, as a failed one would be.
    // The block need not be the 4 GiB the count stands for: it is never read.
    auto pstHdl = HandleWithIndex(0x10000, 1, 0x10000, 16);
    NodeIndex& stIndex = pstHdl->stIndex;
    ASSERT_NE(stIndex.pu8Nodes, nullptr);
    stIndex.u32NodeNum = 0x10000;
    stIndex.u32CurNodeIndex = 12;
    EXPECT_EQ(AppendNode(pstHdl.get()), nullptr);
    // The list was freed (the leak check would see it otherwise).
    EXPECT_EQ(stIndex.pu8Nodes, nullptr);
    EXPECT_EQ(stIndex.u32MaxNodeNum, 0u);
    EXPECT_EQ(stIndex.u32NodeNum, 0u);
    EXPECT_EQ(stIndex.u32CurNodeIndex, 0u);
    EXPECT_EQ(stIndex.u32GrowStep, 1u);
    EXPECT_EQ(AppendNode(pstHdl.get()), nullptr);
    EXPECT_EQ(stIndex.u32NodeNum, 0u);
}

}  // namespace
