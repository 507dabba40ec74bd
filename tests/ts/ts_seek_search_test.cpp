// The index search of a TS seek: the key frame it chooses, the file head and
// the last buffer, failed seeks, how far its narrowing reads, the stepping
// and proportional modes, and a probe of another video stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "mem_protocol.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_read_seek_fixture.h"
#include "ts_truth.h"

namespace fmt_test {
namespace ts_read_seek {
namespace {

TEST_F(TsReadSeekTest, SeekToZeroRewindsAndBeforeTheStartGivesTheFileHead)
{
    std::vector<uint8_t> bytes;
    TsHdlPtr pstHdl = OpenPlainH264(4 * kMiB, &bytes);
    ASSERT_TRUE(pstHdl);
    pstHdl->pstProtocol->url_seek(pstHdl->hUrl, 5000, 0);
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, 0, 0), 0);
    {
        FrameOwner block{pstHdl.get()};
        ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &block.stFrame), 0);
        EXPECT_EQ(block.stFrame.u32FrameType, uint32_t{FMT_FRAME_TS_DATA});
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + TS_READ_BLOCK_LEN, block.stFrame.pu8Data));
    }
    // a time before the first key frame: the first 16 packets, time 0
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, pstHdl->stIdxInfo.s64StartPts - 500, 0), 0);
    FrameOwner block{pstHdl.get()};
    ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &block.stFrame), 0);
    EXPECT_EQ(block.stFrame.u32FrameType, uint32_t{FMT_FRAME_TS_SEEK_DATA});
    EXPECT_EQ(block.stFrame.u32DataLen, 16u * 188u);
    EXPECT_EQ(block.stFrame.s64Pts, 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 16 * 188, block.stFrame.pu8Data));
}

// The choice: the last key frame at or before the target, however far
// before it (500 ms, exactly at it, 1 ms short of the next key frame), on a
// file whose rate changes so that the estimate misses.
TEST_F(TsReadSeekTest, ChoosesTheLastKeyFrameAtOrBeforeTheTarget)
{
    TsSynthPlan plan;
    plan.u32GopLength = 50;  // a key frame every 2 s
    plan.u32RateWaveGops = 4;
    plan.s64TargetBytes = 12 * kMiB;
    std::vector<uint8_t> bytes;
    TsSynthTruth truth;
    TsHdlPtr pstHdl = OpenSynth(plan, &bytes, &truth);
    ASSERT_TRUE(pstHdl);
    ASSERT_GT(truth.keyFrames.size(), 12u);
    for (size_t k : {size_t{2}, truth.keyFrames.size() / 2, truth.keyFrames.size() - 3}) {
        const int64_t s64Key = Ms(truth.keyFrames[k].s64Pts);
        const int64_t s64Next = Ms(truth.keyFrames[k + 1].s64Pts);
        struct {
            int64_t t, pts;
        } cases[] = {{s64Key + 500, s64Key}, {s64Key, s64Key}, {s64Next - 1, s64Key}, {s64Next, s64Next}};
        for (const auto& c : cases) {
            ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, c.t, 0), 0);
            FrameOwner block{pstHdl.get()};
            ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &block.stFrame), 0);
            EXPECT_EQ(block.stFrame.s64Pts, c.pts) << c.t;
        }
    }
}

// Key frames where ffprobe lists them, on real encoder output shorter than
// two buffers (clip_h264.ts: H.264, a key frame every 0.48 s; clip_mpeg2.ts:
// MPEG-2, every 0.6 s): a target at a key frame's time lands on it, one just
// before the next key frame lands on it too, one inside the last group of
// pictures lands on the last key frame.
TEST_F(TsReadSeekTest, LandsOnTheKeyFramesFfprobeLists)
{
    struct Clip {
        const char* file;
        TsTruthCodec codec;
        uint32_t u32Format;
    } clips[] = {{"clip_h264.ts", TsTruthCodec::H264, FMT_VIDEO_H264},
                 {"clip_mpeg2.ts", TsTruthCodec::Mpeg2, FMT_VIDEO_MPEG2}};
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/" + c.file;
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        std::vector<int64_t> ffprobeKeys;
        std::ifstream keysFile(path + ".keys");
        for (int64_t s64Pts = 0; keysFile >> s64Pts;) {
            ffprobeKeys.push_back(s64Pts);
        }
        const uint16_t u16Pid = FindVideoPid(bytes);
        const std::vector<TsKeyFrameTruth> keys = ScanKeyFrames(bytes, u16Pid, c.codec);
        ASSERT_GE(ffprobeKeys.size(), 30u);
        ASSERT_EQ(keys.size(), ffprobeKeys.size());
        int32_t s32Probe = -1;
        TsHdlPtr pstHdl = OpenProbedTs(path, &g_stFile_protocol.stProtocolOps, u16Pid, c.u32Format, u16Pid,
                                       TsVidStandardOf(c.u32Format), &s32Probe);
        ASSERT_TRUE(pstHdl);
        ASSERT_EQ(s32Probe, 0);
        const int64_t s64End = pstHdl->stIdxInfo.s64StartPts + pstHdl->stIdxInfo.u32Duration;
        for (size_t k = 0; k < keys.size(); ++k) {
            ASSERT_EQ(keys[k].s64Pts, ffprobeKeys[k]);
            const int64_t s64Key = Ms(ffprobeKeys[k]);
            const int64_t s64Before = k + 1 < keys.size() ? Ms(ffprobeKeys[k + 1]) - 1 : s64End - 1;
            for (const int64_t t : {s64Key, s64Before}) {
                Expected x;
                x.s64Pos = keys[k].s64Start < 7 * 188 ? 0 : keys[k].s64Start - 7 * 188 + 1;
                x.s64End = keys[k].s64End;
                x.s64Pts = s64Key;
                ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), u16Pid, t, 0), 0) << t;
                ExpectSeekBlock(pstHdl.get(), bytes, x, t);
            }
        }
        // past the end, as a player clamps it: the last key frame
        ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), u16Pid, s64End + 1000, 0), 0);
        EXPECT_EQ(pstHdl->stRead.s64NextPts, Ms(ffprobeKeys.back()));
    }
}

// Fewer than 1 MiB left after the estimate: the rest of the file is searched.
TEST_F(TsReadSeekTest, SeeksIntoTheLastBufferOfTheFile)
{
    TsSynthPlan plan;
    plan.s64TargetBytes = 3 * kMiB;
    std::vector<uint8_t> bytes;
    TsSynthTruth truth;
    TsHdlPtr pstHdl = OpenSynth(plan, &bytes, &truth);
    ASSERT_TRUE(pstHdl);
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    const int64_t t = stIdx.s64EndPts - 1500;
    ASSERT_GT((t - stIdx.s64StartPts) * stIdx.u32BitRate / 8000 + kBufLen, stIdx.s64FileSize);
    const Expected x = ExpectedSeek(truth.keyFrames, stIdx, t);
    ASSERT_TRUE(x.bFound);
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, t, 0), 0);
    ExpectSeekBlock(pstHdl.get(), bytes, x, t);
}

TEST_F(TsReadSeekTest, FailedSeeksLeaveThePosition)
{
    // video, then a long stretch of audio only
    TsSynthPlan plan;
    plan.s64TargetBytes = 6 * kMiB;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan);
    TsSynthPlan audio;
    audio.codec = TsCodec::AudioOnly;
    audio.s64TargetBytes = 6 * kMiB;
    const std::vector<uint8_t> tail = MakeSyntheticTsBytes(audio);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    MemAddFile("mem://tail.ts", bytes);
    TsHdlPtr pstHdl = OpenProbedTs("mem://tail.ts", MemProtocol(), kTsVideoPid, FMT_VIDEO_H264,
                                   kTsVideoPid, SVR_FIDX_VID_H264);
    ASSERT_TRUE(pstHdl);
    const ProtocolOps& ops = *pstHdl->pstProtocol;
    // after the last key frame the search runs out of file and reads back
    // to it: that key frame is the last one before the target
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, pstHdl->stIdxInfo.s64EndPts + 5000, 0), 0);
    EXPECT_EQ(pstHdl->stRead.s64NextPts, pstHdl->stIdxInfo.s64EndPts);
    pstHdl->stRead.s32PendingLen = -1;
    ops.url_seek(pstHdl->hUrl, 12345, 0);
    // a stop request ends the search before its first buffer is weighed
    pstHdl->stIdxInfo.bAbort = 1;
    EXPECT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, pstHdl->stIdxInfo.s64StartPts + 3000, 0), -1);
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), 12345);
    pstHdl->stIdxInfo.bAbort = 0;
    // no probe result
    pstHdl->stFileInfo.u32Bitrate = 0;
    EXPECT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, 3000, 0), -1);
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), 12345);
    // a PID that no programme has as its video
    pstHdl->stFileInfo.u32Bitrate = 1;
    EXPECT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), 0x777, 3000, 0), -1);
    EXPECT_EQ(TS_DEMUXER_SeekPts(nullptr, kTsVideoPid, 3000, 0), -1);
}

// Bytes the demuxer read through the counting protocol.
int64_t g_s64BytesRead = 0;

int32_t CountingRead(void* hUrl, uint8_t* pu8Buf, int32_t s32Size)
{
    const int32_t s32Got = MemProtocol()->url_read(hUrl, pu8Buf, s32Size);
    g_s64BytesRead += s32Got > 0 ? s32Got : 0;
    return s32Got;
}

// Null packets between two stretches of video, the second 100 s later: for
// a target in the gap the stepped search runs out or meets the second
// stretch with nothing before it, and the narrowing reads back across the
// gap to the last key frame of the first stretch, as long as it may read as
// many buffers again; beyond that it gives up.
TEST_F(TsReadSeekTest, NarrowingAcrossAStretchWithoutVideoIsBounded)
{
    struct Case {
        int64_t s64Gap;
        bool bFound;
    } cases[] = {{40 * kMiB, true}, {150 * kMiB, false}};
    for (const Case& c : cases) {
        TsSynthPlan head;
        head.s64TargetBytes = 4 * kMiB;
        TsSynthTruth truth;
        std::vector<uint8_t> bytes = MakeSyntheticTsBytes(head, &truth);
        const int64_t s64HeadEnd = Ms(truth.keyFrames.back().s64Pts);
        std::vector<uint8_t> nullPacket(188, 0xFF);
        nullPacket[0] = 0x47;
        nullPacket[1] = 0x1F;
        nullPacket[2] = 0xFF;
        nullPacket[3] = 0x10;
        for (int64_t i = 0; i < c.s64Gap / 188; ++i) {
            bytes.insert(bytes.end(), nullPacket.begin(), nullPacket.end());
        }
        TsSynthPlan tail = head;
        tail.s64StartPts = (s64HeadEnd + 100000) * 90;
        const std::vector<uint8_t> tailBytes = MakeSyntheticTsBytes(tail);
        bytes.insert(bytes.end(), tailBytes.begin(), tailBytes.end());
        const std::vector<uint8_t> whole = bytes;
        MemAddFile("mem://gap.ts", std::move(bytes));
        ProtocolOps stOps = *MemProtocol();
        stOps.url_read = CountingRead;
        TsHdlPtr pstHdl = OpenProbedTs("mem://gap.ts", &stOps, kTsVideoPid, FMT_VIDEO_H264,
                                       kTsVideoPid, SVR_FIDX_VID_H264);
        ASSERT_TRUE(pstHdl);
        ASSERT_GT(pstHdl->stIdxInfo.u32BitRate, 0u);
        g_s64BytesRead = 0;
        const int64_t t = s64HeadEnd + 50000;
        const int32_t s32Ret = TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, t, 0);
        EXPECT_LE(g_s64BytesRead, 2 * 80 * (kBufLen + 188)) << c.s64Gap;
        if (!c.bFound) {
            EXPECT_EQ(s32Ret, -1);
            continue;
        }
        ASSERT_EQ(s32Ret, 0) << c.s64Gap;
        // the last key frame before the gap is the last one before the target
        const TsKeyFrameTruth& k = truth.keyFrames.back();
        Expected x;
        x.s64Pos = k.s64Start - 7 * 188 + 1;
        x.s64End = k.s64End;
        x.s64Pts = Ms(k.s64Pts);
        ExpectSeekBlock(pstHdl.get(), whole, x, t);
    }
}

// Without a probe result (TS_SEEK_MODE_NONE) a seek steps 1 MiB from where
// the file is; after a time-stamp restart (TS_SEEK_MODE_SEGMENTS) it goes by
// proportion.
TEST_F(TsReadSeekTest, SteppingAndProportionalModes)
{
    std::vector<uint8_t> bytes;
    TsHdlPtr pstHdl = OpenPlainH264(4 * kMiB, &bytes);
    ASSERT_TRUE(pstHdl);
    TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    const ProtocolOps& ops = *pstHdl->pstProtocol;
    stIdx.u32SeekMode = TS_SEEK_MODE_NONE;
    ops.url_seek(pstHdl->hUrl, 2 * kMiB, 0);
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, 9000, 0), 0);  // first: C - 1 MiB + 1 MiB
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), 2 * kMiB);
    EXPECT_EQ(pstHdl->stRead.s32PendingLen, kMiB);
    EXPECT_EQ(pstHdl->stRead.s64NextPts, 9000);
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, 8000, 0), 0);  // earlier: back 1 MiB
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), kMiB);
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, 7000, 0), 0);
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), 0);
    EXPECT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, 6000, 0), -2);  // below the start
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), 0);
    EXPECT_EQ(stIdx.s64SeekBasePos, -1);

    stIdx.u32SeekMode = TS_SEEK_MODE_SEGMENTS;
    const int64_t t = stIdx.s64StartPts + 5000;
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, t, 0), 0);
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), 5000 * int64_t{stIdx.u32BitRate} / 8000);
    EXPECT_EQ(pstHdl->stRead.s64NextPts, t);
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, stIdx.s64StartPts + 10000000, 0), 0);
    EXPECT_EQ(ops.url_seek(pstHdl->hUrl, 0, 1), 0);
    EXPECT_EQ(pstHdl->stRead.s64NextPts, 0);
}

// Seeking on a video stream other than the one probed probes again.
TEST_F(TsReadSeekTest, AnotherVideoPidProbesAgain)
{
    TsSynthPlan plan;
    plan.s64TargetBytes = 6 * kMiB;
    std::vector<uint8_t> bytes = MakeSyntheticTsBytes(plan);
    MemAddFile("mem://two.ts", bytes);
    int32_t s32Probe = -1;
    // probed on the audio first, as discovery does for a programme without video
    TsHdlPtr pstHdl = OpenProbedTs("mem://two.ts", MemProtocol(), kTsVideoPid, FMT_VIDEO_H264,
                                   kTsAudioPid, SVR_FIDX_VID_NONE, &s32Probe);
    ASSERT_TRUE(pstHdl);
    ASSERT_EQ(s32Probe, 0);
    ASSERT_EQ(pstHdl->stIdxInfo.u32VidStandard, uint32_t{SVR_FIDX_VID_NONE});
    const int64_t t = pstHdl->stIdxInfo.s64StartPts + 4000;
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, t, 0), 0);
    EXPECT_EQ(pstHdl->u32CurPid, uint32_t{kTsVideoPid});
    EXPECT_EQ(pstHdl->stIdxInfo.u32VidStandard, uint32_t{SVR_FIDX_VID_H264});
    FrameOwner block{pstHdl.get()};
    ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &block.stFrame), 0);
    EXPECT_EQ(block.stFrame.u32StreamPID, uint32_t{kTsVideoPid});
}

}  // namespace
}  // namespace ts_read_seek
}  // namespace fmt_test
