// What the probe tests of the TS demuxer share: a probe of bytes in memory
// and what it measured, and the fixture that checks every memory-protocol
// handle is closed.
#ifndef FMT_TESTS_TS_PROBE_FIXTURE_H
#define FMT_TESTS_TS_PROBE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "format/fmt_plugin.h"
#include "mem_protocol.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_open_util.h"
#include "ts_truth.h"

namespace fmt_test {
namespace ts_probe {

constexpr int64_t kMiB = 1 << 20;

// 90 kHz ticks in ms.
inline int64_t Ms(int64_t s64Ticks) { return s64Ticks / 90; }

// What a probe of the bytes measured, kept after its handle has gone.
struct ProbeResult {
    int32_t s32Ret = -1;
    TsIdxInfo stIdx{};  // its pointers are gone with the handle
    uint32_t bSpsInStream = 0;
    std::vector<int64_t> nodes;
};

// Probes the bytes as discovery does, on the stream of the PID.
inline ProbeResult ProbeBytes(std::vector<uint8_t> bytes, uint32_t u32Standard,
                       uint32_t u32Pid = kTsVideoPid, const ProtocolOps* pstProtocol = MemProtocol())
{
    MemAddFile("mem://probe.ts", std::move(bytes));
    ProbeResult result;
    TsHdlPtr pstHdl = OpenProbedTs("mem://probe.ts", pstProtocol, u32Pid, FMT_VIDEO_H264, u32Pid,
                                   u32Standard, &result.s32Ret);
    EXPECT_TRUE(pstHdl);
    if (pstHdl) {
        result.stIdx = pstHdl->stIdxInfo;
        result.bSpsInStream = pstHdl->stRead.bSpsInStream;
        for (uint32_t i = 0; i < pstHdl->stIdxInfo.u32NodeNum; ++i) {
            result.nodes.push_back(pstHdl->stIdxInfo.pstNodeList[i].s64Pts);
        }
    }
    return result;
}

class TsProbeTest : public ::testing::Test {
protected:
    void SetUp() override { MemReset(); }
    void TearDown() override { EXPECT_EQ(MemOpenHandles(), 0); MemReset(); }
};

}  // namespace ts_probe
}  // namespace fmt_test

#endif
