// What the MP3 demuxer's tests share: its operations, the fixture files
// and ffprobe's packets of them, frame times, an open handle that closes
// itself, and the fixture that checks every memory-protocol handle is
// closed.
#ifndef FMT_TESTS_MP3_DEMUX_FIXTURE_H
#define FMT_TESTS_MP3_DEMUX_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"
#include "mem_protocol.h"
#include "mp3_writer.h"

namespace fmt_test {
namespace mp3 {

inline const DemuxerOps& Ops() { return g_stMp3_demuxer.stDemuxerOps; }
inline const ProtocolOps* FileOps() { return &g_stFile_protocol.stProtocolOps; }

inline std::string FixturePath(const std::string& name) { return std::string(FMT_FIXTURE_DIR) + "/mp3/" + name; }

// Where frame k starts, in whole ms, when every frame before it holds
// samples at rate: the exact sum, not a sum of rounded frame times.
inline int64_t FrameMs(uint64_t k, uint32_t samples = 1152, uint32_t rate = 44100)
{
    return static_cast<int64_t>(k * samples * 1000 / rate);
}

struct Packet {
    uint32_t u32Size;
    int64_t s64Pos;
};

// ffprobe's view of a fixture's frames (size,pos per line).
inline std::vector<Packet> Packets(const std::string& name)
{
    std::ifstream in(FixturePath(name + ".packets.csv"));
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(in, line)) {
        Packet packet{};
        char comma = 0;
        std::istringstream fields(line);
        if (fields >> packet.u32Size >> comma >> packet.s64Pos) {
            packets.push_back(packet);
        }
    }
    return packets;
}

// An open MP3 handle, closed on every path.
class OpenMp3 {
public:
    OpenMp3(const std::string& url, const ProtocolOps* pstOps)
    {
        s32Result_ = Ops().fmt_open(url.c_str(), pstOps, &hDemuxer_);
    }
    ~OpenMp3()
    {
        if (hDemuxer_ != nullptr) {
            EXPECT_EQ(Ops().fmt_close(hDemuxer_), 0);
        }
    }
    OpenMp3(const OpenMp3&) = delete;
    OpenMp3& operator=(const OpenMp3&) = delete;

    int32_t result() const { return s32Result_; }
    void* handle() const { return hDemuxer_; }
    FmtFileInfo Info() const
    {
        auto info = std::make_unique<FmtFileInfo>();
        EXPECT_EQ(Ops().fmt_getinfo(hDemuxer_, info.get()), 0);
        return *info;
    }
    // Reads one frame: its result, and its bytes and times when it came.
    struct Frame {
        int32_t s32Result;
        Bytes data;
        int64_t s64Pts;
        uint32_t u32Duration;
    };
    Frame Read() const
    {
        FmtFrame stFrame{};
        Frame out{Ops().fmt_read(hDemuxer_, &stFrame), {}, stFrame.s64Pts, stFrame.u32Duration};
        if (out.s32Result == 0) {
            EXPECT_EQ(stFrame.u32FrameType, static_cast<uint32_t>(FMT_FRAME_AUDIO));
            EXPECT_EQ(stFrame.u32StreamPID, 0u);
            out.data.assign(stFrame.pu8Data, stFrame.pu8Data + stFrame.u32DataLen);
            EXPECT_EQ(Ops().fmt_free(hDemuxer_, &stFrame), 0);
            EXPECT_EQ(stFrame.pu8Data, nullptr);
        } else {
            EXPECT_EQ(stFrame.pu8Data, nullptr) << "a failed read leaves nothing to free";
        }
        return out;
    }

private:
    void* hDemuxer_ = nullptr;
    int32_t s32Result_ = -1;
};

class Mp3Demuxer : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::MemReset(); }
    void TearDown() override { EXPECT_EQ(fmt_test::MemOpenHandles(), 0); }

    int32_t Find(const Bytes& bytes, const char* pszUrl = "mem://a.mp3")
    {
        fmt_test::MemAddFile(pszUrl, bytes);
        return Ops().fmt_find(pszUrl, fmt_test::MemProtocol());
    }
};

}  // namespace mp3
}  // namespace fmt_test

#endif
