// HTTP and HTTPS through libcurl's multi interface: the session's one easy
// handle is reused, so its connections are too; every wait is a poll of at
// most kPollMs, so a stop ends a transfer within that time (at once when
// PreClose wakes the poll).
#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "qoe_internal.h"

namespace qoe {
namespace {

constexpr int kPollMs = 20;
constexpr int kAttempts = 3;                 // one try and two retries
constexpr int64_t kRetryPauseMs = 100;       // times the attempt number
constexpr long kConnectTimeoutMs = 5000;
constexpr long kLowSpeedSeconds = 10;        // a transfer below 1 byte/s that long has stalled
constexpr long kMaxRedirects = 5;

void InitCurlOnce()
{
    static std::once_flag stOnce;
    std::call_once(stOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Failures that another attempt may not meet again.
bool MayPass(CURLcode eCode, long s32Status)
{
    switch (eCode) {
    case CURLE_HTTP_RETURNED_ERROR: return s32Status >= 500;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR: return true;
    default: return false;
    }
}

}  // namespace

struct HttpClient::Impl {
    explicit Impl(const StopSignal& stStop) : stStop(stStop)
    {
        InitCurlOnce();
        pMulti = curl_multi_init();
        pEasy = curl_easy_init();
    }
    ~Impl()
    {
        EndTransfer();
        curl_easy_cleanup(pEasy);
        curl_multi_cleanup(pMulti);
    }

    static size_t OnBody(char* pcData, size_t uSize, size_t uCount, void* pvImpl)
    {
        static_cast<Impl*>(pvImpl)->sPending.append(pcData, uSize * uCount);
        return uSize * uCount;
    }

    void Configure(const std::string& sUrl)
    {
        curl_easy_setopt(pEasy, CURLOPT_URL, sUrl.c_str());
        curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(pEasy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(pEasy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
        curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, this);
    }

    bool StartTransfer(const std::string& sUrl)
    {
        Configure(sUrl);
        sPending.clear();
        uPendingPos = 0;
        bDone = false;
        eResult = CURLE_OK;
        if (curl_multi_add_handle(pMulti, pEasy) != CURLM_OK) {
            return false;
        }
        bBusy = true;
        return true;
    }

    void EndTransfer()
    {
        if (bBusy) {
            curl_multi_remove_handle(pMulti, pEasy);
            bBusy = false;
        }
    }

    // Runs the transfer until body bytes wait, it ends or the stop comes;
    // false on the stop.
    bool Pump()
    {
        while (uPendingPos == sPending.size() && !bDone) {
            if (stStop.Raised()) {
                return false;
            }
            if (uPendingPos > 0) {
                sPending.clear();
                uPendingPos = 0;
            }
            int s32Running = 0;
            curl_multi_perform(pMulti, &s32Running);
            int s32Left = 0;
            while (CURLMsg* pstMsg = curl_multi_info_read(pMulti, &s32Left)) {
                if (pstMsg->msg == CURLMSG_DONE) {
                    eResult = pstMsg->data.result;
                    bDone = true;
                }
            }
            if (!bDone && uPendingPos == sPending.size()) {
                curl_multi_poll(pMulti, nullptr, 0, kPollMs, nullptr);
            }
        }
        return true;
    }

    long Status()
    {
        long s32Status = 0;
        curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &s32Status);
        return s32Status;
    }

    std::string FinalUrl()
    {
        char* pszUrl = nullptr;
        curl_easy_getinfo(pEasy, CURLINFO_EFFECTIVE_URL, &pszUrl);
        return pszUrl != nullptr ? pszUrl : "";
    }

    void LogFailure(const std::string& sUrl, int s32Attempt)
    {
        if (eResult == CURLE_HTTP_RETURNED_ERROR) {
            Log("GET %s failed: HTTP %ld (attempt %d of %d)", sUrl.c_str(), Status(), s32Attempt, kAttempts);
        } else {
            Log("GET %s failed: %s (attempt %d of %d)", sUrl.c_str(), curl_easy_strerror(eResult), s32Attempt,
                kAttempts);
        }
    }

    const StopSignal& stStop;
    CURLM* pMulti = nullptr;
    CURL* pEasy = nullptr;
    bool bBusy = false;  // the easy handle is in the multi handle
    std::string sPending;  // body bytes received and not yet read
    size_t uPendingPos = 0;
    bool bDone = false;
    CURLcode eResult = CURLE_OK;
};

namespace {

// The body of the transfer Open started; it ends the transfer when dropped.
class HttpReader : public Reader {
public:
    HttpReader(HttpClient::Impl& stImpl, std::string sUrl) : stImpl_(stImpl), sUrl_(std::move(sUrl)) {}
    ~HttpReader() override { stImpl_.EndTransfer(); }
    HttpReader(const HttpReader&) = delete;
    HttpReader& operator=(const HttpReader&) = delete;

    int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) override
    {
        if (s32Size <= 0 || !stImpl_.Pump()) {
            return -1;
        }
        const size_t uHeld = stImpl_.sPending.size() - stImpl_.uPendingPos;
        if (uHeld == 0) {
            if (stImpl_.eResult != CURLE_OK) {
                Log("GET %s broke off: %s", sUrl_.c_str(), curl_easy_strerror(stImpl_.eResult));
                return -1;
            }
            return 0;
        }
        const size_t uCopy = std::min(uHeld, static_cast<size_t>(s32Size));
        std::memcpy(pu8Buffer, stImpl_.sPending.data() + stImpl_.uPendingPos, uCopy);
        stImpl_.uPendingPos += uCopy;
        return static_cast<int32_t>(uCopy);
    }

private:
    HttpClient::Impl& stImpl_;
    std::string sUrl_;
};

}  // namespace

HttpClient::HttpClient(const StopSignal& stStop) : pstImpl_(std::make_unique<Impl>(stStop)) {}

HttpClient::~HttpClient() = default;

std::unique_ptr<Reader> HttpClient::Open(const std::string& sUrl, std::string* psFinalUrl)
{
    Impl& stImpl = *pstImpl_;
    if (stImpl.pMulti == nullptr || stImpl.pEasy == nullptr || stImpl.bBusy) {
        Log("GET %s: no transfer can start", sUrl.c_str());
        return nullptr;
    }
    for (int s32Attempt = 1; s32Attempt <= kAttempts; ++s32Attempt) {
        if (!stImpl.StartTransfer(sUrl)) {
            break;
        }
        if (!stImpl.Pump()) {
            stImpl.EndTransfer();
            return nullptr;
        }
        if (!stImpl.bDone || stImpl.eResult == CURLE_OK) {
            if (psFinalUrl != nullptr) {
                *psFinalUrl = stImpl.FinalUrl();
            }
            return std::make_unique<HttpReader>(stImpl, sUrl);
        }
        stImpl.LogFailure(sUrl, s32Attempt);
        const bool bRetry = MayPass(stImpl.eResult, stImpl.Status()) && s32Attempt < kAttempts;
        stImpl.EndTransfer();
        if (!bRetry ||
            !stImpl.stStop.SleepUntil(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(kRetryPauseMs * s32Attempt))) {
            break;
        }
    }
    return nullptr;
}

void HttpClient::Wake() { curl_multi_wakeup(pstImpl_->pMulti); }

}  // namespace qoe
