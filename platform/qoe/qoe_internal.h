// Inside the stream adapter: playlist model, address resolution, the byte
// sources that fetch playlists, keys and segments, and the probe of the
// first segment.  Not installed.
#ifndef QOE_INTERNAL_H
#define QOE_INTERNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qoe_stream_target.h"

namespace qoe {

// Writes one line of the adapter's own to the platform log.
void Log(const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

constexpr size_t kAesBlock = 16;

// How a segment's bytes are encrypted (#EXT-X-KEY in force at it).
struct SegmentKey {
    bool bAes128 = false;
    std::string sKeyUrl;  // resolved like a segment address
    bool bHaveIv = false; // else the media sequence number is the IV
    uint8_t au8Iv[kAesBlock] = {};
};

struct Segment {
    std::string sUrl;        // resolved, handed to the fetcher
    uint64_t u64Sequence = 0;
    int64_t s64StartMs = 0;  // playlist time of its first byte
    int64_t s64DurationMs = 0;
    bool bDiscontinuity = false;  // its time base differs from the segment before
    SegmentKey stKey;
};

// Where relative addresses start and which addresses a playlist may name.
// A playlist on a web server resolves as RFC 3986 says and may name http
// and https addresses only; a local playlist names plain relative paths
// inside its own directory tree.
class Base {
public:
    static Base OfUrl(const std::string& sUrl);
    // False for an address the playlist may not name.
    bool Resolve(const std::string& sUri, std::string* psUrl, Base* pstBaseOfResult) const;
    bool IsNetwork() const { return bNetwork_; }

private:
    bool ResolveNetwork(const std::string& sUri, std::string* psUrl, Base* pstBaseOfResult) const;
    bool ResolveLocal(const std::string& sUri, std::string* psUrl, Base* pstBaseOfResult) const;

    bool bNetwork_ = false;
    std::string sUrl_;                     // network: the playlist's own address
    std::string sRoot_;                    // local: text of the root up to its last '/'
    std::vector<std::string> vBelowRoot_;  // local: components between the root and this directory
};

struct MediaPlaylist {
    std::string sUrl;  // where reloads fetch it
    Base stBase;
    std::vector<Segment> vSegments;
    int64_t s64DurationMs = 0;
    uint32_t u32TargetDurationS = 0;
    uint64_t u64MediaSequence = 0;
    uint32_t u32Bandwidth = 0;  // of the master's variant that led here
    bool bEndList = false;      // false: live or event playlist, reloaded as it grows
};

// Raised by PreClose from any thread; waits of the session end at once.
class StopSignal {
public:
    void Raise();
    bool Raised() const { return bRaised_.load(); }
    // Sleeps until the time; false when the signal was raised first.
    bool SleepUntil(std::chrono::steady_clock::time_point tWake) const;

private:
    std::atomic<bool> bRaised_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable stWake_;
};

// Bytes of one playlist, key or segment as they arrive.
class Reader {
public:
    virtual ~Reader() = default;
    // > 0 bytes delivered, 0 at the end, -1 on failure or stop.
    virtual int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) = 0;
};

// The HTTP(S) side of a session: one transfer at a time over reused
// connections.  In a build without libcurl every Open fails with a line.
class HttpClient {
public:
    explicit HttpClient(const StopSignal& stStop);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET and waits until the answer is known; retries failures
    // that may pass.  nullptr, with a log line, on failure.  *psFinalUrl is
    // the address after redirects.
    std::unique_ptr<Reader> Open(const std::string& sUrl, std::string* psFinalUrl);
    // From another thread: a waiting transfer looks at the stop signal now.
    void Wake();

    struct Impl;  // the build's HTTP machinery

private:
    std::unique_ptr<Impl> pstImpl_;
};

// Decrypts AES-128-CBC with PKCS#7 padding as the bytes pass; nullptr,
// with a log line, where the build has no decryption.
std::unique_ptr<Reader> DecryptingReader(std::unique_ptr<Reader> pstInner, const uint8_t* pu8Key,
                                         const uint8_t* pu8Iv);

// Opens addresses of both kinds for one session: http(s) through the
// HTTP client, anything else through the caller's protocol table.
class Fetcher {
public:
    Fetcher(const ProtocolOps* pstProtocol, const StopSignal& stStop);
    std::unique_ptr<Reader> Open(const std::string& sUrl, std::string* psFinalUrl = nullptr);
    // The whole resource, at most uMaxBytes; false with a log line.
    bool ReadAll(const std::string& sUrl, size_t uMaxBytes, std::string* psText, std::string* psFinalUrl = nullptr);
    void Wake();

private:
    HttpClient& Http();

    const ProtocolOps* pstProtocol_;
    const StopSignal& stStop_;
    std::unique_ptr<HttpClient> pstHttp_;  // made at the first network address
    std::mutex httpLock_;                  // Wake may come from another thread
};

// Loads the playlist at the URL.  Of a master playlist the variants are
// tried from the highest BANDWIDTH down until one loads and bAccept takes
// it.  False, with a log line, when nothing can be played.
bool LoadPlaylist(Fetcher& stFetcher, const std::string& sUrl,
                  const std::function<bool(const MediaPlaylist&)>& bAccept, MediaPlaylist* pstOut);
// Fetches the media playlist again from its address.
bool ReloadPlaylist(Fetcher& stFetcher, const MediaPlaylist& stCurrent, MediaPlaylist* pstOut);

// Memory the probe's records point into; it lives as long as the session.
struct ProbeStorage {
    uint16_t au16PageIds[QV_FORMAT_MAX_PROGRAM_NUM][QV_FORMAT_MAX_STREAM_NUM][2];
    uint32_t au32Vc1Extra[2];
};

// Reads the beginning of a segment for its programs and its first time
// stamp into the file information; false when it shows no program with
// video or audio.  A raised stop signal ends the probe as a failure.
bool ProbeFirstSegment(Reader& stSegment, const std::string& sSegmentUrl, const StopSignal& stStop,
                       FmtFileInfo* pstInfo, ProbeStorage* pstStorage);

}  // namespace qoe

#endif
