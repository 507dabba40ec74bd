// The MP3 demuxer's reads and seeks: node times, seeks by time in each
// mode and by byte position, and the commands it passes on.
#include <gtest/gtest.h>

#include <limits>

#include "log_capture.h"
#include "mem_protocol.h"
#include "mp3_demux_fixture.h"
#include "mp3_writer.h"
#include "ts_truth.h"

namespace {

using fmt_test::Bytes;
using namespace fmt_test::mp3;

// 150 frames of 1152 samples at 44100 Hz (26.12 ms): node k starts at
// FrameMs(k), 26 or 27 ms after the one before.
class Mp3Seek : public Mp3Demuxer {
protected:
    void SetUp() override
    {
        Mp3Demuxer::SetUp();
        frames_ = fmt_test::Mp3StdFrames(150);
        // Numbered payloads tell the frames apart.
        for (size_t k = 0; k < 150; ++k) {
            frames_[k * 417 + 10] = static_cast<uint8_t>(k);
        }
        fmt_test::MemAddFile("mem://seek.mp3", frames_);
        mp3_ = std::make_unique<OpenMp3>("mem://seek.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3_->result(), 0);
    }
    void TearDown() override
    {
        mp3_.reset();
        Mp3Demuxer::TearDown();
    }
    int32_t Seek(int64_t s64Time, int32_t s32Mode)
    {
        return Ops().fmt_seek_pts(mp3_->handle(), 0x1FFF, s64Time, s32Mode);
    }
    // Which node the next read delivers, told by its payload and its time.
    int NextNode()
    {
        const OpenMp3::Frame frame = mp3_->Read();
        if (frame.s32Result != 0) {
            return frame.s32Result;
        }
        EXPECT_EQ(frame.data.size(), 417u);
        const int node = frame.data[10];
        EXPECT_EQ(frame.s64Pts, FrameMs(node));
        return node;
    }
    Bytes frames_;
    std::unique_ptr<OpenMp3> mp3_;
};

TEST_F(Mp3Seek, NodeTimesFollowTheSamples)
{
    // Whole milliseconds a frame (26) or tenths (261) would lose 2 ms by
    // node 100; the times are the samples before each node.
    for (int k = 0; k <= 100; ++k) {
        const OpenMp3::Frame frame = mp3_->Read();
        ASSERT_EQ(frame.s32Result, 0);
        EXPECT_EQ(frame.u32Duration, 26u);
        if (k == 10) {
            EXPECT_EQ(frame.s64Pts, 261);
        }
        if (k == 100) {
            EXPECT_EQ(frame.s64Pts, 2612);
        }
    }
}

TEST_F(Mp3Seek, FindsTheFrameForATimeInEachMode)
{
    struct SeekCase {
        int64_t s64Time;
        int32_t s32Mode;
        int s32Expected;  // node, or the seek's result when negative
    };
    const SeekCase cases[] = {
        {0, 0, 0},     {0, 1, 0},    {0, 7, 0},     // time 0 goes to node 0 in any mode
        {26, 0, 1},    {26, 1, 1},   {26, 3, 1},    // exactly a node's time
        {27, 0, 1},    {27, 1, 1},   {27, 3, 1},    // inside node 1 (26..52)
        {51, 1, 1},    {53, 0, 2},                  // just before and after a boundary
        {234, 0, 9},   {234, 3, 9},  {234, 1, 8},   // between node 8's end (234) and node 9 (235)
        {-5, 0, 0},    {-5, 3, 0},   {-5, 1, -1},   // before the first node
        {1000, 2, -1}, {1000, 4, -1},               // unknown modes
    };
    for (const SeekCase& c : cases) {
        const int32_t s32Result = Seek(c.s64Time, c.s32Mode);
        if (c.s32Expected < 0) {
            EXPECT_EQ(s32Result, c.s32Expected) << c.s64Time << " mode " << c.s32Mode;
            continue;
        }
        ASSERT_EQ(s32Result, 0) << c.s64Time << " mode " << c.s32Mode;
        EXPECT_EQ(NextNode(), c.s32Expected) << c.s64Time << " mode " << c.s32Mode;
        EXPECT_EQ(NextNode(), c.s32Expected + 1) << "reading goes on from there";
    }
}

TEST_F(Mp3Seek, SeekingToOrPastTheLastNodeEndsTheStream)
{
    const int64_t s64LastPts = FrameMs(149);  // 150 nodes
    fmt_test::LogCapture log;
    EXPECT_EQ(Seek(s64LastPts, 0), -2);
    EXPECT_TRUE(log.Contains("seek to end of file"));
    EXPECT_EQ(NextNode(), -2);
    EXPECT_EQ(Seek(s64LastPts - 1, 1), 0);
    EXPECT_EQ(NextNode(), 148);
    EXPECT_EQ(Seek(100000, 3), -2);
    EXPECT_EQ(NextNode(), -2);
    EXPECT_EQ(Seek(0, 0), 0);
    EXPECT_EQ(NextNode(), 0);
}

TEST_F(Mp3Demuxer, SeekByPositionAtTheLimitsFailsAndReadingGoesOn)
{
    // Through the file protocol, as a player reaches it.
    const std::vector<Packet> packets = Packets("id3v1_lame.mp3");
    const Bytes file = fmt_test::ReadFileBytes(FixturePath("id3v1_lame.mp3"));
    OpenMp3 mp3(FixturePath("id3v1_lame.mp3"), FileOps());
    ASSERT_EQ(mp3.result(), 0);
    ASSERT_EQ(mp3.Read().s32Result, 0);
    for (int64_t s64Offset : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(Ops().fmt_seek_pos(mp3.handle(), s64Offset, 1), -1);
    }
    const OpenMp3::Frame next = mp3.Read();
    ASSERT_EQ(next.s32Result, 0);
    ASSERT_EQ(next.data.size(), packets[1].u32Size);
    EXPECT_TRUE(std::equal(next.data.begin(), next.data.end(), file.begin() + packets[1].s64Pos));
}

TEST_F(Mp3Seek, SeekByPositionMovesOnlyTheFile)
{
    EXPECT_EQ(NextNode(), 0);
    EXPECT_EQ(Ops().fmt_seek_pos(mp3_->handle(), 0, 1), 417);
    EXPECT_EQ(Ops().fmt_seek_pos(mp3_->handle(), 10 * 417, 0), 10 * 417);
    // The next read takes node 1's size from wherever the file stands.
    const OpenMp3::Frame frame = mp3_->Read();
    ASSERT_EQ(frame.s32Result, 0);
    EXPECT_EQ(frame.s64Pts, 26);
    EXPECT_EQ(frame.data[10], 10);
    EXPECT_EQ(Ops().fmt_seek_pos(mp3_->handle(), 0, 2), static_cast<int64_t>(frames_.size()));
    fmt_test::LogCapture log;
    EXPECT_EQ(mp3_->Read().s32Result, -2) << "the file gives no more data";
    EXPECT_TRUE(log.Contains("end of mp3 file"));
    EXPECT_EQ(Ops().fmt_seek_pos(nullptr, 0, 1), -1);
}

TEST_F(Mp3Seek, InvokeForwardsProtocolCommandsOnly)
{
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), 100, nullptr), 0);
    EXPECT_EQ(fmt_test::MemLastInvokeCmd(), 100u);
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), 0, nullptr), 0);
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), 7, nullptr), 0);
    EXPECT_EQ(fmt_test::MemInvokeCount(), 1);
    EXPECT_EQ(Ops().fmt_invoke(mp3_->handle(), FMT_INVOKE_GET_METADATA, nullptr), -1);
    EXPECT_EQ(Ops().fmt_invoke(nullptr, 100, nullptr), -1);
}

}  // namespace
