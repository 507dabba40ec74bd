// What the tests of program discovery share: transport streams built from
// PAT, PMT and PES payloads, the descriptors they carry, committed fixtures,
// and the fixture that opens and discovers a file, then checks every
// memory-protocol handle is closed.
#ifndef FMT_TESTS_TS_DISCOVERY_FIXTURE_H
#define FMT_TESTS_TS_DISCOVERY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/fmt_plugin.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "section_builder.h"
#include "ts/ts_handle.h"
#include "ts_muxer.h"
#include "ts_section_packer.h"

namespace fmt_test {
namespace ts_discovery {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// A registration descriptor of the four-character format.
Bytes Registration(const char* format);

// One DVB subtitling entry: language, type, composition and ancillary page.
Bytes SubtitlingEntry(const char* language, uint16_t composition, uint16_t ancillary);

// A committed fixture of tests/fixtures/ts, whole.
Bytes ReadFixture(const std::string& name);

struct Payload {
    uint16_t u16Pid;
    uint8_t u8StreamId;
    Bytes bytes;  // one PES of these bytes per repetition
};

struct PsiFile {
    std::vector<PatEntry> pat;
    std::vector<std::pair<uint16_t, PmtSpec>> pmts;  // PID, PMT
    std::vector<Payload> payloads;
    std::vector<std::pair<uint16_t, Bytes>> sections;  // PID, a section repeated like the PAT
    int repeats = 8;
    uint32_t u32PacketSize = 188;
    TsTail eTail = TsTail::Ones;  // the bytes beyond the 188
    // PAT copies whose CRC is wrong, listing these programmes instead; every
    // n-th copy (0: none) is the good one.
    std::vector<PatEntry> badCrcPat;
    int goodPatEvery = 0;
};

PmtSpec Pmt(uint16_t programNumber, std::vector<PmtStreamSpec> streams, std::vector<Bytes> descriptors = {});

// The file's repetitions of its tables and payloads, in its packet framing.
Bytes BuildFile(const PsiFile& file);

// A file with one programme of the given streams.
PsiFile OneProgram(std::vector<PmtStreamSpec> streams, std::vector<Bytes> descriptors = {});

struct TsCloser {
    void operator()(TsDemuxerHdl* pstHdl) const { TS_DEMUXER_Close(pstHdl); }
};
using TsPtr = std::unique_ptr<TsDemuxerHdl, TsCloser>;

TsPtr OpenTs(const std::string& url, const ProtocolOps* pstProtocol = MemProtocol());

class TsDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { MemReset(); }
    void TearDown() override
    {
        hdl_.reset();
        EXPECT_EQ(MemOpenHandles(), 0);
        MemReset();
        g_stTs_demuxer.u32HostParam = 0;
    }

    // Opens and discovers the bytes; the handle stays for GetInfo.
    int32_t Discover(const Bytes& bytes, const std::string& url = "mem://dir/file.ts")
    {
        MemAddFile(url, bytes);
        hdl_ = OpenTs(url);
        if (!hdl_) {
            return -1;
        }
        const int32_t s32Ret = TS_DEMUXER_FindStream(hdl_.get(), 0, 0);
        if (s32Ret == 0) {
            EXPECT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0);
        }
        return s32Ret;
    }
    void Close() { hdl_.reset(); }
    // A committed fixture through the file protocol, as the player opens it:
    // discovered and its information taken.
    void DiscoverFixture(const std::string& file)
    {
        hdl_ = OpenTs(std::string(FMT_FIXTURE_DIR) + "/ts/" + file, &g_stFile_protocol.stProtocolOps);
        ASSERT_EQ(TS_DEMUXER_FindStream(hdl_.get(), 0, 0), 0) << file;
        ASSERT_EQ(TS_DEMUXER_GetInfo(hdl_.get(), &info_), 0) << file;
    }

    const FmtProgramInfo& Program(int i) const { return info_.astProgramInfo[i]; }

    LogCapture log_;
    TsPtr hdl_;
    FmtFileInfo info_{};
};

}  // namespace ts_discovery
}  // namespace fmt_test

#endif
