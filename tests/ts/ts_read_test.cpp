// Reading through the TS demuxer: the Find check, operations before the
// file is open, raw blocks to the end and through short reads, the sequence
// header cache, commands and close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "mem_protocol.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_read_seek_fixture.h"
#include "ts_truth.h"

namespace fmt_test {
namespace ts_read_seek {
namespace {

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
}  // namespace ts_read_seek
}  // namespace fmt_test
