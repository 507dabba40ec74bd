// Sessions of the stream adapter: a playlist opened from a web server or
// through the caller's protocol table, read as one run of transport-stream
// blocks over all its segments in order; a live playlist is reloaded as it
// grows.
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "qoe_internal.h"

namespace qoe {

namespace {

constexpr size_t kMaxSessions = 64;
constexpr uint32_t kSlotBits = 8;  // handle = generation << 8 | slot + 1
constexpr size_t kMaxKeyBytes = 64;  // read a little more than a key to see a wrong one
// A live playlist that has not grown for this many target durations
// beyond the one a new segment is due in has ended.
constexpr int64_t kStaleTargetDurations = 3;
constexpr uint32_t kLiveEdgeTargetDurations = 3;
// Reloads are paced by the target duration, but never spin nor sleep for
// minutes on a playlist that claims a target of 0 or of hours.
constexpr int64_t kMinReloadMs = 100;
constexpr int64_t kMaxReloadMs = 30000;

using Clock = std::chrono::steady_clock;
using Key = std::array<uint8_t, kAesBlock>;

struct Session {
    explicit Session(const ProtocolOps* pstProtocol) : stFetcher(pstProtocol, stStop) {}

    StopSignal stStop;
    Fetcher stFetcher;
    bool bOpened = false;
    MediaPlaylist stPlaylist;
    FmtFileInfo stInfo{};
    ProbeStorage stStorage{};
    std::map<std::string, Key> mKeys;  // keys by address, each fetched once
    std::set<std::string> sFailedKeys;  // addresses whose key failed: not asked again
    // Read position: the segment open now (or opened next) and its reader.
    size_t uNextSegment = 0;
    std::unique_ptr<Reader> pstSegment;
    // A segment that failed after the bytes before it went out: the next
    // read answers the failure.
    bool bFailureOwed = false;
    // The next block follows a seek and carries its stream and time.
    bool bSeekPending = false;
    int32_t s32SeekStream = 0;
    int64_t s64SeekMs = 0;
    // Live playlists: when the playlist was last fetched and whether that
    // brought new segments.
    Clock::time_point tLastLoad = Clock::now();
    Clock::time_point tLastGrowth = Clock::now();
    bool bLastLoadGrew = true;

    void CloseSegment() { pstSegment.reset(); }
};

// Handles are small numbers so they fit the caller's 32-bit word on every
// build; the generation makes a stale handle miss instead of hitting a newer
// session in the same slot.
class SessionTable {
public:
    QOE_HANDLE Add(std::shared_ptr<Session> pstSession)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < aSlots_.size(); ++i) {
            if (!aSlots_[i].pstSession) {
                u32Generation_ = (u32Generation_ + 1) & 0xFFFFFFu;
                aSlots_[i] = {std::move(pstSession), u32Generation_ << kSlotBits | static_cast<uint32_t>(i + 1)};
                return aSlots_[i].hHandle;
            }
        }
        return 0;
    }

    std::shared_ptr<Session> Find(QOE_HANDLE hHandle)
    {
        std::lock_guard<std::mutex> guard(lock_);
        Slot* pstSlot = SlotOf(hHandle);
        return pstSlot ? pstSlot->pstSession : nullptr;
    }

    std::shared_ptr<Session> Remove(QOE_HANDLE hHandle)
    {
        std::lock_guard<std::mutex> guard(lock_);
        Slot* pstSlot = SlotOf(hHandle);
        if (pstSlot == nullptr) {
            return nullptr;
        }
        std::shared_ptr<Session> pstSession = std::move(pstSlot->pstSession);
        *pstSlot = Slot{};
        return pstSession;
    }

private:
    struct Slot {
        std::shared_ptr<Session> pstSession;
        QOE_HANDLE hHandle = 0;
    };

    Slot* SlotOf(QOE_HANDLE hHandle)
    {
        const uint32_t u32Slot = hHandle & ((1u << kSlotBits) - 1);
        if (u32Slot == 0 || u32Slot > aSlots_.size() || aSlots_[u32Slot - 1].hHandle != hHandle) {
            return nullptr;
        }
        return &aSlots_[u32Slot - 1];
    }

    std::mutex lock_;
    std::array<Slot, kMaxSessions> aSlots_;
    uint32_t u32Generation_ = 0;
};

SessionTable& Sessions()
{
    static SessionTable stTable;
    return stTable;
}

// The session of an opened handle that has not been stopped.
std::shared_ptr<Session> Playable(QOE_HANDLE hHandle)
{
    std::shared_ptr<Session> pstSession = Sessions().Find(hHandle);
    if (!pstSession || !pstSession->bOpened) {
        Log("handle 0x%x has no open playlist", hHandle);
        return nullptr;
    }
    if (pstSession->stStop.Raised()) {
        return nullptr;
    }
    return pstSession;
}

void FillDescription(Session& stSession, const std::string& sUrl)
{
    FmtFileInfo& stInfo = stSession.stInfo;
    stInfo.u32SourceType = FMT_SOURCE_TS;
    // A live playlist has no duration yet.
    stInfo.s64Duration = stSession.stPlaylist.bEndList ? stSession.stPlaylist.s64DurationMs : 0;
    const size_t uSlash = sUrl.rfind('/');
    if (uSlash != std::string::npos && sUrl.size() - uSlash - 1 < sizeof(stInfo.aszFileName)) {
        std::memcpy(stInfo.aszFileName, sUrl.c_str() + uSlash + 1, sUrl.size() - uSlash);
    }
}

// The key at the address, fetched at its first use; a key that failed is
// not fetched again in the session.
bool LoadKey(Session& stSession, const std::string& sKeyUrl, Key* pstKey)
{
    const auto it = stSession.mKeys.find(sKeyUrl);
    if (it != stSession.mKeys.end()) {
        *pstKey = it->second;
        return true;
    }
    if (stSession.sFailedKeys.count(sKeyUrl) != 0) {
        Log("key %s failed before; not asked for again", sKeyUrl.c_str());
        return false;
    }
    std::string sKey;
    const bool bRead = stSession.stFetcher.ReadAll(sKeyUrl, Fetcher::Kind::kKey, kMaxKeyBytes, &sKey);
    if (bRead && sKey.size() == kAesBlock) {
        std::memcpy(pstKey->data(), sKey.data(), kAesBlock);
        stSession.mKeys[sKeyUrl] = *pstKey;
        return true;
    }
    if (!bRead) {
        Log("cannot load key %s", sKeyUrl.c_str());
    } else {
        Log("key %s holds %zu bytes, not %zu", sKeyUrl.c_str(), sKey.size(), kAesBlock);
    }
    stSession.sFailedKeys.insert(sKeyUrl);
    return false;
}

// The segment's plain bytes: fetched, and decrypted where a key is in force.
std::unique_ptr<Reader> OpenSegment(Session& stSession, const Segment& stSegment)
{
    const SegmentKey& stKey = stSegment.stKey;
    Key stKeyBytes{};
    if (stKey.bAes128 && !LoadKey(stSession, stKey.sKeyUrl, &stKeyBytes)) {
        return nullptr;
    }
    std::unique_ptr<Reader> pstReader =
        stSession.stFetcher.Open(stSegment.sUrl, Fetcher::Kind::kSegment, stSegment.stRange);
    if (!pstReader || !stKey.bAes128) {
        return pstReader;
    }
    uint8_t au8Iv[kAesBlock] = {};
    if (stKey.bHaveIv) {
        std::memcpy(au8Iv, stKey.au8Iv, kAesBlock);
    } else {
        // Without an IV attribute the media sequence number is the IV,
        // big-endian in the last bytes.
        for (size_t i = 0; i < sizeof(stSegment.u64Sequence); ++i) {
            au8Iv[kAesBlock - 1 - i] = static_cast<uint8_t>(stSegment.u64Sequence >> (8 * i));
        }
    }
    return stSession.stFetcher.Decrypting(std::move(pstReader), stKeyBytes.data(), au8Iv);
}

// Keeps what the probe read of the first segment and hands it out again
// when playing starts, then the rest from the same transfer: the segment
// is fetched once.
class ReplayingReader : public Reader {
public:
    explicit ReplayingReader(std::unique_ptr<Reader> pstInner) : pstInner_(std::move(pstInner)) {}

    void StartReplay() { bReplaying_ = true; }

    int32_t Read(uint8_t* pu8Buffer, int32_t s32Size) override
    {
        if (!bReplaying_) {
            const int32_t s32Got = pstInner_->Read(pu8Buffer, s32Size);
            if (s32Got > 0) {
                vKept_.insert(vKept_.end(), pu8Buffer, pu8Buffer + s32Got);
            } else {
                bInnerEnded_ = true;
                s32InnerEnd_ = s32Got;
            }
            return s32Got;
        }
        if (uReplayed_ < vKept_.size()) {
            const size_t uCopy = std::min(vKept_.size() - uReplayed_, static_cast<size_t>(std::max(s32Size, 0)));
            std::memcpy(pu8Buffer, vKept_.data() + uReplayed_, uCopy);
            uReplayed_ += uCopy;
            return static_cast<int32_t>(uCopy);
        }
        if (!vKept_.empty()) {
            std::vector<uint8_t>().swap(vKept_);
            uReplayed_ = 0;
        }
        return bInnerEnded_ ? s32InnerEnd_ : pstInner_->Read(pu8Buffer, s32Size);
    }

private:
    std::unique_ptr<Reader> pstInner_;
    std::vector<uint8_t> vKept_;
    size_t uReplayed_ = 0;
    bool bReplaying_ = false;
    bool bInnerEnded_ = false;  // the probe met the end (or a failure) already
    int32_t s32InnerEnd_ = 0;
};

// Where a live playlist starts: three target durations before its end.
size_t LiveStart(const MediaPlaylist& stPlaylist)
{
    if (stPlaylist.bEndList) {
        return 0;
    }
    const int64_t s64BackMs = static_cast<int64_t>(stPlaylist.u32TargetDurationS) * 1000 * kLiveEdgeTargetDurations;
    size_t i = stPlaylist.vSegments.size();
    int64_t s64HeldMs = 0;
    while (i > 0 && s64HeldMs < s64BackMs) {
        --i;
        s64HeldMs += stPlaylist.vSegments[i].s64DurationMs;
    }
    return i;
}

// Describes the playlist by the segment playing starts with; a failure
// lets the loader try the next variant.
bool AcceptPlaylist(Session& stSession, const MediaPlaylist& stPlaylist)
{
    stSession.stPlaylist = stPlaylist;
    stSession.uNextSegment = LiveStart(stPlaylist);
    stSession.tLastLoad = Clock::now();
    stSession.stInfo = FmtFileInfo{};
    stSession.stStorage = ProbeStorage{};
    stSession.tLastGrowth = stSession.tLastLoad;
    stSession.CloseSegment();
    const Segment& stFirst = stPlaylist.vSegments[stSession.uNextSegment];
    std::unique_ptr<Reader> pstReader = OpenSegment(stSession, stFirst);
    if (!pstReader) {
        Log("cannot open first segment %s", stFirst.sUrl.c_str());
        return false;
    }
    auto pstKept = std::make_unique<ReplayingReader>(std::move(pstReader));
    if (!ProbeFirstSegment(*pstKept, stFirst.sUrl, stSession.stStop, &stSession.stInfo, &stSession.stStorage)) {
        return false;
    }
    pstKept->StartReplay();
    stSession.pstSegment = std::move(pstKept);
    return true;
}

// Takes a reloaded live playlist: the segment after the last one taken is
// the next to play.  False when it brings no new segment.
bool TakeReload(Session& stSession, MediaPlaylist&& stReloaded)
{
    MediaPlaylist& stPlaylist = stSession.stPlaylist;
    // Sequence numbers count on across 2^64: the distance from the reloaded
    // playlist's first segment to the one wanted is taken modulo 2^64 and
    // read as signed.
    const uint64_t u64Wanted = stPlaylist.u64MediaSequence + stPlaylist.vSegments.size();
    const uint64_t u64First = stReloaded.u64MediaSequence;
    const uint64_t u64Ahead = u64Wanted - u64First;
    const bool bBehind = u64Ahead > (UINT64_MAX >> 1);
    if (!bBehind && u64Ahead >= stReloaded.vSegments.size()) {
        stPlaylist.bEndList = stReloaded.bEndList;
        return false;
    }
    size_t uNext = 0;
    if (bBehind) {
        Log("live playlist %s moved on past segment %llu; playing on at %llu", stPlaylist.sUrl.c_str(),
            static_cast<unsigned long long>(u64Wanted), static_cast<unsigned long long>(u64First));
    } else {
        uNext = static_cast<size_t>(u64Ahead);
    }
    stPlaylist = std::move(stReloaded);
    stSession.uNextSegment = uNext;
    return true;
}

enum class Fill { kBlockFull, kBoundary, kEnd, kFailed };

// The time of the next reload: a target duration after the last fetch,
// half of it after a fetch that brought nothing new.
Clock::time_point NextReload(const Session& stSession)
{
    int64_t s64IntervalMs = static_cast<int64_t>(stSession.stPlaylist.u32TargetDurationS) * 1000;
    if (!stSession.bLastLoadGrew) {
        s64IntervalMs /= 2;
    }
    s64IntervalMs = std::min(std::max(s64IntervalMs, kMinReloadMs), kMaxReloadMs);
    return stSession.tLastLoad + std::chrono::milliseconds(s64IntervalMs);
}

// How long a live playlist may stay the same before it counts as ended:
// the target duration a new segment is due in, and kStaleTargetDurations
// more.
Clock::duration StaleAfter(const MediaPlaylist& stPlaylist)
{
    const int64_t s64TargetMs = std::min(std::max(static_cast<int64_t>(stPlaylist.u32TargetDurationS) * 1000,
                                                  kMinReloadMs),
                                         kMaxReloadMs);
    return std::chrono::milliseconds(s64TargetMs * (1 + kStaleTargetDurations));
}

// Waits for a live playlist to grow: kBlockFull when it did, kEnd when it
// ended, also when it stopped growing without saying so; kFailed on a stop.
Fill WaitForNewSegments(Session& stSession)
{
    for (;;) {
        if (!stSession.stStop.SleepUntil(NextReload(stSession))) {
            return Fill::kFailed;
        }
        MediaPlaylist stReloaded;
        const bool bLoaded = ReloadPlaylist(stSession.stFetcher, stSession.stPlaylist, &stReloaded);
        stSession.tLastLoad = Clock::now();
        stSession.bLastLoadGrew = bLoaded && TakeReload(stSession, std::move(stReloaded));
        if (stSession.bLastLoadGrew) {
            stSession.tLastGrowth = stSession.tLastLoad;
            return Fill::kBlockFull;
        }
        if (stSession.stPlaylist.bEndList) {
            return Fill::kEnd;
        }
        if (stSession.stStop.Raised()) {
            return Fill::kFailed;
        }
        const Clock::duration tStill = stSession.tLastLoad - stSession.tLastGrowth;
        if (tStill >= StaleAfter(stSession.stPlaylist)) {
            Log("live playlist %s has not grown in %lld ms (%lld target durations after a new segment was due); "
                "it ends here",
                stSession.stPlaylist.sUrl.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(tStill).count()),
                static_cast<long long>(kStaleTargetDurations));
            stSession.stPlaylist.bEndList = true;
            return Fill::kEnd;
        }
    }
}

// Reads segment bytes into the block until it is full, the playlist ends or
// a discontinuity starts: a block never mixes two time bases.
Fill FillBlock(Session& stSession, uint8_t* pu8Block, uint32_t* pu32Len)
{
    while (*pu32Len < QOE_STREAM_BLOCK_SIZE) {
        if (stSession.stStop.Raised()) {
            return Fill::kFailed;
        }
        const std::vector<Segment>& vSegments = stSession.stPlaylist.vSegments;
        if (!stSession.pstSegment) {
            if (stSession.uNextSegment >= vSegments.size()) {
                if (stSession.stPlaylist.bEndList) {
                    return Fill::kEnd;
                }
                if (*pu32Len > 0) {
                    return Fill::kBoundary;  // live bytes go out before the wait
                }
                const Fill eWait = WaitForNewSegments(stSession);
                if (eWait != Fill::kBlockFull) {
                    return eWait;
                }
                continue;
            }
            const Segment& stSegment = vSegments[stSession.uNextSegment];
            if (*pu32Len > 0 && stSegment.bDiscontinuity) {
                return Fill::kBoundary;
            }
            stSession.pstSegment = OpenSegment(stSession, stSegment);
            if (!stSession.pstSegment) {
                // The failing read steps over the segment, so the next one
                // goes on behind it; bytes before the gap go out first.
                Log("cannot open segment %s", stSegment.sUrl.c_str());
                ++stSession.uNextSegment;
                if (*pu32Len > 0) {
                    stSession.bFailureOwed = true;
                    return Fill::kBoundary;
                }
                return Fill::kFailed;
            }
        }
        const int32_t s32Got = stSession.pstSegment->Read(pu8Block + *pu32Len,
                                                          static_cast<int32_t>(QOE_STREAM_BLOCK_SIZE - *pu32Len));
        if (s32Got > 0) {
            *pu32Len += static_cast<uint32_t>(s32Got);
            continue;
        }
        // 0: the segment is whole.  -1: it is not, and the log said what
        // was lost; the read fails after the bytes before the gap went out.
        stSession.CloseSegment();
        ++stSession.uNextSegment;
        if (s32Got < 0) {
            if (stSession.stStop.Raised()) {
                return Fill::kFailed;
            }
            if (*pu32Len > 0) {
                stSession.bFailureOwed = true;
                return Fill::kBoundary;
            }
            return Fill::kFailed;
        }
    }
    return Fill::kBlockFull;
}

void FillFrame(Session& stSession, FmtFrame* pstFrame, uint8_t* pu8Block, uint32_t u32Len)
{
    std::memset(pstFrame, 0, sizeof(*pstFrame));
    pstFrame->u32FrameType = FMT_FRAME_TS_DATA;
    if (stSession.bSeekPending) {
        pstFrame->u32FrameType = FMT_FRAME_TS_SEEK_DATA;
        pstFrame->u32StreamPID = static_cast<uint32_t>(stSession.s32SeekStream);
        pstFrame->u32Flag = 1;
        pstFrame->s64Pts = stSession.s64SeekMs;
        stSession.bSeekPending = false;
    }
    pstFrame->u32DataLen = u32Len;
    pstFrame->pu8Data = pu8Block;
}

// The segment whose time span holds the time; the count when none does.
size_t SegmentAt(const MediaPlaylist& stPlaylist, int64_t s64TimeMs)
{
    size_t i = 0;
    while (i < stPlaylist.vSegments.size() &&
           stPlaylist.vSegments[i].s64StartMs + stPlaylist.vSegments[i].s64DurationMs <= s64TimeMs) {
        ++i;
    }
    return i;
}

}  // namespace
}  // namespace qoe

using qoe::Log;
using qoe::Session;

extern "C" {

QOE_EXPORT int32_t QOE_STREAM_TARGET_Init(QOE_HANDLE* phHandle, const ProtocolOps* pstProtocol,
                                          void* /*pvOwner*/, uint32_t /*u32Flags*/)
{
    if (phHandle == nullptr || pstProtocol == nullptr || pstProtocol->url_open == nullptr ||
        pstProtocol->url_read == nullptr || pstProtocol->url_close == nullptr) {
        Log("init needs a handle word and a protocol table that opens, reads and closes");
        return -1;
    }
    auto pstSession = std::make_shared<Session>(pstProtocol);
    const QOE_HANDLE hHandle = qoe::Sessions().Add(std::move(pstSession));
    if (hHandle == 0) {
        Log("no free session");
        return -1;
    }
    *phHandle = hHandle;
    return 0;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_OpenUrl(QOE_HANDLE hHandle, const char* pszUrl)
{
    std::shared_ptr<Session> pstSession = qoe::Sessions().Find(hHandle);
    if (!pstSession || pszUrl == nullptr || pstSession->bOpened) {
        Log("open needs a fresh session and a URL");
        return -1;
    }
    Session& stSession = *pstSession;
    const std::string sUrl(pszUrl);
    const auto bAccept = [&stSession](const qoe::MediaPlaylist& stPlaylist) {
        return qoe::AcceptPlaylist(stSession, stPlaylist);
    };
    qoe::MediaPlaylist stPlaylist;
    if (!qoe::LoadPlaylist(stSession.stFetcher, sUrl, bAccept, &stPlaylist)) {
        Log("cannot play %s", pszUrl);
        return -1;
    }
    qoe::FillDescription(stSession, sUrl);
    stSession.bOpened = true;
    return 0;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_FileInfo(QOE_HANDLE hHandle, FmtFileInfo* pstInfo)
{
    std::shared_ptr<Session> pstSession = qoe::Sessions().Find(hHandle);
    if (!pstSession || !pstSession->bOpened || pstInfo == nullptr) {
        return -1;
    }
    std::memcpy(pstInfo, &pstSession->stInfo, sizeof(FmtFileInfo));
    return 0;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_ReadData(QOE_HANDLE hHandle, FmtFrame* pstFrame)
{
    std::shared_ptr<Session> pstSession = qoe::Playable(hHandle);
    if (!pstSession || pstFrame == nullptr) {
        return -1;
    }
    Session& stSession = *pstSession;
    if (stSession.bFailureOwed) {
        stSession.bFailureOwed = false;
        return -1;
    }
    auto* pu8Block = static_cast<uint8_t*>(std::malloc(QOE_STREAM_BLOCK_SIZE));
    if (pu8Block == nullptr) {
        return -1;
    }
    uint32_t u32Len = 0;
    const qoe::Fill eFill = qoe::FillBlock(stSession, pu8Block, &u32Len);
    if (eFill == qoe::Fill::kFailed || u32Len == 0) {
        std::free(pu8Block);
        return eFill == qoe::Fill::kEnd ? -2 : -1;
    }
    qoe::FillFrame(stSession, pstFrame, pu8Block, u32Len);
    return 0;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_Free(QOE_HANDLE hHandle, FmtFrame* pstFrame)
{
    if (!qoe::Sessions().Find(hHandle) || pstFrame == nullptr) {
        return -1;
    }
    std::free(pstFrame->pu8Data);
    std::memset(pstFrame, 0, sizeof(*pstFrame));
    return 0;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_PreClose(QOE_HANDLE hHandle)
{
    std::shared_ptr<Session> pstSession = qoe::Sessions().Find(hHandle);
    if (!pstSession) {
        return -1;
    }
    pstSession->stStop.Raise();
    pstSession->stFetcher.Wake();
    return 0;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_UserCmd(QOE_HANDLE hHandle, uint32_t u32Cmd, void* pArg)
{
    std::shared_ptr<Session> pstSession = qoe::Sessions().Find(hHandle);
    auto* pstCmd = static_cast<QoeUserCmd*>(pArg);
    if (!pstSession || !pstSession->bOpened || pstCmd == nullptr) {
        return -1;
    }
    const qoe::MediaPlaylist& stPlaylist = pstSession->stPlaylist;
    switch (u32Cmd) {
    case QOE_USER_CMD_GET_BANDWIDTH: pstCmd->u32Value = stPlaylist.u32Bandwidth; return 0;
    case QOE_USER_CMD_GET_SEGMENT_COUNT:
        pstCmd->u32Value = static_cast<uint32_t>(stPlaylist.vSegments.size());
        return 0;
    case QOE_USER_CMD_GET_NEXT_SEGMENT:
        pstCmd->u32Value = static_cast<uint32_t>(stPlaylist.u64MediaSequence + pstSession->uNextSegment);
        return 0;
    default: return -1;
    }
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_Invoke(QOE_HANDLE hHandle, uint32_t /*u32Cmd*/, void* /*pArg*/)
{
    return qoe::Sessions().Find(hHandle) ? 0 : -1;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_Seek(QOE_HANDLE hHandle, int32_t s32StreamId, int64_t s64TimeMs)
{
    std::shared_ptr<Session> pstSession = qoe::Playable(hHandle);
    if (!pstSession) {
        return -1;
    }
    Session& stSession = *pstSession;
    if (!stSession.stPlaylist.bEndList) {
        Log("seek refused: %s is a live playlist", stSession.stPlaylist.sUrl.c_str());
        return -1;
    }
    const size_t uSegment = qoe::SegmentAt(stSession.stPlaylist, s64TimeMs);
    if (s64TimeMs < 0 || uSegment >= stSession.stPlaylist.vSegments.size()) {
        Log("seek to %lld ms outside the playlist's %lld ms", static_cast<long long>(s64TimeMs),
            static_cast<long long>(stSession.stPlaylist.s64DurationMs));
        return -1;
    }
    stSession.CloseSegment();
    stSession.bFailureOwed = false;
    stSession.uNextSegment = uSegment;
    stSession.bSeekPending = true;
    stSession.s32SeekStream = s32StreamId;
    stSession.s64SeekMs = s64TimeMs;
    return 0;
}

QOE_EXPORT int32_t QOE_STREAM_TARGET_UnInit(QOE_HANDLE hHandle)
{
    return qoe::Sessions().Remove(hHandle) ? 0 : -1;
}

}  // extern "C"
