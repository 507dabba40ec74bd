// HTTP and HTTPS through libcurl's multi interface: the session's one easy
// handle is reused, so its connections are too; every wait is a poll of at
// most kPollMs, so a stop ends a transfer within that time (at once when
// PreClose wakes the poll).  The stall check counts only the time a reader
// waits for bytes, so a player that pauses reading trips nothing.
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "qoe_decimal.h"
#include "qoe_log.h"
#include "qoe_net.h"

namespace qoe {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 20;
constexpr int kAttempts = 3;            // one try and two retries
constexpr int64_t kRetryPauseMs = 100;  // times the attempt number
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

// A CA bundle named as the curl tool takes it; the system store otherwise.
const char* CaBundleFromEnvironment()
{
    for (const char* pszName : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* pszValue = std::getenv(pszName);
        if (pszValue != nullptr && *pszValue != '\0') {
            return pszValue;
        }
    }
    return nullptr;
}

// What a 206 answer's Content-Range says: "bytes FIRST-LAST/TOTAL", TOTAL
// '*' when the server does not know it.
struct ContentRange {
    uint64_t u64First = 0;
    uint64_t u64Last = 0;
    int64_t s64Total = -1;  // -1: '*'
};

// False unless the value is of that form and holds together:
// FIRST <= LAST < TOTAL.
bool ParseContentRange(const std::string& sValue, ContentRange* pstRange)
{
    constexpr size_t kUnitLength = 6;  // "bytes "
    const size_t uDash = sValue.find('-', kUnitLength);
    const size_t uSlash = sValue.find('/', kUnitLength);
    if (strncasecmp(sValue.c_str(), "bytes ", kUnitLength) != 0 || uDash == std::string::npos ||
        uSlash == std::string::npos || uSlash < uDash) {
        return false;
    }
    ContentRange stRange;
    const std::string sTotal = sValue.substr(uSlash + 1);
    uint64_t u64Total = 0;
    const bool bTotalKnown = sTotal != "*";
    if (!ParseUnsigned(sValue.substr(kUnitLength, uDash - kUnitLength), INT64_MAX, &stRange.u64First) ||
        !ParseUnsigned(sValue.substr(uDash + 1, uSlash - uDash - 1), INT64_MAX, &stRange.u64Last) ||
        (bTotalKnown && !ParseUnsigned(sTotal, INT64_MAX, &u64Total))) {
        return false;
    }
    if (stRange.u64First > stRange.u64Last || (bTotalKnown && stRange.u64Last >= u64Total)) {
        return false;
    }
    stRange.s64Total = bTotalKnown ? static_cast<int64_t>(u64Total) : -1;
    *pstRange = stRange;
    return true;
}

class CurlClient;

// The body of the transfer Open started; it ends the transfer when dropped.
class CurlBody : public HttpBody {
public:
    CurlBody(CurlClient& stClient, std::string sUrl) : stClient_(stClient), sUrl_(std::move(sUrl)) {}
    ~CurlBody() override;
    CurlBody(const CurlBody&) = delete;
    CurlBody& operator=(const CurlBody&) = delete;

    int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) override;
    uint64_t FirstByte() const override;
    int64_t ResourceSize() const override;

private:
    CurlClient& stClient_;
    std::string sUrl_;
};

class CurlClient : public HttpClient {
public:
    CurlClient(const StopSignal& stStop, const NetLimits& stLimits) : stStop_(stStop), stLimits_(stLimits)
    {
        InitCurlOnce();
        pMulti_ = curl_multi_init();
        pEasy_ = curl_easy_init();
    }
    ~CurlClient() override
    {
        EndTransfer();
        curl_easy_cleanup(pEasy_);
        curl_multi_cleanup(pMulti_);
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    std::unique_ptr<HttpBody> Open(const HttpRequest& stRequest, std::string* psFinalUrl) override
    {
        if (pMulti_ == nullptr || pEasy_ == nullptr || bBusy_) {
            Log("GET %s: no transfer can start", stRequest.sUrl.c_str());
            return nullptr;
        }
        for (int s32Attempt = 1; s32Attempt <= kAttempts; ++s32Attempt) {
            if (!StartTransfer(stRequest)) {
                break;
            }
            if (!Pump()) {
                EndTransfer();
                return nullptr;
            }
            // Bytes that came before a break go out; the break shows after them.
            if (!bDone_ || eResult_ == CURLE_OK || Held() > 0) {
                // Bytes placed by a range that does not hold together would
                // land at the wrong place of the resource.
                if (!TakeRange(stRequest)) {
                    Log("GET %s: Content-Range \"%s\" of the 206 answer does not hold together; answer refused",
                        stRequest.sUrl.c_str(), sContentRange_.c_str());
                    EndTransfer();
                    return nullptr;
                }
                if (psFinalUrl != nullptr) {
                    *psFinalUrl = FinalUrl();
                }
                return std::make_unique<CurlBody>(*this, stRequest.sUrl);
            }
            LogFailure(stRequest.sUrl, s32Attempt);
            const bool bRetry = MayPass(eResult_, Status()) && s32Attempt < kAttempts;
            EndTransfer();
            if (!bRetry || !stStop_.SleepUntil(Clock::now() + std::chrono::milliseconds(kRetryPauseMs * s32Attempt))) {
                break;
            }
        }
        return nullptr;
    }

    void Wake() override { curl_multi_wakeup(pMulti_); }

    // Runs the transfer until body bytes wait, it ends, it stalls or the
    // stop comes; false on the stop.
    bool Pump()
    {
        while (uPendingPos_ == sPending_.size() && !bDone_) {
            if (stStop_.Raised()) {
                return false;
            }
            if (uPendingPos_ > 0) {
                sPending_.clear();
                uPendingPos_ = 0;
            }
            int s32Running = 0;
            curl_multi_perform(pMulti_, &s32Running);
            int s32Left = 0;
            while (CURLMsg* pstMsg = curl_multi_info_read(pMulti_, &s32Left)) {
                if (pstMsg->msg == CURLMSG_DONE) {
                    eResult_ = pstMsg->data.result;
                    bDone_ = true;
                }
            }
            if (!bDone_ && uPendingPos_ == sPending_.size()) {
                const Clock::time_point tBefore = Clock::now();
                curl_multi_poll(pMulti_, nullptr, 0, kPollMs, nullptr);
                CheckRate(Clock::now() - tBefore);
            }
        }
        return true;
    }

    // Bytes of the body held for the reader.
    size_t Held() const { return sPending_.size() - uPendingPos_; }
    size_t Take(uint8_t* pu8Buffer, size_t uMax)
    {
        const size_t uCopy = std::min(Held(), uMax);
        std::memcpy(pu8Buffer, sPending_.data() + uPendingPos_, uCopy);
        uPendingPos_ += uCopy;
        return uCopy;
    }
    CURLcode Result() const { return eResult_; }
    std::string Reason() const { return acError_[0] != '\0' ? acError_ : curl_easy_strerror(eResult_); }
    uint64_t FirstByte() const { return u64FirstByte_; }
    int64_t ResourceSize() const { return s64ResourceSize_; }

    void EndTransfer()
    {
        if (bBusy_) {
            curl_multi_remove_handle(pMulti_, pEasy_);
            bBusy_ = false;
        }
    }

private:
    static size_t OnBody(char* pcData, size_t uSize, size_t uCount, void* pvClient)
    {
        auto* pstClient = static_cast<CurlClient*>(pvClient);
        pstClient->sPending_.append(pcData, uSize * uCount);
        pstClient->u64WindowBytes_ += uSize * uCount;
        return uSize * uCount;
    }

    // Keeps the Content-Range of the last answer (redirects come before it).
    static size_t OnHeader(char* pcData, size_t uSize, size_t uCount, void* pvClient)
    {
        auto* pstClient = static_cast<CurlClient*>(pvClient);
        const std::string sLine(pcData, uSize * uCount);
        if (sLine.compare(0, 5, "HTTP/") == 0) {
            pstClient->sContentRange_.clear();
        } else if (strncasecmp(sLine.c_str(), "Content-Range:", 14) == 0) {
            const size_t uStart = sLine.find_first_not_of(" \t", 14);
            const size_t uEnd = sLine.find_last_not_of("\r\n \t");
            if (uStart != std::string::npos && uEnd >= uStart) {
                pstClient->sContentRange_ = sLine.substr(uStart, uEnd - uStart + 1);
            }
        }
        return uSize * uCount;
    }

    void Configure(const HttpRequest& stRequest)
    {
        // Reset keeps the live connections and TLS sessions.
        curl_easy_reset(pEasy_);
        curl_easy_setopt(pEasy_, CURLOPT_URL, stRequest.sUrl.c_str());
        curl_easy_setopt(pEasy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(pEasy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(pEasy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(pEasy_, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(pEasy_, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(pEasy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(pEasy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stLimits_.s64ConnectTimeoutMs));
        curl_easy_setopt(pEasy_, CURLOPT_ERRORBUFFER, acError_);
        curl_easy_setopt(pEasy_, CURLOPT_WRITEFUNCTION, &CurlClient::OnBody);
        curl_easy_setopt(pEasy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(pEasy_, CURLOPT_HEADERFUNCTION, &CurlClient::OnHeader);
        curl_easy_setopt(pEasy_, CURLOPT_HEADERDATA, this);
        if (const char* pszCaBundle = CaBundleFromEnvironment()) {
            curl_easy_setopt(pEasy_, CURLOPT_CAINFO, pszCaBundle);
        }
        if (stRequest.bCompressed) {
            curl_easy_setopt(pEasy_, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl decodes
        }
        sRange_.clear();
        if (stRequest.u64Offset > 0 || stRequest.u64Length > 0) {
            sRange_ = std::to_string(stRequest.u64Offset) + "-";
            if (stRequest.u64Length > 0) {
                sRange_ += std::to_string(stRequest.u64Offset + stRequest.u64Length - 1);
            }
            curl_easy_setopt(pEasy_, CURLOPT_RANGE, sRange_.c_str());
        }
    }

    bool StartTransfer(const HttpRequest& stRequest)
    {
        Configure(stRequest);
        sPending_.clear();
        uPendingPos_ = 0;
        sContentRange_.clear();
        acError_[0] = '\0';
        bDone_ = false;
        eResult_ = CURLE_OK;
        u64WindowBytes_ = 0;
        tWindowWaited_ = Clock::duration::zero();
        if (curl_multi_add_handle(pMulti_, pEasy_) != CURLM_OK) {
            return false;
        }
        bBusy_ = true;
        return true;
    }

    // A window of waiting that brought fewer bytes than the minimum rate
    // ends the transfer as a timeout (retried, or resumed by the caller).
    void CheckRate(Clock::duration tWaited)
    {
        tWindowWaited_ += tWaited;
        const int64_t s64WaitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(tWindowWaited_).count();
        if (s64WaitedMs < stLimits_.s64RateWindowMs) {
            return;
        }
        const uint64_t u64Wanted = static_cast<uint64_t>(stLimits_.u32MinBytesPerSecond) * s64WaitedMs / 1000;
        if (u64WindowBytes_ < u64Wanted) {
            std::snprintf(acError_, sizeof(acError_), "stalled: %llu bytes in %lld ms, below %u bytes/s",
                          static_cast<unsigned long long>(u64WindowBytes_), static_cast<long long>(s64WaitedMs),
                          stLimits_.u32MinBytesPerSecond);
            eResult_ = CURLE_OPERATION_TIMEDOUT;
            bDone_ = true;
        }
        u64WindowBytes_ = 0;
        tWindowWaited_ = Clock::duration::zero();
    }

    // Where the body starts in the resource and how large that is; false
    // for a 206 answer whose range does not hold together (or that its
    // Content-Length contradicts).
    bool TakeRange(const HttpRequest& stRequest)
    {
        u64FirstByte_ = 0;
        s64ResourceSize_ = -1;
        curl_off_t s64Length = -1;
        if (stRequest.bCompressed ||
            curl_easy_getinfo(pEasy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &s64Length) != CURLE_OK) {
            s64Length = -1;  // decoded bytes are not the ones counted
        }
        if (Status() != 206) {
            s64ResourceSize_ = s64Length;
            return true;
        }
        ContentRange stRange;
        if (!ParseContentRange(sContentRange_, &stRange) ||
            (s64Length >= 0 && static_cast<uint64_t>(s64Length) != stRange.u64Last - stRange.u64First + 1)) {
            return false;
        }
        u64FirstByte_ = stRange.u64First;
        s64ResourceSize_ = stRange.s64Total;
        return true;
    }

    long Status()
    {
        long s32Status = 0;
        curl_easy_getinfo(pEasy_, CURLINFO_RESPONSE_CODE, &s32Status);
        return s32Status;
    }

    std::string FinalUrl()
    {
        char* pszUrl = nullptr;
        curl_easy_getinfo(pEasy_, CURLINFO_EFFECTIVE_URL, &pszUrl);
        return pszUrl != nullptr ? pszUrl : "";
    }

    void LogFailure(const std::string& sUrl, int s32Attempt)
    {
        if (eResult_ == CURLE_HTTP_RETURNED_ERROR) {
            Log("GET %s failed: HTTP %ld (attempt %d of %d)", sUrl.c_str(), Status(), s32Attempt, kAttempts);
        } else {
            Log("GET %s failed: %s (attempt %d of %d)", sUrl.c_str(), Reason().c_str(), s32Attempt, kAttempts);
        }
    }

    const StopSignal& stStop_;
    const NetLimits stLimits_;
    CURLM* pMulti_ = nullptr;
    CURL* pEasy_ = nullptr;
    bool bBusy_ = false;     // the easy handle is in the multi handle
    std::string sPending_;   // body bytes received and not yet read
    size_t uPendingPos_ = 0;
    bool bDone_ = false;
    CURLcode eResult_ = CURLE_OK;
    char acError_[CURL_ERROR_SIZE] = {};
    std::string sRange_;          // CURLOPT_RANGE keeps the pointer
    std::string sContentRange_;   // of the answer
    uint64_t u64FirstByte_ = 0;
    int64_t s64ResourceSize_ = -1;
    uint64_t u64WindowBytes_ = 0;  // since the rate window began
    Clock::duration tWindowWaited_{};
};

CurlBody::~CurlBody() { stClient_.EndTransfer(); }

int32_t CurlBody::Read(uint8_t* pu8Buffer, int32_t s32Size)
{
    if (s32Size <= 0 || !stClient_.Pump()) {
        return -1;
    }
    if (stClient_.Held() == 0) {
        if (stClient_.Result() != CURLE_OK) {
            Log("GET %s broke off: %s", sUrl_.c_str(), stClient_.Reason().c_str());
            return -1;
        }
        return 0;
    }
    return static_cast<int32_t>(stClient_.Take(pu8Buffer, static_cast<size_t>(s32Size)));
}

uint64_t CurlBody::FirstByte() const { return stClient_.FirstByte(); }

int64_t CurlBody::ResourceSize() const { return stClient_.ResourceSize(); }

}  // namespace

std::unique_ptr<HttpClient> NewCurlClient(const StopSignal& stStop, const NetLimits& stLimits)
{
    return std::make_unique<CurlClient>(stStop, stLimits);
}

}  // namespace qoe
