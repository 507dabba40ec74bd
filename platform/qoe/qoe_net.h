// What the adapter asks of its network stack: HTTP(S) transfers and AES-128
// decryption.  The stack is a library of its own (libqoenet.so, with libcurl
// and libcrypto) that the adapter opens on first use, so that a host that
// plays local files only never loads them.  Both sides are built together;
// the stack hands out objects whose code lives in it and that the adapter
// deletes through their virtual destructors.  Not installed.
#ifndef QOE_NET_H
#define QOE_NET_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qoe {

constexpr size_t kAesBlock = 16;

// Raised by PreClose from any thread; waits of the session end at once.
class StopSignal {
public:
    void Raise()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            bRaised_.store(true);
        }
        stWake_.notify_all();
    }
    bool Raised() const { return bRaised_.load(); }
    // Sleeps until the time; false when the signal was raised first.
    bool SleepUntil(std::chrono::steady_clock::time_point tWake) const
    {
        std::unique_lock<std::mutex> guard(lock_);
        return !stWake_.wait_until(guard, tWake, [this] { return bRaised_.load(); });
    }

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

// Limits of every transfer.  A transfer slower than the rate over a whole
// window has stalled: real streams are far faster, a broken peer or a
// dribbling one is not.
struct NetLimits {
    int64_t s64ConnectTimeoutMs = 5000;
    int64_t s64RateWindowMs = 5000;
    uint32_t u32MinBytesPerSecond = 1000;
};

struct HttpRequest {
    std::string sUrl;
    uint64_t u64Offset = 0;    // first byte wanted
    uint64_t u64Length = 0;    // bytes wanted from there; 0: to the end
    bool bCompressed = false;  // may come compressed (playlists): asked for and decoded
};

// The body of an answered request.
class HttpBody : public Reader {
public:
    // Where in the resource the body starts: the request's offset when the
    // server honoured the range, 0 when it sends the whole resource.
    virtual uint64_t FirstByte() const = 0;
    // The size of the whole resource, -1 when the answer does not say.
    virtual int64_t ResourceSize() const = 0;
};

// One transfer at a time over reused connections.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends the request and waits until the answer is known; retries
    // failures that may pass.  nullptr, with a log line, on failure.
    // *psFinalUrl is the address after redirects.
    virtual std::unique_ptr<HttpBody> Open(const HttpRequest& stRequest, std::string* psFinalUrl) = 0;
    // From another thread: a waiting transfer looks at the stop signal now.
    virtual void Wake() = 0;
};

class NetStack {
public:
    virtual ~NetStack() = default;
    virtual std::unique_ptr<HttpClient> NewClient(const StopSignal& stStop, const NetLimits& stLimits) = 0;
    // Decrypts AES-128-CBC with PKCS#7 padding as the bytes pass; nullptr,
    // with a log line, when decryption cannot start.
    virtual std::unique_ptr<Reader> Decrypting(std::unique_ptr<Reader> pstInner, const uint8_t* pu8Key,
                                               const uint8_t* pu8Iv) = 0;
};

// Inside libqoenet.so: the pieces its entry hands out.
std::unique_ptr<HttpClient> NewCurlClient(const StopSignal& stStop, const NetLimits& stLimits);
std::unique_ptr<Reader> DecryptingReader(std::unique_ptr<Reader> pstInner, const uint8_t* pu8Key,
                                         const uint8_t* pu8Iv);

// The network stack, loaded at the first call; nullptr, with a log line
// naming what needed it, where it cannot be loaded or the build has none.
NetStack* LoadNetStack(const char* pszNeededFor);

}  // namespace qoe

// The one entry of libqoenet.so.
#define QOE_NET_ENTRY "QOE_NET_Stack"
extern "C" qoe::NetStack* QOE_NET_Stack();

#endif
