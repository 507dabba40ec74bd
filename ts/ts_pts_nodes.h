// The node list: key-frame times in file order, which the duration across
// restarts and wraps of the time stamps sums and seek mode 3 positions by.
// Not installed.
#ifndef FORMAT_TS_TS_PTS_NODES_H
#define FORMAT_TS_TS_PTS_NODES_H

#include <stdint.h>

#include "ts/ts_idx_info.h"

namespace fmt {
namespace ts {

constexpr int64_t kPtsWrapMs = (int64_t{1} << 33) / 90;  // the 33-bit counter in ms
// The most time a recorder leaves between two key frames the scan samples.
constexpr int64_t kMaxWrapGapMs = 600000;

void ReleaseNodeList(TsIdxInfo* pstIdx);
// Room for u32Needed more nodes; false (and the list released) when it
// could not grow.
bool GrowNodeList(TsIdxInfo* pstIdx, uint32_t u32Needed);
// Appends the buffer's entries to the node list, in their file order,
// leaving out PES times that fall back by reordering only.
bool AppendEntries(TsIdxInfo* pstIdx);
// Drops the key-frame entries at or after s64Upper, which an earlier probe
// point has collected already.
void DropEntriesFrom(TsIdxInfo* pstIdx, int64_t s64Upper);
// Playing time over the node list: the runs of rising PTS summed, a wrap
// bridged by the time across it, a restart counting nothing.
uint32_t SumSegments(const TsIdxInfo* pstIdx);

}  // namespace ts
}  // namespace fmt

#endif
