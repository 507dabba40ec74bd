// Inside the stream adapter: playlist model, address resolution, the byte
// sources that fetch playlists, keys and segments, and the probe of the
// first segment.  Not installed.
#ifndef QOE_INTERNAL_H
#define QOE_INTERNAL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qoe_log.h"
#include "qoe_net.h"
#include "qoe_stream_target.h"

namespace qoe {

// Bytes of a resource: all of it, or u64Length bytes from u64Offset.
struct ByteRange {
    uint64_t u64Offset = 0;
    uint64_t u64Length = 0;  // 0: to the end
};

// Timing of the sessions made from now on; tests shorten it.
struct Timing {
    NetLimits stNet;
    int32_t s32ResumeAttempts = 3;  // breaks of a transfer in a row, with little progress between, before it fails
    size_t uMaxVariantsTried = 8;   // variants of a master playlist tried before open gives up
};
// Exported for the tests only; no host header names it.
QOE_EXPORT Timing& SessionTiming();

// The network stack of the first of the library files that opens and has
// the entry; nullptr, with the reason of every step that failed in
// *psReasons.  LoadNetStack tries the file beside the adapter, then the
// loader's search.  Exported for the tests only.
QOE_EXPORT NetStack* OpenNetStack(const std::vector<std::string>& vCandidates, std::string* psReasons);

// How a segment's bytes are encrypted (#EXT-X-KEY in force at it).
struct SegmentKey {
    bool bAes128 = false;
    std::string sKeyUrl;  // resolved like a segment address
    bool bHaveIv = false; // else the media sequence number is the IV
    uint8_t au8Iv[kAesBlock] = {};
};

struct Segment {
    std::string sUrl;        // resolved, handed to the fetcher
    ByteRange stRange;       // #EXT-X-BYTERANGE: the segment is part of the file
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

// Opens addresses of both kinds for one session: http(s) through the
// HTTP client, anything else through the caller's protocol table.
// A network transfer that breaks off is resumed from the byte reached.
class Fetcher {
public:
    enum class Kind { kPlaylist, kKey, kSegment };

    Fetcher(const ProtocolOps* pstProtocol, const StopSignal& stStop);
    std::unique_ptr<Reader> Open(const std::string& sUrl, Kind eKind, const ByteRange& stRange = {},
                                 std::string* psFinalUrl = nullptr);
    // The whole resource, at most uMaxBytes; false with a log line.
    bool ReadAll(const std::string& sUrl, Kind eKind, size_t uMaxBytes, std::string* psText,
                 std::string* psFinalUrl = nullptr);
    // Decryption of the stack, loaded at its first use.
    std::unique_ptr<Reader> Decrypting(std::unique_ptr<Reader> pstInner, const uint8_t* pu8Key, const uint8_t* pu8Iv);
    void Wake();
    size_t MaxVariantsTried() const { return stTiming_.uMaxVariantsTried; }

private:
    HttpClient* Http();

    const ProtocolOps* pstProtocol_;
    const StopSignal& stStop_;
    const Timing stTiming_;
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
