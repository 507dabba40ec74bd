// The block after a seek of the TS demuxer, checked against an independent
// reading of the file's key frames: muxed and real-encoder files in every
// packet framing, H.265, audio only, and key frames across two buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>

#include "mem_protocol.h"
#include "ts/ts_fidx_lock.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_read_seek_fixture.h"
#include "ts_truth.h"

namespace fmt_test {
namespace ts_read_seek {
namespace {

// Constant and variable rate, 188- and 204-byte packets: on the variable
// rate the estimate misses by many buffers both ways, and the search steps
// past the target's key frame or runs out before it.
TEST_F(TsReadSeekTest, SeekBlockEndsWithTheChosenKeyFrameOnMuxedFiles)
{
    for (TsCodec codec : {TsCodec::H264, TsCodec::Mpeg2}) {
        for (uint32_t u32PacketSize : {188u, 204u}) {
            for (bool bVariable : {false, true}) {
                TsSynthPlan plan = VariableRatePlan(codec);
                plan.u32PacketSize = u32PacketSize;
                if (!bVariable) {
                    plan.u32RateWaveGops = 0;
                    plan.s64TargetBytes = 16 * kMiB;
                }
                SCOPED_TRACE(testing::Message() << (codec == TsCodec::H264 ? "H.264 " : "MPEG-2 ")
                                                << u32PacketSize << (bVariable ? " variable" : " constant"));
                std::vector<uint8_t> bytes;
                TsSynthTruth truth;
                TsHdlPtr pstHdl = OpenSynth(plan, &bytes, &truth);
                ASSERT_TRUE(pstHdl);
                int32_t s32Straddles = 0;
                CheckSeekProperty(pstHdl.get(), bytes, truth.keyFrames, 200, &s32Straddles);
                if (bVariable) {
                    // key frames found across two buffers are among those checked
                    EXPECT_GT(s32Straddles, 0);
                }
            }
        }
    }
}

// A recording cut right after its last key frame: no start code ends it, it
// runs to the end of the file, and a target at its time still finds it.
TEST_F(TsReadSeekTest, LastKeyFrameRunsToTheFileEnd)
{
    TsSynthPlan plan;
    plan.bAudio = false;
    plan.u32GopLength = 50;  // 2 s: a target at the last key frame takes it
    plan.s64TargetBytes = 6 * kMiB;
    TsSynthTruth truth;
    std::vector<uint8_t> whole = MakeSyntheticTsBytes(plan, &truth);
    const TsKeyFrameTruth last = truth.keyFrames.back();
    ASSERT_GT(last.s64End, 0);
    // the packet that holds the next picture's start code goes, and all after it
    whole.resize(static_cast<size_t>(last.s64End / 188 * 188));
    truth.keyFrames.back().s64End = -1;
    MemAddFile("mem://cut.ts", whole);
    TsHdlPtr pstHdl = OpenProbedTs("mem://cut.ts", MemProtocol(), kTsVideoPid, FMT_VIDEO_H264,
                                   kTsVideoPid, SVR_FIDX_VID_H264);
    ASSERT_TRUE(pstHdl);
    ASSERT_EQ(pstHdl->stIdxInfo.s64EndPts, Ms(last.s64Pts));
    // at its time and within its one picture; before it, the key frame before
    for (const int64_t t : {Ms(last.s64Pts), Ms(last.s64Pts) + 30, Ms(last.s64Pts) - 900}) {
        const Expected x = ExpectedSeek(truth.keyFrames, pstHdl->stIdxInfo, t);
        ASSERT_EQ(x.s64End == static_cast<int64_t>(whole.size()), t >= Ms(last.s64Pts)) << t;
        ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, t, 0), 0) << t;
        ExpectSeekBlock(pstHdl.get(), whole, x, t);
        ExpectNextBlockFollows(pstHdl.get(), whole, x.s64End, t);
    }
}

// A real-encoder file, read as it is or written again in 192- or 204-byte
// packets whose extra bytes hold the given values, the way recorders and
// camcorders write the same stream.
// The same on muxed files in 192- and 204-byte packets whose bytes beyond
// the 188 hold zeros or anything, at a constant and a changing rate.
TEST_F(TsReadSeekTest, SeekPropertyInEveryPacketFraming)
{
    struct Framing {
        TsCodec codec;
        bool bVariable;
        uint32_t u32PacketSize;
        TsTail eTail;
    };
    const Framing framings[] = {{TsCodec::H264, false, 192, TsTail::Zeros},
                                {TsCodec::Mpeg2, true, 192, TsTail::Random},
                                {TsCodec::H264, true, 204, TsTail::Zeros},
                                {TsCodec::Mpeg2, false, 204, TsTail::Random}};
    for (const Framing& f : framings) {
        TsSynthPlan plan = f.bVariable ? VariableRatePlan(f.codec) : TsSynthPlan{};
        plan.codec = f.codec;
        plan.u32PacketSize = f.u32PacketSize;
        plan.eTail = f.eTail;
        plan.s64TargetBytes = 16 * kMiB;
        std::vector<uint8_t> bytes;
        TsSynthTruth truth;
        TsHdlPtr pstHdl = OpenSynth(plan, &bytes, &truth);
        ASSERT_TRUE(pstHdl);
        ASSERT_EQ(pstHdl->stIdxInfo.u32PacketSize, f.u32PacketSize);
        CheckSeekProperty(pstHdl.get(), bytes, truth.keyFrames, 100);
        if (HasFatalFailure()) {
            return;
        }
    }
}

struct RealFile {
    const char* file;
    TsTruthCodec codec;
    uint32_t u32Format;
    uint32_t u32Repack = 0;        // 0: as it is
    TsTail eTail = TsTail::Zeros;
    uint32_t u32PacketSize = 188;  // of the file as it is
    uint16_t u16Pid = 0;           // 0: the first video PID of the PMT (188-byte files)
};

class TsSeekRealTest : public TsReadSeekTest, public ::testing::WithParamInterface<RealFile> {};

TEST_P(TsSeekRealTest, SeekBlockEndsWithTheChosenKeyFrame)
{
    const RealFile& c = GetParam();
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/" + c.file;
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const uint16_t u16Pid = c.u16Pid != 0 ? c.u16Pid : FindVideoPid(bytes);
    uint32_t u32PacketSize = c.u32PacketSize;
    std::string url = path;
    const ProtocolOps* pstProtocol = &g_stFile_protocol.stProtocolOps;
    if (c.u32Repack != 0) {
        bytes = RepackTs(bytes, c.u32Repack, c.eTail);
        u32PacketSize = c.u32Repack;
        url = "mem://repacked.ts";
        MemAddFile(url, bytes);
        pstProtocol = MemProtocol();
    }
    const std::vector<TsKeyFrameTruth> keys = ScanKeyFrames(bytes, u16Pid, c.codec, u32PacketSize);
    int32_t s32Probe = -1;
    TsHdlPtr pstHdl = OpenProbedTs(url, pstProtocol, u16Pid, c.u32Format, u16Pid, TsVidStandardOf(c.u32Format),
                                   &s32Probe);
    ASSERT_TRUE(pstHdl);
    ASSERT_EQ(s32Probe, 0);
    EXPECT_EQ(pstHdl->stIdxInfo.u32PacketSize, u32PacketSize);
    CheckSeekProperty(pstHdl.get(), bytes, keys, 200);
}

RealFile Repacked(RealFile stFile, uint32_t u32PacketSize, TsTail eTail)
{
    stFile.u32Repack = u32PacketSize;
    stFile.eTail = eTail;
    return stFile;
}

const RealFile kH264Fixture{"probe_h264_bframes.ts", TsTruthCodec::H264, FMT_VIDEO_H264};
const RealFile kMpeg2Fixture{"probe_mpeg2.ts", TsTruthCodec::Mpeg2, FMT_VIDEO_MPEG2};

INSTANTIATE_TEST_SUITE_P(Fixtures, TsSeekRealTest,
                         ::testing::Values(kH264Fixture, kMpeg2Fixture,
                                           RealFile{"probe_mpeg4.ts", TsTruthCodec::Mpeg4, FMT_VIDEO_MPEG4},
                                           RealFile{"probe_h264_bframes.m2ts", TsTruthCodec::H264, FMT_VIDEO_H264,
                                                    0, TsTail::Zeros, 192, 0x1011}));

// H.265 from libx265, seeked like H.264: at, just before and just after each
// key frame ffprobe lists, the seek block is the bytes up to the end of one
// of the stream's IRAP pictures near the target, tagged with its time, and
// the next block follows it.
TEST_F(TsReadSeekTest, HevcFilesSeekToTheirKeyFrames)
{
    for (const char* file : {"hevc_main_nob.ts", "hevc_main_bf.ts", "hevc_main10_bf.ts"}) {
        const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/" + file;
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        const uint16_t u16Pid = FindVideoPid(bytes);
        const std::vector<TsKeyFrameTruth> keys = ScanKeyFrames(bytes, u16Pid, TsTruthCodec::Hevc);
        ASSERT_EQ(keys.size(), 13u) << file;
        int32_t s32Probe = -1;
        TsHdlPtr pstHdl = OpenProbedTs(path, &g_stFile_protocol.stProtocolOps, u16Pid, FMT_VIDEO_HEVC, u16Pid,
                                       TsVidStandardOf(FMT_VIDEO_HEVC), &s32Probe);
        ASSERT_TRUE(pstHdl);
        ASSERT_EQ(s32Probe, 0) << file;
        const int64_t ps = pstHdl->stIdxInfo.u32PacketSize;
        std::set<int64_t> landed;
        for (const TsKeyFrameTruth& k : keys) {
            for (const int64_t t : {Ms(k.s64Pts), Ms(k.s64Pts) - 100, Ms(k.s64Pts) + 200}) {
                if (t < Ms(keys.front().s64Pts)) {
                    continue;  // before the file's start: the first packets, time 0
                }
                ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), u16Pid, t, 0), 0) << file << " t=" << t;
                int64_t s64End = 0;
                {
                    FrameOwner block{pstHdl.get()};
                    ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &block.stFrame), 0);
                    EXPECT_EQ(block.stFrame.u32FrameType, uint32_t{FMT_FRAME_TS_SEEK_DATA});
                    EXPECT_EQ(block.stFrame.u32StreamPID, u16Pid);
                    const int64_t p = block.stFrame.s64Pts;
                    const auto key = std::find_if(keys.begin(), keys.end(),
                                                  [&](const TsKeyFrameTruth& c) { return Ms(c.s64Pts) == p; });
                    ASSERT_NE(key, keys.end()) << file << " t=" << t << " landed at " << p;
                    EXPECT_LT(std::abs(p - t), 1000) << file << " t=" << t;
                    landed.insert(p);
                    s64End = key->s64End >= 0 ? key->s64End : static_cast<int64_t>(bytes.size());
                    const int64_t s64Pos = key->s64Start < 7 * ps ? 0 : key->s64Start - 7 * ps + 1;
                    ASSERT_EQ(static_cast<int64_t>(block.stFrame.u32DataLen), s64End - s64Pos) << file << " t=" << t;
                    EXPECT_TRUE(std::equal(block.stFrame.pu8Data, block.stFrame.pu8Data + block.stFrame.u32DataLen,
                                           bytes.begin() + s64Pos));
                }
                ExpectNextBlockFollows(pstHdl.get(), bytes, s64End, t);
            }
        }
        EXPECT_GE(landed.size(), keys.size() - 1) << file;  // every key frame is reached
    }
}

// Zero tails behind 188 bytes of H.264 data form false start codes with the
// next packet's first payload bytes, which cut key frames short.
INSTANTIATE_TEST_SUITE_P(Repacked, TsSeekRealTest,
                         ::testing::Values(Repacked(kH264Fixture, 204, TsTail::Zeros),
                                           Repacked(kH264Fixture, 204, TsTail::Random),
                                           Repacked(kH264Fixture, 192, TsTail::Zeros),
                                           Repacked(kH264Fixture, 192, TsTail::Random),
                                           Repacked(kMpeg2Fixture, 204, TsTail::Zeros),
                                           Repacked(kMpeg2Fixture, 192, TsTail::Random)));

// The frame index keeps a frame in progress from one buffer to the next: a
// key frame that begins in one buffer and ends in the one after it keeps its
// true position and size, and a jump drops it instead of joining two places.
TEST_F(TsReadSeekTest, KeyFrameAcrossABufferBoundaryKeepsItsFilePosition)
{
    TsSynthPlan plan;
    plan.keyFrameBytes = 120000;
    plan.s64TargetBytes = 12 * kMiB;
    std::vector<uint8_t> bytes;
    TsSynthTruth truth;
    TsHdlPtr pstHdl = OpenSynth(plan, &bytes, &truth);
    ASSERT_TRUE(pstHdl);
    TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    // Indexed by hand as the seek search indexes: the handle's frame index
    // instance is in a slot while a session lasts.
    const fmt::ts::FidxSession session(stIdx);
    ASSERT_EQ(TsMallocBsBuf(&stIdx), 0);
    const TsKeyFrameTruth* pstKey = nullptr;
    for (const TsKeyFrameTruth& k : truth.keyFrames) {
        if (k.s64Start > 5 * kMiB) {
            pstKey = &k;
            break;
        }
    }
    ASSERT_NE(pstKey, nullptr);
    // the key frame's middle is the boundary between two buffers
    const int64_t s64Boundary = (pstKey->s64Start + pstKey->s64End) / 2;
    auto indexAt = [&](int64_t s64Pos) {
        int32_t s32Got = 0;
        ASSERT_EQ(TsReadIdxBuffer(fmt::ts::ProbeViewOf(pstHdl.get()), s64Pos, &s32Got), 0);
        std::memset(stIdx.astIdx, 0, sizeof stIdx.astIdx);
        stIdx.u32IdxNum = 0;
        ASSERT_EQ(TsGetIdx(&stIdx, stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, stIdx.u32Pid), 0);
    };
    auto findEntry = [&](int64_t s64Pts) -> const TsIdxNode* {
        for (uint32_t i = 0; i < stIdx.u32IdxNum; ++i) {
            if (stIdx.astIdx[i].u32Pts == s64Pts) return &stIdx.astIdx[i];
        }
        return nullptr;
    };
    indexAt(s64Boundary - kBufLen);
    EXPECT_EQ(findEntry(Ms(pstKey->s64Pts)), nullptr);
    indexAt(s64Boundary);
    const TsIdxNode* pstNode = findEntry(Ms(pstKey->s64Pts));
    ASSERT_NE(pstNode, nullptr);
    EXPECT_EQ(pstNode->s64Pos, pstKey->s64Start);
    EXPECT_EQ(static_cast<int64_t>(pstNode->u32FrameSize), pstKey->s64End - pstKey->s64Start);

    // the same key frame, but the second buffer is read after a jump back
    indexAt(s64Boundary - kBufLen);
    indexAt(s64Boundary + 3 * kBufLen);
    indexAt(s64Boundary);
    EXPECT_EQ(findEntry(Ms(pstKey->s64Pts)), nullptr);
    for (uint32_t i = 0; i < stIdx.u32IdxNum; ++i) {
        EXPECT_GE(stIdx.astIdx[i].s64Pos, s64Boundary);
    }
    TsFreeBsBuf(&stIdx);
}

// ffmpeg, like broadcasters, carries AC-3 in private stream 1 PES (0xBD): an
// audio-only file of it is seeked as one of MPEG audio is, each block ending
// at the PES header the rules choose, the next Read going on from there.
TEST_F(TsReadSeekTest, AudioOnlyAc3InPrivateStreamPes)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/ts/audio_only_ac3.ts";
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    void* hDemuxer = nullptr;
    ASSERT_EQ(TS_DEMUXER_Open(path.c_str(), &g_stFile_protocol.stProtocolOps, &hDemuxer), 0);
    TsHdlPtr pstHdl(static_cast<TsDemuxerHdl*>(hDemuxer));
    ASSERT_EQ(TS_DEMUXER_FindStream(pstHdl.get(), 0, 0), 0);
    const FmtProgramInfo& stProgram = pstHdl->stFileInfo.astProgramInfo[0];
    ASSERT_EQ(stProgram.u32AudioStreamNum, 1u);
    ASSERT_EQ(stProgram.astAudioStream[0].u32Format, uint32_t{FMT_AUDIO_AC3});
    ASSERT_EQ(pstHdl->u32CurPid, 0x100u);
    const std::vector<TsKeyFrameTruth> headers = ScanPesHeaders(bytes, 0x100);
    ASSERT_GT(headers.size(), 10u);
    EXPECT_EQ(pstHdl->stIdxInfo.s64StartPts, Ms(headers.front().s64Pts));
    CheckSeekProperty(pstHdl.get(), bytes, headers, 40);
}

}  // namespace
}  // namespace ts_read_seek
}  // namespace fmt_test
