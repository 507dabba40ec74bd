// The MP3 demuxer's descriptor, Find and Open: which files it takes, what
// it refuses, and how tags around the audio are read.
#include <gtest/gtest.h>

#include "format/tag_id3v2.h"
#include "log_capture.h"
#include "mem_protocol.h"
#include "mp3_demux_fixture.h"
#include "mp3_writer.h"

namespace {

using fmt_test::Bytes;
using namespace fmt_test::mp3;

TEST_F(Mp3Demuxer, DescriptorIsExportedButNotRegistered)
{
    EXPECT_STREQ(g_stMp3_demuxer.pszLibName, "libqvdemuxer.so");
    EXPECT_STREQ(g_stMp3_demuxer.pszFmtList, "mp3");
    EXPECT_STREQ(g_stMp3_demuxer.pszProtocolList, "");
    EXPECT_EQ(g_stMp3_demuxer.u32Version, 0x01000001u);
    EXPECT_STREQ(g_stMp3_demuxer.pszDescription, "orvalis demuxer");
    EXPECT_EQ(g_stMp3_demuxer.stDemuxerOps.fmt_find_stream, nullptr);
    EXPECT_NE(g_stMp3_demuxer.stDemuxerOps.fmt_seek_pos, nullptr);
    EXPECT_EQ(g_stMp3_demuxer.stProtocolOps.url_open, nullptr);
    EXPECT_EQ(SVR_DEMUXER_Find(FixturePath("id3v1_lame.mp3").c_str(), nullptr), -1)
        << "the dispatcher never offers an MP3 file to this demuxer";
}

TEST_F(Mp3Demuxer, FindTakesAFileByItsTagsOrAChainOfFrames)
{
    const Bytes frames = fmt_test::Mp3StdFrames(8);  // 3336 bytes of frames
    EXPECT_EQ(Find(frames), 0);
    Bytes tagged = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    fmt_test::Append(&tagged, frames);
    EXPECT_EQ(Find(tagged), 0) << "the chain starts after the ID3v2 tag";
    Bytes footer = fmt_test::MakeId3v2Tag(4, 0x10, fmt_test::MakeId3v2Text(4, "TIT2", 0, "Song"));
    fmt_test::Append(&footer, Bytes(10, 0));
    fmt_test::Append(&footer, frames);
    EXPECT_EQ(Find(footer), 0) << "and after the footer";
    // Zeros in front of the first frame are padding, with a tag or without.
    Bytes zerosAfterTag = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    zerosAfterTag.push_back(0);
    fmt_test::Append(&zerosAfterTag, frames);
    EXPECT_EQ(Find(zerosAfterTag), 0) << "one zero byte between tag and audio";
    Bytes zerosFirst(256 * 1024 - 1, 0);
    fmt_test::Append(&zerosFirst, frames);
    EXPECT_EQ(Find(zerosFirst), 0) << "zeros before the first frame";
    // A file shorter than the chain is taken when its frames run to its end.
    EXPECT_EQ(Find(fmt_test::Mp3StdFrames(1)), 0) << "one whole frame";
    EXPECT_EQ(Find(fmt_test::Mp3StdFrames(4)), 0) << "four whole frames";
    Bytes lastCut = fmt_test::Mp3StdFrames(4);
    lastCut.resize(lastCut.size() - 100);
    EXPECT_EQ(Find(lastCut), 0) << "three headers, then the end inside the fourth frame";
    // Junk with an ID3v1 tag at the end is taken without a frame check.
    Bytes junk(5000, 0x42);
    fmt_test::Append(&junk, fmt_test::MakeId3v1Tag("t", "a", "b", "1999", "c", 17));
    fmt_test::LogCapture log;
    EXPECT_EQ(Find(junk), 0);
    EXPECT_TRUE(log.Contains("TAG found! use movara mp3 demuxer!"));
}

TEST_F(Mp3Demuxer, FindRefusesWhatIsNotAChainOfFrames)
{
    const Bytes frames = fmt_test::Mp3StdFrames(8);
    Bytes junkAfterTag = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    junkAfterTag.push_back(0x42);
    fmt_test::Append(&junkAfterTag, frames);
    EXPECT_EQ(Find(junkAfterTag), -1) << "one byte of junk between tag and audio";
    Bytes junkAfterZeros(100, 0);
    junkAfterZeros.push_back(0x42);
    fmt_test::Append(&junkAfterZeros, frames);
    EXPECT_EQ(Find(junkAfterZeros), -1) << "junk behind zeros";
    Bytes endlessZeros(256 * 1024, 0);
    fmt_test::Append(&endlessZeros, frames);
    EXPECT_EQ(Find(endlessZeros), -1) << "more zeros than padding ever runs to";
    Bytes freeFormat;
    for (int i = 0; i < 20; ++i) {
        fmt_test::Append(&freeFormat, fmt_test::Mp3Frame({3, 1, 0, 0, 0, 0}, 417));
    }
    EXPECT_EQ(Find(freeFormat), -1) << "free format";
    fmt_test::LogCapture log;
    Bytes cutShort = fmt_test::Mp3StdFrames(2);
    cutShort.resize(cutShort.size() - 1);
    EXPECT_EQ(Find(cutShort), -1) << "two headers, then the end inside a frame";
    EXPECT_TRUE(log.Contains("url_read fail"));
    Bytes junkAfterFrames = fmt_test::Mp3StdFrames(3);
    junkAfterFrames.resize(2000, 0x42);
    EXPECT_EQ(Find(junkAfterFrames), -1) << "junk behind a short chain";
    EXPECT_EQ(Find(Bytes{}), -1) << "empty file";
    EXPECT_EQ(Find(Bytes{'I', 'D', '3'}), -1);
    Bytes bigTag = fmt_test::MakeId3v2Tag(3, 0, Bytes{}, 0x0FFFFFFF);
    fmt_test::Append(&bigTag, frames);
    EXPECT_EQ(Find(bigTag), -1) << "a tag larger than the file";
    EXPECT_EQ(Ops().fmt_find(nullptr, fmt_test::MemProtocol()), -1);
    EXPECT_EQ(Ops().fmt_find("mem://a.mp3", nullptr), -1);
    EXPECT_TRUE(log.Contains("protocol invalid!"));
    ProtocolOps noSeek = *fmt_test::MemProtocol();
    noSeek.url_seek = nullptr;
    EXPECT_EQ(Ops().fmt_find("mem://a.mp3", &noSeek), -1);
    EXPECT_EQ(Ops().fmt_find("mem://missing.mp3", fmt_test::MemProtocol()), -1);
}

TEST_F(Mp3Demuxer, FindRefusesFilesOfMoreThanTwentyMebibytes)
{
    Bytes file = fmt_test::Mp3StdFrames(20971520 / 417 + 1);
    file.resize(20971520 - 128);
    fmt_test::Append(&file, fmt_test::MakeId3v1Tag("t", "a", "b", "1999", "c", 17));
    EXPECT_EQ(Find(file), 0) << "20 MiB exactly";
    file.insert(file.begin(), 0x55);
    fmt_test::LogCapture log;
    EXPECT_EQ(Find(file), -1);
    EXPECT_TRUE(log.Contains("file size is too large"));
}

TEST_F(Mp3Demuxer, MatchesAndMeasuresId3v2Headers)
{
    const uint8_t plain[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x01};
    EXPECT_EQ(_MP3_MATCH_Id3(plain), 1);
    EXPECT_EQ(_MP3_GET_taglen(plain), 257 + 10);
    const uint8_t footer[10] = {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(_MP3_MATCH_Id3(footer), 1);
    EXPECT_EQ(_MP3_GET_taglen(footer), 0x0FFFFFFF + 20);
    const uint8_t badSize[10] = {'I', 'D', '3', 3, 0, 0, 0, 0x80, 0, 0};
    const uint8_t badVersion[10] = {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0};
    const uint8_t badMagic[10] = {'I', 'D', '2', 3, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(_MP3_MATCH_Id3(badSize), 0);
    EXPECT_EQ(_MP3_MATCH_Id3(badVersion), 0);
    EXPECT_EQ(_MP3_MATCH_Id3(badMagic), 0);
}

TEST_F(Mp3Demuxer, OpenRefusesBadArgumentsAndEmptyOrFreeFormatFiles)
{
    void* hDemuxer = reinterpret_cast<void*>(1);
    EXPECT_EQ(Ops().fmt_open(nullptr, fmt_test::MemProtocol(), &hDemuxer), -1);
    EXPECT_EQ(Ops().fmt_open("mem://a.mp3", fmt_test::MemProtocol(), nullptr), -1);
    fmt_test::LogCapture log;
    EXPECT_EQ(Ops().fmt_open("mem://a.mp3", nullptr, &hDemuxer), -1);
    EXPECT_TRUE(log.Contains("not set protocol function"));
    EXPECT_EQ(hDemuxer, nullptr);
    ProtocolOps noFind = *fmt_test::MemProtocol();
    noFind.url_find = nullptr;
    fmt_test::MemAddFile("mem://a.mp3", fmt_test::Mp3StdFrames(200));
    EXPECT_EQ(Ops().fmt_open("mem://a.mp3", &noFind, &hDemuxer), -1);
    EXPECT_EQ(Ops().fmt_open("mem://missing.mp3", fmt_test::MemProtocol(), &hDemuxer), -1);
    EXPECT_TRUE(log.Contains("open file fail"));

    fmt_test::MemAddFile("mem://empty.mp3", Bytes{});
    EXPECT_EQ(OpenMp3("mem://empty.mp3", fmt_test::MemProtocol()).result(), -1);
    Bytes freeFormat;
    for (int i = 0; i < 300; ++i) {
        fmt_test::Append(&freeFormat, fmt_test::Mp3Frame({3, 1, 0, 0, i % 2u, 0}, 417));
    }
    fmt_test::MemAddFile("mem://free.mp3", freeFormat);
    EXPECT_EQ(OpenMp3("mem://free.mp3", fmt_test::MemProtocol()).result(), -1);
    Bytes noise(64 * 1024);
    uint32_t u32Seed = 12345;
    for (uint8_t& byte : noise) {
        u32Seed = u32Seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(u32Seed >> 16);
    }
    fmt_test::MemAddFile("mem://noise.mp3", noise);
    EXPECT_EQ(OpenMp3("mem://noise.mp3", fmt_test::MemProtocol()).result(), -1);
    EXPECT_TRUE(log.Contains("mp3 node num is"));
}

TEST_F(Mp3Demuxer, JunkBetweenTagAndAudioDoesNotShiftTheFrames)
{
    Bytes file = fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"));
    const size_t tagLen = file.size();
    // Junk that starts with a header which no frame follows.
    fmt_test::Append(&file, Bytes{0x00, 0xFF, 0xFB, 0x90, 0x00});
    fmt_test::Append(&file, fmt_test::Mp3StdFrames(150));
    fmt_test::MemAddFile("mem://junk.mp3", file);
    OpenMp3 mp3("mem://junk.mp3", fmt_test::MemProtocol());
    ASSERT_EQ(mp3.result(), 0);
    const OpenMp3::Frame first = mp3.Read();
    ASSERT_EQ(first.s32Result, 0);
    // The first node starts at the first plausible header and carries the
    // bytes passed over in front of the frame; later nodes are the frames.
    EXPECT_EQ(first.data.size(), 417u + 4);
    EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), file.begin() + tagLen + 1));
    const OpenMp3::Frame second = mp3.Read();
    ASSERT_EQ(second.data.size(), 417u);
    EXPECT_TRUE(std::equal(second.data.begin(), second.data.end(), file.begin() + tagLen + 5 + 417));
}

TEST_F(Mp3Demuxer, ReadsId3v1IntoTheFileInformation)
{
    struct GenreCase {
        uint8_t u8Genre;
        const char* pszName;
    };
    for (const GenreCase& c : {GenreCase{17, "Rock"}, GenreCase{0, "Blues"}, GenreCase{125, "Dance Hall"},
                               GenreCase{126, ""}, GenreCase{200, ""}}) {
        Bytes file = fmt_test::Mp3StdFrames(150);
        fmt_test::Append(&file, fmt_test::MakeId3v1Tag(std::string(30, 'T'), "Artist", "Album", "1999",
                                                   "Comment", c.u8Genre));
        fmt_test::MemAddFile("plain.mp3", file);
        OpenMp3 mp3("plain.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3.result(), 0);
        const FmtFileInfo info = mp3.Info();
        EXPECT_STREQ(info.aszGenre, c.pszName) << int(c.u8Genre);
        EXPECT_EQ(std::string(info.aszTitle), std::string(30, 'T'));
        EXPECT_STREQ(info.aszArtist, "Artist");
        EXPECT_STREQ(info.aszAlbum, "Album");
        EXPECT_STREQ(info.aszYear, "1999");
        EXPECT_STREQ(info.aszComment, "Comment");
        EXPECT_STREQ(info.aszFileName, "") << "a URL without a slash has no file name";
    }
}

TEST_F(Mp3Demuxer, TagsItCannotParseLeaveTheAudioIntact)
{
    const Bytes frames = fmt_test::Mp3StdFrames(150);
    struct TagCase {
        const char* pszName;
        Bytes tag;
        bool bParsed;
    };
    Bytes overrun = fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song");
    overrun[7] = 120;  // the frame runs past the tag
    // A picture of noise, which holds plausible frame headers, then a broken
    // (empty) text frame: the tag's size is known though its walk fails.
    Bytes picture(300000);
    uint32_t u32Seed = 7;
    for (uint8_t& byte : picture) {
        u32Seed = u32Seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(u32Seed >> 16);
    }
    auto brokenAfterPicture = [&picture](int version) {
        Bytes body = fmt_test::MakeId3v2Frame(version, "APIC", picture);
        fmt_test::Append(&body, fmt_test::MakeId3v2Frame(version, "TIT2", Bytes{}));
        return body;
    };
    Bytes withFooter = fmt_test::MakeId3v2Tag(4, 0x10, brokenAfterPicture(4));
    fmt_test::Append(&withFooter, Bytes{'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0});
    const TagCase cases[] = {
        {"unsynchronised", fmt_test::MakeId3v2Tag(3, 0x80, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song")), false},
        {"broken_frame_after_picture", fmt_test::MakeId3v2Tag(3, 0, brokenAfterPicture(3)), false},
        {"broken_frame_after_picture_with_footer", withFooter, false},
        {"larger_than_file", fmt_test::MakeId3v2Tag(3, 0, fmt_test::MakeId3v2Text(3, "TIT2", 0, "Song"), 0x0FFFFFFF),
         false},
        {"frame_past_tag", fmt_test::MakeId3v2Tag(3, 0, overrun), true},
    };
    for (const TagCase& c : cases) {
        Bytes file = c.tag;
        fmt_test::Append(&file, frames);
        fmt_test::MemAddFile("mem://dir/t.mp3", file);
        fmt_test::LogCapture log;
        OpenMp3 mp3("mem://dir/t.mp3", fmt_test::MemProtocol());
        ASSERT_EQ(mp3.result(), 0) << c.pszName;
        EXPECT_EQ(log.Contains("### TAG_ID3V2_Parse error!"), !c.bParsed) << c.pszName;
        EXPECT_STREQ(mp3.Info().aszFileName, "t.mp3");
        const OpenMp3::Frame first = mp3.Read();
        ASSERT_EQ(first.s32Result, 0) << c.pszName;
        EXPECT_EQ(first.data.size(), 417u) << c.pszName;
        EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), frames.begin())) << c.pszName;
    }
}

TEST_F(Mp3Demuxer, OperationsRefuseNullArguments)
{
    fmt_test::LogCapture log;
    FmtFrame stFrame{};
    auto info = std::make_unique<FmtFileInfo>();
    EXPECT_EQ(Ops().fmt_read(nullptr, &stFrame), -1);
    EXPECT_EQ(Ops().fmt_free(nullptr, &stFrame), -1);
    EXPECT_EQ(Ops().fmt_getinfo(nullptr, info.get()), -1);
    EXPECT_EQ(Ops().fmt_seek_pts(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(Ops().fmt_close(nullptr), -1);
    EXPECT_TRUE(log.Contains("invalid param"));
    fmt_test::MemAddFile("mem://a.mp3", fmt_test::Mp3StdFrames(150));
    OpenMp3 mp3("mem://a.mp3", fmt_test::MemProtocol());
    ASSERT_EQ(mp3.result(), 0);
    EXPECT_EQ(Ops().fmt_read(mp3.handle(), nullptr), -1);
    EXPECT_EQ(Ops().fmt_free(mp3.handle(), nullptr), -1);
    EXPECT_EQ(Ops().fmt_getinfo(mp3.handle(), nullptr), -1);
}

}  // namespace
