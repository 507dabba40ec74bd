// Byte sources of a session: local addresses through the caller's protocol
// table, network addresses through the HTTP client.
#include <strings.h>
#include <sys/stat.h>

#include "qoe_internal.h"
#include "qoe_uri.h"

namespace qoe {
namespace {

constexpr int32_t kReadChunk = 16384;

// A handle of the caller's protocol table, closed with the reader.
class ProtocolReader : public Reader {
public:
    ProtocolReader(const ProtocolOps* pstProtocol, void* hUrl) : pstProtocol_(pstProtocol), hUrl_(hUrl) {}
    ~ProtocolReader() override { pstProtocol_->url_close(hUrl_); }
    ProtocolReader(const ProtocolReader&) = delete;
    ProtocolReader& operator=(const ProtocolReader&) = delete;

    // The file protocol answers -1 at the end of a file as well as on a
    // failure: both end the bytes (a damaged AES segment then fails by its
    // padding).
    int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) override
    {
        const int32_t s32Got = pstProtocol_->url_read(hUrl_, pu8Buffer, s32Size);
        return s32Got > 0 ? s32Got : 0;
    }

private:
    const ProtocolOps* pstProtocol_;
    void* hUrl_;
};

// The path a file-protocol address names: "file:" in front and a
// "::offset=" window behind are not part of it.
std::string LocalPathOf(const std::string& sUrl)
{
    std::string sPath = sUrl;
    if (strncasecmp(sPath.c_str(), "file://", 7) == 0) {
        sPath.erase(0, 7);
    } else if (strncasecmp(sPath.c_str(), "file:", 5) == 0) {
        sPath.erase(0, 5);
    }
    return sPath.substr(0, sPath.find("::"));
}

// A FIFO, device or directory would block the open or the reads where no
// stop can reach them.  Addresses that name no file on disk (other
// protocols of the caller's table) pass.
bool IsRefusedLocalFile(const std::string& sUrl)
{
    struct stat stInfo {};
    if (stat(LocalPathOf(sUrl).c_str(), &stInfo) != 0 || S_ISREG(stInfo.st_mode)) {
        return false;
    }
    Log("%s is not a regular file; refused", sUrl.c_str());
    return true;
}

bool IsNetworkUrl(const std::string& sUrl)
{
    const std::string sScheme = SchemeOf(sUrl);
    return sScheme == "http" || sScheme == "https";
}

}  // namespace

void StopSignal::Raise()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        bRaised_.store(true);
    }
    stWake_.notify_all();
}

bool StopSignal::SleepUntil(std::chrono::steady_clock::time_point tWake) const
{
    std::unique_lock<std::mutex> guard(lock_);
    return !stWake_.wait_until(guard, tWake, [this] { return bRaised_.load(); });
}

Fetcher::Fetcher(const ProtocolOps* pstProtocol, const StopSignal& stStop)
    : pstProtocol_(pstProtocol), stStop_(stStop)
{
}

std::unique_ptr<Reader> Fetcher::Open(const std::string& sUrl, std::string* psFinalUrl)
{
    if (psFinalUrl != nullptr) {
        *psFinalUrl = sUrl;
    }
    if (stStop_.Raised()) {
        return nullptr;
    }
    if (IsNetworkUrl(sUrl)) {
        return Http().Open(sUrl, psFinalUrl);
    }
    if (IsRefusedLocalFile(sUrl)) {
        return nullptr;
    }
    void* hUrl = nullptr;
    if (pstProtocol_->url_open(sUrl.c_str(), 0, &hUrl) != 0) {
        return nullptr;
    }
    return std::make_unique<ProtocolReader>(pstProtocol_, hUrl);
}

HttpClient& Fetcher::Http()
{
    // Only this thread sets the pointer; the lock is for Wake's reads.
    std::lock_guard<std::mutex> guard(httpLock_);
    if (!pstHttp_) {
        pstHttp_ = std::make_unique<HttpClient>(stStop_);
    }
    return *pstHttp_;
}

bool Fetcher::ReadAll(const std::string& sUrl, size_t uMaxBytes, std::string* psText, std::string* psFinalUrl)
{
    std::unique_ptr<Reader> pstReader = Open(sUrl, psFinalUrl);
    if (!pstReader) {
        Log("cannot open %s", sUrl.c_str());
        return false;
    }
    std::string sText;
    char acChunk[kReadChunk];
    int32_t s32Got = 0;
    while ((s32Got = pstReader->Read(reinterpret_cast<uint8_t*>(acChunk), kReadChunk)) > 0) {
        if (sText.size() + static_cast<size_t>(s32Got) > uMaxBytes) {
            Log("%s is larger than %zu bytes", sUrl.c_str(), uMaxBytes);
            return false;
        }
        sText.append(acChunk, static_cast<size_t>(s32Got));
    }
    // A network transfer that breaks off leaves a truncated text.
    if (s32Got < 0) {
        Log("reading %s failed", sUrl.c_str());
        return false;
    }
    *psText = std::move(sText);
    return true;
}

void Fetcher::Wake()
{
    std::lock_guard<std::mutex> guard(httpLock_);
    if (pstHttp_) {
        pstHttp_->Wake();
    }
}

}  // namespace qoe
