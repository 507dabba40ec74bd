// The node list of the probe: key-frame times in file order, grown a step
// at a time, filled from indexed buffers and summed over its rising runs.
#include <cstdlib>

#include "ts/ts_idx_info.h"
#include "ts/ts_pts_nodes.h"

namespace fmt {
namespace ts {
namespace {

// Decode order puts the time of a B-picture behind the pictures sent before
// it, by the reorder delay: a few frame periods (160 ms for three B-pictures
// at 25 frames/s; 16 pictures at 24 frames/s, the most H.264 allows, are
// 667 ms).  PES times that fall back less than this are reordering, never a
// restart or a wrap of the counter.
constexpr int64_t kReorderMs = 1000;

// Does the time lie less than the reorder delay behind the last one, with a
// wrap of the counter between them or not?
bool IsReordered(int64_t s64Last, int64_t s64Pts)
{
    const int64_t s64Back = ((s64Last - s64Pts) % kPtsWrapMs + kPtsWrapMs) % kPtsWrapMs;
    return s64Back > 0 && s64Back < kReorderMs;
}

// A fall of the time stamps that is their 33-bit counter wrapping: from
// near its top to near 0, with the time between the two no more than a
// recorder leaves between two key frames the scan samples.
bool IsWrap(int64_t s64Before, int64_t s64After)
{
    const int64_t s64Gap = s64After + kPtsWrapMs - s64Before;
    return s64Gap >= 0 && s64Gap <= kMaxWrapGapMs;
}

}  // namespace

void ReleaseNodeList(TsIdxInfo* pstIdx)
{
    std::free(pstIdx->pstNodeList);
    pstIdx->pstNodeList = nullptr;
    pstIdx->u32MaxNodeNum = pstIdx->u32NodeNum = pstIdx->u32NodeIdx = 0;
}

bool GrowNodeList(TsIdxInfo* pstIdx, uint32_t u32Needed)
{
    if (pstIdx->u32MaxNodeNum - pstIdx->u32NodeNum >= u32Needed) {
        return true;
    }
    // One step always suffices: a buffer yields at most 128 entries.
    const uint32_t u32NewMax = pstIdx->u32MaxNodeNum + TS_NODE_STEP;
    void* pNew = PLAYER_REALLOC(pstIdx->pstNodeList, u32NewMax * sizeof(TsPtsNode));
    if (pNew == nullptr) {
        ReleaseNodeList(pstIdx);
        return false;
    }
    pstIdx->pstNodeList = static_cast<TsPtsNode*>(pNew);
    pstIdx->u32MaxNodeNum = u32NewMax;
    return true;
}

// Appends the buffer's entries to the node list, in their file order.  PES
// times (a buffer without key frames) come in decode order: those that fall
// back by reordering only are left out, or each would count as a fall and
// the rise after it as playing time once more.
bool AppendEntries(TsIdxInfo* pstIdx)
{
    if (!GrowNodeList(pstIdx, pstIdx->u32IdxNum)) {
        return false;
    }
    for (uint32_t i = 0; i < pstIdx->u32IdxNum; ++i) {
        const TsIdxNode& stNode = pstIdx->astIdx[i];
        if (stNode.u32Valid == 0 && pstIdx->u32NodeNum > 0 &&
            IsReordered(pstIdx->pstNodeList[pstIdx->u32NodeNum - 1].s64Pts, stNode.u32Pts)) {
            continue;
        }
        pstIdx->pstNodeList[pstIdx->u32NodeNum++].s64Pts = stNode.u32Pts;
    }
    pstIdx->u32NodeIdx = pstIdx->u32NodeNum - 1;
    return true;
}

// A buffer that starts below the upper bound reaches past it, into what an
// earlier probe point has collected already: those key frames would enter
// the node list twice and count as restarts of their own.
void DropEntriesFrom(TsIdxInfo* pstIdx, int64_t s64Upper)
{
    uint32_t u32Kept = 0;
    for (uint32_t i = 0; i < pstIdx->u32IdxNum; ++i) {
        const TsIdxNode& stNode = pstIdx->astIdx[i];
        if (stNode.u32Valid == 0 || stNode.s64Pos < s64Upper) {
            pstIdx->astIdx[u32Kept++] = stNode;
        }
    }
    pstIdx->u32IdxNum = u32Kept;
}

// Playing time over the node list: the runs of rising PTS summed, a wrap
// bridged by the time across it, a restart counting nothing.
uint32_t SumSegments(const TsIdxInfo* pstIdx)
{
    const TsPtsNode* pstNodes = pstIdx->pstNodeList;
    int64_t s64Total = 0;
    for (uint32_t u = 1; u < pstIdx->u32NodeNum; ++u) {
        const int64_t s64Before = pstNodes[u - 1].s64Pts, s64After = pstNodes[u].s64Pts;
        if (s64After >= s64Before) {
            s64Total += s64After - s64Before;
        } else if (IsWrap(s64Before, s64After)) {
            s64Total += s64After + kPtsWrapMs - s64Before;
        }
    }
    return static_cast<uint32_t>(s64Total);
}

}  // namespace ts
}  // namespace fmt
