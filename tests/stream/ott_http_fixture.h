// What the OTT demuxer's tests against a web server of their own share:
// playlist texts, a reading thread that a pre-close ends, and the fixture
// that opens a served address with the adapter's stall timing shortened.
#ifndef FMT_TESTS_OTT_HTTP_FIXTURE_H
#define FMT_TESTS_OTT_HTTP_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hls_server.h"
#include "ott_play.h"
#include "qoe_internal.h"
#include "qoe_stream_target.h"

namespace fmt_test {

inline std::string Text(const Bytes& vBytes) { return std::string(vBytes.begin(), vBytes.end()); }

inline std::string VodPlaylist(const std::vector<std::string>& vUris)
{
    std::string sText = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (const std::string& sUri : vUris) {
        sText += "#EXTINF:1.000000,\n" + sUri + "\n";
    }
    return sText + "#EXT-X-ENDLIST\n";
}

// A live window of segments first..last (fixture segment n % 3 under seg<n>.ts).
inline std::string LiveWindow(int first, int last, bool bEnded = false)
{
    std::string sText = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int n = first; n <= last; ++n) {
        sText += "#EXTINF:1.000000,\nseg" + std::to_string(n) + ".ts\n";
    }
    return sText + (bEnded ? "#EXT-X-ENDLIST\n" : "");
}

inline Bytes Concat(const std::vector<Bytes>& vParts)
{
    Bytes vAll;
    for (const Bytes& vPart : vParts) {
        vAll.insert(vAll.end(), vPart.begin(), vPart.end());
    }
    return vAll;
}

// Reads on its own thread until a read answers other than 0, as a player's
// reading thread would while its control thread pre-closes.
class ReaderThread {
public:
    explicit ReaderThread(void* pFmtHandle) : pFmtHandle_(pFmtHandle), stThread_([this] { Run(); }) {}
    ~ReaderThread()
    {
        if (stThread_.joinable()) {
            stThread_.join();
        }
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    bool Returned() const { return bReturned_.load(); }
    // Pre-closes from this thread; the last read's answer.
    int32_t PreCloseAndJoin()
    {
        tPreClose_ = std::chrono::steady_clock::now();
        EXPECT_EQ(0, SVR_DEMUXER_Invoke(pFmtHandle_, FMT_INVOKE_PRE_CLOSE, nullptr));
        stThread_.join();
        return s32Last_;
    }
    std::chrono::steady_clock::duration PreCloseToReturn() const { return tReturned_ - tPreClose_; }

private:
    void Run()
    {
        for (;;) {
            FmtFrame stFrame{};
            const int32_t s32Ret = SVR_DEMUXER_Read(pFmtHandle_, &stFrame);
            if (s32Ret != 0) {
                tReturned_ = std::chrono::steady_clock::now();
                s32Last_ = s32Ret;
                bReturned_ = true;
                return;
            }
            SVR_DEMUXER_Free(pFmtHandle_, &stFrame);
        }
    }

    void* pFmtHandle_;
    std::atomic<bool> bReturned_{false};
    int32_t s32Last_ = 0;
    std::chrono::steady_clock::time_point tReturned_;
    std::chrono::steady_clock::time_point tPreClose_;
    std::thread stThread_;  // last: starts once the rest is set up
};

class OttHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A stall shows within a third of a second; every other limit as shipped.
        qoe::SessionTiming() = qoe::Timing{};
        qoe::SessionTiming().stNet.s64RateWindowMs = 300;
    }
    void TearDown() override
    {
        qoe::SessionTiming() = qoe::Timing{};
        if (pFmtHandle_ != nullptr) {
            EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle_));
        }
    }

    int32_t Open(const std::string& sPath)
    {
        return SVR_DEMUXER_Open(stServer_.Url(sPath).c_str(), nullptr, &pFmtHandle_);
    }

    uint32_t UserCmd(uint32_t u32Cmd)
    {
        QoeUserCmd stCmd{u32Cmd, 0xFFFFFFFFu};
        EXPECT_EQ(0, SVR_DEMUXER_Invoke(pFmtHandle_, FMT_INVOKE_USER_CMD, &stCmd));
        return stCmd.u32Value;
    }

    HlsServer stServer_;
    void* pFmtHandle_ = nullptr;
};

}  // namespace fmt_test

#endif
