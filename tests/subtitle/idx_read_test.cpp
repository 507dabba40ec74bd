// The IDX/SUB demuxer's Read, Free and SeekPts: whole units from one or more
// packs, stream selection, broken packs, and a real pair from another muxer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "idx_test_util.h"
#include "log_capture.h"

namespace fmt_test {
namespace {

uint32_t Crc32(const std::vector<uint8_t>& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutU16(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes.at(at) = static_cast<uint8_t>(value >> 8);
    bytes.at(at + 1) = static_cast<uint8_t>(value);
}

bool FrameIsZero(const FmtFrame& frame)
{
    const FmtFrame zero{};
    return std::memcmp(&frame, &zero, sizeof(FmtFrame)) == 0;
}

using IdxReadTest = IdxTest;

TEST_F(IdxReadTest, UnitsOverSeveralPacksArriveWhole)
{
    // Sizes at the pack boundaries, and one that outgrows the first frame buffer.
    const uint16_t sizes[] = {1500, 2019, 2020, 3000, 4043, 4044, 5000, 12000};
    VobSubWriter pair;
    pair.Stream("en", 0);
    std::vector<std::vector<uint8_t>> units;
    size_t packs = 0;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        units.push_back(MakeSubpictureUnit(sizes[i], static_cast<uint8_t>(i + 1)));
        pair.Unit(1000 * static_cast<int64_t>(i + 1) + static_cast<int64_t>(i * i), units.back());
        packs += PsPacksFor(sizes[i]);
        ASSERT_EQ(pair.SubBytes().size(), packs * kPsPackSize) << "writer laid out " << sizes[i];
    }
    EXPECT_EQ(PsPacksFor(2019), 1u);
    EXPECT_EQ(PsPacksFor(4043), 2u);
    EXPECT_EQ(PsPacksFor(4044), 3u);
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const ReadUnit unit = ReadOne(session.hFmt);
        ASSERT_EQ(unit.s32Result, 0) << sizes[i];
        EXPECT_EQ(unit.stFrame.u32FrameType, static_cast<uint32_t>(FMT_FRAME_SUBTITLE));
        EXPECT_EQ(unit.stFrame.u32StreamPID, 0x1FFFu);
        EXPECT_EQ(unit.stFrame.u32Flag, 0u);
        EXPECT_EQ(unit.stFrame.u32DataLen, sizes[i]);
        EXPECT_EQ(unit.data, units[i]) << "unit of " << sizes[i] << " bytes";
        const int64_t s64Pts = 1000 * static_cast<int64_t>(i + 1) + static_cast<int64_t>(i * i);
        EXPECT_EQ(unit.stFrame.s64Pts, s64Pts);
        const uint32_t u32Duration = i + 1 < std::size(sizes) ? static_cast<uint32_t>(1000 + 2 * i + 1) : 0xFFFFFFFFu;
        EXPECT_EQ(unit.stFrame.u32Duration, u32Duration);
        EXPECT_EQ(unit.stFrame.s64Pos, 0);
    }
    FmtFrame frame{};
    EXPECT_EQ(SVR_DEMUXER_Read(session.hFmt, &frame), -1) << "the stream is exhausted";
    EXPECT_TRUE(FrameIsZero(frame));
}

TEST_F(IdxReadTest, FreeReleasesAndClearsTheFrame)
{
    VobSubWriter pair;
    pair.Stream("en", 0);
    pair.Unit(1000, MakeSubpictureUnit(3000));
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    FmtFrame frame{};
    ASSERT_EQ(SVR_DEMUXER_Read(session.hFmt, &frame), 0);
    ASSERT_NE(frame.pu8Data, nullptr);
    EXPECT_EQ(SVR_DEMUXER_Free(session.hFmt, &frame), 0);
    EXPECT_TRUE(FrameIsZero(frame));
    EXPECT_EQ(SVR_DEMUXER_Free(session.hFmt, nullptr), -1);
    EXPECT_EQ(SVR_DEMUXER_Read(session.hFmt, nullptr), -1);
}

TEST_F(IdxReadTest, EntriesOutOfOrderAreDeliveredInTimeOrder)
{
    PsWriter sub;
    const std::vector<uint8_t> late = MakeSubpictureUnit(500, 3);
    const std::vector<uint8_t> early = MakeSubpictureUnit(2500, 1);
    const std::vector<uint8_t> middle = MakeSubpictureUnit(700, 2);
    const uint32_t u32Late = sub.AddUnit(late, 3000);
    const uint32_t u32Early = sub.AddUnit(early, 1000);
    const uint32_t u32Middle = sub.AddUnit(middle, 2000);
    const std::string text = "id: en, index: 0\n" + IdxTimestampLine(3000, u32Late) + "\n" +
                             IdxTimestampLine(1000, u32Early) + "\n" + IdxTimestampLine(2000, u32Middle) + "\n";
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, text, sub.Bytes()), 0);
    const std::vector<ReadUnit> units = ReadAll(session.hFmt);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].data, early);
    EXPECT_EQ(units[1].data, middle);
    EXPECT_EQ(units[2].data, late);
    EXPECT_EQ(units[0].stFrame.u32Duration, 1000u);
    EXPECT_EQ(units[2].stFrame.u32Duration, 0xFFFFFFFFu);
}

class IdxSeekTest : public IdxTest {
protected:
    void SetUp() override
    {
        IdxTest::SetUp();
        pair_.Stream("en", 0);
        for (int64_t ms : {1000, 2000, 3000}) {
            pair_.Unit(ms, MakeSubpictureUnit(static_cast<uint16_t>(ms / 10), 0xE0));
        }
        pair_.Stream("de", 1);
        for (int64_t ms : {1500, 2500}) {
            pair_.Unit(ms, MakeSubpictureUnit(static_cast<uint16_t>(ms / 10), 0xD0));
        }
    }
    void TearDown() override
    {
        SVR_DEMUXER_Close(session_.hFmt);
        session_.hFmt = nullptr;
        IdxTest::TearDown();
    }
    // Seeks and reads one unit; answers its time, or -1 when something failed.
    int64_t SeekAndRead(int32_t s32Pid, int64_t s64Target)
    {
        if (SVR_DEMUXER_SeekPts(session_.hFmt, s32Pid, s64Target, 0) != 0) {
            return -1;
        }
        const ReadUnit unit = ReadOne(session_.hFmt);
        EXPECT_EQ(unit.stFrame.u32StreamPID, static_cast<uint32_t>(s32Pid));
        EXPECT_EQ(unit.data.at(20), s32Pid == 0x1FFF ? 0xE0 : 0xD0) << "bytes of the other stream";
        return unit.s32Result == 0 ? unit.stFrame.s64Pts : -1;
    }
    VobSubWriter pair_;
    IdxSession session_;
};

TEST_F(IdxSeekTest, SeekSelectsStreamAndTheEntryBeforeTheTarget)
{
    ASSERT_EQ(OpenMemPair(session_, pair_), 0);
    const struct {
        int32_t s32Pid;
        int64_t s64Target;
        int64_t s64Expected;
    } cases[] = {
        {0x2000, 0, 1500},    {0x1FFF, 2500, 2000}, {0x1FFF, 2000, 1000}, {0x1FFF, 500, 1000},
        {0x2000, 2000, 1500}, {0x2000, 2600, -1},   {0x1FFF, 3000, 2000}, {0x1FFF, -5, 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SeekAndRead(c.s32Pid, c.s64Target), c.s64Expected) << c.s32Pid << " at " << c.s64Target;
    }
}

TEST_F(IdxSeekTest, FailedSeekChangesNothing)
{
    ASSERT_EQ(OpenMemPair(session_, pair_), 0);
    ASSERT_EQ(ReadOne(session_.hFmt).stFrame.s64Pts, 1000);
    for (int32_t s32Pid : {0x1FFE, 0x2001, -1, 0}) {
        EXPECT_EQ(SVR_DEMUXER_SeekPts(session_.hFmt, s32Pid, 0, 0), -1) << s32Pid;
    }
    EXPECT_EQ(SVR_DEMUXER_SeekPts(session_.hFmt, 0x2000, 2501, 0), -1) << "beyond the last entry";
    const ReadUnit next = ReadOne(session_.hFmt);
    EXPECT_EQ(next.stFrame.u32StreamPID, 0x1FFFu);
    EXPECT_EQ(next.stFrame.s64Pts, 2000);
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_seek_pts(nullptr, 0x1FFF, 0, 0), -1);
}

TEST_F(IdxSeekTest, SeekThatCannotPositionTheFileKeepsTheSelection)
{
    MemFaults faults;
    faults.bFailSeeks = true;
    MemSetFaults(faults);
    ASSERT_EQ(OpenMemPair(session_, pair_), 0);
    LogCapture log;
    EXPECT_EQ(SVR_DEMUXER_SeekPts(session_.hFmt, 0x2000, 2400, 0), -1);
    EXPECT_TRUE(log.Contains("_IDX_READ_Node url_seek pos failed! a node missed"));
    EXPECT_EQ(session_.Demuxer()->u32CurStreamId, 0x2000u);
    EXPECT_EQ(session_.Demuxer()->pstSubStreamIndexList[1].u32CurNodeIndex, 0u);
}

TEST_F(IdxReadTest, ShortReadsStillGiveWholeUnits)
{
    MemFaults faults;
    faults.s32MaxChunk = 100;
    MemSetFaults(faults);
    VobSubWriter pair;
    pair.Stream("en", 0);
    const std::vector<uint8_t> unit = MakeSubpictureUnit(5000);
    pair.Unit(1000, unit);
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    const ReadUnit read = ReadOne(session.hFmt);
    ASSERT_EQ(read.s32Result, 0);
    EXPECT_EQ(read.data, unit);
}

// The broken unit sits at the end of the file and is due first; a good unit
// at the start of the file follows it in time.
struct BadPackCase {
    const char* pszName;
    uint16_t u16UnitSize;
    std::function<void(std::vector<uint8_t>& sub, size_t pos)> mutate;
    const char* pszMessage;
    uint32_t u32PosOverride = 0;
};

TEST_F(IdxReadTest, BrokenUnitIsSkippedAndTheNextOneReads)
{
    constexpr size_t kFirstPackData = 24 + 5;  // first pack: PES header with a PTS
    const BadPackCase cases[] = {
        {"no pack start code", 500, [](auto& b, size_t p) { b.at(p + 3) = 0xBB; }, "broken packet without 0x000001ba!"},
        {"second pack without pack start code", 3000, [](auto& b, size_t p) { b.at(p + kPsPackSize) = 0x47; },
         "broken packet without 0x000001ba!"},
        {"no private stream 1", 500, [](auto& b, size_t p) { b.at(p + 17) = 0xE0; }, "broken packet without 0x000001bd!"},
        {"PES length only covers its header", 500, [](auto& b, size_t p) { PutU16(b, p + kPsPesLengthOffset, 9); },
         "_IDX_PARSE_Pes error, peslen is shorter than pes's headlen"},
        {"PES length below its header", 500, [](auto& b, size_t p) { PutU16(b, p + kPsPesLengthOffset, 2); },
         "_IDX_PARSE_Pes error, peslen is shorter than pes's headlen"},
        {"PES runs past the pack", 500, [](auto& b, size_t p) { PutU16(b, p + kPsPesLengthOffset, 2029); },
         "pu8Picbuf is outrange!"},
        {"PES length at its limit but header data length past it", 500,
         [](auto& b, size_t p) {
             PutU16(b, p + kPsPesLengthOffset, 2028);
             b.at(p + kPsPesHeaderLenOffset) = 0xFF;
         },
         "_IDX_READ_Node url_read pos failed! .sub file unstandard"},
        {"unit size zero", 500, [](auto& b, size_t p) { PutU16(b, p + kFirstPackData, 0); },
         "_IDX_PARSE_Pes failed, datasize error!"},
        {"unit size beyond the packs that follow", 500, [](auto& b, size_t p) { PutU16(b, p + kFirstPackData, 65535); },
         "_IDX_READ_Node url_read pos failed! .sub file unstandard"},
        {"unit size one short of its payload", 500, [](auto& b, size_t p) { PutU16(b, p + kFirstPackData, 499); },
         "$$$parse pes error, parsed size != datasize!"},
        {"pack cut short by the end of the file", 500, [](auto& b, size_t p) { b.resize(p + 400); },
         "pu8Picbuf is outrange!"},
        {"pack shorter than its headers", 500, [](auto& b, size_t p) { b.resize(p + 22); },
         "_IDX_READ_Node url_read pos failed! .sub file unstandard"},
        {"position past the end of the file", 500, [](auto&, size_t) {},
         "_IDX_READ_Node url_seek pos failed! a node missed", 0x7FFFF800},
    };
    const std::vector<uint8_t> good = MakeSubpictureUnit(2500, 0x66);
    for (const BadPackCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        MemReset();
        PsWriter sub;
        const uint32_t u32GoodPos = sub.AddUnit(good, 2000);
        const uint32_t u32BadPos = sub.AddUnit(MakeSubpictureUnit(c.u16UnitSize), 1000);
        c.mutate(sub.MutableBytes(), u32BadPos);
        const std::string text = "id: en, index: 0\n" +
                                 IdxTimestampLine(1000, c.u32PosOverride ? c.u32PosOverride : u32BadPos) + "\n" +
                                 IdxTimestampLine(2000, u32GoodPos) + "\n";
        IdxSession session;
        ASSERT_EQ(OpenMemPair(session, text, sub.Bytes()), 0);
        LogCapture log;
        FmtFrame frame{};
        EXPECT_EQ(SVR_DEMUXER_Read(session.hFmt, &frame), -1);
        EXPECT_TRUE(log.Contains(c.pszMessage));
        EXPECT_TRUE(log.Contains(" _IDX_READ_Node error!"));
        EXPECT_EQ(frame.pu8Data, nullptr);
        EXPECT_EQ(frame.u32DataLen, 0u);
        const ReadUnit next = ReadOne(session.hFmt);
        ASSERT_EQ(next.s32Result, 0) << "the broken entry was not consumed";
        EXPECT_EQ(next.data, good);
        EXPECT_EQ(ReadOne(session.hFmt).s32Result, -1);
    }
}

TEST_F(IdxReadTest, PacksWithASystemHeaderAreParsed)
{
    VobSubWriter pair;
    pair.Stream("en", 0);
    // Packs 0, 2, 4 and 6 carry one: the first and the last pack of the
    // three-pack unit, and single-pack units with and without one.
    pair.Sub().SystemHeaderEvery(2);
    const std::vector<uint8_t> units[] = {MakeSubpictureUnit(5000, 0x11), MakeSubpictureUnit(700, 0x22),
                                          MakeSubpictureUnit(800, 0x33), MakeSubpictureUnit(900, 0x44),
                                          MakeSubpictureUnit(1000, 0x55)};
    int64_t s64Ms = 1000;
    for (const std::vector<uint8_t>& unit : units) {
        pair.Unit(s64Ms, unit);
        s64Ms += 1000;
    }
    ASSERT_EQ(pair.SubBytes().size(), 7 * kPsPackSize);
    // A system header that claims more than its pack holds spoils its unit only.
    const size_t brokenPack = 6 * kPsPackSize;
    ASSERT_EQ(pair.SubBytes()[brokenPack + 17], 0xBB);
    pair.MutableSubBytes()[brokenPack + 18] = 0x08;
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    for (size_t i = 0; i < 4; ++i) {
        const ReadUnit unit = ReadOne(session.hFmt);
        ASSERT_EQ(unit.s32Result, 0) << "unit " << i;
        EXPECT_EQ(unit.data, units[i]) << "unit " << i;
        EXPECT_EQ(unit.stFrame.s64Pts, 1000 + 1000 * static_cast<int64_t>(i));
    }
    LogCapture log;
    EXPECT_EQ(ReadOne(session.hFmt).s32Result, -1);
    EXPECT_TRUE(log.Contains("broken packet without 0x000001bd!"));
}

TEST_F(IdxReadTest, PesStepRefusesMissingArgumentsAndSelections)
{
    PsWriter sub;
    sub.AddUnit(MakeSubpictureUnit(500), 0);
    IdxDemuxerHdl hdl{};
    FmtFrame frame{};
    LogCapture log;
    EXPECT_EQ(_IDX_PARSE_Pes(nullptr, sub.Bytes().data(), 2048, &frame, 0), -1);
    EXPECT_EQ(_IDX_PARSE_Pes(&hdl, nullptr, 2048, &frame, 0), -1);
    EXPECT_EQ(_IDX_PARSE_Pes(&hdl, sub.Bytes().data(), 2048, nullptr, 0), -1);
    hdl.u32CurStreamId = 0x1FFF;
    EXPECT_EQ(_IDX_PARSE_Pes(&hdl, sub.Bytes().data(), 2048, &frame, 0), -1);
    IdxIndexNode node{};
    hdl.u32MaxIndexNum = 1;
    hdl.pstSubStreamIndexList[0].pstNodeList = &node;
    EXPECT_EQ(_IDX_PARSE_Pes(&hdl, sub.Bytes().data(), 2048, &frame, 0), -1);
    for (const char* message : {"pstDemuxerHdl is null!", "pu8Picbuf is null!", "pstFmtFrame is null!",
                                "CurIndex outrange!", "u32CurNodeIndex is outrange!"}) {
        EXPECT_TRUE(log.Contains(message)) << message;
    }
    // Called on its own with an empty frame, the step makes the buffer it needs.
    hdl.pstSubStreamIndexList[0].u32NodeNum = 1;
    EXPECT_EQ(_IDX_PARSE_Pes(&hdl, sub.Bytes().data(), 2048, &frame, 30000), 500);
    EXPECT_GE(node.u32BufSize, 30500u);
    EXPECT_EQ(frame.u32DataLen, 500u);
    EXPECT_EQ(std::memcmp(frame.pu8Data + 30000, MakeSubpictureUnit(500).data(), 500), 0);
    std::free(frame.pu8Data);
    EXPECT_EQ(_IDX_READ_Node(nullptr, &frame), -1);
    EXPECT_TRUE(log.Contains("pstDemuxerHdl is NULL!"));
    hdl.u32CurStreamId = 0x2000;
    EXPECT_EQ(_IDX_READ_Node(&hdl, &frame), -1);
    EXPECT_TRUE(log.Contains("CurIndex is outrange!"));
}

struct ExpectedUnit {
    int64_t s64Pts;
    uint32_t u32Size;
    uint32_t u32Crc;
};

// Lines "pts,size,CRC32:hex" as the independent reader wrote them.
std::vector<ExpectedUnit> ExpectedUnits(const std::string& path)
{
    std::vector<ExpectedUnit> units;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        unsigned size = 0;
        unsigned crc = 0;
        long long pts = 0;
        if (std::sscanf(line.c_str(), "%lld,%u,CRC32:%x", &pts, &size, &crc) == 3) {
            units.push_back({pts, size, crc});
        }
    }
    return units;
}

// Every unit read as the independent reader found it: time, size, bytes.
void ExpectUnitsAsRead(const std::vector<ReadUnit>& units, const std::vector<ExpectedUnit>& expected)
{
    ASSERT_EQ(units.size(), expected.size());
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].stFrame.s64Pts, expected[i].s64Pts) << i;
        ASSERT_EQ(units[i].data.size(), expected[i].u32Size) << i;
        EXPECT_EQ((units[i].data[0] << 8) | units[i].data[1], static_cast<int>(expected[i].u32Size));
        EXPECT_EQ(Crc32(units[i].data), expected[i].u32Crc) << "unit " << i;
        if (i + 1 < units.size()) {
            EXPECT_EQ(static_cast<int64_t>(units[i].stFrame.u32Duration), expected[i + 1].s64Pts - expected[i].s64Pts);
        }
    }
}

TEST_F(IdxReadTest, RealPairPlaysEveryUnitWhole)
{
    const std::string dir = std::string(FMT_FIXTURE_DIR) + "/idx/";
    const std::vector<ExpectedUnit> expected = ExpectedUnits(dir + "macSubtitleOCR__sintel.units.csv");
    ASSERT_EQ(expected.size(), 26u);
    MemAddFile("mem/sintel.idx", FileBytes(dir + "macSubtitleOCR__sintel.idx"));
    MemAddFile("mem/sintel.sub", FileBytes(dir + "macSubtitleOCR__sintel.sub"));
    const struct {
        std::string url;
        const ProtocolOps* pstProtocol;
    } sources[] = {{dir + "macSubtitleOCR__sintel.idx", nullptr}, {"mem/sintel.idx", MemProtocol()}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.url);
        IdxSession session;
        ASSERT_EQ(SVR_DEMUXER_Open(source.url.c_str(), source.pstProtocol, &session.hFmt), 0);
        const auto info = InfoOf(session.hFmt);
        ASSERT_EQ(info->astProgramInfo[0].u32SubTitleNum, 1u);
        EXPECT_STREQ(info->astProgramInfo[0].astSubTitle[0].aszLanguage, "en");
        EXPECT_EQ(info->astProgramInfo[0].astSubTitle[0].u16BitmapWidth, 0) << "the index has no size line";
        const uint32_t* pu32Palette =
            reinterpret_cast<const uint32_t*>(info->astProgramInfo[0].astSubTitle[0].pu8ExtraData);
        EXPECT_EQ(pu32Palette[1], 0x0000ff00u);
        EXPECT_EQ(pu32Palette[15], 0xaaaaaa00u);
        ExpectUnitsAsRead(ReadAll(session.hFmt), expected);
    }
}

// Packs 0 and 40 of ffmpeg's remux carry a system header, and two "delay:"
// lines move the timestamps after them.
TEST_F(IdxReadTest, RemuxWithSystemHeadersAndDelaysPlaysAsFfprobeReadsIt)
{
    const std::string dir = std::string(FMT_FIXTURE_DIR) + "/idx/";
    const std::vector<ExpectedUnit> expected = ExpectedUnits(dir + "macSubtitleOCR__sintel_remux.units.csv");
    ASSERT_EQ(expected.size(), 13u);
    IdxSession session;
    ASSERT_EQ(SVR_DEMUXER_Open((dir + "macSubtitleOCR__sintel_remux.idx").c_str(), nullptr, &session.hFmt), 0);
    ExpectUnitsAsRead(ReadAll(session.hFmt), expected);
}

}  // namespace
}  // namespace fmt_test
