#include <gtest/gtest.h>

#include <memory>

#include "format/tag_id3v2.h"
#include "mp3/mp3_internal.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "mp3_writer.h"
#include "ts_truth.h"

namespace {

using fmt_test::Bytes;

constexpr const char* kUrl = "mem://tag.mp3";

struct TagDeleter {
    void operator()(Id3v2Tag* pstTag) const { TAG_ID3V2_Destroy(&pstTag); }
};
using TagPtr = std::unique_ptr<Id3v2Tag, TagDeleter>;

// Parses bytes served by the in-memory protocol; the position after the
// parse goes to *ps64PosAfter.
struct ParseRun {
    int32_t s32Result = -1;
    TagPtr pstTag;
    int64_t s64PosAfter = -1;
};

ParseRun ParseBytes(const Bytes& bytes, int64_t s64StartAt = 0)
{
    fmt_test::MemAddFile(kUrl, bytes);
    const ProtocolOps* pstOps = fmt_test::MemProtocol();
    void* hUrl = nullptr;
    ParseRun run;
    if (pstOps->url_open(kUrl, 0, &hUrl) != 0) {
        return run;
    }
    pstOps->url_seek(hUrl, s64StartAt, 0);
    run.pstTag.reset(TAG_ID3V2_Create());
    run.s32Result = TAG_ID3V2_Parse(hUrl, pstOps, run.pstTag.get());
    run.s64PosAfter = pstOps->url_seek(hUrl, 0, 1);
    pstOps->url_close(hUrl);
    return run;
}

std::string FrameText(const Id3v2Tag* pstTag, int32_t s32Index)
{
    const Id3v2Frame* pstFrame = TAG_ID3V2_GetFrame(pstTag, s32Index);
    if (pstFrame == nullptr) {
        return "<none>";
    }
    return std::string(reinterpret_cast<const char*>(TAG_ID3V2_GetFrame_Data(pstFrame)),
                       static_cast<size_t>(TAG_ID3V2_GetFrame_DataLen(pstFrame)));
}

std::string FrameId(const Id3v2Tag* pstTag, int32_t s32Index)
{
    const char* pszId = TAG_ID3V2_GetFrame_ID(TAG_ID3V2_GetFrame(pstTag, s32Index));
    return pszId ? pszId : "<none>";
}

class Id3v2Parse : public ::testing::Test {
protected:
    void SetUp() override { fmt_test::MemReset(); }
    void TearDown() override { EXPECT_EQ(fmt_test::MemOpenHandles(), 0); }
};

TEST_F(Id3v2Parse, ReadsTheLameTagThroughTheFileProtocol)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/mp3/id3v23_lame.mp3";
    const ProtocolOps* pstOps = &g_stFile_protocol.stProtocolOps;
    void* hUrl = nullptr;
    ASSERT_EQ(pstOps->url_open(path.c_str(), 0, &hUrl), 0);
    TagPtr pstTag(TAG_ID3V2_Create());
    ASSERT_EQ(TAG_ID3V2_Parse(hUrl, pstOps, pstTag.get()), 0);
    EXPECT_EQ(pstOps->url_seek(hUrl, 0, 1), 10 + pstTag->s32TagSize);
    EXPECT_EQ(pstOps->url_seek(hUrl, 0, 1), 198) << "ffprobe's first packet position";
    pstOps->url_close(hUrl);
    EXPECT_EQ(pstTag->s32Version, 3);
    EXPECT_EQ(pstTag->s32FrameHeadLen, 10);
    const std::pair<const char*, const char*> expected[] = {
        {"TSSE", "LAME 64bits version 3.100 (http://lame.sf.net)"},
        {"TIT2", "Song"}, {"TPE1", "Band"}, {"TALB", "Album"}, {"TYER", "2024"},
        {"TRCK", "3"},    {"TCON", "Rock"}, {"TLEN", "3000"},
    };
    ASSERT_EQ(TAG_ID3V2_GetFrameNum(pstTag.get()), 8);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(FrameId(pstTag.get(), i), expected[i].first);
        EXPECT_EQ(FrameText(pstTag.get(), i), expected[i].second);
    }
    EXPECT_EQ(pstTag->pu8FrameBuf, nullptr) << "the frame area lives only during the parse";
}

TEST_F(Id3v2Parse, ConvertsTheFfmpegTags)
{
    // Version 4 with UTF-8 texts, each string ended by a zero that is no
    // part of its text.
    ParseRun v4 = ParseBytes(fmt_test::ReadFileBytes(std::string(FMT_FIXTURE_DIR) + "/mp3/id3v24_ffmpeg.mp3"));
    ASSERT_EQ(v4.s32Result, 0);
    EXPECT_EQ(v4.pstTag->s32Version, 4);
    EXPECT_EQ(FrameId(v4.pstTag.get(), 0), "TCON");
    EXPECT_EQ(FrameText(v4.pstTag.get(), 0), "(17)");
    EXPECT_EQ(FrameText(v4.pstTag.get(), 1), "Song four");
    // Version 3 with a UTF-16 title behind a little-endian byte-order mark.
    ParseRun v3 = ParseBytes(fmt_test::ReadFileBytes(std::string(FMT_FIXTURE_DIR) + "/mp3/id3v23_utf16_ffmpeg.mp3"));
    ASSERT_EQ(v3.s32Result, 0);
    EXPECT_EQ(FrameId(v3.pstTag.get(), 1), "TIT2");
    EXPECT_EQ(FrameText(v3.pstTag.get(), 1), "Caf\xC3\xA9");
    EXPECT_EQ(FrameText(v3.pstTag.get(), 0), "Band");
}

struct Refusal {
    const char* pszName;
    Bytes bytes;
    const char* pszMessage;
};

TEST_F(Id3v2Parse, RefusesHeadersItDoesNotAccept)
{
    const Bytes body = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    auto withByte = [&](size_t at, uint8_t value) {
        Bytes tag = fmt_test::MakeId3v2Tag(3, 0, body);
        tag[at] = value;
        return tag;
    };
    const Refusal cases[] = {
        {"not_id3", withByte(0, 'X'), "### Match ID3 tag failed!"},
        {"size_byte_0x80", withByte(8, 0x80), "### Match ID3 tag failed!"},
        {"version_ff", withByte(3, 0xFF), "### Match ID3 tag failed!"},
        {"revision_ff", withByte(4, 0xFF), "### Match ID3 tag failed!"},
        {"unsync_v3", fmt_test::MakeId3v2Tag(3, 0x80, body), "### 'unsynchronization' is unsupported!"},
        {"unsync_v4", fmt_test::MakeId3v2Tag(4, 0x80, body), "### 'unsynchronization' is unsupported!"},
        {"compressed_v2", fmt_test::MakeId3v2Tag(2, 0x40, body), "### 'compression' is unsupported"},
        {"version_5", fmt_test::MakeId3v2Tag(5, 0, body), "### unsupported ID3 version!"},
        {"version_1", fmt_test::MakeId3v2Tag(1, 0, body), "### unsupported ID3 version!"},
    };
    for (const Refusal& c : cases) {
        fmt_test::LogCapture log;
        const ParseRun run = ParseBytes(c.bytes);
        EXPECT_EQ(run.s32Result, -1) << c.pszName;
        EXPECT_TRUE(log.Contains(c.pszMessage)) << c.pszName;
        EXPECT_TRUE(log.Contains("### Parse ID3V2 tag failed!")) << c.pszName;
        EXPECT_EQ(TAG_ID3V2_GetFrameNum(run.pstTag.get()), 0) << c.pszName;
    }
    fmt_test::LogCapture log;
    EXPECT_EQ(ParseBytes(Bytes{'I', 'D', '3', 3, 0}).s32Result, -1);
    EXPECT_TRUE(log.Contains("### Read ID3V2 header error!"));
}

TEST_F(Id3v2Parse, ReadsFromTheStartWhereverTheFileStands)
{
    Bytes tag = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    const int64_t s64TagLen = static_cast<int64_t>(tag.size());
    fmt_test::Append(&tag, Bytes(64, 0x55));
    const ParseRun run = ParseBytes(tag, 40);
    ASSERT_EQ(run.s32Result, 0);
    EXPECT_EQ(FrameText(run.pstTag.get(), 0), "Song");
    EXPECT_EQ(run.s64PosAfter, s64TagLen);
}

TEST_F(Id3v2Parse, SkipsExtendedHeadersAndFooters)
{
    const Bytes frame = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    // Version 3: the size (6) leaves out its own four bytes.
    Bytes v3Body{0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    fmt_test::Append(&v3Body, frame);
    ParseRun v3 = ParseBytes(fmt_test::MakeId3v2Tag(3, 0x40, v3Body));
    ASSERT_EQ(v3.s32Result, 0);
    EXPECT_EQ(FrameText(v3.pstTag.get(), 0), "Song");
    EXPECT_EQ(v3.s64PosAfter, 10 + static_cast<int64_t>(v3Body.size()));
    // Version 4: the size (8) counts them; the footer follows the tag.
    const Bytes frame4 = fmt_test::MakeId3v2Text(4, "TIT2", 0, "Song");
    Bytes v4Body{0, 0, 0, 8, 1, 0, 0, 0};
    fmt_test::Append(&v4Body, frame4);
    Bytes v4 = fmt_test::MakeId3v2Tag(4, 0x50, v4Body);
    const int64_t s64Footer = static_cast<int64_t>(v4.size());
    fmt_test::Append(&v4, Bytes{'3', 'D', 'I', 4, 0, 0x50, 0, 0, 0, 0});
    fmt_test::Append(&v4, Bytes(8, 0x55));
    ParseRun run4 = ParseBytes(v4);
    ASSERT_EQ(run4.s32Result, 0);
    EXPECT_EQ(FrameText(run4.pstTag.get(), 0), "Song");
    EXPECT_EQ(run4.s64PosAfter, s64Footer + 10);
}

TEST_F(Id3v2Parse, WalksFramesUntilPaddingOrTheEndOfTheTag)
{
    Bytes body = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    fmt_test::Append(&body, fmt_test::MakeId3v2Frame(3, "COMM", Bytes{0, 'e', 'n', 'g', 0, 'x'}));
    fmt_test::Append(&body, fmt_test::MakeId3v2Frame(3, "APIC", Bytes(40, 0x33)));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, std::string("k\0v", 3)));
    Bytes padded = body;
    fmt_test::Append(&padded, Bytes(20, 0));
    fmt_test::Append(&padded, fmt_test::MakeId3v2Text(3, "TPE1", 0, "never seen"));
    ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(3, 0, padded));
    ASSERT_EQ(run.s32Result, 0);
    ASSERT_EQ(TAG_ID3V2_GetFrameNum(run.pstTag.get()), 2);
    EXPECT_EQ(FrameId(run.pstTag.get(), 1), "TXXX");
    EXPECT_EQ(FrameText(run.pstTag.get(), 1), std::string("k\0v", 3)) << "a user text keeps description and value";

    // A frame that runs past the tag ends the walk, which still succeeds.
    Bytes overrun = body;
    Bytes longFrame = fmt_test::MakeId3v2Text(3, "TPE1", 0, "Band");
    longFrame[7] = 200;
    fmt_test::Append(&overrun, longFrame);
    ParseRun cut = ParseBytes(fmt_test::MakeId3v2Tag(3, 0, overrun));
    ASSERT_EQ(cut.s32Result, 0);
    EXPECT_EQ(TAG_ID3V2_GetFrameNum(cut.pstTag.get()), 2);
}

TEST_F(Id3v2Parse, AnEmptyTextFrameFailsTheParseButKeepsEarlierFrames)
{
    Bytes body = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    fmt_test::Append(&body, fmt_test::MakeId3v2Frame(3, "TPE1", Bytes{}));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TALB", 0, "Album"));
    fmt_test::LogCapture log;
    ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(3, 0, body));
    EXPECT_EQ(run.s32Result, -1);
    EXPECT_TRUE(log.Contains("### Read frame error!"));
    EXPECT_TRUE(log.Contains("### Parse frames error!"));
    ASSERT_EQ(TAG_ID3V2_GetFrameNum(run.pstTag.get()), 1);
    EXPECT_EQ(FrameText(run.pstTag.get(), 0), "Song");
}

TEST_F(Id3v2Parse, ATagLargerThanTheFileFails)
{
    Bytes tag = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"), 0x0FFFFFFF);
    fmt_test::LogCapture log;
    EXPECT_EQ(ParseBytes(tag).s32Result, -1);
    EXPECT_TRUE(log.Contains("### Read frames error!"));
    EXPECT_EQ(ParseBytes(fmt_test::MakeId3v2Tag(3, 0, Bytes{})).s32Result, -1) << "an empty tag has no frame area";
}

struct TextCase {
    const char* pszName;
    Bytes data;  // encoding byte and text
    std::string expected;
};

TEST_F(Id3v2Parse, ConvertsEveryEncodingToUtf8)
{
    const TextCase cases[] = {
        {"latin1_one_byte", {0, 'A'}, "A"},
        {"latin1_one_high_byte", {0, 0xE9}, "\xC3\xA9"},
        {"latin1_two_bytes", {0, 'A', 'B'}, "AB"},
        {"latin1_two_high_bytes", {0, 0xE9, 0xFF}, "\xC3\xA9\xC3\xBF"},
        {"latin1_high_bytes", {0, 'C', 'a', 'f', 0xE9, 0xFF}, "Caf\xC3\xA9\xC3\xBF"},
        {"latin1_cut_at_zero", {0, 'a', 'b', 0, 'c', 'd'}, "ab"},
        {"utf16_le_bom", {1, 0xFF, 0xFE, 'A', 0}, "A"},
        {"utf16_be_bom", {1, 0xFE, 0xFF, 0, 'A'}, "A"},
        {"utf16_no_bom_is_big_endian", {1, 0x12, 0x34, 0x00, 'A', 0x20, 0xAC}, "A\xE2\x82\xAC"},
        {"utf16_cut_at_zero", {1, 0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}, "a"},
        {"utf16be_plain", {2, 0x00, 'H', 0x00, 'i'}, "Hi"},
        {"utf16be_surrogate_pair", {2, 0xD8, 0x3D, 0xDE, 0x00, 0x00, '!'}, "\xF0\x9F\x98\x80!"},
        {"utf16be_lone_low_surrogate_ends", {2, 0x00, 'a', 0xDC, 0x00, 0x00, 'b'}, "a"},
        {"utf16be_high_surrogate_at_end", {2, 0x00, 'a', 0xD8, 0x3D}, "a"},
        {"utf16be_odd_byte_left", {2, 0x00, 'a', 0x00}, "a"},
        {"utf8_byte_for_byte", {3, 'x', 0, 'y', 0}, std::string("x\0y\0", 4)},
        {"unknown_encoding_as_is", {9, 0xC3, 0xA9}, "\xC3\xA9"},
    };
    for (const TextCase& c : cases) {
        Bytes body = fmt_test::MakeId3v2Frame(3, "TIT2", c.data);
        fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TPE1", 0, "next"));
        ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(3, 0, body));
        ASSERT_EQ(run.s32Result, 0) << c.pszName;
        EXPECT_EQ(FrameText(run.pstTag.get(), 0), c.expected) << c.pszName;
        EXPECT_EQ(FrameText(run.pstTag.get(), 1), "next") << c.pszName << ": the walk goes on";
        const Id3v2Frame* pstFrame = TAG_ID3V2_GetFrame(run.pstTag.get(), 0);
        EXPECT_EQ(pstFrame->pu8Data[pstFrame->u32DataLen], 0) << c.pszName << ": terminated";
    }
}

TEST_F(Id3v2Parse, UserTextsKeepDescriptionAndValue)
{
    struct UserTextCase {
        const char* pszName;
        int version;
        Bytes data;  // encoding byte, description, zero, value
        std::string expected;
    };
    const UserTextCase cases[] = {
        {"latin1", 3, {0, 'c', 'o', 0, 'h', 0xE9, 0}, std::string("co\0h\xC3\xA9", 6)},
        {"utf16_bom_each", 3, {1, 0xFF, 0xFE, 'm', 0, 0, 0, 0xFF, 0xFE, 0xE9, 0, 0, 0}, std::string("m\0\xC3\xA9", 4)},
        {"utf16be_zero_unit_aligned", 3, {2, 'a', 0, 0, 0, 0, 'b'}, std::string("\xE6\x84\x80\0b", 5)},
        {"utf8_version4", 4, {3, 'k', 0, 'v', 0}, std::string("k\0v", 3)},
        {"empty_description", 3, {0, 0, 'v'}, std::string("\0v", 2)},
        {"no_value", 3, {0, 'k', 0}, std::string("k\0", 2)},
        {"no_zero_stays_whole", 3, {0, 'f', 'r', 'e', 'e'}, "free"},
    };
    for (const UserTextCase& c : cases) {
        Bytes body = fmt_test::MakeId3v2Frame(c.version, "TXXX", c.data);
        fmt_test::Append(&body, fmt_test::MakeId3v2Text(c.version, "TPE1", 0, "next"));
        ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(c.version, 0, body));
        ASSERT_EQ(run.s32Result, 0) << c.pszName;
        EXPECT_EQ(FrameText(run.pstTag.get(), 0), c.expected) << c.pszName;
        EXPECT_EQ(FrameText(run.pstTag.get(), 1), "next") << c.pszName;
    }
    Bytes v2 = fmt_test::MakeId3v2Text(2, "TXX", 0, std::string("k\0v", 3));
    ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(2, 0, v2));
    ASSERT_EQ(run.s32Result, 0);
    EXPECT_EQ(FrameText(run.pstTag.get(), 0), std::string("k\0v", 3)) << "version 2";
}

// A version 4 frame with the given format flags (second flag byte).
Bytes Version4Frame(const std::string& id, uint8_t u8FormatFlags, const Bytes& data)
{
    Bytes frame = fmt_test::MakeId3v2Frame(4, id, data);
    frame[9] = u8FormatFlags;
    return frame;
}

TEST_F(Id3v2Parse, Version4FramesGiveTheirText)
{
    const Bytes kDataLength{0, 0, 0, 6};  // synchsafe length of what follows
    auto with = [](Bytes head, const Bytes& rest) {
        fmt_test::Append(&head, rest);
        return head;
    };
    const struct {
        const char* pszName;
        Bytes frame;
        std::string expected;
    } cases[] = {
        {"utf8_terminator_is_not_text", Version4Frame("TIT2", 0, {3, 'T', 'i', 't', 'l', 'e', 0}), "Title"},
        {"utf8_separator_stays_terminator_goes", Version4Frame("TIT2", 0, {3, 'A', 0, 'B', 0}), std::string("A\0B", 3)},
        {"utf8_without_terminator", Version4Frame("TIT2", 0, {3, 'x', 'y'}), "xy"},
        {"data_length_indicator", Version4Frame("TIT2", 0x01, with(kDataLength, {3, 'S', 'o', 'n', 'g', 0})), "Song"},
        {"data_length_latin1", Version4Frame("TIT2", 0x01, with(kDataLength, {0, 'C', 'a', 'f', 0xE9, 0})),
         "Caf\xC3\xA9"},
        {"grouped_with_data_length", Version4Frame("TIT2", 0x41, with(with({0x07}, kDataLength), {3, 'G', 'r', 'p', 0})),
         "Grp"},
        // The byte-order mark 0xFF 0xFE is stored as 0xFF 0x00 0xFE.
        {"unsynchronised_utf16", Version4Frame("TIT2", 0x03, with(kDataLength, {1, 0xFF, 0x00, 0xFE, 'O', 0, 'K', 0})),
         "OK"},
    };
    for (const auto& c : cases) {
        Bytes body = c.frame;
        fmt_test::Append(&body, fmt_test::MakeId3v2Text(4, "TPE1", 3, "next"));
        ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(4, 0, body));
        ASSERT_EQ(run.s32Result, 0) << c.pszName;
        ASSERT_EQ(TAG_ID3V2_GetFrameNum(run.pstTag.get()), 2) << c.pszName;
        EXPECT_EQ(FrameText(run.pstTag.get(), 0), c.expected) << c.pszName;
        EXPECT_EQ(FrameText(run.pstTag.get(), 1), "next") << c.pszName;
    }
    // Compressed or encrypted text cannot be read: passed over, the walk goes on.
    for (uint8_t u8Flags : {uint8_t{0x09}, uint8_t{0x05}}) {
        Bytes body = Version4Frame("TIT2", u8Flags, with(kDataLength, {0x78, 0x9C, 0x01, 0x02, 0x03, 0x04}));
        fmt_test::Append(&body, fmt_test::MakeId3v2Text(4, "TPE1", 3, "next"));
        ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(4, 0, body));
        ASSERT_EQ(run.s32Result, 0) << int(u8Flags);
        ASSERT_EQ(TAG_ID3V2_GetFrameNum(run.pstTag.get()), 1) << int(u8Flags);
        EXPECT_EQ(FrameId(run.pstTag.get(), 0), "TPE1");
    }
}

TEST_F(Id3v2Parse, StoresMoreThanThirtyTwoFramesAndVersionTwoTags)
{
    Bytes body;
    for (int i = 0; i < 70; ++i) {
        fmt_test::Append(&body, fmt_test::MakeId3v2Text(4, "TXXX", 0, "v" + std::to_string(i)));
    }
    ParseRun run = ParseBytes(fmt_test::MakeId3v2Tag(4, 0, body));
    ASSERT_EQ(run.s32Result, 0);
    ASSERT_EQ(TAG_ID3V2_GetFrameNum(run.pstTag.get()), 70);
    EXPECT_EQ(FrameText(run.pstTag.get(), 0), "v0");
    EXPECT_EQ(FrameText(run.pstTag.get(), 69), "v69");
    EXPECT_EQ(run.pstTag->s32MaxFrameNum, 96);

    Bytes v2 = fmt_test::MakeId3v2Text(2, "TT2", 0, "Old");
    fmt_test::Append(&v2, fmt_test::MakeId3v2Frame(2, "PIC", Bytes(12, 0x44)));
    fmt_test::Append(&v2, fmt_test::MakeId3v2Text(2, "TP1", 0, "Band"));
    ParseRun old = ParseBytes(fmt_test::MakeId3v2Tag(2, 0, v2));
    ASSERT_EQ(old.s32Result, 0);
    EXPECT_EQ(old.pstTag->s32FrameHeadLen, 6);
    ASSERT_EQ(TAG_ID3V2_GetFrameNum(old.pstTag.get()), 2);
    EXPECT_EQ(FrameId(old.pstTag.get(), 0), "TT2");
    EXPECT_EQ(FrameText(old.pstTag.get(), 1), "Band");
}

TEST(Id3v2Accessors, AnswerNullAndMinusOneForNothing)
{
    EXPECT_EQ(TAG_ID3V2_Parse(nullptr, fmt_test::MemProtocol(), nullptr), -1);
    EXPECT_EQ(TAG_ID3V2_GetFrameNum(nullptr), -1);
    EXPECT_EQ(TAG_ID3V2_GetFrame(nullptr, 0), nullptr);
    EXPECT_EQ(TAG_ID3V2_GetFrame_ID(nullptr), nullptr);
    EXPECT_EQ(TAG_ID3V2_GetFrame_Data(nullptr), nullptr);
    EXPECT_EQ(TAG_ID3V2_GetFrame_DataLen(nullptr), -1);
    EXPECT_EQ(TAG_ID3V2_Destroy(nullptr), -1);
    Id3v2Tag* pstTag = TAG_ID3V2_Create();
    ASSERT_NE(pstTag, nullptr);
    EXPECT_EQ(pstTag->s32MaxFrameNum, 32);
    EXPECT_EQ(TAG_ID3V2_GetFrame(pstTag, 0), nullptr);
    EXPECT_EQ(TAG_ID3V2_GetFrame(pstTag, -1), nullptr);
    EXPECT_EQ(TAG_ID3V2_Destroy(&pstTag), 0);
    EXPECT_EQ(pstTag, nullptr);
    EXPECT_EQ(TAG_ID3V2_Destroy(&pstTag), -1);
}

TEST(Id3v2Convert, DescribesFrameIdentifiersIgnoringCase)
{
    EXPECT_STREQ(TAG_ID3V2_Convert("tit2"), "Title");
    EXPECT_STREQ(TAG_ID3V2_Convert("TT2"), "Title");
    EXPECT_STREQ(TAG_ID3V2_Convert("TPE1"), "Lead artist");
    EXPECT_STREQ(TAG_ID3V2_Convert("TCO"), "Content type");
    EXPECT_STREQ(TAG_ID3V2_Convert("TPOS"), "CD");
    EXPECT_STREQ(TAG_ID3V2_Convert("tmed"), "Media type");
    EXPECT_EQ(TAG_ID3V2_Convert("COMM"), nullptr);
    EXPECT_EQ(TAG_ID3V2_Convert("TXXX"), nullptr);
    EXPECT_EQ(TAG_ID3V2_Convert(nullptr), nullptr);
}

// A file shorter than an ID3v1 tag has none, even when it begins with the
// tag's "TAG": the seek to the tag's place fails, and reading from wherever
// the file stands must not count.
TEST(Id3v1, AFileShorterThanTheTagHasNone)
{
    fmt_test::MemReset();
    const std::string bytes = "TAG" + std::string(60, 'x');
    fmt_test::MemAddFile("mem://short.mp3", bytes);
    const ProtocolOps* pstMem = fmt_test::MemProtocol();
    void* hUrl = nullptr;
    ASSERT_EQ(pstMem->url_open("mem://short.mp3", 0, &hUrl), 0);
    const fmt::UrlReader in(pstMem, hUrl);
    EXPECT_FALSE(fmt::HasId3v1(in));
    FmtFileInfo stInfo{};
    fmt::ReadId3v1(in, &stInfo);
    EXPECT_STREQ(stInfo.aszTitle, "");
    pstMem->url_close(hUrl);
    fmt_test::MemReset();
}

}  // namespace
