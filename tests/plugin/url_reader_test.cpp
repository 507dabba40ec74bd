// The reading helper every demuxer goes through: read all of N through
// short reads and failures, named seek origins, and where the file stands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mem_protocol.h"
#include "plugin/fmt_url_reader.h"

namespace {

using fmt::SeekOrigin;
using fmt::UrlReader;

constexpr int32_t kFileLen = 20;

std::vector<uint8_t> Pattern()
{
    std::vector<uint8_t> bytes(kFileLen);
    for (int32_t i = 0; i < kFileLen; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
    }
    return bytes;
}

// One in-memory file of kFileLen pattern bytes, opened with the given
// faults and closed on every path.
class MemFile {
public:
    explicit MemFile(const fmt_test::MemFaults& faults = {})
    {
        fmt_test::MemReset();
        fmt_test::MemAddFile("mem://reader", Pattern());
        fmt_test::MemSetFaults(faults);
        EXPECT_EQ(fmt_test::MemProtocol()->url_open("mem://reader", 0, &hUrl_), 0);
    }
    ~MemFile()
    {
        fmt_test::MemProtocol()->url_close(hUrl_);
        fmt_test::MemReset();
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    UrlReader reader() const { return UrlReader(fmt_test::MemProtocol(), hUrl_); }

private:
    void* hUrl_ = nullptr;
};

TEST(UrlReader, ReadAllGathersShortReadsAndStopsAtTheEnd)
{
    struct Case {
        int32_t s32MaxChunk;
        int64_t s64From;
        int32_t s32Asked;
        int32_t s32Expected;  // also how far the file moved
    };
    const std::vector<uint8_t> pattern = Pattern();
    for (const Case& c : {Case{0, 0, 10, 10}, Case{1, 0, 10, 10}, Case{3, 2, 10, 10}, Case{7, 15, 30, 5},
                          Case{3, 20, 4, 0}, Case{1, 4, 0, 0}, Case{4, 4, -1, 0}}) {
        MemFile file({c.s32MaxChunk, -1, false});
        const UrlReader in = file.reader();
        ASSERT_EQ(in.SeekTo(c.s64From), c.s64From);
        std::vector<uint8_t> got(40, 0);
        const std::string label = "chunk " + std::to_string(c.s32MaxChunk) + " from " + std::to_string(c.s64From) +
                                  " asked " + std::to_string(c.s32Asked);
        EXPECT_EQ(in.ReadAll(got.data(), c.s32Asked), c.s32Expected) << label;
        EXPECT_EQ(in.Tell(), c.s64From + c.s32Expected) << label;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.s32Expected, pattern.begin() + c.s64From)) << label;
    }
}

TEST(UrlReader, ReadAllKeepsWhatCameBeforeAFailureAndNeverAnswersNegative)
{
    // Reads from offset 6 on fail: chunks of 4 deliver 0..3 and 4..7, then -1.
    MemFile file({4, 6, false});
    const UrlReader in = file.reader();
    uint8_t au8Buf[16] = {};
    EXPECT_EQ(in.ReadAll(au8Buf, 16), 8);
    EXPECT_EQ(au8Buf[7], 0xA7);
    EXPECT_EQ(in.Tell(), 8);
    // The protocol's -1 on the first read is "nothing came".
    EXPECT_EQ(in.ReadSome(au8Buf, 4), -1);
    EXPECT_EQ(in.ReadAll(au8Buf, 4), 0);
    EXPECT_FALSE(in.ReadExactly(au8Buf, 1));
    uint8_t u8Byte = 0x55;
    EXPECT_FALSE(in.ReadByte(u8Byte));
    EXPECT_EQ(u8Byte, 0x55);
}

TEST(UrlReader, ReadExactlyWantsTheWholeRequest)
{
    MemFile file({3, -1, false});
    const UrlReader in = file.reader();
    uint8_t au8Buf[32] = {};
    EXPECT_TRUE(in.ReadExactly(au8Buf, 17));
    EXPECT_FALSE(in.ReadExactly(au8Buf, 4));  // three are left
    EXPECT_EQ(in.Tell(), kFileLen);
    ASSERT_EQ(in.SeekTo(2), 2);
    uint8_t u8Byte = 0;
    EXPECT_TRUE(in.ReadByte(u8Byte));
    EXPECT_EQ(u8Byte, 0xA2);
    EXPECT_EQ(in.Tell(), 3);
}

// Each named move, from position 5, where the protocol puts the file.
struct Move {
    const char* pszName;
    int64_t (*pfnMove)(const UrlReader&);
    int64_t s64Expected;
};
const Move kMoves[] = {
    {"SeekTo(12)", [](const UrlReader& in) { return in.SeekTo(12); }, 12},
    {"Skip(3)", [](const UrlReader& in) { return in.Skip(3); }, 8},
    {"Skip(-5)", [](const UrlReader& in) { return in.Skip(-5); }, 0},
    {"Tell()", [](const UrlReader& in) { return in.Tell(); }, 5},
    {"SeekFromEnd(-2)", [](const UrlReader& in) { return in.SeekFromEnd(-2); }, kFileLen - 2},
    {"SeekToEnd()", [](const UrlReader& in) { return in.SeekToEnd(); }, kFileLen},
    {"Seek(4, kCurrent)", [](const UrlReader& in) { return in.Seek(4, SeekOrigin::kCurrent); }, 9},
    {"Seek(1, SeekOrigin(0))", [](const UrlReader& in) { return in.Seek(1, static_cast<SeekOrigin>(0)); }, 1},
};

void CheckMoves(const UrlReader& in, const char* pszProtocol)
{
    for (const Move& move : kMoves) {
        ASSERT_EQ(in.SeekTo(5), 5);
        EXPECT_EQ(move.pfnMove(in), move.s64Expected) << pszProtocol << " " << move.pszName;
        uint8_t u8Byte = 0;
        // The next byte read is the one at the answered position.
        if (move.s64Expected < kFileLen) {
            EXPECT_TRUE(in.ReadByte(u8Byte)) << pszProtocol << " " << move.pszName;
            EXPECT_EQ(u8Byte, 0xA0 + move.s64Expected) << pszProtocol << " " << move.pszName;
        } else {
            EXPECT_FALSE(in.ReadByte(u8Byte)) << pszProtocol << " " << move.pszName;
        }
    }
}

TEST(UrlReader, NamedOriginsMeanWhatTheProtocolsMean)
{
    MemFile file;
    CheckMoves(file.reader(), "memory");

    // The library's own file protocol answers with lseek's origins.
    char aszPath[] = "/tmp/fmt_reader_XXXXXX";
    const int s32Fd = mkstemp(aszPath);
    ASSERT_GE(s32Fd, 0);
    const std::vector<uint8_t> pattern = Pattern();
    ASSERT_EQ(write(s32Fd, pattern.data(), pattern.size()), static_cast<ssize_t>(pattern.size()));
    close(s32Fd);
    const ProtocolOps* pstFile = &g_stFile_protocol.stProtocolOps;
    void* hUrl = nullptr;
    ASSERT_EQ(pstFile->url_open(aszPath, 0, &hUrl), 0);
    CheckMoves(UrlReader(pstFile, hUrl), "file");
    pstFile->url_close(hUrl);
    std::remove(aszPath);
}

TEST(UrlReader, FailedSeeksAnswerMinusOneAndReadsGoOnFromWhereTheFileStood)
{
    MemFile file({0, -1, true});
    const UrlReader in = file.reader();
    uint8_t au8Buf[4] = {};
    ASSERT_EQ(in.ReadAll(au8Buf, 3), 3);
    for (const Move& move : kMoves) {
        EXPECT_EQ(move.pfnMove(in), -1) << move.pszName;
    }
    EXPECT_EQ(in.ReadAll(au8Buf, 1), 1);
    EXPECT_EQ(au8Buf[0], 0xA3);
}

}  // namespace
