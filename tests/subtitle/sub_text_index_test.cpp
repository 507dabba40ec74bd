// The text skeleton's cue index: it grows by its format's step with zero
// nodes, and a growth that cannot be had drops the whole index (list freed,
// list, capacity, count and current node zero), after which nothing more is
// appended.  Its case-blind search finds the first place of a word, and its
// cue sort orders by start keeping the file order of equal starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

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

// A node of u32NodeSize bytes that tells its index: byte b of node i.
uint8_t NodeByte(uint32_t i, uint32_t b) { return static_cast<uint8_t>((i * 131u) ^ (i >> 8) ^ (b * 29u)); }

// Large indexes move out of the heap into a mapping of their own and grow
// there: every entry must come through the move and each remapping, and the
// entries after the count must stay zero.  Cases: the SRT node in its
// format's steps (moved at 1 MiB, then remapped at every MiB), one step that
// leaps from a small block far past the move, and steps of one node from
// just below the move, which mostly fit in what the mapping already holds.
TEST(SubTextIndex, ALargeIndexKeepsEveryNodeThroughItsMoveAndRemappings)
{
    struct Case {
        uint32_t u32NodeSize;
        uint32_t u32Step;
        uint32_t u32Capacity;  // at the start
        uint32_t u32Nodes;
    };
    const Case aCases[] = {
        {sizeof(fmt::subtext::SubTextCueNode), fmt::subtext::kIndexGrowStep, fmt::subtext::kIndexGrowStep, 100000},
        {8, 200000, 200000, 450000},
        {24, 1, 43000, 50000},
    };
    for (const Case& c : aCases) {
        auto pstHdl = HandleWithIndex(c.u32NodeSize, c.u32Step, c.u32Capacity, size_t{c.u32Capacity} * c.u32NodeSize);
        NodeIndex& stIndex = pstHdl->stIndex;
        const std::vector<uint8_t> zero(c.u32NodeSize);
        std::vector<uint8_t> node(c.u32NodeSize);
        for (uint32_t i = 0; i < c.u32Nodes; ++i) {
            auto* pu8Node = static_cast<uint8_t*>(AppendNode(pstHdl.get()));
            ASSERT_NE(pu8Node, nullptr) << c.u32Step << " node " << i;
            ASSERT_EQ(std::memcmp(pu8Node, zero.data(), c.u32NodeSize), 0) << c.u32Step << " node " << i;
            for (uint32_t b = 0; b < c.u32NodeSize; ++b) {
                pu8Node[b] = NodeByte(i, b);
            }
        }
        ASSERT_GE(uint64_t{stIndex.u32MaxNodeNum} * c.u32NodeSize, uint64_t{fmt::subtext::kMappedIndexBytes});
        EXPECT_EQ((stIndex.u32MaxNodeNum - c.u32Capacity) % c.u32Step, 0u);
        EXPECT_LT(stIndex.u32MaxNodeNum - c.u32Nodes, c.u32Step);
        for (uint32_t i = 0; i < stIndex.u32MaxNodeNum; ++i) {
            for (uint32_t b = 0; b < c.u32NodeSize; ++b) {
                node[b] = i < c.u32Nodes ? NodeByte(i, b) : 0;
            }
            ASSERT_EQ(std::memcmp(stIndex.pu8Nodes + size_t{i} * c.u32NodeSize, node.data(), c.u32NodeSize), 0)
                << c.u32Step << " node " << i;
        }
        fmt::subtext::DropIndex(stIndex);
        EXPECT_EQ(stIndex.pu8Nodes, nullptr);
        EXPECT_EQ(stIndex.u32MaxNodeNum, 0u);
        EXPECT_EQ(stIndex.u32NodeNum, 0u);
    }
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

namespace {

// The first place of the needle, ignoring the case of ASCII letters, held
// against a plain comparison at every place: needles that end in a letter
// and needles that end in a sign (searched from that sign), near misses,
// matches at the very start and end, texts shorter than the needle.
TEST(SubTextFindNoCase, FindsTheFirstPlaceIgnoringCase)
{
    struct Case {
        const char* pszText;
        const char* pszNeedle;
    };
    const Case aCases[] = {
        {"<SYNC Start=1000 End=2500>", "End="},
        {"<SYNC Start=1000 eNd=2500 END=3>", "End="},
        {"<sync start=5 endx=3 end=4>", "End="},
        {"End=", "End="},
        {"xEnd", "End="},
        {"En", "End="},
        {"", "End="},
        {"==End==", "End="},
        {".ENCC { Name:English; LANG: en-US; }", "Lang:"},
        {"lang lang: x", "Lang:"},
        {"Dialogue: 0,1:02:03.04", "Dialogue:"},
        {"[script info]", "[Script Info]"},
        {"[Script Inf", "[Script Info]"},
        {"ofFSet offset", "offset"},
        {"abc", ""},
    };
    for (const Case& c : aCases) {
        const size_t textLen = std::strlen(c.pszText);
        const size_t needleLen = std::strlen(c.pszNeedle);
        const char* pszWant = nullptr;
        for (size_t at = 0; pszWant == nullptr && at + needleLen <= textLen; ++at) {
            bool bSame = true;
            for (size_t i = 0; i < needleLen && bSame; ++i) {
                bSame = std::tolower(static_cast<unsigned char>(c.pszText[at + i])) ==
                        std::tolower(static_cast<unsigned char>(c.pszNeedle[i]));
            }
            pszWant = bSame ? c.pszText + at : nullptr;
        }
        EXPECT_EQ(fmt::subtext::FindNoCase(c.pszText, c.pszNeedle), pszWant)
            << c.pszText << " / " << c.pszNeedle;
    }
}

}  // namespace

namespace {

// The cue sort against the standard stable sort by start: nearly ordered
// files (which the insertion pass takes alone), files in reverse and at
// random (which run out of its budget), many equal starts (whose file order
// must stay), starts beyond 32 bits, no cue and one.
TEST(SubTextSortCues, OrdersByStartKeepingFileOrderOfEqualStarts)
{
    std::mt19937_64 rng(5);
    enum Shape { kNearlyOrdered, kReversed, kRandom, kFewStarts, kFar };
    for (int round = 0; round < 200; ++round) {
        const Shape eShape = static_cast<Shape>(round % 5);
        const uint32_t u32Count = round < 5 ? static_cast<uint32_t>(round % 2) : static_cast<uint32_t>(rng() % 3000);
        std::vector<fmt::subtext::SubTextCueNode> cues(u32Count);
        for (uint32_t i = 0; i < u32Count; ++i) {
            int64_t s64Start = 0;
            switch (eShape) {
            case kNearlyOrdered: s64Start = i * 2500LL - (i % 100 == 99 ? 3750 : 0); break;
            case kReversed: s64Start = (u32Count - i) * 1000LL; break;
            case kRandom: s64Start = static_cast<int64_t>(rng() % 100000); break;
            case kFewStarts: s64Start = static_cast<int64_t>(rng() % 4) * 1000; break;
            case kFar: s64Start = static_cast<int64_t>(rng() % 8) << 31; break;
            }
            cues[i] = {s64Start, static_cast<int64_t>(i), 0, 0};  // the position tells a cue's file order
        }
        std::vector<fmt::subtext::SubTextCueNode> want = cues;
        std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.s64StartPts < b.s64StartPts; });
        fmt::subtext::SortCuesByStart(cues.data(), u32Count);
        for (uint32_t i = 0; i < u32Count; ++i) {
            ASSERT_EQ(cues[i].s64StartPts, want[i].s64StartPts) << "round " << round << " cue " << i;
            ASSERT_EQ(cues[i].s64Pos, want[i].s64Pos) << "round " << round << " cue " << i;
        }
    }
}

}  // namespace
