// The OTT demuxer's connections to a web server of the test's own on
// 127.0.0.1: failing segments, stalls, broken and dribbling transfers, and
// HTTPS with a CA of the test's own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "hls_server.h"
#include "log_capture.h"
#include "ott_http_fixture.h"
#include "ott_play.h"

namespace {

using namespace fmt_test;
using namespace std::chrono_literals;

TEST_F(OttHttpTest, SegmentAnswering500FailsOneReadThenPlayGoesOn)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    stServer_.Fail("/vod/seg1.ts", 500);
    ASSERT_EQ(0, Open("/vod/index.m3u8"));
    LogCapture stLog;
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_TRUE(stPlayed.vBytes == Concat({FixtureSegment(0), FixtureSegment(2)}));
    EXPECT_EQ(1, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    EXPECT_TRUE(stLog.Contains("HTTP 500 (attempt 3 of 3)"));
    EXPECT_TRUE(stLog.Contains("cannot open segment " + stServer_.Url("/vod/seg1.ts")));
    EXPECT_EQ(3u, stServer_.RequestsFor("/vod/seg1.ts").size());
}

TEST_F(OttHttpTest, PreCloseEndsAReadOnAStalledServerWithin100Ms)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    const Bytes vSegment = FixtureSegment(1);
    stServer_.StallAfter("/vod/seg1.ts", Text(vSegment), vSegment.size() / 2);
    ASSERT_EQ(0, Open("/vod/index.m3u8"));
    ReaderThread stReader(pFmtHandle_);
    ASSERT_TRUE(stServer_.WaitForStall(10s));
    std::this_thread::sleep_for(200ms);  // the read is waiting for bytes now
    EXPECT_FALSE(stReader.Returned());
    EXPECT_EQ(-1, stReader.PreCloseAndJoin());
    EXPECT_LT(stReader.PreCloseToReturn(), 100ms);
}

// Connections that break off or stall after bytes went out, as proxies and
// CDNs do: the segment is asked for again from the byte reached, and the
// bytes played are the segments' bytes, every one, in order.
TEST_F(OttHttpTest, CutAndStalledSegmentsResumeFromTheByteReached)
{
    using Fault = HlsServer::Fault;
    const struct {
        const char* pszName;
        const char* pszPath;
        Fault stFault;
        std::vector<std::string> vRanges;  // of the requests of the faulty segment
    } kCases[] = {
        {"cut once", "/vod/seg1.ts", Fault{5000, false, 1, false}, {"", "bytes=5000-"}},
        {"every response cut", "/vod/seg1.ts", Fault{6000, false, -1, false}, {"", "bytes=6000-", "bytes=12000-"}},
        {"cut, range ignored", "/vod/seg1.ts", Fault{5000, false, 1, true}, {"", "bytes=5000-"}},
        {"stall once", "/vod/seg1.ts", Fault{7000, true, 1, false}, {"", "bytes=7000-"}},
        {"stall, range ignored", "/vod/seg2.ts", Fault{7000, true, 1, true}, {"", "bytes=7000-"}},
        {"first segment cut", "/vod/seg0.ts", Fault{9000, false, 1, false}, {"", "bytes=9000-"}},
    };
    for (const auto& stCase : kCases) {
        HlsServer stServer;
        stServer.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
        const int s32Segment = stCase.pszPath[8] - '0';
        stServer.ServeFaulty(stCase.pszPath, Text(FixtureSegment(s32Segment)), stCase.stFault);
        void* pFmtHandle = nullptr;
        ASSERT_EQ(0, SVR_DEMUXER_Open(stServer.Url("/vod/index.m3u8").c_str(), nullptr, &pFmtHandle))
            << stCase.pszName;
        const Played stPlayed = PlayOut(pFmtHandle);
        EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle));
        EXPECT_EQ(-2, stPlayed.vResults.back()) << stCase.pszName;
        EXPECT_EQ(0, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1)) << stCase.pszName;
        EXPECT_TRUE(stPlayed.vBytes == FixtureStreamFrom(0)) << stCase.pszName;
        std::vector<std::string> vRanges;
        for (const HlsServer::Request& stRequest : stServer.RequestsFor(stCase.pszPath)) {
            vRanges.push_back(stRequest.sRange);
        }
        EXPECT_EQ(stCase.vRanges, vRanges) << stCase.pszName;
    }
}

// A server that cuts every answer at the same byte and ignores ranges makes
// no progress: the read fails after the bytes that came, the log says what
// was lost, and play goes on with the next segment.
TEST_F(OttHttpTest, SegmentThatCannotBeCompletedFailsTheReadAndSaysWhatWasLost)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    const Bytes vSegment = FixtureSegment(1);
    stServer_.ServeFaulty("/vod/seg1.ts", Text(vSegment), HlsServer::Fault{5000, false, -1, true});
    ASSERT_EQ(0, Open("/vod/index.m3u8"));
    LogCapture stLog;
    const Played stPlayed = PlayOut(pFmtHandle_);
    EXPECT_EQ(-2, stPlayed.vResults.back());
    EXPECT_EQ(1, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1));
    const Bytes vCut(vSegment.begin(), vSegment.begin() + 5000);
    EXPECT_TRUE(stPlayed.vBytes == Concat({FixtureSegment(0), vCut, FixtureSegment(2)}));
    // The failed read comes right after the cut segment's bytes.
    const size_t uFailed = static_cast<size_t>(
        std::find(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1) - stPlayed.vResults.begin());
    ASSERT_GT(uFailed, 0u);
    EXPECT_EQ(FixtureSegment(0).size() + vCut.size(), stPlayed.vFrames[uFailed - 1].u32DataLen);
    EXPECT_TRUE(stLog.Contains("segment " + stServer_.Url("/vod/seg1.ts") + " cut short: " +
                               std::to_string(vSegment.size() - 5000) + " of " + std::to_string(vSegment.size()) +
                               " bytes lost, 5000 delivered"));
    EXPECT_EQ(3u, stServer_.RequestsFor("/vod/seg1.ts").size());
}

// Answers that end short of the size an answer gave, or whose
// Content-Range does not hold together, as CDNs send them: a resumed
// segment plays whole only when every byte came; else the read fails after
// the bytes that came and the loss log gives figures that add up.  The
// first answer, a 200 cut short of its Content-Length, is a break that
// libcurl reports, resumed with a Range request.
TEST_F(OttHttpTest, ShortOrIncoherentAnswersNeverPassForAWholeSegment)
{
    using Answer = HlsServer::Answer;
    const std::string sSegment = Text(FixtureSegment(1));
    const size_t uSize = sSegment.size();
    const std::string sSize = std::to_string(uSize);
    const auto Part = [&](size_t uFrom, size_t uTo) { return sSegment.substr(uFrom, uTo - uFrom); };
    const auto Range = [](size_t uFirst, size_t uLast, const std::string& sTotal) {
        return "bytes " + std::to_string(uFirst) + "-" + std::to_string(uLast) + "/" + sTotal;
    };
    const Answer stCutAt5000{200, "", Part(0, 5000), uSize};
    const Answer stRestTo206{206, Range(5000, uSize - 1, sSize), Part(5000, uSize)};
    const auto Refused = [&](const std::string& sContentRange) {
        return std::vector<Answer>{stCutAt5000, Answer{206, sContentRange, Part(5000, uSize)}};
    };
    const std::vector<std::string> kAgainFrom5000 = {"", "bytes=5000-", "bytes=5000-"};
    const struct {
        const char* pszName;
        std::vector<Answer> vAnswers;
        size_t uDelivered;  // of the segment; all of it: played whole
        std::vector<std::string> vRanges;
        std::string sLog;
    } kCases[] = {
        {"resumed whole", {stCutAt5000, stRestTo206}, uSize, {"", "bytes=5000-"}, ""},
        {"total unknown", {stCutAt5000, Answer{206, Range(5000, uSize - 1, "*"), Part(5000, uSize)}}, uSize,
         {"", "bytes=5000-"}, ""},
        {"resume answer short of the total, then the rest",
         {stCutAt5000, Answer{206, Range(5000, 5999, sSize), Part(5000, 6000)},
          Answer{206, Range(6000, uSize - 1, sSize), Part(6000, uSize)}},
         uSize, {"", "bytes=5000-", "bytes=6000-"},
         " ended " + std::to_string(uSize - 6000) + " bytes short of the segment's " + sSize + " bytes"},
        {"resume answers short of the total until the attempts run out",
         {stCutAt5000, Answer{206, Range(5000, 5999, sSize), Part(5000, 6000)},
          Answer{206, Range(6000, 6999, sSize), Part(6000, 7000)}},
         7000, {"", "bytes=5000-", "bytes=6000-"},
         " ended " + std::to_string(uSize - 7000) + " bytes short of the segment's " + sSize + " bytes"},
        {"first byte after the last", Refused(Range(5000, 4999, sSize)), 5000, kAgainFrom5000,
         ": Content-Range \"" + Range(5000, 4999, sSize) + "\""},
        {"last byte at the total", Refused(Range(5000, uSize, sSize)), 5000, kAgainFrom5000,
         ": Content-Range \"" + Range(5000, uSize, sSize) + "\""},
        {"negative total", Refused(Range(5000, uSize - 1, "-" + sSize)), 5000, kAgainFrom5000,
         ": Content-Range \"" + Range(5000, uSize - 1, "-" + sSize) + "\""},
        {"total not a number", Refused(Range(5000, uSize - 1, "lots")), 5000, kAgainFrom5000,
         ": Content-Range \"" + Range(5000, uSize - 1, "lots") + "\""},
        {"trailing junk", Refused(Range(5000, uSize - 1, sSize + " x")), 5000, kAgainFrom5000,
         ": Content-Range \"" + Range(5000, uSize - 1, sSize + " x") + "\""},
        {"Content-Length not the range's", Refused(Range(5000, 5999, sSize)), 5000, kAgainFrom5000,
         ": Content-Range \"" + Range(5000, 5999, sSize) + "\""},
        {"no Content-Range", Refused(""), 5000, kAgainFrom5000, ": Content-Range \"\""},
        // The first answer said 6000 bytes; a later one says more and its
        // bytes would run past the size the loss log counts from.
        {"total contradicts the first answer",
         {Answer{200, "", Part(0, 5000), 6000}, Answer{206, Range(5000, uSize - 1, sSize), Part(5000, 7000), uSize - 5000}},
         5000, kAgainFrom5000, ": the answer gives the segment's size as " + sSize + " bytes, an earlier one 6000"},
    };
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    const std::string sUrl = stServer_.Url("/vod/seg1.ts");
    for (const auto& stCase : kCases) {
        stServer_.ServeAnswers("/vod/seg1.ts", stCase.vAnswers);
        const size_t uRequestsBefore = stServer_.RequestsFor("/vod/seg1.ts").size();
        ASSERT_EQ(0, Open("/vod/index.m3u8")) << stCase.pszName;
        LogCapture stLog;
        const Played stPlayed = PlayOut(pFmtHandle_);
        EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle_));
        pFmtHandle_ = nullptr;
        const bool bWhole = stCase.uDelivered == uSize;
        EXPECT_EQ(-2, stPlayed.vResults.back()) << stCase.pszName;
        EXPECT_EQ(bWhole ? 0 : 1, std::count(stPlayed.vResults.begin(), stPlayed.vResults.end(), -1))
            << stCase.pszName;
        const Bytes vDelivered = FixtureSegment(1);
        EXPECT_TRUE(stPlayed.vBytes ==
                    Concat({FixtureSegment(0), Bytes(vDelivered.begin(), vDelivered.begin() + stCase.uDelivered),
                            FixtureSegment(2)}))
            << stCase.pszName;
        const size_t uSaid = stCase.vAnswers[0].uContentLength;
        EXPECT_TRUE(stLog.Contains("GET " + sUrl + " broke off: transfer closed with " +
                                   std::to_string(uSaid - 5000) + " bytes remaining to read"))
            << stCase.pszName;
        if (!stCase.sLog.empty()) {
            EXPECT_TRUE(stLog.Contains("GET " + sUrl + stCase.sLog))
                << stCase.pszName;
        }
        // The loss, counted from the size of the first answer.
        EXPECT_EQ(!bWhole, stLog.Contains("segment " + sUrl + " cut short: " + std::to_string(uSaid - stCase.uDelivered) +
                                          " of " + std::to_string(uSaid) + " bytes lost, " +
                                          std::to_string(stCase.uDelivered) + " delivered"))
            << stCase.pszName;
        std::vector<std::string> vRanges;
        const std::vector<HlsServer::Request> vRequests = stServer_.RequestsFor("/vod/seg1.ts");
        for (size_t u = uRequestsBefore; u < vRequests.size(); ++u) {
            vRanges.push_back(vRequests[u].sRange);
        }
        EXPECT_EQ(stCase.vRanges, vRanges) << stCase.pszName;
    }
}

// A peer that sends a byte now and then holds no open for long: each try
// ends when a window brings less than the minimum rate, and the log says so.
TEST_F(OttHttpTest, DribblingServerFailsTheOpenSayingWhy)
{
    stServer_.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
    for (const char* pszPath : {"/vod/index.m3u8", "/vod/seg0.ts"}) {
        HlsServer::Fault stDribble;
        stDribble.uCutAfter = 1;
        stDribble.s64DribbleMs = 50;
        const std::string sBody = Text(fmt_test::ReadFileBytes(fmt_test::kHlsFixtureDir + (pszPath + 5)));
        stServer_.ServeFaulty(pszPath, sBody, stDribble);
        LogCapture stLog;
        EXPECT_EQ(-1, Open("/vod/index.m3u8")) << pszPath;
        EXPECT_TRUE(stLog.Contains("stalled: ")) << pszPath;
        EXPECT_TRUE(stLog.Contains(" ms, below 1000 bytes/s")) << pszPath;
        EXPECT_TRUE(stLog.Contains(std::string(pszPath[5] == 'i' ? "playlist " : "segment ") +
                                   stServer_.Url(pszPath) + " cut short"))
            << pszPath;
        EXPECT_EQ(3u, stServer_.RequestsFor(pszPath).size()) << pszPath;
        stServer_.Serve(pszPath, sBody);
    }
}

// A CA of the test's own and server certificates it signs, made with the
// openssl tool in a folder that goes with it.
class TestCa {
public:
    TestCa()
    {
        char acDir[] = "/tmp/fmt_tls_XXXXXX";
        sDir_ = mkdtemp(acDir) != nullptr ? acDir : "";
        bOk_ = !sDir_.empty() &&
               Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
                   "-out ca.pem -days 2 -subj /CN=fmt-test-ca") &&
               Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
                   "-out server.csr -subj /CN=fmt-test-server");
    }
    ~TestCa() { Run("rm -rf " + sDir_); }
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    bool Ok() const { return bOk_; }
    std::string CaFile() const { return sDir_ + "/ca.pem"; }
    std::string KeyFile() const { return sDir_ + "/server.key"; }
    // A certificate of the server key for the subject name, valid for the days.
    std::string Issue(const std::string& sName, const std::string& sAltName, int s32Days)
    {
        std::ofstream(sDir_ + "/" + sName + ".ext") << "subjectAltName=" << sAltName << "\n";
        Run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + sName +
            ".pem -days " + std::to_string(s32Days) + " -extfile " + sName + ".ext");
        return sDir_ + "/" + sName + ".pem";
    }

private:
    bool Run(const std::string& sCommand) const
    {
        return std::system(("cd " + sDir_ + " && " + sCommand + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string sDir_;
    bool bOk_ = false;
};

// Sets an environment variable for the life of one case.
class EnvVar {
public:
    EnvVar(const char* pszName, const std::string& sValue) : pszName_(pszName)
    {
        if (!sValue.empty()) {
            setenv(pszName, sValue.c_str(), 1);
        }
    }
    ~EnvVar() { unsetenv(pszName_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* pszName_;
};

// HTTPS with a CA of its own: trusted through either variable the curl tool
// reads, and every refusal gives its own reason.
TEST(OttHttpsTest, OwnCaIsTrustedThroughTheEnvironmentAndRefusalsSayWhy)
{
    TestCa stCa;
    ASSERT_TRUE(stCa.Ok());
    const std::string sGood = stCa.Issue("good", "IP:127.0.0.1", 2);
    const std::string sOtherName = stCa.Issue("other", "DNS:elsewhere.invalid", 2);
    const std::string sExpired = stCa.Issue("expired", "IP:127.0.0.1", -1);
    const struct {
        const char* pszName;
        std::string sCert;
        const char* pszVariable;
        bool bTrusted;
        const char* pszReason;
    } kCases[] = {
        {"CURL_CA_BUNDLE", sGood, "CURL_CA_BUNDLE", true, ""},
        {"SSL_CERT_FILE", sGood, "SSL_CERT_FILE", true, ""},
        {"unknown issuer", sGood, nullptr, false, "unable to get local issuer certificate"},
        {"name mismatch", sOtherName, "CURL_CA_BUNDLE", false, "no alternative certificate subject name matches"},
        {"expired", sExpired, "SSL_CERT_FILE", false, "certificate has expired"},
    };
    for (const auto& stCase : kCases) {
        HlsServer stServer(HlsServer::Tls{stCase.sCert, stCa.KeyFile()});
        stServer.ServeFolder("/vod/", fmt_test::kHlsFixtureDir);
        EnvVar stTrust(stCase.pszVariable != nullptr ? stCase.pszVariable : "CURL_CA_BUNDLE",
                       stCase.pszVariable != nullptr ? stCa.CaFile() : "");
        LogCapture stLog;
        void* pFmtHandle = nullptr;
        const int32_t s32Open = SVR_DEMUXER_Open(stServer.Url("/vod/index.m3u8").c_str(), nullptr, &pFmtHandle);
        if (!stCase.bTrusted) {
            EXPECT_EQ(-1, s32Open) << stCase.pszName;
            EXPECT_TRUE(stLog.Contains(stCase.pszReason)) << stCase.pszName;
            EXPECT_FALSE(stLog.Contains("SSL peer certificate or SSH remote key was not OK")) << stCase.pszName;
            continue;
        }
        ASSERT_EQ(0, s32Open) << stCase.pszName;
        EXPECT_TRUE(PlayOut(pFmtHandle).vBytes == FixtureStreamFrom(0)) << stCase.pszName;
        EXPECT_EQ(0, SVR_DEMUXER_Close(pFmtHandle));
    }
}

}  // namespace
