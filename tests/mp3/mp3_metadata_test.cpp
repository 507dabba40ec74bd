// The MP3 demuxer's metadata command: ID3v2 text frames, user texts,
// genres and the ID3v1 fields, on built and real tags.
#include <gtest/gtest.h>

#include <cstring>

#include "format/svr_meta.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "mp3_demux_fixture.h"
#include "mp3_writer.h"
#include "ts_truth.h"

namespace {

using fmt_test::Bytes;
using namespace fmt_test::mp3;

// The metadata command over a file built from an ID3v2 body and an ID3v1 tag.
class Mp3Metadata : public Mp3Demuxer {
protected:
    struct Entry {
        std::string key;
        uint32_t u32Type;
        uint32_t u32Len;
        std::string text;
        int64_t s64Value;
    };
    std::vector<Entry> Metadata(const Bytes& id3v2Body, const Bytes& id3v1, int calls = 1, int version = 3)
    {
        Bytes file = id3v2Body.empty() ? Bytes{} : fmt_test::MakeId3v2Tag(version, 0, id3v2Body);
        fmt_test::Append(&file, fmt_test::Mp3StdFrames(150));
        fmt_test::Append(&file, id3v1);
        return MetadataOf(file, calls);
    }
    // The entries of calls metadata commands on one list.
    std::vector<Entry> MetadataOf(const Bytes& file, int calls = 1)
    {
        fmt_test::MemAddFile("mem://meta.mp3", file);
        OpenMp3 mp3("mem://meta.mp3", fmt_test::MemProtocol());
        EXPECT_EQ(mp3.result(), 0);
        SvrMeta* pstMeta = QV_SVR_META_Create();
        for (int i = 0; i < calls; ++i) {
            EXPECT_EQ(Ops().fmt_invoke(mp3.handle(), FMT_INVOKE_GET_METADATA, pstMeta), 0);
        }
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < pstMeta->u32EntryNum; ++i) {
            const SvrMetaEntry& e = pstMeta->pstEntry[i];
            Entry entry{e.pszKey, e.u32Type, e.u32ValueLen, "", 0};
            if (e.u32Type == SVR_META_TYPE_TEXT) {
                entry.text.assign(e.unValue.pszValue, e.u32ValueLen);
            } else {
                entry.s64Value = e.u32Type == SVR_META_TYPE_INT64 ? e.unValue.s64Value : e.unValue.s32Value;
            }
            entries.push_back(entry);
        }
        QV_SVR_META_Free(&pstMeta);
        return entries;
    }
};

TEST_F(Mp3Metadata, Id3v2FramesComeFirstUnderTheirDescriptions)
{
    Bytes body = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TPE1", 0, "Band"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TRCK", 3, "3"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, "free"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TPE2", 0, "X"));
    fmt_test::Append(&body, fmt_test::MakeId3v2Frame(3, "TPE3", Bytes{0}));  // no text: refused
    const std::vector<Entry> entries = Metadata(body, Bytes{});
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].key, "Title");
    EXPECT_EQ(entries[0].text, "Song");
    EXPECT_EQ(entries[0].u32Type, 5u);
    EXPECT_EQ(entries[0].u32Len, 4u);
    EXPECT_EQ(entries[1].key, "Lead artist");
    EXPECT_EQ(entries[1].text, "Band");
    EXPECT_EQ(entries[2].key, "Track");
    EXPECT_EQ(entries[2].text, "3");
    EXPECT_EQ(entries[3].key, "TXXX");
    EXPECT_EQ(entries[4].key, "Band");
    EXPECT_EQ(entries[4].text, "X") << "one Latin-1 letter";
    EXPECT_EQ(entries[5].key, "duration");
    EXPECT_EQ(entries[5].u32Type, 3u);
    EXPECT_EQ(entries[5].s64Value, FrameMs(150));
}

TEST_F(Mp3Metadata, UserTextsAreNamedByTheirDescription)
{
    Bytes body = fmt_test::MakeId3v2Text(3, "TXXX", 0, std::string("mood\0calm", 9));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, std::string("\0unnamed", 8)));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, std::string("nothing\0", 8)));
    fmt_test::Append(&body, fmt_test::MakeId3v2Text(3, "TXXX", 0, "whole"));
    fmt_test::LogCapture log;
    const std::vector<Entry> entries = Metadata(body, Bytes{});
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].key, "mood");
    EXPECT_EQ(entries[0].text, "calm");
    EXPECT_EQ(entries[0].u32Len, 4u);
    EXPECT_EQ(entries[1].key, "TXXX") << "no description";
    EXPECT_EQ(entries[1].text, "unnamed");
    EXPECT_TRUE(log.Contains("Insert metadata failed!")) << "no value";
    EXPECT_EQ(entries[2].key, "TXXX");
    EXPECT_EQ(entries[2].text, "whole");
    EXPECT_EQ(entries[3].key, "duration");

    // As ffprobe reads ffmpeg's: mood=Café (UTF-16), comment=hello.
    const std::vector<Entry> real = MetadataOf(fmt_test::ReadFileBytes(FixturePath("txxx_ffmpeg.mp3")));
    ASSERT_EQ(real.size(), 4u);
    EXPECT_EQ(real[0].key, "mood");
    EXPECT_EQ(real[0].text, "Caf\xC3\xA9");
    EXPECT_EQ(real[1].key, "comment");
    EXPECT_EQ(real[1].text, "hello");
    EXPECT_EQ(real[2].key, "Encoding");
}

TEST_F(Mp3Metadata, NumericGenresNameTheGenre)
{
    struct GenreCase {
        const char* pszText;
        const char* pszExpected;  // null: refused
    };
    const GenreCase cases[] = {
        {"(17)", "Rock"}, {"17", "Rock"},   {"(17)Rock", "Rock"}, {"Rock", "Rock"},
        {"(200)", "(200)"}, {"-3", "-3"}, {"(0)", "Blues"},     {"(126)", nullptr},
    };
    for (const GenreCase& c : cases) {
        fmt_test::LogCapture log;
        const std::vector<Entry> entries =
            Metadata(fmt_test::MakeId3v2Text(3, "TCON", 0, c.pszText), Bytes{});
        ASSERT_FALSE(entries.empty());
        if (c.pszExpected == nullptr) {
            EXPECT_EQ(entries[0].key, "duration") << c.pszText;
            EXPECT_TRUE(log.Contains("Insert metadata failed!")) << c.pszText;
            continue;
        }
        EXPECT_EQ(entries[0].key, "Content type") << c.pszText;
        EXPECT_EQ(entries[0].text, c.pszExpected) << c.pszText;
        EXPECT_EQ(entries[0].u32Len, std::strlen(c.pszExpected)) << c.pszText;
    }
    fmt_test::LogCapture log;
    const std::vector<Entry> v2 = Metadata(fmt_test::MakeId3v2Text(2, "TCO", 0, "(9)"), Bytes{}, 1, 2);
    EXPECT_EQ(v2[0].key, "Content type");
    EXPECT_EQ(v2[0].text, "Metal") << "version 2 genre frames too";
    EXPECT_TRUE(log.Contains("genre:9"));
}

TEST_F(Mp3Metadata, Id3v1FieldsKeepTheirWidthAndRepeatedKeysAreNumbered)
{
    const Bytes id3v1 = fmt_test::MakeId3v1Tag("Abc", "Artist", "Album", "1999", "", 17);
    const std::vector<Entry> entries = Metadata(Bytes{}, id3v1, 2);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"duration", 1}, {"album", 30}, {"artist", 30}, {"title", 30}, {"date", 8},
        {"duration", 1}, {"album/1", 30}, {"artist/1", 30}, {"title/1", 30}, {"date/1", 8},
    };
    ASSERT_EQ(entries.size(), expected.size()) << "an empty comment is left out";
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].key, expected[i].first) << i;
        EXPECT_EQ(entries[i].u32Len, expected[i].second) << i;
    }
    EXPECT_EQ(entries[3].text, std::string("Abc") + std::string(27, '\0'));
    EXPECT_EQ(entries[4].text, std::string("1999") + std::string(4, '\0'));
}

TEST_F(Mp3Metadata, AFileWithoutTagsGivesOnlyTheDuration)
{
    const std::vector<Entry> entries = Metadata(Bytes{}, Bytes{});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key, "duration");
}

TEST_F(Mp3Metadata, RealTagsFromLame)
{
    fmt_test::MemAddFile("mem://lame.mp3", fmt_test::ReadFileBytes(FixturePath("id3v23_lame.mp3")));
    OpenMp3 mp3("mem://lame.mp3", fmt_test::MemProtocol());
    ASSERT_EQ(mp3.result(), 0);
    SvrMeta* pstMeta = QV_SVR_META_Create();
    ASSERT_EQ(Ops().fmt_invoke(mp3.handle(), FMT_INVOKE_GET_METADATA, pstMeta), 0);
    const char* const keys[] = {"Encoding", "Title", "Lead artist", "Album", "Year",
                                "Track",    "Content type", "TLEN", "duration"};
    ASSERT_EQ(pstMeta->u32EntryNum, 9u);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(pstMeta->pstEntry[i].pszKey, keys[i]);
    }
    EXPECT_STREQ(pstMeta->pstEntry[6].unValue.pszValue, "Rock");
    EXPECT_EQ(pstMeta->pstEntry[8].unValue.s64Value, 3030) << "as ffprobe: 116 frames";
    QV_SVR_META_Free(&pstMeta);
}

TEST_F(Mp3Metadata, OneLetterLatin1TextsFromLame)
{
    const std::vector<Entry> entries = MetadataOf(fmt_test::ReadFileBytes(FixturePath("id3v23_latin1_lame.mp3")));
    // As ffprobe reads them: title=A, artist=Band, track=3.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Encoding", "LAME 64bits version 3.100 (http://lame.sf.net)"},
        {"Title", "A"}, {"Lead artist", "Band"}, {"Track", "3"}, {"TLEN", "3000"}};
    ASSERT_EQ(entries.size(), expected.size() + 1) << "and the duration";
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].key, expected[i].first) << i;
        EXPECT_EQ(entries[i].text, expected[i].second) << i;
    }
}

}  // namespace
