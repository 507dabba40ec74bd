// What the read and seek tests of the TS demuxer share: the seek an
// independent reading of the file's key frames expects, the checks of the
// block after a seek and of the one after it, and the fixture that opens a
// synthetic file probed as discovery leaves it.
#ifndef FMT_TESTS_TS_READ_SEEK_FIXTURE_H
#define FMT_TESTS_TS_READ_SEEK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/fmt_plugin.h"
#include "mem_protocol.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_open_util.h"
#include "ts_truth.h"

namespace fmt_test {
namespace ts_read_seek {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kBufLen = TS_SEEK_BUF_LEN;

// 90 kHz ticks in ms.
inline int64_t Ms(int64_t s64Ticks) { return s64Ticks / 90; }

// What the index search must choose, worked out from the true key frames:
// the last key frame at or before the target, or the first one when none
// is, whatever the estimate by the bit rate; a target before the first key
// frame whose estimate lies before the file start gets the head of the
// file, one after the last key frame that key frame.  The last key frame of
// a file may run to its end.
struct Expected {
    bool bFound = false;
    int64_t s64Pos = 0, s64End = 0, s64Pts = 0;
};

Expected ExpectedSeek(const std::vector<TsKeyFrameTruth>& keys, const TsIdxInfo& stIdx, int64_t t);

// The bytes from `from`, at most len of them.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t from, int64_t len);

struct FrameOwner {
    TsDemuxerHdl* pstHdl;
    FmtFrame stFrame{};
    ~FrameOwner() { TS_DEMUXER_Free(pstHdl, &stFrame); }
};

// The block the next Read returns after a seek: tagged, and exactly the
// bytes from the expected position to the key frame's end.
void ExpectSeekBlock(TsDemuxerHdl* pstHdl, const std::vector<uint8_t>& bytes, const Expected& x, int64_t t);

// The plain block after the seek block goes on where it ended; after a key
// frame that runs to the file end there is nothing more.
void ExpectNextBlockFollows(TsDemuxerHdl* pstHdl, const std::vector<uint8_t>& bytes, int64_t s64End, int64_t t);

// Seeks to many times; every seek block must end exactly where the chosen
// key frame ends, carry its PTS, and the next block must follow it.
// Counts in ps32Straddles the chosen key frames that lay across two buffers.
void CheckSeekProperty(TsDemuxerHdl* pstHdl, const std::vector<uint8_t>& bytes,
                       const std::vector<TsKeyFrameTruth>& keys, int32_t s32Targets,
                       int32_t* ps32Straddles = nullptr);

class TsReadSeekTest : public ::testing::Test {
protected:
    void SetUp() override { MemReset(); }
    void TearDown() override
    {
        EXPECT_EQ(MemOpenHandles(), 0);
        MemReset();
    }
    TsHdlPtr OpenPlainH264(int64_t s64Bytes, std::vector<uint8_t>* pBytes)
    {
        TsSynthPlan plan;
        plan.s64TargetBytes = s64Bytes;
        TsSynthTruth truth;
        return OpenSynth(plan, pBytes, &truth);
    }
    TsHdlPtr OpenSynth(const TsSynthPlan& plan, std::vector<uint8_t>* pBytes, TsSynthTruth* pstTruth,
                       const char* url = "mem://seek.ts")
    {
        *pBytes = MakeSyntheticTsBytes(plan, pstTruth);
        MemAddFile(url, *pBytes);
        const bool bAudio = plan.codec == TsCodec::AudioOnly;
        const uint32_t u32Pid = bAudio ? kTsAudioPid : kTsVideoPid;
        int32_t s32Probe = -1;
        TsHdlPtr pstHdl = OpenProbedTs(
            url, MemProtocol(), bAudio ? 0xFFFFFFFFu : kTsVideoPid,
            plan.codec == TsCodec::Mpeg2 ? FMT_VIDEO_MPEG2 : FMT_VIDEO_H264, u32Pid,
            bAudio ? SVR_FIDX_VID_NONE
                   : plan.codec == TsCodec::Mpeg2 ? SVR_FIDX_VID_MPEG2 : SVR_FIDX_VID_H264,
            &s32Probe);
        EXPECT_EQ(s32Probe, 0);
        return pstHdl;
    }
};

// A file whose rate changes: the estimate misses, the search steps.
TsSynthPlan VariableRatePlan(TsCodec codec);

}  // namespace ts_read_seek
}  // namespace fmt_test

#endif
