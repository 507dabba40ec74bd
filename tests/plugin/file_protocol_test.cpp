// The file protocol through its descriptor and through the protocol registry.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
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
    EXPECT_EQ(File().url_seek(handle, 5, 0), 5);
    ASSERT_EQ(File().url_read(handle, buf, 1), 1);
    EXPECT_EQ(buf[0], PatternByte(5));
    EXPECT_EQ(File().url_seek(handle, 0, 7), -1);
    EXPECT_EQ(File().url_seek(handle, -1, 0), -1);
    EXPECT_EQ(File().url_close(handle), 0);
}

// A seek to a buffered byte, from the start or from the current position,
// behind the cursor or ahead of it, reads nothing from the file: bytes
// changed on disk after the buffer was filled still read as they were.  A
// seek outside the buffer reads the file again.
TEST_F(FileProtocolTest, SeeksInsideTheBufferReadNothing)
{
    const std::string path = MakeFile("b.bin", 3 * kMiB);
    void* handle = Open(path);
    const int64_t s64BufferStart = kMiB + 100;
    ASSERT_EQ(File().url_seek(handle, s64BufferStart, 0), s64BufferStart);  // refilled from here
    uint8_t buf[8];
    ASSERT_EQ(File().url_read(handle, buf, 8), 8);
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(s64BufferStart);
        const char zeros[4096] = {};
        out.write(zeros, sizeof zeros);
    }
    struct Case {
        int64_t s64Offset;
        int32_t s32Origin;
        int64_t s64Want;   // the position reached; each case reads 2 bytes there
        bool bFromBuffer;
    };
    const Case aCases[] = {
        {s64BufferStart, 0, s64BufferStart, true},              // the buffer's first byte
        {s64BufferStart + 2000, 0, s64BufferStart + 2000, true},  // ahead
        {s64BufferStart + 1000, 0, s64BufferStart + 1000, true},  // behind
        {-900, 1, s64BufferStart + 102, true},                  // behind, from here
        {s64BufferStart - 1, 0, s64BufferStart - 1, false},     // one byte before the buffer
    };
    for (const Case& c : aCases) {
        ASSERT_EQ(File().url_seek(handle, c.s64Offset, c.s32Origin), c.s64Want) << c.s64Offset;
        ASSERT_EQ(File().url_read(handle, buf, 2), 2);
        EXPECT_EQ(buf[0], PatternByte(c.s64Want)) << c.s64Offset;
        // The zeros on disk show only after a refill.
        EXPECT_EQ(buf[1], c.bFromBuffer ? PatternByte(c.s64Want + 1) : 0) << c.s64Offset;
    }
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

TEST_F(FileProtocolTest, SeeksAtTheSixtyFourBitLimitsFailAndKeepTheHandle)
{
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::string path = MakeFile("limits.bin", 4096);
    struct Case {
        const char* pszName;
        std::string url;
        int64_t s64WindowStart;
        int64_t s64Offset;
        int32_t s32Origin;
    };
    const Case cases[] = {
        {"back by the smallest offset", path, 0, kMin, 1},
        {"back by one more than the file", path, 0, -4097, 1},
        {"forward by the largest offset", path, 0, kMax, 1},
        {"window: back by the smallest offset", path + "::offset=100::length=1000", 100, kMin, 1},
        {"window: forward by the largest offset", path + "::offset=100::length=1000", 100, kMax, 1},
        {"window: from the start near the limit", path + "::offset=100::length=1000", 100, kMax - 10, 0},
        {"window: from the end by the largest offset", path + "::offset=100::length=1000", 100, kMax, 2},
        {"from the end by the largest offset", path, 0, kMax, 2},
        {"from the end by the smallest offset", path, 0, kMin, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        void* handle = Open(c.url);
        ASSERT_NE(handle, nullptr);
        uint8_t buf[8] = {0};
        ASSERT_EQ(File().url_read(handle, buf, 5), 5);
        EXPECT_EQ(File().url_seek(handle, c.s64Offset, c.s32Origin), -1);
        // The failed seek moved nothing: reading goes on where it stood.
        EXPECT_EQ(File().url_seek(handle, 0, 1), 5);
        ASSERT_EQ(File().url_read(handle, buf, 3), 3);
        EXPECT_EQ(buf[0], PatternByte(c.s64WindowStart + 5));
        EXPECT_EQ(buf[2], PatternByte(c.s64WindowStart + 7));
        // And past the buffer, through the file.
        EXPECT_GT(File().url_seek(handle, 0, 2), 0);
        EXPECT_EQ(File().url_seek(handle, 20, 0), 20);
        ASSERT_EQ(File().url_read(handle, buf, 1), 1);
        EXPECT_EQ(buf[0], PatternByte(c.s64WindowStart + 20));
        EXPECT_EQ(File().url_close(handle), 0);
    }
}

TEST_F(FileProtocolTest, WindowWhoseEndDoesNotFitIsRefused)
{
    const std::string path = MakeFile("wend.bin", 1000);
    for (const std::string& window : {std::string("::offset=100::length=9223372036854775807"),
                                      std::string("::offset=9223372036854775807::length=1")}) {
        LogCapture log(1);
        void* handle = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(File().url_open((path + window).c_str(), 0, &handle), -1) << window;
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
        EXPECT_TRUE(log.Contains("invalid param")) << window;
    }
}

TEST_F(FileProtocolTest, DevicesAndFifosAreRefusedAtOpen)
{
    const std::string device = dir_ + "/zero.srt";
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    made_.push_back(device);
    // Nobody writes into the FIFO: an open that waited for a writer would hang here.
    const std::string fifo = dir_ + "/live.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    made_.push_back(fifo);
    for (const std::string& url : {device, fifo, "file://" + fifo, fifo + "::offset=0::length=10"}) {
        LogCapture log(1);
        void* handle = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(File().url_open(url.c_str(), 0, &handle), -1) << url;
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
        EXPECT_TRUE(log.Contains("file is not a regular file")) << url;
    }
    // Through the player's entry the subtitle is refused at Open instead of
    // being read for ever by its stream discovery.
    void* hFmt = nullptr;
    EXPECT_EQ(SVR_DEMUXER_Open(device.c_str(), nullptr, &hFmt), -1);
    EXPECT_EQ(hFmt, nullptr);
}

std::atomic<int> g_s32Interrupts{0};
void CountInterrupt(int) { g_s32Interrupts.fetch_add(1); }

// Installs a handler without SA_RESTART, so a signal makes a blocked read
// answer EINTR; the old handler comes back at the end.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        struct sigaction stAction = {};
        stAction.sa_handler = CountInterrupt;
        sigemptyset(&stAction.sa_mask);
        stAction.sa_flags = 0;
        sigaction(SIGUSR1, &stAction, &old_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_ = {};
};

// The lowest free descriptor, which the next open receives.
int NextDescriptor()
{
    const int s32Fd = dup(0);
    close(s32Fd);
    return s32Fd;
}

TEST_F(FileProtocolTest, ReadInterruptedBySignalIsResumed)
{
    // More than one buffer, so that Read goes to the descriptor for the rest.
    const std::string path = MakeFile("intr.bin", kMiB + 4096);
    const int s32Expected = NextDescriptor();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    char aszLink[4096] = {0};
    ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(s32Expected)).c_str(), aszLink, sizeof(aszLink) - 1), 0);
    ASSERT_EQ(std::string(aszLink), path) << "the protocol's descriptor was not found";
    // Reads of a local file are not interrupted; a pipe behind the same
    // descriptor makes the protocol's read wait where a signal reaches it.
    int afdPipe[2];
    ASSERT_EQ(pipe(afdPipe), 0);
    ASSERT_EQ(dup2(afdPipe[0], s32Expected), s32Expected);
    close(afdPipe[0]);
    std::vector<uint8_t> late(300);
    for (size_t i = 0; i < late.size(); ++i) {
        late[i] = static_cast<uint8_t>(0xA0 ^ i);
    }
    InterruptingSignal signalGuard;
    g_s32Interrupts = 0;
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        // Signals while the read waits, then the data, then the end.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pthread_kill(reader, SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(write(afdPipe[1], late.data(), late.size()), static_cast<ssize_t>(late.size()));
        close(afdPipe[1]);
    });
    std::vector<uint8_t> buf(static_cast<size_t>(kMiB + 100));
    const int32_t s32Got = File().url_read(handle, buf.data(), static_cast<int32_t>(buf.size()));
    writer.join();
    EXPECT_GE(g_s32Interrupts.load(), 1);
    ASSERT_EQ(s32Got, kMiB + 100) << "a signal was taken for the end of the file";
    EXPECT_EQ(buf[kMiB - 1], PatternByte(kMiB - 1));
    EXPECT_TRUE(std::equal(late.begin(), late.begin() + 100, buf.begin() + kMiB));
    // The refill after it read on past the interruptions too.
    uint8_t rest[300];
    ASSERT_EQ(File().url_read(handle, rest, 300), 200);
    EXPECT_TRUE(std::equal(late.begin() + 100, late.end(), rest));
    EXPECT_EQ(File().url_close(handle), 0);
}

}  // namespace
