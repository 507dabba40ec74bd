// Read and seek of the TS demuxer: raw blocks, the key-frame exact block
// after a seek checked against an independent reading of the file, the step
// rules of the index search, the sequence header cache, commands and close.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cstring>
#include <cstdlib>
#include <set>
#include <fstream>
#include <string>

#include "log_capture.h"
#include "mem_protocol.h"
#include "ts/ts_fidx_lock.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_open_util.h"
#include "ts_truth.h"

namespace fmt_test {
namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kBufLen = TS_SEEK_BUF_LEN;

int64_t Ms(int64_t s64Ticks) { return s64Ticks / 90; }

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

struct FrameOwner {
    TsDemuxerHdl* pstHdl;
    FmtFrame stFrame{};
    ~FrameOwner() { TS_DEMUXER_Free(pstHdl, &stFrame); }
};

// The block the next Read returns after a seek: tagged, and exactly the
// bytes from the expected position to the key frame's end.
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

// The plain block after the seek block goes on where it ended; after a key
// frame that runs to the file end there is nothing more.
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

// Seeks to many times; every seek block must end exactly where the chosen
// key frame ends, carry its PTS, and the next block must follow it.
// Counts in ps32Straddles the chosen key frames that lay across two buffers.
void CheckSeekProperty(TsDemuxerHdl* pstHdl, const std::vector<uint8_t>& bytes,
                       const std::vector<TsKeyFrameTruth>& keys, int32_t s32Targets,
                       int32_t* ps32Straddles = nullptr)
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
    ASSERT_EQ(TsMallocBsBuf(pstHdl.get()), 0);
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
        ASSERT_EQ(TsReadIdxBuffer(pstHdl.get(), s64Pos, &s32Got), 0);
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
    TsFreeBsBuf(pstHdl.get());
}

struct FindCase {
    const char* url;
    int32_t s32Ret;
};

TEST_F(TsReadSeekTest, FindByExtensionOnly)
{
    const FindCase cases[] = {{"/a/b.TS", 0},     {"x.b.m2t", 0},  {"c.mpg", 0}, {"d.trp", 0},
                              {"e.tp", 0},        {"f.M4T", 0},    {"g.tsx", -1}, {"noext", -1},
                              {"dir.ts/file", -1}, {"h.t", -1},  {"i.m2ts", 0}, {"j.MTS", 0},
                              {"k.m2tsx", -1}};
    LogCapture log;
    for (const FindCase& c : cases) {
        EXPECT_EQ(TS_DEMUXER_Find(c.url, nullptr), c.s32Ret) << c.url;
    }
    EXPECT_EQ(log.Count("use movara ts demuxer!"), 1);  // the last extension of the list
    EXPECT_TRUE(log.Contains("not ts file"));
    EXPECT_EQ(TS_DEMUXER_Find(nullptr, nullptr), -1);
}

TEST_F(TsReadSeekTest, OperationsBeforeTheFileIsOpen)
{
    void* hDemuxer = nullptr;
    ASSERT_EQ(TS_DEMUXER_Open("mem://none.ts", MemProtocol(), &hDemuxer), 0);
    TsHdlPtr pstHdl(static_cast<TsDemuxerHdl*>(hDemuxer));
    LogCapture log;
    FmtFileInfo* pstInfo = new FmtFileInfo;
    FmtFrame stFrame{};
    EXPECT_EQ(TS_DEMUXER_GetInfo(pstHdl.get(), pstInfo), -1);
    EXPECT_EQ(TS_DEMUXER_Read(pstHdl.get(), &stFrame), -1);
    EXPECT_EQ(TS_DEMUXER_Free(pstHdl.get(), &stFrame), -1);
    EXPECT_EQ(log.Count("file not open"), 3);
    EXPECT_EQ(TS_DEMUXER_GetInfo(nullptr, pstInfo), -1);
    EXPECT_EQ(TS_DEMUXER_GetInfo(pstHdl.get(), nullptr), -1);
    EXPECT_TRUE(log.Contains("invalid param"));
    delete pstInfo;
    // close with the url handle never opened: url_close(0) answers -1
    EXPECT_EQ(TS_DEMUXER_Close(pstHdl.release()), -1);
    EXPECT_EQ(TS_DEMUXER_Close(nullptr), -1);
}

TEST_F(TsReadSeekTest, PlainBlocksToTheEndThenEndOfFile)
{
    std::vector<uint8_t> bytes;
    TsHdlPtr pstHdl = OpenPlainH264(3 * kMiB, &bytes);
    ASSERT_TRUE(pstHdl);
    FmtFileInfo* pstInfo = new FmtFileInfo;
    ASSERT_EQ(TS_DEMUXER_GetInfo(pstHdl.get(), pstInfo), 0);
    EXPECT_EQ(std::memcmp(pstInfo, &pstHdl->stFileInfo, sizeof *pstInfo), 0);
    delete pstInfo;
    std::vector<uint8_t> all;
    LogCapture log;
    for (;;) {
        FrameOwner block{pstHdl.get()};
        const int32_t s32Ret = TS_DEMUXER_Read(pstHdl.get(), &block.stFrame);
        if (s32Ret == -2) {
            // Nothing filled: a player that does not free after -2 leaks nothing.
            EXPECT_EQ(block.stFrame.pu8Data, nullptr);
            EXPECT_EQ(block.stFrame.u32DataLen, 0u);
            break;
        }
        ASSERT_EQ(s32Ret, 0);
        EXPECT_EQ(block.stFrame.u32FrameType, uint32_t{FMT_FRAME_TS_DATA});
        EXPECT_EQ(block.stFrame.u32StreamPID, 0u);
        EXPECT_EQ(block.stFrame.s64Pts, 0);
        ASSERT_LE(block.stFrame.u32DataLen, uint32_t{TS_READ_BLOCK_LEN});
        all.insert(all.end(), block.stFrame.pu8Data, block.stFrame.pu8Data + block.stFrame.u32DataLen);
    }
    EXPECT_TRUE(log.Contains("End fo TS file"));
    EXPECT_EQ(all, bytes);
}

// A protocol that delivers in pieces: the probe reads each of its buffers
// whole and measures the same file, while a plain Read is one read of the
// protocol and hands over what that read gave, the next Read going on
// right behind it.
TEST_F(TsReadSeekTest, ShortReadsProbeAlikeAndAPlainReadReadsOnce)
{
    std::vector<uint8_t> bytes;
    TsIdxInfo stWhole{};
    {
        TsHdlPtr pstHdl = OpenPlainH264(3 * kMiB, &bytes);
        ASSERT_TRUE(pstHdl);
        stWhole = pstHdl->stIdxInfo;
    }
    constexpr int32_t kChunk = 1000;
    MemSetFaults(MemFaults{kChunk, -1, false});
    int32_t s32Probe = -1;
    TsHdlPtr pstHdl = OpenProbedTs("mem://seek.ts", MemProtocol(), kTsVideoPid, FMT_VIDEO_H264, kTsVideoPid,
                                   SVR_FIDX_VID_H264, &s32Probe);
    ASSERT_TRUE(pstHdl);
    ASSERT_EQ(s32Probe, 0);
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    EXPECT_EQ(stIdx.u32PacketSize, stWhole.u32PacketSize);
    EXPECT_EQ(stIdx.s64FileSize, stWhole.s64FileSize);
    EXPECT_EQ(stIdx.s64StartPts, stWhole.s64StartPts);
    EXPECT_EQ(stIdx.s64EndPts, stWhole.s64EndPts);
    EXPECT_EQ(stIdx.u32BitRate, stWhole.u32BitRate);
    for (int64_t s64At = 0; s64At < 3 * kChunk; s64At += kChunk) {
        FrameOwner block{pstHdl.get()};
        ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &block.stFrame), 0);
        ASSERT_EQ(block.stFrame.u32DataLen, uint32_t{kChunk});
        EXPECT_TRUE(std::equal(bytes.begin() + s64At, bytes.begin() + s64At + kChunk, block.stFrame.pu8Data))
            << s64At;
    }
}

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

// MPEG-2 with a single sequence header: the block after a seek and the
// plain block after it begin with that header; a repeating stream needs none.
TEST_F(TsReadSeekTest, SequenceHeaderCacheGoesInFront)
{
    for (bool bOnce : {true, false}) {
        TsSynthPlan plan;
        plan.codec = TsCodec::Mpeg2;
        plan.bSequenceHeaderOnce = bOnce;
        plan.s64TargetBytes = 6 * kMiB;
        std::vector<uint8_t> bytes;
        TsSynthTruth truth;
        TsHdlPtr pstHdl = OpenSynth(plan, &bytes, &truth);
        ASSERT_TRUE(pstHdl);
        EXPECT_EQ(pstHdl->stRead.bSpsInStream, bOnce ? 0u : 1u);
        ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, pstHdl->stIdxInfo.s64StartPts + 8000, 0), 0);
        FrameOwner block{pstHdl.get()};
        ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &block.stFrame), 0);
        FrameOwner next{pstHdl.get()};
        ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &next.stFrame), 0);
        FrameOwner after{pstHdl.get()};
        ASSERT_EQ(TS_DEMUXER_Read(pstHdl.get(), &after.stFrame), 0);
        const uint8_t au8Seq[4] = {0, 0, 1, 0xB3};
        const bool bBlockPrefixed = std::memcmp(block.stFrame.pu8Data, au8Seq, 4) == 0;
        const bool bNextPrefixed = std::memcmp(next.stFrame.pu8Data, au8Seq, 4) == 0;
        EXPECT_EQ(bBlockPrefixed, bOnce);
        EXPECT_EQ(bNextPrefixed, bOnce);
        EXPECT_NE(std::memcmp(after.stFrame.pu8Data, au8Seq, 4), 0);
        if (bOnce) {
            // header (12 bytes) and its extension (10 bytes), as in the file
            EXPECT_EQ(pstHdl->stRead.u32SpsLen, 22u);
            EXPECT_TRUE(std::equal(bytes.begin() + truth.s64SeqHdrPos,
                                   bytes.begin() + truth.s64SeqHdrPos + 22, next.stFrame.pu8Data));
            EXPECT_EQ(next.stFrame.u32DataLen, 22u + TS_READ_BLOCK_LEN);
        }
    }
}

TEST_F(TsReadSeekTest, InvokeCommands)
{
    std::vector<uint8_t> bytes;
    TsHdlPtr pstHdl = OpenPlainH264(3 * kMiB, &bytes);
    ASSERT_TRUE(pstHdl);
    FmtProgramInfo& stProgram = pstHdl->stFileInfo.astProgramInfo[0];
    struct {
        uint16_t w, h;
        uint32_t result;
    } sizes[] = {{1920, 1080, 0}, {1920, 1090, 1}, {0, 0, 0}, {16, 720, 1}, {720, 576, 0}, {1936, 1080, 1}};
    for (const auto& s : sizes) {
        stProgram.u16Width = s.w;
        stProgram.u16Height = s.h;
        uint32_t au32Arg[2] = {kTsVideoPid, 77};
        EXPECT_EQ(TS_DEMUXER_Invoke(pstHdl.get(), FMT_INVOKE_CHECK_VIDEO_SIZE, au32Arg), 0);
        EXPECT_EQ(au32Arg[1], s.result) << s.w << "x" << s.h;
    }
    uint32_t au32Unknown[2] = {0x55, 0};
    EXPECT_EQ(TS_DEMUXER_Invoke(pstHdl.get(), FMT_INVOKE_CHECK_VIDEO_SIZE, au32Unknown), -1);
    EXPECT_EQ(au32Unknown[1], 1u);
    EXPECT_EQ(TS_DEMUXER_Invoke(pstHdl.get(), FMT_INVOKE_CHECK_VIDEO_SIZE, nullptr), -1);
    EXPECT_EQ(TS_DEMUXER_Invoke(pstHdl.get(), FMT_INVOKE_TS_RESERVED_23, nullptr), -1);
    EXPECT_EQ(TS_DEMUXER_Invoke(pstHdl.get(), 5, nullptr), 0);
    EXPECT_EQ(TS_DEMUXER_Invoke(pstHdl.get(), 101, nullptr), 0);
    EXPECT_EQ(MemLastInvokeCmd(), 101u);
    EXPECT_EQ(MemInvokeCount(), 1);
    EXPECT_EQ(TS_DEMUXER_Invoke(pstHdl.get(), FMT_INVOKE_PRE_CLOSE, nullptr), 0);
    EXPECT_EQ(pstHdl->stDiscovery.bFeederStop, 1u);
    EXPECT_EQ(pstHdl->stDiscovery.bDiscoveryAbort, 1u);
    EXPECT_EQ(pstHdl->stIdxInfo.bAbort, 1u);
    EXPECT_EQ(TS_DEMUXER_Invoke(nullptr, 0, nullptr), -1);
    EXPECT_EQ(TS_DEMUXER_SeekPos(pstHdl.get(), 1000, 0), 1000);
    EXPECT_EQ(TS_DEMUXER_SeekPos(pstHdl.get(), -5, 0), -1);
    EXPECT_EQ(TS_DEMUXER_SeekPos(nullptr, 0, 0), -1);
}

// Close releases what discovery left: subtitle extra data and PMT copies.
TEST_F(TsReadSeekTest, CloseReleasesEverything)
{
    std::vector<uint8_t> bytes;
    TsHdlPtr pstHdl = OpenPlainH264(3 * kMiB, &bytes);
    ASSERT_TRUE(pstHdl);
    FmtProgramInfo& stProgram = pstHdl->stFileInfo.astProgramInfo[0];
    stProgram.u32SubTitleNum = 2;
    stProgram.astSubTitle[0].pu8ExtraData = static_cast<uint8_t*>(PLAYER_MALLOCZ(4));
    stProgram.astSubTitle[1].pu8ExtraData = static_cast<uint8_t*>(PLAYER_MALLOCZ(4));
    pstHdl->stDiscovery.stPmtInfo.u32StreamNum = 1;
    pstHdl->stDiscovery.stPmtInfo.astStream[0].u32DescNum = 1;
    pstHdl->stDiscovery.stPmtInfo.astStream[0].astDesc[0].pu8Data = static_cast<uint8_t*>(PLAYER_MALLOCZ(8));
    ASSERT_EQ(TS_DEMUXER_SeekPts(pstHdl.get(), kTsVideoPid, pstHdl->stIdxInfo.s64StartPts + 4000, 0), 0);
    EXPECT_EQ(TS_DEMUXER_Close(pstHdl.release()), 0);  // the leak checker sees the rest
}

}  // namespace
}  // namespace fmt_test
