// The expected seeks and the checks of the blocks after them that the read
// and seek tests of the TS demuxer share.
#include "ts_read_seek_fixture.h"

#include <algorithm>
#include <random>

namespace fmt_test {
namespace ts_read_seek {

Expected ExpectedSeek(const std::vector<TsKeyFrameTruth>& keys, const TsIdxInfo& stIdx, int64_t t)
{
    const int64_t ps = stIdx.u32PacketSize;
    const int64_t e = (t - stIdx.s64StartPts) * stIdx.u32BitRate / 8000 - 8 * ps;
    Expected x;
    if (keys.empty()) {
        return x;
    }
    if (t < stIdx.s64StartPts && e <= 0) {
        x.bFound = true;
        x.s64End = 16 * ps;
        return x;
    }
    const TsKeyFrameTruth* pstKey = &keys.front();
    for (const TsKeyFrameTruth& k : keys) {
        if (Ms(k.s64Pts) > t) {
            break;
        }
        pstKey = &k;
    }
    x.bFound = true;
    x.s64End = pstKey->s64End >= 0 ? pstKey->s64End : stIdx.s64FileSize;
    x.s64Pos = pstKey->s64Start < 7 * ps ? 0 : pstKey->s64Start - 7 * ps + 1;
    x.s64Pts = Ms(pstKey->s64Pts);
    return x;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t from, int64_t len)
{
    const int64_t to = std::min<int64_t>(from + len, static_cast<int64_t>(bytes.size()));
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to);
}

void ExpectSeekBlock(TsDemuxerHdl* pstHdl, const std::vector<uint8_t>& bytes, const Expected& x,
                     int64_t t)
{
    FrameOwner block{pstHdl};
    ASSERT_EQ(TS_DEMUXER_Read(pstHdl, &block.stFrame), 0);
    EXPECT_EQ(block.stFrame.u32FrameType, uint32_t{FMT_FRAME_TS_SEEK_DATA});
    EXPECT_EQ(block.stFrame.u32StreamPID, pstHdl->u32CurPid);
    EXPECT_EQ(block.stFrame.u32Flag, 1u);
    EXPECT_EQ(block.stFrame.s64Pts, x.s64Pts) << "t=" << t;
    ASSERT_EQ(static_cast<int64_t>(block.stFrame.u32DataLen), x.s64End - x.s64Pos) << "t=" << t;
    EXPECT_TRUE(std::equal(block.stFrame.pu8Data, block.stFrame.pu8Data + block.stFrame.u32DataLen,
                           bytes.begin() + x.s64Pos))
        << "t=" << t;
}

void ExpectNextBlockFollows(TsDemuxerHdl* pstHdl, const std::vector<uint8_t>& bytes, int64_t s64End,
                            int64_t t)
{
    FrameOwner next{pstHdl};
    const int32_t s32Ret = TS_DEMUXER_Read(pstHdl, &next.stFrame);
    const std::vector<uint8_t> want = Slice(bytes, s64End, TS_READ_BLOCK_LEN);
    if (want.empty()) {
        EXPECT_TRUE(s32Ret == -2 || (s32Ret == 0 && next.stFrame.u32DataLen == 0)) << "t=" << t;
        return;
    }
    ASSERT_EQ(s32Ret, 0) << "t=" << t;
    EXPECT_EQ(next.stFrame.u32FrameType, uint32_t{FMT_FRAME_TS_DATA});
    ASSERT_EQ(next.stFrame.u32DataLen, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), next.stFrame.pu8Data)) << "t=" << t;
}

void CheckSeekProperty(TsDemuxerHdl* pstHdl, const std::vector<uint8_t>& bytes,
                       const std::vector<TsKeyFrameTruth>& keys, int32_t s32Targets,
                       int32_t* ps32Straddles)
{
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    const int64_t s64First = stIdx.s64StartPts, s64Last = stIdx.s64EndPts;
    int32_t s32Straddles = 0, s32Found = 0;
    std::mt19937 random(7);
    // random targets, the first and last key frame's own times, and a target
    // in the last group of pictures
    std::vector<int64_t> targets = {s64First, s64Last, s64Last - 300, s64Last + 20};
    while (static_cast<int32_t>(targets.size()) < s32Targets) {
        targets.push_back(s64First + static_cast<int64_t>(random() % (s64Last - s64First + 1)));
    }
    for (const int64_t t : targets) {
        const Expected x = ExpectedSeek(keys, stIdx, t);
        const int32_t s32Ret = TS_DEMUXER_SeekPts(pstHdl, static_cast<int32_t>(pstHdl->u32CurPid), t, 0);
        if (!x.bFound) {
            EXPECT_EQ(s32Ret, -1) << "t=" << t;
            continue;
        }
        ASSERT_EQ(s32Ret, 0) << "t=" << t;
        ++s32Found;
        ExpectSeekBlock(pstHdl, bytes, x, t);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        ExpectNextBlockFollows(pstHdl, bytes, x.s64End, t);
        const int64_t e = (t - s64First) * stIdx.u32BitRate / 8000 - 8 * stIdx.u32PacketSize;
        const int64_t s64Start = x.s64Pos + 7 * stIdx.u32PacketSize - 1;
        for (int64_t b = e + kBufLen; b < x.s64End; b += kBufLen) {
            s32Straddles += (s64Start < b && x.s64End > b) ? 1 : 0;
        }
    }
    EXPECT_EQ(s32Found, s32Targets);
    if (ps32Straddles != nullptr) {
        *ps32Straddles = s32Straddles;
    }
}

TsSynthPlan VariableRatePlan(TsCodec codec)
{
    TsSynthPlan plan;
    plan.codec = codec;
    plan.bBFrames = true;
    plan.keyFrameBytes = 90000;
    plan.otherFrameBytes = 25000;
    plan.u32RateWaveGops = 25;
    plan.s64TargetBytes = 48 * kMiB;
    return plan;
}

}  // namespace ts_read_seek
}  // namespace fmt_test
