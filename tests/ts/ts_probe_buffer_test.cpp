// TsGetIdx and TsGetPacketSyncPos on hand-made buffers: PES headers cut at
// the buffer end or running past the 188 bytes of a packet, a buffer
// without sync, and the sync search byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "log_capture.h"
#include "ts_probe_fixture.h"

namespace fmt_test {
namespace ts_probe {
namespace {

std::vector<uint8_t> Packet(uint16_t u16Pid, uint8_t u8Afc, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (u16Pid >> 8));
    p[2] = static_cast<uint8_t>(u16Pid);
    p[3] = static_cast<uint8_t>(u8Afc << 4);
    std::copy(body.begin(), body.end(), p.begin() + 4);
    return p;
}

// A PES header whose PTS would lie beyond the packet: not read, not recorded.
TEST_F(TsProbeTest, PesHeaderCutAtTheBufferEnd)
{
    std::vector<uint8_t> buf;
    const std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 0x05};
    for (int i = 0; i < 2; ++i) {
        // adaptation field filling all but 12 payload bytes
        std::vector<uint8_t> body(184, 0xFF);
        body[0] = 171;
        body[1] = 0;
        std::copy(pes.begin(), pes.end(), body.begin() + 172);
        const std::vector<uint8_t> p = Packet(kTsVideoPid, 3, body);
        buf.insert(buf.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> body(184, 0xFF);
    body[0] = 171;
    body[1] = 0;
    std::copy(pes.begin(), pes.end(), body.begin() + 172);
    const std::vector<uint8_t> last = Packet(kTsVideoPid, 3, body);
    buf.insert(buf.end(), last.begin(), last.end());
    // exactly sized heap copy: ASan reports any read past it
    std::unique_ptr<uint8_t[]> exact(new uint8_t[buf.size()]);
    std::copy(buf.begin(), buf.end(), exact.get());
    TsIdxInfo stIdx{};
    stIdx.s32FidxInst = -1;
    stIdx.astIdx[0].u32Pts = TS_NO_PTS;
    EXPECT_EQ(TsGetIdx(&stIdx, exact.get(), static_cast<int32_t>(buf.size()), 188, kTsVideoPid), 0);
    EXPECT_EQ(stIdx.u32IdxNum, 0u);
    EXPECT_EQ(stIdx.u32PacketNo, 3u);
}

// A PES header whose PTS would run on past the 188 bytes into the parity
// bytes of a 204-byte packet or the next time code of a 192-byte one: those
// are no payload, so no time is read from them.  A whole header still is.
TEST_F(TsProbeTest, PesTimeStampNeverReadFromBeyondThe188Bytes)
{
    // adaptation field up to packet byte 175: 13 payload bytes, one short of the PTS
    const std::vector<uint8_t> pes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x05, 0xBF};
    std::vector<uint8_t> cut(184, 0xFF);
    cut[0] = 170;
    cut[1] = 0;
    std::copy(pes.begin(), pes.end(), cut.begin() + 171);
    // PTS 180000 (2000 ms) at the payload start
    std::vector<uint8_t> whole = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x0B, 0x7E, 0x41};
    whole.resize(184, 0x55);
    for (uint32_t u32Size : {204u, 192u}) {
        std::vector<uint8_t> buf;
        for (int i = 0; i < 4; ++i) {
            const std::vector<uint8_t> p = Packet(kTsAudioPid, i < 3 ? 3 : 1, i < 3 ? cut : whole);
            buf.insert(buf.end(), p.begin(), p.end());
            buf.insert(buf.end(), u32Size - 188, 0x01);  // would complete the cut PTS
        }
        TsIdxInfo stIdx{};
        stIdx.s32FidxInst = -1;
        EXPECT_EQ(TsGetIdx(&stIdx, buf.data(), static_cast<int32_t>(buf.size()), u32Size, kTsAudioPid), 0);
        ASSERT_EQ(stIdx.u32IdxNum, 1u) << u32Size;
        EXPECT_EQ(stIdx.astIdx[0].u32Pts, 2000u) << u32Size;
    }
}

TEST_F(TsProbeTest, GetIdxWithoutSyncFails)
{
    std::vector<uint8_t> buf(4000, 0);
    for (size_t i = 0; i < buf.size(); i += 3) {
        buf[i] = 0x47;
    }
    TsIdxInfo stIdx{};
    stIdx.s32FidxInst = -1;
    LogCapture log;
    EXPECT_EQ(TsGetIdx(&stIdx, buf.data(), 3000, 188, kTsVideoPid), -1);
    EXPECT_TRUE(log.Contains("get sync offset fail"));
    EXPECT_EQ(TsGetIdx(&stIdx, buf.data(), 3000, 100, kTsVideoPid), -1);
}

TEST_F(TsProbeTest, PacketSyncPositionByteByByte)
{
    struct Case {
        uint32_t u32PacketSize;
        TsTail eTail;
        int64_t s64Sync;  // behind 5 bytes of junk, and a time code for 192
    };
    const Case aCases[] = {{204, TsTail::Ones, 5}, {204, TsTail::Zeros, 5}, {192, TsTail::Zeros, 9},
                           {192, TsTail::Random, 9}, {188, TsTail::Ones, 5}};
    for (const Case& c : aCases) {
        TsSynthPlan plan;
        plan.u32PacketSize = c.u32PacketSize;
        plan.eTail = c.eTail;
        plan.junkPrefix = std::string("\x47\x00\x47\x01\x02", 5);
        plan.s64TargetBytes = 64 * 1024;
        MemAddFile("mem://sync.ts", MakeSyntheticTsBytes(plan));
        void* hUrl = nullptr;
        ASSERT_EQ(MemProtocol()->url_open("mem://sync.ts", 0, &hUrl), 0);
        int64_t s64Sync = -1;
        uint32_t u32Size = 0;
        EXPECT_EQ(TsGetPacketSyncPos(hUrl, MemProtocol(), &s64Sync, &u32Size), 0) << c.u32PacketSize;
        EXPECT_EQ(s64Sync, c.s64Sync) << c.u32PacketSize;
        EXPECT_EQ(u32Size, c.u32PacketSize);
        MemProtocol()->url_close(hUrl);
    }
    MemAddFile("mem://nosync.ts", std::vector<uint8_t>(5000, 0x47 ^ 0xFF));
    void* hUrl = nullptr;
    int64_t s64Sync = -1;
    uint32_t u32Size = 0;
    ASSERT_EQ(MemProtocol()->url_open("mem://nosync.ts", 0, &hUrl), 0);
    EXPECT_EQ(TsGetPacketSyncPos(hUrl, MemProtocol(), &s64Sync, &u32Size), -1);
    MemProtocol()->url_close(hUrl);
}

}  // namespace
}  // namespace ts_probe
}  // namespace fmt_test
