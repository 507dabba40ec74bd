// The IDX/SUB demuxer's find, open and index: companions, stream records,
// palette, size, time offset and the index lines it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "idx_test_util.h"
#include "log_capture.h"

namespace fmt_test {
namespace {

constexpr const char* kPalette16 =
    "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 800000, 008000, 000080, "
    "808000, 800080, 008080, c0c0c0";

using IdxIndexTest = IdxTest;

TEST_F(IdxIndexTest, FindAcceptsTheIdxExtensionInAnyCase)
{
    const struct {
        const char* pszUrl;
        int32_t s32Expected;
    } cases[] = {
        {"/media/movie.idx", 0}, {"movie.IDX", 0}, {"a.b/movie.Idx", 0}, {"movie.idx.bak", -1},
        {"movie.idxx", -1},      {"movie.sub", -1}, {"movie", -1},        {"movie.", -1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_find(c.pszUrl, nullptr), c.s32Expected) << c.pszUrl;
        EXPECT_EQ(log.Contains("find demxuer"), c.s32Expected == 0) << c.pszUrl;
    }
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_find(nullptr, nullptr), -1);
    EXPECT_EQ(SVR_DEMUXER_Find("/media/movie.idx", nullptr), 0);
}

TEST_F(IdxIndexTest, DescriptorLeavesStreamDiscoveryAndCommandsOut)
{
    EXPECT_STREQ(g_stIdx_demuxer.pszFmtList, "idx");
    EXPECT_STREQ(g_stIdx_demuxer.pszLibName, "libqvdemuxer.so");
    EXPECT_STREQ(g_stIdx_demuxer.pszProtocolList, "");
    EXPECT_EQ(g_stIdx_demuxer.u32Version, 0x01000001u);
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_find_stream, nullptr);
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_invoke, nullptr);

    VobSubWriter pair;
    pair.Stream("en", 0);
    pair.Unit(1000, MakeSubpictureUnit(100));
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    EXPECT_EQ(SVR_DEMUXER_FindStream(session.hFmt, 0, 0), 0);
    uint32_t u32Arg = 0;
    EXPECT_EQ(SVR_DEMUXER_Invoke(session.hFmt, FMT_INVOKE_SET_CODETYPE, &u32Arg), -1);
    EXPECT_EQ(SVR_DEMUXER_SeekPos(session.hFmt, 0, 0), -1);
}

// Each case leaves only the endings from `first` on: the earliest of them wins.
TEST_F(IdxIndexTest, CompanionEndingsAreTriedInFixedOrder)
{
    const char* const endings[] = {"sub", "SUB", "Sub", "SUb", "SuB", "sUB", "sUb", "suB"};
    for (size_t first = 0; first < 8; ++first) {
        MemReset();
        VobSubWriter pair;
        pair.Stream("en", 0);
        pair.Unit(1000, MakeSubpictureUnit(100));
        MemAddFile("mem/movie.idx", pair.IdxText());
        for (size_t i = first; i < 8; ++i) {
            PsWriter sub;
            sub.AddUnit(MakeSubpictureUnit(100, static_cast<uint8_t>(i)), 1000);
            MemAddFile(std::string("mem/movie.") + endings[i], sub.Bytes());
        }
        IdxSession session;
        ASSERT_EQ(SVR_DEMUXER_Open("mem/movie.idx", MemProtocol(), &session.hFmt), 0) << endings[first];
        const ReadUnit unit = ReadOne(session.hFmt);
        ASSERT_EQ(unit.s32Result, 0);
        EXPECT_EQ(unit.data.at(20), first) << "opened a later ending than ." << endings[first];
    }
}

TEST_F(IdxIndexTest, MissingCompanionFailsAndClosesTheIndex)
{
    LogCapture log;
    MemAddFile("mem/lonely.idx", std::string("id: en, index: 0\n"));
    IdxSession session;
    EXPECT_EQ(SVR_DEMUXER_Open("mem/lonely.idx", MemProtocol(), &session.hFmt), -1);
    EXPECT_EQ(session.hFmt, nullptr);
    EXPECT_TRUE(log.Contains("sub file open fail!"));
    EXPECT_EQ(MemOpenHandles(), 0);

    // A name of fewer than three characters has no ending to replace.
    MemAddFile("ab", std::string("id: en, index: 0\n"));
    void* hDemuxer = nullptr;
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_open("ab", MemProtocol(), &hDemuxer), -1);
    EXPECT_EQ(hDemuxer, nullptr);
}

TEST_F(IdxIndexTest, OverlongCompanionNameFails)
{
    LogCapture log;
    const std::string stem = "mem/" + std::string(1017, 'n') + ".";  // 1022 characters before "idx"
    MemAddFile(stem + "idx", std::string("id: en, index: 0\n"));
    MemAddFile(stem + "sub", std::vector<uint8_t>(2048));
    void* hDemuxer = nullptr;
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_open((stem + "idx").c_str(), MemProtocol(), &hDemuxer), -1);
    EXPECT_TRUE(log.Contains("filename len is too long!"));

    const std::string shorter = "mem/" + std::string(1016, 'n') + ".";  // 1021: still fits
    MemAddFile(shorter + "idx", std::string("id: en, index: 0\n"));
    MemAddFile(shorter + "sub", std::vector<uint8_t>(2048));
    ASSERT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_open((shorter + "idx").c_str(), MemProtocol(), &hDemuxer), 0);
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_close(hDemuxer), 0);
}

TEST_F(IdxIndexTest, OpenRefusesMissingArgumentsAndProtocolSlots)
{
    MemAddFile("mem/movie.idx", std::string("id: en, index: 0\n"));
    MemAddFile("mem/movie.sub", std::vector<uint8_t>(2048));
    const auto open = g_stIdx_demuxer.stDemuxerOps.fmt_open;
    void* hDemuxer = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(open(nullptr, MemProtocol(), &hDemuxer), -1);
        EXPECT_EQ(open("mem/movie.idx", MemProtocol(), nullptr), -1);
        EXPECT_EQ(log.Count("pszFileName or pFmtHandle is null!"), 2);
        EXPECT_EQ(open("mem/movie.idx", nullptr, &hDemuxer), -1);
        EXPECT_TRUE(log.Contains("pstProtocol is null!"));
    }
    const char* const messages[] = {"pstProtocol->url_find is null!", "pstProtocol->url_open is null!",
                                    "pstProtocol->url_close is null!", "pstProtocol->url_read is null!",
                                    "pstProtocol->url_seek is null!"};
    for (int slot = 0; slot < 5; ++slot) {
        ProtocolOps ops = *MemProtocol();
        switch (slot) {
        case 0: ops.url_find = nullptr; break;
        case 1: ops.url_open = nullptr; break;
        case 2: ops.url_close = nullptr; break;
        case 3: ops.url_read = nullptr; break;
        default: ops.url_seek = nullptr; break;
        }
        LogCapture log;
        EXPECT_EQ(open("mem/movie.idx", &ops, &hDemuxer), -1) << messages[slot];
        EXPECT_TRUE(log.Contains(messages[slot]));
        EXPECT_EQ(hDemuxer, nullptr);
    }
    LogCapture log;
    EXPECT_EQ(open("mem/absent.idx", MemProtocol(), &hDemuxer), -1);
    EXPECT_TRUE(log.Contains("file url_open failed!"));
}

TEST_F(IdxIndexTest, StreamRecordsDescribeEveryLanguage)
{
    VobSubWriter pair;
    pair.Line("# VobSub index file, v7 (do not modify this line!)")
        .Line("size: 720x576")
        .Line(kPalette16)
        .Line("langidx: 1")
        .Stream("en", 0);
    pair.Unit(1000, MakeSubpictureUnit(100));
    pair.Unit(2000, MakeSubpictureUnit(100));
    pair.Stream("de", 1);
    pair.Unit(1500, MakeSubpictureUnit(100));
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    const auto info = InfoOf(session.hFmt);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->u32SourceType, static_cast<uint32_t>(FMT_SOURCE_SUBTITLE));
    EXPECT_STREQ(info->aszFileName, "movie.idx");
    EXPECT_EQ(info->u32ProgramNum, 0u);
    EXPECT_EQ(info->u32Reserved0, 0u) << "the copy must be the whole record";
    const FmtProgramInfo& program = info->astProgramInfo[0];
    EXPECT_EQ(program.u32VideoPID, 0xFFFFFFFFu);
    ASSERT_EQ(program.u32SubTitleNum, 2u);
    const char* const languages[] = {"en", "de"};
    const uint32_t expectedPalette[16] = {0x00000000, 0xffffff00, 0x80808000, 0xff000000, 0x00ff0000, 0x0000ff00,
                                          0xffff0000, 0xff00ff00, 0x00ffff00, 0x80000000, 0x00800000, 0x00008000,
                                          0x80800000, 0x80008000, 0x00808000, 0xc0c0c000};
    for (uint32_t i = 0; i < 2; ++i) {
        const FmtSubtitleInfo& sub = program.astSubTitle[i];
        EXPECT_EQ(sub.u32PID, 0x1FFFu + i);
        EXPECT_EQ(sub.bExtSubTitle, 1u);
        EXPECT_EQ(sub.u32SubType, static_cast<uint32_t>(FMT_SUB_DVD));
        EXPECT_STREQ(sub.aszLanguage, languages[i]);
        EXPECT_EQ(sub.u16BitmapWidth, 720);
        EXPECT_EQ(sub.u16BitmapHeight, 576);
        EXPECT_STREQ(sub.aszFormat, "DVD_SUB");
        ASSERT_EQ(sub.u32ExtraDataSize, 64u);
        ASSERT_NE(sub.pu8ExtraData, nullptr);
        EXPECT_EQ(std::memcmp(sub.pu8ExtraData, expectedPalette, 64), 0);
    }
    EXPECT_EQ(session.Demuxer()->pstSubStreamIndexList[0].u32NodeNum, 2u);
    EXPECT_EQ(session.Demuxer()->pstSubStreamIndexList[1].u32NodeNum, 1u);
}

TEST_F(IdxIndexTest, PaletteKeepsSixteenColoursAndZeroesTheRest)
{
    IdxDemuxerHdl hdl{};
    hdl.au32Palette[5] = 0x12345600;
    EXPECT_EQ(_IDX_PARSE_Palette(&hdl, " 123456, abcdef,000001 , FFFFFF"), 0);
    const uint32_t four[16] = {0x12345600, 0xabcdef00, 0x00000100, 0xffffff00};
    EXPECT_EQ(std::memcmp(hdl.au32Palette, four, sizeof(four)), 0);

    LogCapture log;
    std::string seventeen = "0";
    for (int i = 1; i < 17; ++i) {
        seventeen += ", " + std::to_string(i);
    }
    EXPECT_EQ(_IDX_PARSE_Palette(&hdl, seventeen.c_str()), 0);
    EXPECT_TRUE(log.Contains("IDX_MAX_PALETTE_NUM reached!"));
    EXPECT_EQ(hdl.au32Palette[15], 0x1500u) << "the 16th colour is hexadecimal 15";
    EXPECT_EQ(_IDX_PARSE_Palette(nullptr, "0"), -1);
    EXPECT_EQ(_IDX_PARSE_Palette(&hdl, nullptr), -1);
}

TEST_F(IdxIndexTest, TimeOffsetAppliesToTheFollowingTimestamps)
{
    const struct {
        const char* pszOffset;
        int64_t s64Expected;
    } cases[] = {{"500", 500}, {"-250", -250}, {"0x1F4", 500}, {"0764", 500}, {" +7", 7}};
    for (const auto& c : cases) {
        MemReset();
        VobSubWriter pair;
        pair.Stream("en", 0);
        pair.Unit(1000, MakeSubpictureUnit(100));
        pair.Line(std::string("time offset:") + c.pszOffset);
        pair.Unit(2000, MakeSubpictureUnit(100));
        IdxSession session;
        ASSERT_EQ(OpenMemPair(session, pair), 0);
        const IdxSubStream& stream = session.Demuxer()->pstSubStreamIndexList[0];
        ASSERT_EQ(stream.u32NodeNum, 2u);
        EXPECT_EQ(stream.pstNodeList[0].s64Pts, 1000) << "an offset only moves later lines";
        EXPECT_EQ(stream.pstNodeList[1].s64Pts, 2000 + c.s64Expected) << c.pszOffset;
    }
}

TEST_F(IdxIndexTest, DelayLinesShiftTheFollowingTimestamps)
{
    const struct {
        const char* pszLine;
        int64_t s64Shift;
    } cases[] = {
        {"delay: 00:00:01:500", 1500},  {"delay: -00:00:00:250", -250}, {"delay: +01:02:03:004", 3723004},
        {"delay:   -0:0:2:0", -2000},   {"delay: 00:00:03", 3000},      {"delay: 00:01", 60000},
        {"delay: junk", 0},             {"delay:", 0},
    };
    for (const auto& c : cases) {
        MemReset();
        VobSubWriter pair;
        pair.Stream("en", 0);
        pair.Line("time offset: 100");
        pair.Unit(10000, MakeSubpictureUnit(100));
        pair.Line(c.pszLine);
        pair.Unit(20000, MakeSubpictureUnit(100));
        IdxSession session;
        ASSERT_EQ(OpenMemPair(session, pair), 0) << c.pszLine;
        const IdxSubStream& stream = session.Demuxer()->pstSubStreamIndexList[0];
        ASSERT_EQ(stream.u32NodeNum, 2u);
        EXPECT_EQ(stream.pstNodeList[0].s64Pts, 10100) << "a delay only moves later lines";
        EXPECT_EQ(stream.pstNodeList[1].s64Pts, 20100 + c.s64Shift) << c.pszLine;
    }
}

TEST_F(IdxIndexTest, EachDelayReplacesTheOneBeforeInEveryStream)
{
    VobSubWriter pair;
    pair.Line("delay: 00:00:01:000");
    pair.Stream("en", 0);
    pair.Unit(10000, MakeSubpictureUnit(100));
    pair.Line("delay: 00:00:00:200");
    pair.Unit(20000, MakeSubpictureUnit(100));
    pair.Stream("de", 1);
    pair.Unit(30000, MakeSubpictureUnit(100));
    pair.Line("delay: 00:00:00:000");
    pair.Unit(40000, MakeSubpictureUnit(100));
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    const IdxSubStream* streams = session.Demuxer()->pstSubStreamIndexList;
    ASSERT_EQ(streams[0].u32NodeNum, 2u);
    ASSERT_EQ(streams[1].u32NodeNum, 2u);
    EXPECT_EQ(streams[0].pstNodeList[0].s64Pts, 11000) << "a delay before the first stream counts";
    EXPECT_EQ(streams[0].pstNodeList[1].s64Pts, 20200) << "replaced, not added";
    EXPECT_EQ(streams[1].pstNodeList[0].s64Pts, 30200) << "a new stream keeps the delay in force";
    EXPECT_EQ(streams[1].pstNodeList[1].s64Pts, 40000);
}

TEST_F(IdxIndexTest, LinesThatDoNotParseAreSkipped)
{
    LogCapture log;
    VobSubWriter pair;
    pair.Line("# comment line: id: xx, index: 9")
        .Line("")
        .Line("size: 640x480 # trailing comment")
        .Stream("en", 0);
    const std::vector<uint8_t> unit = MakeSubpictureUnit(100);
    const uint32_t u32Pos = pair.Unit(1000, unit);
    pair.Line("timestamp: 00:00:xx:000, filepos: 000000000")  // not a number
        .Line("timestamp: 00:00:03:000")                      // no position
        .Line("\r\ntimestamp: 00:00:04:000, filepos: 000000000\r");
    pair.Line("id: fr");  // no "index:": no stream header in force
    pair.Line(IdxTimestampLine(5000, u32Pos));
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    EXPECT_EQ(log.Count("find pts and pos but parse failed!"), 2);
    EXPECT_TRUE(log.Contains("find index but parse failed!"));
    const IdxDemuxerHdl* hdl = session.Demuxer();
    ASSERT_EQ(hdl->u32MaxIndexNum, 1);
    EXPECT_EQ(hdl->pstSubStreamIndexList[0].u32NodeNum, 2u) << "entries at 1000 and 4000 only";
    EXPECT_EQ(hdl->pstSubStreamIndexList[0].pstNodeList[1].s64Pts, 4000);
    EXPECT_EQ(hdl->u16BitmapWidth, 640);
    EXPECT_EQ(hdl->u16BitmapHeight, 480);
    EXPECT_STREQ(InfoOf(session.hFmt)->astProgramInfo[0].astSubTitle[0].aszLanguage, "en");
}

TEST_F(IdxIndexTest, IndexLineKeepsAtMost255Characters)
{
    // The tail beyond 255 characters belongs to no line: a timestamp there
    // must not become an entry.
    const std::string first = IdxTimestampLine(1000, 0);
    std::string longLine = first + std::string(255 - first.size(), ' ') + IdxTimestampLine(9000, 0);
    longLine += std::string(300 - longLine.size(), 'z');
    ASSERT_EQ(longLine.size(), 300u);
    const std::string text = "id: en, index: 0\n" + longLine + "\n" + std::string(300, 'x') + "\n" +
                             IdxTimestampLine(2000, 0) + "\n";
    PsWriter sub;
    sub.AddUnit(MakeSubpictureUnit(100), 0);
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, text, sub.Bytes()), 0);
    const IdxSubStream& stream = session.Demuxer()->pstSubStreamIndexList[0];
    ASSERT_EQ(stream.u32NodeNum, 2u);
    EXPECT_EQ(stream.pstNodeList[0].s64Pts, 1000);
    EXPECT_EQ(stream.pstNodeList[1].s64Pts, 2000);
}

TEST_F(IdxIndexTest, ReadLineStopsAtTheBufferAndDropsComments)
{
    MemAddFile("mem/lines.idx", std::string(300, 'a') + "\n\r\n# whole comment\nkey: v # note\nlast");
    IdxDemuxerHdl hdl{};
    hdl.pstProtocol = MemProtocol();
    ASSERT_EQ(MemProtocol()->url_open("mem/lines.idx", 0, &hdl.hIdxUrl), 0);
    char line[IDX_LINE_BUF_LEN + 8];
    std::memset(line, '#', sizeof(line));
    EXPECT_EQ(_IDX_READ_Line(&hdl, line, IDX_LINE_BUF_LEN), 255);
    EXPECT_EQ(std::string(line), std::string(255, 'a'));
    EXPECT_EQ(line[IDX_LINE_BUF_LEN], '#') << "wrote past the buffer";
    EXPECT_EQ(_IDX_READ_Line(&hdl, line, IDX_LINE_BUF_LEN), 8);
    EXPECT_STREQ(line, "key: v \n");
    EXPECT_EQ(_IDX_READ_Line(&hdl, line, IDX_LINE_BUF_LEN), 4);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(_IDX_READ_Line(&hdl, line, IDX_LINE_BUF_LEN), 0);
    EXPECT_EQ(_IDX_READ_Line(nullptr, line, IDX_LINE_BUF_LEN), -1);
    EXPECT_EQ(_IDX_READ_Line(&hdl, line, 1), -1);
    MemProtocol()->url_close(hdl.hIdxUrl);
}

TEST_F(IdxIndexTest, ThirtyThirdLanguageEndsTheIndex)
{
    LogCapture log;
    VobSubWriter pair;
    const std::vector<uint8_t> unit = MakeSubpictureUnit(100);
    for (int i = 0; i < 33; ++i) {
        const std::string lang = {static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26)};
        pair.Stream(lang, i);
        pair.Unit(1000 + i, unit);
    }
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, pair), 0);
    EXPECT_TRUE(log.Contains("QV_FORMAT_MAX_LANG_NUM <= pstMember->u32MaxIndexNum!"));
    const auto info = InfoOf(session.hFmt);
    ASSERT_EQ(info->astProgramInfo[0].u32SubTitleNum, 32u);
    EXPECT_STREQ(info->astProgramInfo[0].astSubTitle[31].aszLanguage, "fb");
    EXPECT_EQ(session.Demuxer()->pstSubStreamIndexList[31].u32NodeNum, 1u) << "the 33rd stream's entry leaked in";
    EXPECT_EQ(SVR_DEMUXER_SeekPts(session.hFmt, 0x1FFF + 31, 0, 0), 0);
    EXPECT_EQ(ReadOne(session.hFmt).stFrame.s64Pts, 1031);
    EXPECT_EQ(SVR_DEMUXER_SeekPts(session.hFmt, 0x1FFF + 32, 0, 0), -1);
}

TEST_F(IdxIndexTest, IndexWithoutLanguagesOpensEmpty)
{
    LogCapture log;
    const std::string text = std::string("size: 720x480\n") + kPalette16 + "\n" + IdxTimestampLine(1000, 0) + "\n";
    PsWriter sub;
    sub.AddUnit(MakeSubpictureUnit(100), 0);
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, text, sub.Bytes()), 0);
    EXPECT_EQ(InfoOf(session.hFmt)->astProgramInfo[0].u32SubTitleNum, 0u);
    EXPECT_EQ(ReadOne(session.hFmt).s32Result, -1);
    EXPECT_TRUE(log.Contains("CurIndex outrange! "));
    EXPECT_EQ(SVR_DEMUXER_SeekPts(session.hFmt, 0x1FFF, 0, 0), -1);
}

TEST_F(IdxIndexTest, ManyEntriesGrowTheListInSteps)
{
    LogCapture log;
    std::string text = "id: en, index: 0\n";
    // Written backwards: the list must come out sorted.
    for (int i = 1200; i > 0; --i) {
        text += IdxTimestampLine(i * 10, 0) + "\n";
    }
    PsWriter sub;
    sub.AddUnit(MakeSubpictureUnit(100), 0);
    IdxSession session;
    ASSERT_EQ(OpenMemPair(session, text, sub.Bytes()), 0);
    EXPECT_EQ(log.Count("maxnodenum is not big enough, realloc!"), 2);
    const IdxSubStream& stream = session.Demuxer()->pstSubStreamIndexList[0];
    ASSERT_EQ(stream.u32NodeNum, 1200u);
    EXPECT_EQ(stream.u32MaxNodeNum, 1536u);
    for (uint32_t i = 0; i < stream.u32NodeNum; ++i) {
        ASSERT_EQ(stream.pstNodeList[i].s64Pts, static_cast<int64_t>(i + 1) * 10);
    }
}

TEST_F(IdxIndexTest, RealFileProtocolFindsAnUppercaseCompanion)
{
    char dirTemplate[] = "/tmp/idx_test_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    VobSubWriter pair;
    pair.Stream("en", 0);
    const std::vector<uint8_t> unit = MakeSubpictureUnit(3000);
    pair.Unit(1000, unit);
    std::ofstream(dir + "/movie.idx", std::ios::binary) << pair.IdxText();
    std::ofstream(dir + "/movie.SUB", std::ios::binary)
        .write(reinterpret_cast<const char*>(pair.SubBytes().data()), static_cast<std::streamsize>(pair.SubBytes().size()));
    {
        IdxSession session;
        ASSERT_EQ(SVR_DEMUXER_Open((dir + "/movie.idx").c_str(), nullptr, &session.hFmt), 0);
        const ReadUnit read = ReadOne(session.hFmt);
        ASSERT_EQ(read.s32Result, 0);
        EXPECT_EQ(read.data, unit);
    }
    std::remove((dir + "/movie.idx").c_str());
    std::remove((dir + "/movie.SUB").c_str());
    rmdir(dir.c_str());
}

TEST_F(IdxIndexTest, NodeFreeAndCloseRefuseNullHandles)
{
    EXPECT_EQ(_IDX_NODE_Free(nullptr), -1);
    EXPECT_EQ(_IDX_PARSE_Idx(nullptr), -1);
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_close(nullptr), -1);
    FmtFileInfo* pstInfo = nullptr;
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_getinfo(nullptr, pstInfo), -1);
    IdxDemuxerHdl unopened{};
    auto info = std::make_unique<FmtFileInfo>();
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_getinfo(&unopened, info.get()), -1);
    FmtFrame frame{};
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_read(&unopened, &frame), -1);
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_free(&unopened, &frame), -1);
    EXPECT_EQ(g_stIdx_demuxer.stDemuxerOps.fmt_seek_pts(&unopened, 0x1FFF, 0, 0), -1);
}

}  // namespace
}  // namespace fmt_test
