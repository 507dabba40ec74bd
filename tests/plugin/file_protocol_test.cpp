// The file protocol through its descriptor and through the protocol registry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"
#include "log_capture.h"

namespace {

using fmt_test::LogCapture;

constexpr int64_t kMiB = 0x100000;

const ProtocolOps& File() { return g_stFile_protocol.stProtocolOps; }

// Byte i of every test file is a function of i, so any position can be checked.
uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>((i * 7 + i / 251) & 0xFF); }

class FileProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/fmt_file_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        for (const std::string& path : made_) {
            std::remove(path.c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string MakeFile(const std::string& name, int64_t size)
    {
        const std::string path = dir_ + "/" + name;
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        for (int64_t i = 0; i < size; ++i) {
            bytes[static_cast<size_t>(i)] = PatternByte(i);
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
        made_.push_back(path);
        return path;
    }
    void* Open(const std::string& url)
    {
        void* handle = nullptr;
        EXPECT_EQ(File().url_open(url.c_str(), 0, &handle), 0) << url;
        return handle;
    }
    std::string dir_;
    std::vector<std::string> made_;
};

TEST_F(FileProtocolTest, FindAcceptsLocalForms)
{
    struct Case {
        const char* pszUrl;
        int32_t s32Result;
    };
    const Case cases[] = {
        {"/data/movie.srt", 0},          {"file:///data/movie.srt", 0},
        {"FILE:/data/a.ts", 0},          {"C:\\media\\a.srt", 0},
        {"c:/media/a.srt", 0},           {"demux-ts://demuxid=0&", 0},
        {"relative/path.mp3", 0},        {"ftp:host/a.ts", -1},
        {"http://host/a.m3u8", -1},      {"filex:/a", -1},
        {"a1b:/weird", 0},  // a scheme with a non-letter is a file name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(File().url_find(c.pszUrl), c.s32Result) << c.pszUrl;
        EXPECT_EQ(SVR_URL_Find(c.pszUrl), c.s32Result) << c.pszUrl;
    }
    LogCapture log(1);
    EXPECT_EQ(File().url_find(nullptr), -1);
    EXPECT_TRUE(log.Contains("input url is null"));
    EXPECT_EQ(File().url_find("ftp:x"), -1);
    EXPECT_TRUE(log.Contains("not file protocol"));
    EXPECT_EQ(File().url_find("file:/x"), 0);
    EXPECT_TRUE(log.Contains("use movara file protocol!"));
}

TEST_F(FileProtocolTest, WindowShowsOnlyItsBytes)
{
    const std::string path = MakeFile("w.bin", 1000);
    void* handle = Open(path + "::offset=100::length=50");
    ASSERT_NE(handle, nullptr);
    uint8_t buf[100] = {0};
    EXPECT_EQ(File().url_read(handle, buf, 1), 1);
    EXPECT_EQ(buf[0], PatternByte(100));
    EXPECT_EQ(File().url_seek(handle, 0, 2), 50);
    EXPECT_EQ(File().url_seek(handle, 0, 0), 0);
    EXPECT_EQ(File().url_read(handle, buf, 100), 50);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(buf[i], PatternByte(100 + i)) << i;
    }
    EXPECT_EQ(File().url_read(handle, buf, 100), -1);
    // Positions count from the window's start and stay inside it.
    EXPECT_EQ(File().url_seek(handle, 10, 0), 10);
    EXPECT_EQ(File().url_read(handle, buf, 1), 1);
    EXPECT_EQ(buf[0], PatternByte(110));
    EXPECT_EQ(File().url_seek(handle, -500, 1), -1);
    EXPECT_EQ(File().url_close(handle), 0);
}

TEST_F(FileProtocolTest, OpenRefusals)
{
    const std::string path = MakeFile("r.bin", 1000);
    const std::string empty = MakeFile("empty.bin", 0);
    struct Case {
        std::string url;
        const char* pszMessage;  // null: refused silently
    };
    const Case cases[] = {
        {path + "::offset=900::length=200", "invalid param"},
        {std::string(1024, 'a') + "::offset=1::length=1", "file param offset is too long"},
        {path + "::offset=10", nullptr},
        {empty, "read file fail"},
        {dir_, "read file fail"},
        {dir_ + "/missing.srt", "file open fail"},
        {path + "::offset=-5::length=10", "invalid param"},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        void* handle = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(File().url_open(c.url.c_str(), 0, &handle), -1) << c.url.substr(0, 80);
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
        if (c.pszMessage != nullptr) {
            EXPECT_TRUE(log.Contains(c.pszMessage)) << c.url.substr(0, 80);
        }
    }
    void* handle = nullptr;
    EXPECT_EQ(File().url_open(nullptr, 0, &handle), -1);
    EXPECT_EQ(File().url_open(path.c_str(), 0, nullptr), -1);
}

TEST_F(FileProtocolTest, ShortBackwardSeekStaysInBuffer)
{
    const std::string path = MakeFile("s.bin", 4096);
    void* handle = Open(path);
    uint8_t buf[16];
    ASSERT_EQ(File().url_read(handle, buf, 10), 10);
    EXPECT_EQ(File().url_seek(handle, -3, 1), 7);
    ASSERT_EQ(File().url_read(handle, buf, 3), 3);
    EXPECT_EQ(buf[0], PatternByte(7));
    EXPECT_EQ(buf[2], PatternByte(9));
    EXPECT_EQ(File().url_seek(handle, 0, 1), 10);
    // Backward by origin 0 goes to the file and refills.
    EXPECT_EQ(File().url_seek(handle, 5, 0), 5);
    ASSERT_EQ(File().url_read(handle, buf, 1), 1);
    EXPECT_EQ(buf[0], PatternByte(5));
    EXPECT_EQ(File().url_seek(handle, 0, 7), -1);
    EXPECT_EQ(File().url_seek(handle, -1, 0), -1);
    EXPECT_EQ(File().url_close(handle), 0);
}

TEST_F(FileProtocolTest, ReadsAcrossRefillsAndLargeReads)
{
    const int64_t size = 2 * kMiB + 12345;
    const std::string path = MakeFile("big.bin", size);
    void* handle = Open(path);
    std::vector<uint8_t> buf(static_cast<size_t>(kMiB + 100));
    // A read of exactly the buffered amount, then one that needs a refill.
    ASSERT_EQ(File().url_read(handle, buf.data(), static_cast<int32_t>(kMiB)), kMiB);
    EXPECT_EQ(buf[kMiB - 1], PatternByte(kMiB - 1));
    ASSERT_EQ(File().url_read(handle, buf.data(), 10), 10);
    EXPECT_EQ(buf[0], PatternByte(kMiB));
    // Larger than what is buffered: straight into the caller's memory.
    ASSERT_EQ(File().url_read(handle, buf.data(), static_cast<int32_t>(kMiB + 100)), kMiB + 100);
    for (int64_t i = 0; i < kMiB + 100; i += 4099) {
        ASSERT_EQ(buf[static_cast<size_t>(i)], PatternByte(kMiB + 10 + i)) << i;
    }
    int64_t total = 2 * kMiB + 110;
    int32_t got;
    while ((got = File().url_read(handle, buf.data(), 4096)) > 0) {
        total += got;
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(File().url_read(handle, buf.data(), 1), -1);
    EXPECT_EQ(File().url_seek(handle, 0, 2), size);
    EXPECT_EQ(File().url_seek(handle, -1, 2), size - 1);
    ASSERT_EQ(File().url_read(handle, buf.data(), 5), 1);
    EXPECT_EQ(buf[0], PatternByte(size - 1));
    EXPECT_EQ(File().url_close(handle), 0);
}

TEST_F(FileProtocolTest, DataEndingAtRefillGivesZeroThenMinusOne)
{
    const std::string path = MakeFile("exact.bin", kMiB);
    void* handle = Open(path);
    std::vector<uint8_t> buf(static_cast<size_t>(kMiB));
    ASSERT_EQ(File().url_read(handle, buf.data(), static_cast<int32_t>(kMiB)), kMiB);
    EXPECT_EQ(File().url_read(handle, buf.data(), 10), 0);
    EXPECT_EQ(File().url_read(handle, buf.data(), 10), -1);
    EXPECT_EQ(File().url_close(handle), 0);
}

TEST_F(FileProtocolTest, ReadSeekAndNullHandles)
{
    EXPECT_EQ(File().url_read_seek(nullptr, 0, 0, 0, 0), -1);
    uint8_t byte;
    LogCapture log(1);
    EXPECT_EQ(File().url_read(nullptr, &byte, 1), -1);
    EXPECT_EQ(File().url_seek(nullptr, 0, 0), -1);
    EXPECT_EQ(File().url_close(nullptr), -1);
    EXPECT_EQ(log.Count("invalid param"), 3);
}

TEST_F(FileProtocolTest, WriteModeDoesNotEmptyTheFile)
{
    const std::string path = MakeFile("keep.bin", 100);
    void* handle = nullptr;
    ASSERT_EQ(File().url_open(path.c_str(), 1, &handle), 0);
    EXPECT_EQ(File().url_seek(handle, 0, 2), 100);
    EXPECT_EQ(File().url_close(handle), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100);
}

TEST_F(FileProtocolTest, RegistryWrapsTheFileHandle)
{
    const std::string path = MakeFile("reg.bin", 300);
    void* handle = nullptr;
    ASSERT_EQ(SVR_URL_Open(path.c_str(), 0, &handle), 0);
    LogCapture log(1);
    void* second = nullptr;
    ASSERT_EQ(SVR_URL_Open(("file://" + path).c_str(), 0, &second), 0);
    EXPECT_TRUE(log.Contains("already regist protocol"));
    auto* pstHandle = static_cast<FmtHandle*>(handle);
    EXPECT_EQ(pstHandle->pstDescriptor, &g_stFile_protocol);
    uint8_t buf[400];
    EXPECT_EQ(SVR_URL_Read(handle, buf, 400), 300);
    EXPECT_EQ(buf[299], PatternByte(299));
    EXPECT_EQ(SVR_URL_Seek(handle, 0, 2), 300);
    EXPECT_EQ(SVR_URL_ReadSeek(handle, 1, 2, 3, 4), -1);
    EXPECT_EQ(SVR_URL_Close(handle), 0);
    EXPECT_EQ(SVR_URL_Close(second), 0);
    EXPECT_EQ(SVR_URL_Open(path.c_str(), 0, nullptr), -1);
    EXPECT_EQ(SVR_URL_Open("ftp:x", 0, &handle), -1);
    EXPECT_EQ(SVR_URL_Read(nullptr, buf, 1), -1);
    EXPECT_EQ(SVR_URL_Seek(nullptr, 0, 0), -1);
    EXPECT_EQ(SVR_URL_Close(nullptr), -1);
    FmtHandle cleared{nullptr, nullptr};
    EXPECT_EQ(SVR_URL_Close(&cleared), -1);
}

}  // namespace
