// The adapter's description of a playlist comes from the PAT and PMTs at the
// start of its first segment; these segments are built packet by packet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mem_protocol.h"
#include "qoe_stream_target.h"
#include "section_builder.h"
#include "ts_packet_writer.h"

namespace {

using fmt_test::Bytes;
using fmt_test::Descriptor;
using fmt_test::PmtStreamSpec;

void Append(Bytes& vOut, const Bytes& vMore) { vOut.insert(vOut.end(), vMore.begin(), vMore.end()); }

Bytes Text(const char* pszText) { return Bytes(pszText, pszText + std::strlen(pszText)); }

Bytes Pat(const std::vector<fmt_test::PatEntry>& vPrograms) { return fmt_test::BuildPat(1, vPrograms); }

Bytes Pmt(uint16_t u16Program, uint16_t u16PcrPid, std::vector<Bytes> vDescriptors, std::vector<PmtStreamSpec> vStreams)
{
    fmt_test::PmtSpec stSpec;
    stSpec.u16ProgNum = u16Program;
    stSpec.u16PcrPid = u16PcrPid;
    stSpec.descriptors = std::move(vDescriptors);
    stSpec.streams = std::move(vStreams);
    return fmt_test::BuildPmt(stSpec);
}

Bytes DvbSubtitling(const Bytes& vEntries) { return Descriptor(0x59, vEntries); }

// Describes a one-segment playlist whose segment holds these bytes.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::MemReset(); }
    void TearDown() override
    {
        if (hAdapter_ != 0) {
            EXPECT_EQ(0, QOE_STREAM_TARGET_UnInit(hAdapter_));
        }
        EXPECT_EQ(0, fmt_test::MemOpenHandles());
    }

    int32_t Describe(const Bytes& vSegment)
    {
        fmt_test::MemAddFile("mem/p/index.m3u8",
                             "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg.ts\n#EXT-X-ENDLIST\n");
        fmt_test::MemAddFile("mem/p/seg.ts", vSegment);
        EXPECT_EQ(0, QOE_STREAM_TARGET_Init(&hAdapter_, fmt_test::MemProtocol(), nullptr, 0));
        const int32_t s32Ret = QOE_STREAM_TARGET_OpenUrl(hAdapter_, "mem/p/index.m3u8");
        if (s32Ret == 0) {
            EXPECT_EQ(0, QOE_STREAM_TARGET_FileInfo(hAdapter_, &stInfo_));
        }
        return s32Ret;
    }

    QOE_HANDLE hAdapter_ = 0;
    FmtFileInfo stInfo_{};
};

TEST_F(ProbeTest, StreamsAreClassifiedByTypeAndDescriptors)
{
    const Bytes vLongDescriptor = Descriptor(0x80, 200, 0x11);  // the PMT spans two packets
    const std::vector<PmtStreamSpec> vStreams = {
        {0x1B, 0x100, {}},
        {0x02, 0x1A0, {}},  // a second video stream is not recorded
        {0x0F, 0x101, {fmt_test::LanguageDescriptor("eng")}},
        {0x06, 0x102, {fmt_test::LanguageDescriptor("deu"), Descriptor(0x6A, {})}},
        {0x06, 0x103, {Descriptor(0x05, Text("DTS1")), Descriptor(0x6A, {})}},
        {0x06, 0x104, {Descriptor(0x05, Text("DTS2"))}},
        {0x06, 0x105, {DvbSubtitling({'f', 'i', 'n', 0x10, 0x00, 0x01, 0x00, 0x02,
                                      's', 'w', 'e', 0x20, 0x01, 0x2C, 0x00, 0x04})}},
        {0x03, 0x106, {Descriptor(0x09, {0x01, 0x00, 0xE0, 0x50})}},  // scrambled stream
        {0x99, 0x107, {}},                                          // unknown type
        {0x04, 0x101, {}},                                          // same PID again
        {0x06, 0x108, {Descriptor(0x7A, {})}},
        {0x06, 0x109, {Descriptor(0x05, Text("XYZ1"))}},  // private data without a decision
    };
    Bytes vSegment;
    Append(vSegment, fmt_test::SectionPackets(0, Pat({{0, 0x10}, {1, 0x1000}, {2, 0x1100}, {3, 0x1200}})));
    Append(vSegment, fmt_test::SectionPackets(0x1000, Pmt(1, 0x100, {vLongDescriptor}, vStreams)));
    Append(vSegment, fmt_test::SectionPackets(
                         0x1100, Pmt(2, 0x200, {Descriptor(0x09, {0x01, 0x00, 0xE0, 0x51})}, {{0x1B, 0x200, {}}})));
    Append(vSegment, fmt_test::SectionPackets(
                         0x1200, Pmt(3, 0x300, {}, {{0x06, 0x300, {DvbSubtitling({'e', 'n', 'g', 0x10, 0, 1, 0, 1})}}})));
    Append(vSegment, fmt_test::PesStartPacket(0x101, 0xC0, 1000));    // audio first
    Append(vSegment, fmt_test::PesStartPacket(0x100, 0xE0, 900000));  // main stream: 10 s
    ASSERT_EQ(0, Describe(vSegment));

    EXPECT_EQ(static_cast<uint32_t>(FMT_SOURCE_TS), stInfo_.u32SourceType);
    EXPECT_EQ(4000, stInfo_.s64Duration);
    EXPECT_EQ(10000, stInfo_.s64StartTime);
    ASSERT_EQ(1u, stInfo_.u32ProgramNum);  // scrambled and subtitle-only programs do not count
    const FmtProgramInfo& stProgram = stInfo_.astProgramInfo[0];
    EXPECT_EQ(0x100u, stProgram.u32VideoPID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_VIDEO_H264), stProgram.u32VideoFormat);

    struct Audio {
        uint32_t u32Pid;
        uint32_t u32Format;
        const char* pszLanguage;
    } const kAudio[] = {
        {0x101, FMT_AUDIO_AAC, "eng"}, {0x102, FMT_AUDIO_AC3, "deu"}, {0x103, FMT_AUDIO_AC3, ""},
        {0x104, FMT_AUDIO_DTS, ""},    {0x108, FMT_AUDIO_EAC3, ""},
    };
    ASSERT_EQ(sizeof(kAudio) / sizeof(kAudio[0]), stProgram.u32AudioStreamNum);
    for (size_t i = 0; i < stProgram.u32AudioStreamNum; ++i) {
        EXPECT_EQ(kAudio[i].u32Pid, stProgram.astAudioStream[i].u32PID) << i;
        EXPECT_EQ(kAudio[i].u32Format, stProgram.astAudioStream[i].u32Format) << i;
        EXPECT_STREQ(kAudio[i].pszLanguage, stProgram.astAudioStream[i].aszLanguage) << i;
    }

    ASSERT_EQ(2u, stProgram.u32SubTitleNum);
    struct Subtitle {
        const char* pszLanguage;
        uint16_t u16Composition;
        uint16_t u16Ancillary;
    } const kSubtitles[] = {{"fin", 1, 2}, {"swe", 300, 4}};
    for (int i = 0; i < 2; ++i) {
        const FmtSubtitleInfo& stSubtitle = stProgram.astSubTitle[i];
        EXPECT_EQ(0x105u, stSubtitle.u32PID);
        EXPECT_EQ(0u, stSubtitle.bExtSubTitle);
        EXPECT_EQ(static_cast<uint32_t>(FMT_SUB_DVB), stSubtitle.u32SubType);
        EXPECT_STREQ(kSubtitles[i].pszLanguage, stSubtitle.aszLanguage);
        EXPECT_STREQ("DVB_SUB", stSubtitle.aszFormat);
        ASSERT_EQ(4u, stSubtitle.u32ExtraDataSize);
        uint16_t au16Pages[2];
        std::memcpy(au16Pages, stSubtitle.pu8ExtraData, sizeof(au16Pages));
        EXPECT_EQ(kSubtitles[i].u16Composition, au16Pages[0]);
        EXPECT_EQ(kSubtitles[i].u16Ancillary, au16Pages[1]);
    }
}

TEST_F(ProbeTest, DamagedSectionsWaitForAGoodCopyAndSyncIsFound)
{
    Bytes vSegment = {0x00, 0x47, 0x12, 0x34, 0x56};  // junk before the first packet
    Bytes vBadPat = Pat({{1, 0x1000}});
    vBadPat.back() ^= 0x01;
    Append(vSegment, fmt_test::SectionPackets(0, vBadPat));
    Append(vSegment, fmt_test::SectionPackets(0, Pat({{1, 0x1000}})));
    Bytes vBadPmt = Pmt(1, 0x100, {}, {{0x02, 0x100, {}}});
    vBadPmt[12] ^= 0x40;
    Append(vSegment, fmt_test::SectionPackets(0x1000, vBadPmt));
    Append(vSegment, fmt_test::SectionPackets(0x1000, Pmt(1, 0x100, {}, {{0x81, 0x100, {}}})));
    ASSERT_EQ(0, Describe(vSegment));
    ASSERT_EQ(1u, stInfo_.u32ProgramNum);
    // The damaged PMT named MPEG-2 video; the good copy names AC-3 audio.
    EXPECT_EQ(0xFFFFFFFFu, stInfo_.astProgramInfo[0].u32VideoPID);
    EXPECT_EQ(static_cast<uint32_t>(FMT_VIDEO_UNKNOWN), stInfo_.astProgramInfo[0].u32VideoFormat);
    ASSERT_EQ(1u, stInfo_.astProgramInfo[0].u32AudioStreamNum);
    EXPECT_EQ(static_cast<uint32_t>(FMT_AUDIO_AC3), stInfo_.astProgramInfo[0].astAudioStream[0].u32Format);
    EXPECT_EQ(-1, stInfo_.s64StartTime);  // no time stamp in the probed bytes
}

TEST_F(ProbeTest, AtMostFivePrograms)
{
    std::vector<fmt_test::PatEntry> vPat;
    Bytes vPmts;
    for (uint16_t u16Program = 1; u16Program <= 7; ++u16Program) {
        const uint16_t u16PmtPid = static_cast<uint16_t>(0x1000 + u16Program);
        const uint16_t u16AudioPid = static_cast<uint16_t>(0x200 + u16Program);
        vPat.push_back({u16Program, u16PmtPid});
        Append(vPmts, fmt_test::SectionPackets(u16PmtPid, Pmt(u16Program, u16AudioPid, {}, {{0x03, u16AudioPid, {}}})));
    }
    Bytes vSegment = fmt_test::SectionPackets(0, Pat(vPat));
    Append(vSegment, vPmts);
    Append(vSegment, fmt_test::PesStartPacket(0x201, 0xC0, 90 * 1234));
    ASSERT_EQ(0, Describe(vSegment));
    ASSERT_EQ(5u, stInfo_.u32ProgramNum);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(0xFFFFFFFFu, stInfo_.astProgramInfo[i].u32VideoPID);
        EXPECT_EQ(0x201u + i, stInfo_.astProgramInfo[i].astAudioStream[0].u32PID);
        EXPECT_EQ(static_cast<uint32_t>(FMT_AUDIO_MP3), stInfo_.astProgramInfo[i].astAudioStream[0].u32Format);
    }
    EXPECT_EQ(1234, stInfo_.s64StartTime);  // the first program's audio without video
}

TEST_F(ProbeTest, SegmentWithoutProgramsIsRefused)
{
    struct Case {
        const char* pszName;
        Bytes vSegment;
    } const kCases[] = {
        {"no packets", Bytes(4000, 0x00)},
        {"no PAT", fmt_test::PesStartPacket(0x100, 0xE0, 0)},
        {"PMT missing",
         fmt_test::SectionPackets(0, Pat({{1, 0x1000}}))},
        {"only a subtitle",
         [] {
             Bytes v = fmt_test::SectionPackets(0, Pat({{1, 0x1000}}));
             Append(v, fmt_test::SectionPackets(0x1000, Pmt(1, 0x100, {}, {{0x06, 0x100, {DvbSubtitling({'e', 'n', 'g', 0x10, 0, 1, 0, 1})}}})));
             return v;
         }()},
    };
    for (const Case& stCase : kCases) {
        fmt_test::LogCapture stLog;
        EXPECT_EQ(-1, Describe(stCase.vSegment)) << stCase.pszName;
        EXPECT_TRUE(stLog.Contains("no program with video or audio")) << stCase.pszName;
        EXPECT_EQ(0, QOE_STREAM_TARGET_UnInit(hAdapter_));
        hAdapter_ = 0;
    }
}

}  // namespace
