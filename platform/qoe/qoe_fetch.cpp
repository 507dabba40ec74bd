// Byte sources of a session: local addresses through the caller's protocol
// table, network addresses through the HTTP client.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "qoe_internal.h"
#include "qoe_uri.h"

namespace qoe {
namespace {

constexpr int32_t kReadChunk = 16384;

using Clock = std::chrono::steady_clock;

constexpr int64_t kResumePauseMs = 100;  // times the failures in a row
// Bytes between two breaks that count as progress: a peer that dribbles a
// few bytes per try uses up the attempts as one that sends nothing does.
constexpr uint64_t kProgressBytes = 4096;

// A handle of the caller's protocol table, closed with the reader; it may
// start at a byte and end after a number of them.
class ProtocolReader : public Reader {
public:
    ProtocolReader(const ProtocolOps* pstProtocol, void* hUrl, uint64_t u64Length)
        : pstProtocol_(pstProtocol), hUrl_(hUrl), bLimited_(u64Length > 0), u64Left_(u64Length)
    {
    }
    ~ProtocolReader() override { pstProtocol_->url_close(hUrl_); }
    ProtocolReader(const ProtocolReader&) = delete;
    ProtocolReader& operator=(const ProtocolReader&) = delete;

    bool SeekTo(uint64_t u64Offset)
    {
        return pstProtocol_->url_seek != nullptr && u64Offset <= static_cast<uint64_t>(INT64_MAX) &&
               pstProtocol_->url_seek(hUrl_, static_cast<int64_t>(u64Offset), SEEK_SET) ==
                   static_cast<int64_t>(u64Offset);
    }

    // The file protocol answers -1 at the end of a file as well as on a
    // failure: both end the bytes (a damaged AES segment then fails by its
    // padding).
    int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) override
    {
        if (bLimited_) {
            s32Size = static_cast<int32_t>(std::min<uint64_t>(u64Left_, static_cast<uint64_t>(std::max(s32Size, 0))));
            if (s32Size == 0) {
                return 0;
            }
        }
        const int32_t s32Got = pstProtocol_->url_read(hUrl_, pu8Buffer, s32Size);
        if (s32Got <= 0) {
            return 0;
        }
        u64Left_ -= bLimited_ ? static_cast<uint64_t>(s32Got) : 0;
        return s32Got;
    }

private:
    const ProtocolOps* pstProtocol_;
    void* hUrl_;
    bool bLimited_;
    uint64_t u64Left_;
};

// A network resource, or a range of it, read to its last byte: a transfer
// that breaks off or stalls is asked for again from the byte reached with
// a Range request; when the server sends the whole resource instead (it
// ignores ranges, or the body is compressed), the bytes already delivered
// are skipped.  When the attempts run out the read fails and the log says
// how many bytes were lost: a cut resource never passes for a whole one.
class ResumingReader : public Reader {
public:
    ResumingReader(HttpClient& stHttp, const StopSignal& stStop, int32_t s32Attempts, const char* pszKind,
                   std::string sUrl, const ByteRange& stRange, bool bCompressed)
        : stHttp_(stHttp),
          stStop_(stStop),
          s32Attempts_(std::max(s32Attempts, 1)),
          pszKind_(pszKind),
          sUrl_(std::move(sUrl)),
          stRange_(stRange),
          bCompressed_(bCompressed)
    {
    }

    bool Start(std::string* psFinalUrl) { return Connect(psFinalUrl); }

    int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) override
    {
        if (bFailed_ || s32Size <= 0) {
            return -1;
        }
        for (;;) {
            const int64_t s64Whole = Whole();
            if (s64Whole >= 0 && u64Delivered_ == static_cast<uint64_t>(s64Whole)) {
                pstBody_.reset();
                return 0;
            }
            if (!pstBody_ && !Connect(nullptr)) {
                if (!CountFailure()) {
                    return -1;
                }
                continue;
            }
            int32_t s32Want = s32Size;
            if (s64Whole >= 0) {
                s32Want = static_cast<int32_t>(
                    std::min<uint64_t>(static_cast<uint64_t>(s64Whole) - u64Delivered_, static_cast<uint64_t>(s32Want)));
            }
            const int32_t s32Got = pstBody_->Read(pu8Buffer, s32Want);
            if (s32Got > 0) {
                u64Delivered_ += static_cast<uint64_t>(s32Got);
                if (u64Delivered_ - u64AtLastFailure_ >= kProgressBytes) {
                    s32Failures_ = 0;
                }
                return s32Got;
            }
            pstBody_.reset();
            if (s32Got == 0 && s64Whole < 0) {
                return 0;  // the transfer ended whole: no answer gave a size to fall short of
            }
            if (s32Got == 0) {
                LogShortEnd(static_cast<uint64_t>(s64Whole));
            }
            if (!CountFailure()) {
                return -1;
            }
            Log("GET %s: asking again from byte %llu of the %s", sUrl_.c_str(),
                static_cast<unsigned long long>(stRange_.u64Offset + u64Delivered_), pszKind_);
        }
    }

private:
    // The bytes the read delivers in all: the range's, else the resource's
    // as the answers gave its size; -1 while no answer said.
    int64_t Whole() const { return stRange_.u64Length > 0 ? static_cast<int64_t>(stRange_.u64Length) : s64Size_; }

    // A body that ended cleanly before the last byte: a CDN that answers a
    // short range to an open one ("bytes=N-") does that.
    void LogShortEnd(uint64_t u64Whole) const
    {
        const unsigned long long u64Short = u64Whole - u64Delivered_;
        if (stRange_.u64Length > 0) {
            Log("GET %s ended %llu bytes short of its range", sUrl_.c_str(), u64Short);
        } else {
            Log("GET %s ended %llu bytes short of the %s's %llu bytes", sUrl_.c_str(), u64Short, pszKind_,
                static_cast<unsigned long long>(u64Whole));
        }
    }

    // False, with the loss in the log, once the attempts are used up or
    // the stop came.
    bool CountFailure()
    {
        ++s32Failures_;
        u64AtLastFailure_ = u64Delivered_;
        if (stStop_.Raised() || s32Failures_ >= s32Attempts_ ||
            !stStop_.SleepUntil(Clock::now() + std::chrono::milliseconds(kResumePauseMs * s32Failures_))) {
            LogLoss();
            bFailed_ = true;
            return false;
        }
        return true;
    }

    void LogLoss()
    {
        if (stStop_.Raised()) {
            return;
        }
        const int64_t s64Whole = Whole();
        // Reads stop at the size, so the bytes delivered never pass it.
        if (s64Whole >= 0 && u64Delivered_ <= static_cast<uint64_t>(s64Whole)) {
            Log("%s %s cut short: %llu of %lld bytes lost, %llu delivered", pszKind_, sUrl_.c_str(),
                static_cast<unsigned long long>(static_cast<uint64_t>(s64Whole) - u64Delivered_),
                static_cast<long long>(s64Whole), static_cast<unsigned long long>(u64Delivered_));
        } else {
            Log("%s %s cut short after %llu bytes; the rest of it is lost", pszKind_, sUrl_.c_str(),
                static_cast<unsigned long long>(u64Delivered_));
        }
    }

    // Asks for the bytes from the one reached on.
    bool Connect(std::string* psFinalUrl)
    {
        const uint64_t u64From = stRange_.u64Offset + u64Delivered_;
        HttpRequest stRequest;
        stRequest.sUrl = sUrl_;
        stRequest.bCompressed = bCompressed_;
        if (!bCompressed_) {
            stRequest.u64Offset = u64From;
            stRequest.u64Length = stRange_.u64Length > 0 ? stRange_.u64Length - u64Delivered_ : 0;
        }
        std::unique_ptr<HttpBody> pstBody = stHttp_.Open(stRequest, psFinalUrl);
        if (!pstBody) {
            return false;
        }
        uint64_t u64Skip = 0;
        if (pstBody->FirstByte() != stRequest.u64Offset) {
            if (pstBody->FirstByte() != 0) {
                Log("GET %s: the answer starts at byte %llu, not at %llu", sUrl_.c_str(),
                    static_cast<unsigned long long>(pstBody->FirstByte()),
                    static_cast<unsigned long long>(stRequest.u64Offset));
                return false;
            }
            Log("GET %s: the server sent the whole %s; skipping %llu bytes", sUrl_.c_str(), pszKind_,
                static_cast<unsigned long long>(u64From));
            u64Skip = u64From;
        } else if (bCompressed_) {
            u64Skip = u64Delivered_;
        }
        if (stRange_.u64Length == 0 && pstBody->ResourceSize() >= 0) {
            // Bytes of two versions of a resource do not make one.
            const int64_t s64Size = pstBody->ResourceSize() - static_cast<int64_t>(stRange_.u64Offset);
            if (s64Size_ >= 0 && s64Size != s64Size_) {
                Log("GET %s: the answer gives the %s's size as %lld bytes, an earlier one %lld", sUrl_.c_str(),
                    pszKind_, static_cast<long long>(s64Size), static_cast<long long>(s64Size_));
                return false;
            }
            s64Size_ = s64Size;
        }
        if (!Skip(*pstBody, u64Skip)) {
            return false;
        }
        pstBody_ = std::move(pstBody);
        return true;
    }

    static bool Skip(Reader& stBody, uint64_t u64Bytes)
    {
        uint8_t au8Scratch[16384];
        while (u64Bytes > 0) {
            const int32_t s32Got =
                stBody.Read(au8Scratch, static_cast<int32_t>(std::min<uint64_t>(u64Bytes, sizeof(au8Scratch))));
            if (s32Got <= 0) {
                return false;
            }
            u64Bytes -= static_cast<uint64_t>(s32Got);
        }
        return true;
    }

    HttpClient& stHttp_;
    const StopSignal& stStop_;
    const int32_t s32Attempts_;
    const char* pszKind_;
    const std::string sUrl_;
    const ByteRange stRange_;
    const bool bCompressed_;
    std::unique_ptr<HttpBody> pstBody_;
    uint64_t u64Delivered_ = 0;
    int64_t s64Size_ = -1;  // of the resource from the range's offset, -1 while unknown
    int32_t s32Failures_ = 0;  // in a row, without kProgressBytes between
    uint64_t u64AtLastFailure_ = 0;
    bool bFailed_ = false;
};

const char* KindName(Fetcher::Kind eKind)
{
    switch (eKind) {
    case Fetcher::Kind::kPlaylist: return "playlist";
    case Fetcher::Kind::kKey: return "key";
    default: return "segment";
    }
}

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

Timing& SessionTiming()
{
    static Timing stTiming;
    return stTiming;
}

Fetcher::Fetcher(const ProtocolOps* pstProtocol, const StopSignal& stStop)
    : pstProtocol_(pstProtocol), stStop_(stStop), stTiming_(SessionTiming())
{
}

std::unique_ptr<Reader> Fetcher::Open(const std::string& sUrl, Kind eKind, const ByteRange& stRange,
                                      std::string* psFinalUrl)
{
    if (psFinalUrl != nullptr) {
        *psFinalUrl = sUrl;
    }
    if (stStop_.Raised()) {
        return nullptr;
    }
    if (IsNetworkUrl(sUrl)) {
        HttpClient* pstHttp = Http();
        if (pstHttp == nullptr) {
            return nullptr;
        }
        auto pstReader = std::make_unique<ResumingReader>(*pstHttp, stStop_, stTiming_.s32ResumeAttempts,
                                                          KindName(eKind), sUrl, stRange, eKind == Kind::kPlaylist);
        if (!pstReader->Start(psFinalUrl)) {
            return nullptr;
        }
        return pstReader;
    }
    if (IsRefusedLocalFile(sUrl)) {
        return nullptr;
    }
    void* hUrl = nullptr;
    if (pstProtocol_->url_open(sUrl.c_str(), 0, &hUrl) != 0) {
        return nullptr;
    }
    auto pstReader = std::make_unique<ProtocolReader>(pstProtocol_, hUrl, stRange.u64Length);
    if (stRange.u64Offset > 0 && !pstReader->SeekTo(stRange.u64Offset)) {
        Log("%s: cannot seek to byte %llu", sUrl.c_str(), static_cast<unsigned long long>(stRange.u64Offset));
        return nullptr;
    }
    return pstReader;
}

HttpClient* Fetcher::Http()
{
    // Only this thread sets the pointer; the lock is for Wake's reads.
    std::lock_guard<std::mutex> guard(httpLock_);
    if (!pstHttp_) {
        NetStack* pstStack = LoadNetStack("HTTP(S) address");
        if (pstStack == nullptr) {
            return nullptr;
        }
        pstHttp_ = pstStack->NewClient(stStop_, stTiming_.stNet);
    }
    return pstHttp_.get();
}

std::unique_ptr<Reader> Fetcher::Decrypting(std::unique_ptr<Reader> pstInner, const uint8_t* pu8Key,
                                            const uint8_t* pu8Iv)
{
    NetStack* pstStack = LoadNetStack("AES-128 segment");
    return pstStack != nullptr ? pstStack->Decrypting(std::move(pstInner), pu8Key, pu8Iv) : nullptr;
}

bool Fetcher::ReadAll(const std::string& sUrl, Kind eKind, size_t uMaxBytes, std::string* psText,
                      std::string* psFinalUrl)
{
    std::unique_ptr<Reader> pstReader = Open(sUrl, eKind, {}, psFinalUrl);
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
