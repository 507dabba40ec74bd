// The text services on their own, over the in-memory protocol and a scripted
// character-set service.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "fake_charset.h"
#include "format/fmt_subtitle.h"
#include "log_capture.h"
#include "mem_protocol.h"

namespace {

using fmt_test::FakeCharsetOps;
using fmt_test::FakeCharsetReset;

constexpr uint32_t kConverter = 7;

// One open in-memory file; closed on destruction.
class MemFile {
public:
    explicit MemFile(const std::string& bytes, const std::string& url = "mem://sub.srt")
    {
        fmt_test::MemAddFile(url, bytes);
        EXPECT_EQ(0, ops()->url_open(url.c_str(), 0, &handle_));
    }
    ~MemFile() { ops()->url_close(handle_); }
    void* handle() const { return handle_; }
    static const ProtocolOps* ops() { return fmt_test::MemProtocol(); }
    int64_t Tell() const { return ops()->url_seek(handle_, 0, 1); }

private:
    void* handle_ = nullptr;
};

constexpr const char* kEnd = "<end>";
constexpr const char* kEmpty = "<empty>";

// Every result of SVR_SUB_READ_Line up to the end: the line's bytes,
// kEmpty for 0 and kEnd for -1.
std::vector<std::string> ReadLines(const std::string& bytes, uint32_t u32Converter,
                                   uint32_t u32CodeType)
{
    MemFile file(bytes);
    std::vector<std::string> lines;
    uint8_t au8Line[SVR_SUB_STR_IN_MAX_LEN + 16] = {};
    for (int guard = 0; guard < 100; ++guard) {
        const int32_t s32Len = SVR_SUB_READ_Line(au8Line, file.handle(), MemFile::ops(), u32Converter,
                                                 FakeCharsetOps(), u32CodeType);
        if (s32Len < 0) {
            lines.push_back(kEnd);
            break;
        }
        lines.push_back(s32Len == 0 ? kEmpty : std::string(reinterpret_cast<char*>(au8Line), s32Len));
    }
    return lines;
}

class SubPubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fmt_test::MemReset();
        FakeCharsetReset();
    }
};

struct LineCase {
    const char* pszName;
    std::string bytes;
    std::vector<std::string> expected;
};

TEST_F(SubPubTest, SingleByteLineEndsBecomeOneLineFeed)
{
    const std::vector<LineCase> cases = {
        {"crlf", "ab\r\ncd\r\n", {"ab\n", "cd\n", kEnd}},
        {"lone cr starts next line", "ab\rcd", {"ab\n", "cd", kEnd}},
        {"blank line and no final end", "a\n\nb", {"a\n", kEmpty, "b", kEnd}},
        {"blank crlf and lone cr", "\r\n\rx\n", {kEmpty, kEmpty, "x\n", kEnd}},
        {"cr at end of file", "ab\r", {"ab", kEnd}},
        {"empty file", "", {kEnd}},
    };
    for (const LineCase& c : cases) {
        // With the service (stream type of code 0 is single-byte) and without it.
        EXPECT_EQ(c.expected, ReadLines(c.bytes, kConverter, 0)) << c.pszName;
        EXPECT_EQ(c.expected, ReadLines(c.bytes, 0, 1)) << c.pszName << " without converter";
    }
}

TEST_F(SubPubTest, OverlongLineKeepsItsFirst2560BytesWithAWarning)
{
    fmt_test::LogCapture log;
    const std::string longLine(3000, 'x');
    const std::vector<std::string> lines = ReadLines(longLine + "\nnext\n", kConverter, 1);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(std::string(2560, 'x'), lines[0]);
    EXPECT_EQ("next\n", lines[1]);
    EXPECT_TRUE(log.Contains("line is too long"));
}

TEST_F(SubPubTest, Utf16LinesKeepTheirOwnLineEnds)
{
    const std::string le("a\0b\0\r\0\n\0c\0\n\0", 12);
    const std::string be("\0a\0b\0\r\0\n\0c\0\n", 12);
    EXPECT_EQ((std::vector<std::string>{std::string("a\0b\0\r\0\n\0", 8), std::string("c\0\n\0", 4),
                                        kEnd}),
              ReadLines(le, kConverter, 2));
    EXPECT_EQ((std::vector<std::string>{std::string("\0a\0b\0\r\0\n", 8), std::string("\0c\0\n", 4),
                                        kEnd}),
              ReadLines(be, kConverter, 3));
    // A lone CR stays inside the line; an empty line is 0; an odd last byte is the end.
    EXPECT_EQ((std::vector<std::string>{std::string("a\0\r\0b\0\n\0", 8), kEmpty, kEnd}),
              ReadLines(std::string("a\0\r\0b\0\n\0\n\0z", 11), kConverter, 2));
}

// The registry's slots under other addresses: the line reader cannot tell
// the file protocol behind them and reads a byte at a time.
const ProtocolOps kOpaqueUrlOps = {
    [](const char* pszUrl) { return SVR_URL_Find(pszUrl); },
    [](const char* pszUrl, int32_t s32Mode, void** phUrl) { return SVR_URL_Open(pszUrl, s32Mode, phUrl); },
    [](void* hUrl, uint8_t* pu8Buf, int32_t s32Size) { return SVR_URL_Read(hUrl, pu8Buf, s32Size); },
    [](void* hUrl, int64_t s64Offset, int32_t s32Origin) { return SVR_URL_Seek(hUrl, s64Offset, s32Origin); },
    [](void* hUrl) { return SVR_URL_Close(hUrl); },
    nullptr,
    nullptr,
};

// Every line of a file through the given slots, each with the position the
// handle tells after it.
std::vector<std::pair<std::string, int64_t>> ReadFileLines(const std::string& path,
                                                            const ProtocolOps* pstOps,
                                                            uint32_t u32CodeType)
{
    void* hUrl = nullptr;
    EXPECT_EQ(0, pstOps->url_open(path.c_str(), 0, &hUrl));
    std::vector<std::pair<std::string, int64_t>> lines;
    uint8_t au8Line[SVR_SUB_STR_IN_MAX_LEN + 16] = {};
    for (int guard = 0; hUrl != nullptr && guard < 100000; ++guard) {
        const int32_t s32Len =
            SVR_SUB_READ_Line(au8Line, hUrl, pstOps, kConverter, FakeCharsetOps(), u32CodeType);
        const std::string text = s32Len < 0 ? kEnd : std::string(reinterpret_cast<char*>(au8Line), s32Len);
        lines.emplace_back(text, pstOps->url_seek(hUrl, 0, 1));
        if (s32Len < 0) {
            break;
        }
    }
    if (hUrl != nullptr) {
        pstOps->url_close(hUrl);
    }
    return lines;
}

// The file protocol's lines are taken out of its buffer: the same lines and
// the same positions as reading them a byte at a time, also where a line, an
// overlong line or a CR meets the end of the 1 MiB buffer.
TEST_F(SubPubTest, FileProtocolLinesAreThoseOfTheByteWiseRead)
{
    constexpr size_t kFileBuffer = 1u << 20;
    // The buffer's last byte is a lone CR, or the CR of a CR LF whose LF comes
    // with the next refill.
    for (const char* pszAtBufferEnd : {"\rz\r\n", "\r\nz\r\n"}) {
        std::string bytes;
        for (int i = 0; bytes.size() < kFileBuffer - 4000; ++i) {
            bytes += i % 7 == 0    ? "\r\n"
                     : i % 11 == 0 ? "lone cr\r"
                                   : "cue text " + std::to_string(i) + "\r\n";
        }
        bytes += std::string(3000, 'x') + "\n";                  // overlong, inside the buffer
        bytes += std::string(kFileBuffer - 1 - bytes.size(), 'y');  // runs up to the buffer's last byte
        bytes += pszAtBufferEnd;
        bytes += std::string(5000, 'w') + "\r\n\n\rend\r";        // overlong after the refill; CR at the end
        std::string wide;  // the same text in UTF-16 little-endian
        for (const char c : bytes) {
            wide += c;
            wide += '\0';
        }
        // One name a process: test runs of other build trees share the temporary folder.
        const std::string path = ::testing::TempDir() + "subpub_lines." + std::to_string(getpid()) + ".txt";
        // Code type 0 is single-byte, 2 UTF-16 little-endian.
        for (const auto& [u32CodeType, text] : {std::make_pair(0u, bytes), std::make_pair(2u, wide)}) {
            SCOPED_TRACE(testing::Message() << "code type " << u32CodeType << ", "
                                            << (pszAtBufferEnd[1] == 'z' ? "lone CR" : "CR LF"));
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            const auto expected = ReadFileLines(path, &kOpaqueUrlOps, u32CodeType);
            ASSERT_GT(expected.size(), 1000u);
            EXPECT_EQ(kEnd, expected.back().first);
            EXPECT_EQ(expected, ReadFileLines(path, &g_stFormat_entry.stProtocolOps, u32CodeType));
            EXPECT_EQ(expected, ReadFileLines(path, &g_stFile_protocol.stProtocolOps, u32CodeType));
        }
        std::remove(path.c_str());
    }
}

TEST_F(SubPubTest, Utf16OverlongLineIsCutAtTheBuffer)
{
    std::string le;
    for (int i = 0; i < 1500; ++i) {
        le += std::string("x\0", 2);
    }
    le += std::string("\r\0\n\0y\0", 6);
    const std::vector<std::string> lines = ReadLines(le, kConverter, 2);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(2560u, lines[0].size());
    EXPECT_EQ(std::string("y\0", 2), lines[1]);
}

TEST_F(SubPubTest, Utf32LinesKeepTheirOwnLineEnds)
{
    // Stream types 4 and 5: UTF-32 little- and big-endian, four bytes a unit.
    const std::string le("a\0\0\0\xE9\0\0\0\r\0\0\0\n\0\0\0" "c\0\0\0\n\0\0\0", 24);
    const std::string be("\0\0\0a\0\0\0\xE9\0\0\0\r\0\0\0\n" "\0\0\0c\0\0\0\n", 24);
    EXPECT_EQ((std::vector<std::string>{le.substr(0, 16), le.substr(16), kEnd}), ReadLines(le, kConverter, 4));
    EXPECT_EQ((std::vector<std::string>{be.substr(0, 16), be.substr(16), kEnd}), ReadLines(be, kConverter, 5));
    // A unit is not a line end for its low byte alone; a lone CR stays
    // inside the line; an empty line is 0; a cut last unit is the end.
    const std::string notLf("\n\x01\0\0" "b\0\0\0\r\0\0\0" "c\0\0\0\n\0\0\0\n\0\0\0z\0", 26);
    EXPECT_EQ((std::vector<std::string>{notLf.substr(0, 20), kEmpty, kEnd}), ReadLines(notLf, kConverter, 4));
    // An overlong line keeps what fits in whole units.
    std::string longLine;
    for (int i = 0; i < 700; ++i) {
        longLine += std::string("x\0\0\0", 4);
    }
    longLine += std::string("\n\0\0\0y\0\0\0", 8);
    const std::vector<std::string> lines = ReadLines(longLine, kConverter, 4);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(2560u, lines[0].size());
    EXPECT_EQ(std::string("y\0\0\0", 4), lines[1]);
}

TEST_F(SubPubTest, ReadLineRefusesBadArgumentsAndStreamTypeFailure)
{
    fmt_test::LogCapture log;
    MemFile file("abc\n");
    uint8_t au8Line[SVR_SUB_STR_IN_MAX_LEN] = {};
    EXPECT_EQ(-1, SVR_SUB_READ_Line(nullptr, file.handle(), MemFile::ops(), 0, nullptr, 0));
    EXPECT_EQ(-1, SVR_SUB_READ_Line(au8Line, nullptr, MemFile::ops(), 0, nullptr, 0));
    EXPECT_EQ(-1, SVR_SUB_READ_Line(au8Line, file.handle(), nullptr, 0, nullptr, 0));
    fmt_test::FakeCharsetScriptNow().s32StreamTypeResult = -1;
    EXPECT_EQ(-1, SVR_SUB_READ_Line(au8Line, file.handle(), MemFile::ops(), kConverter,
                                    FakeCharsetOps(), 1));
    EXPECT_TRUE(log.Contains("get stream type failed!"));
}

TEST_F(SubPubTest, SkipHeaderCountsEveryMarkOfTheStreamType)
{
    struct Case {
        std::string bytes;
        uint32_t u32CodeType;
        int32_t s32Expected;
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "1\n", 1, 6},
        {"\xEF\xBB\xBF" "1\n", 1, 3},
        {"1\n", 1, 0},
        {"\xFF\xFE" "1\0", 2, 2},
        {"\xFE\xFF\xFE\xFF\0" "1", 3, 4},
        {"\xFF\xFE" "1\0", 3, 0},
        {std::string("\xFF\xFE\0\0" "1\0\0\0", 8), 4, 4},
        {std::string("\0\0\xFE\xFF\0\0\xFE\xFF\0\0\0" "1", 12), 5, 8},
        {std::string("\xFF\xFE" "1\0", 4), 4, 0},  // a UTF-16 mark is none of UTF-32
        {"\xEF\xBB\xBF" "1\n", 0, 0},  // single-byte text has no marks
    };
    for (const Case& c : cases) {
        MemFile file(c.bytes);
        EXPECT_EQ(c.s32Expected, SVR_SUB_SKIP_Header(file.handle(), MemFile::ops(), kConverter,
                                                     FakeCharsetOps(), c.u32CodeType))
            << c.u32CodeType << " " << c.bytes.size();
    }
}

TEST_F(SubPubTest, SkipHeaderWithoutServiceSkipsNothingAndRefusesNullFile)
{
    MemFile file("\xEF\xBB\xBF" "1\n");
    EXPECT_EQ(0, SVR_SUB_SKIP_Header(file.handle(), MemFile::ops(), 0, FakeCharsetOps(), 1));
    EXPECT_EQ(0, SVR_SUB_SKIP_Header(file.handle(), MemFile::ops(), kConverter, nullptr, 1));
    EXPECT_EQ(-1, SVR_SUB_SKIP_Header(nullptr, MemFile::ops(), kConverter, FakeCharsetOps(), 1));
    fmt_test::FakeCharsetScriptNow().s32StreamTypeResult = -1;
    EXPECT_EQ(-1, SVR_SUB_SKIP_Header(file.handle(), MemFile::ops(), kConverter, FakeCharsetOps(), 1));
}

TEST_F(SubPubTest, IdentifyHandsTheWholeFileUpTo5MiB)
{
    fmt_test::LogCapture log;
    const uint32_t u32Limit = SVR_SUB_IDENTIFY_MAX_SIZE;
    fmt_test::FakeCharsetScriptNow().u32CodeType = 9;
    {
        fmt_test::MemSetFaults({4096, -1, false});  // short reads are gathered
        uint32_t u32CodeType = 0;
        MemFile chunked(std::string(u32Limit, 'a'), "mem://chunked.srt");
        EXPECT_EQ(0, SVR_SUB_IDENTIFY_CodeType(chunked.handle(), MemFile::ops(), kConverter,
                                               FakeCharsetOps(), 0x1234, &u32CodeType));
        EXPECT_EQ(9u, u32CodeType);
        EXPECT_EQ(static_cast<int32_t>(u32Limit), fmt_test::FakeCharsetCallsNow().s32LastCodeTypeLen);
        EXPECT_EQ(0x1234u, fmt_test::FakeCharsetCallsNow().u32LastHostParam);
        EXPECT_EQ(0, chunked.Tell()) << "left at the start";
        fmt_test::MemSetFaults({});
    }
    {
        MemFile empty("");
        uint32_t u32CodeType = 55;
        EXPECT_EQ(-1, SVR_SUB_IDENTIFY_CodeType(empty.handle(), MemFile::ops(), kConverter,
                                                FakeCharsetOps(), 0, &u32CodeType));
        EXPECT_EQ(55u, u32CodeType);
    }
    EXPECT_EQ(1, log.Count("subtitle file is larger than 5M or empty file! not identify!"));
}

TEST_F(SubPubTest, LongerFileIsIdentifiedFromItsFirst5MiBUpToALineEnd)
{
    const uint32_t u32Limit = SVR_SUB_IDENTIFY_MAX_SIZE;
    fmt_test::FakeCharsetScriptNow().u32CodeType = 2;
    std::string utf16le;
    for (uint32_t i = 0; utf16le.size() <= u32Limit + 200; ++i) {
        utf16le += i % 100 == 99 ? std::string("\n\0", 2) : std::string("a\0", 2);
    }
    struct Case {
        std::string bytes;
        int32_t s32Sample;
    };
    const Case cases[] = {
        {std::string(u32Limit + 1, 'a'), static_cast<int32_t>(u32Limit)},  // no line end: all 5 MiB
        {std::string(u32Limit - 10, 'a') + "\n" + std::string(100, 'b'), static_cast<int32_t>(u32Limit - 9)},
        // The line feed's second byte stays in the sample: whole code units.
        {utf16le, static_cast<int32_t>(u32Limit / 200 * 200)},
    };
    for (const Case& c : cases) {
        MemFile file(c.bytes, "mem://long.srt");
        uint32_t u32CodeType = 55;
        EXPECT_EQ(0, SVR_SUB_IDENTIFY_CodeType(file.handle(), MemFile::ops(), kConverter,
                                               FakeCharsetOps(), 0, &u32CodeType));
        EXPECT_EQ(2u, u32CodeType);
        EXPECT_EQ(c.s32Sample, fmt_test::FakeCharsetCallsNow().s32LastCodeTypeLen) << c.bytes.size();
        EXPECT_EQ(0, file.Tell()) << "left at the start";
    }
}

TEST_F(SubPubTest, IdentifyNeedsAConverterAndAnAnswer)
{
    fmt_test::LogCapture log;
    MemFile file("1\n");
    uint32_t u32CodeType = 0;
    EXPECT_EQ(-1, SVR_SUB_IDENTIFY_CodeType(file.handle(), MemFile::ops(), 0, FakeCharsetOps(), 0,
                                            &u32CodeType));
    EXPECT_EQ(-1, SVR_SUB_IDENTIFY_CodeType(file.handle(), MemFile::ops(), kConverter, nullptr, 0,
                                            &u32CodeType));
    EXPECT_TRUE(log.Contains("invalid param!"));
    fmt_test::FakeCharsetScriptNow().s32CodeTypeResult = 1;
    EXPECT_EQ(-1, SVR_SUB_IDENTIFY_CodeType(file.handle(), MemFile::ops(), kConverter,
                                            FakeCharsetOps(), 0, &u32CodeType));
    EXPECT_TRUE(log.Contains("QV_CHARSET_getCodeType failed!"));
    fmt_test::MemSetFaults({0, -1, true});
    MemFile unseekable("1\n", "mem://noseek.srt");
    EXPECT_EQ(-1, SVR_SUB_IDENTIFY_CodeType(unseekable.handle(), MemFile::ops(), kConverter,
                                            FakeCharsetOps(), 0, &u32CodeType));
}

int32_t Transcode(const std::string& in, std::string* pOut, uint32_t u32Converter = kConverter,
                  int32_t s32Capacity = SVR_SUB_STR_OUT_MAX_LEN)
{
    std::vector<uint8_t> out(SVR_SUB_STR_OUT_MAX_LEN + 64, 0);
    int32_t s32Len = s32Capacity;
    int32_t s32Consumed = 0;
    const int32_t s32Ret = SVR_SUB_TRANSCODE_Line(
        u32Converter, FakeCharsetOps(), out.data(), &s32Len,
        reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()), 1, 1,
        &s32Consumed);
    if (s32Ret >= 0) {
        EXPECT_EQ(s32Ret, s32Len);
        pOut->assign(reinterpret_cast<char*>(out.data()), s32Ret);
    }
    return s32Ret;
}

TEST_F(SubPubTest, TranscodeConvertsOrFallsBackToTheInput)
{
    fmt_test::LogCapture log;
    std::string out;
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kUpper;
    EXPECT_EQ(3, Transcode("abc", &out));
    EXPECT_EQ("ABC", out);
    EXPECT_EQ(3, Transcode("abc", &out, 0)) << "no converter: unchanged";
    EXPECT_EQ("abc", out);
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kFail;
    EXPECT_EQ(3, Transcode("abc", &out));
    EXPECT_EQ("abc", out);
    EXPECT_TRUE(log.Contains("Transcode a line failed!"));
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kShort;
    EXPECT_EQ(2, Transcode("abc", &out));
    EXPECT_TRUE(log.Contains("WARNING! a line transcoded uncomplete!"));
}

TEST_F(SubPubTest, TranscodeRefusesOversizedResultsAndBadArguments)
{
    fmt_test::LogCapture log;
    std::string out;
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kRepeat;
    EXPECT_EQ(-1, Transcode(std::string(2048, 'a'), &out)) << "10240 bytes is too many";
    EXPECT_EQ(10235, Transcode(std::string(2047, 'a'), &out));
    EXPECT_TRUE(log.Contains("transcode SVR_SUB_STR_OUT_MAX_LEN <= ps32LineOutSize!"));
    EXPECT_EQ(-1, Transcode("", &out)) << "empty input";
    // Without a converter the input must fit the caller's buffer.
    EXPECT_EQ(-1, Transcode("abcdef", &out, 0, 4));
    fmt_test::FakeCharsetScriptNow().eConvert = fmt_test::FakeConvert::kFail;
    EXPECT_EQ(-1, Transcode("abcdef", &out, kConverter, 4));
    int32_t s32Len = 10;
    uint8_t au8Out[16];
    EXPECT_EQ(-1, SVR_SUB_TRANSCODE_Line(0, nullptr, au8Out, &s32Len,
                                         reinterpret_cast<const uint8_t*>("a"), 1, 0, 0, nullptr));
    EXPECT_EQ(-1, SVR_SUB_TRANSCODE_Line(0, nullptr, nullptr, &s32Len,
                                         reinterpret_cast<const uint8_t*>("a"), 1, 0, 0, &s32Len));
}

}  // namespace
