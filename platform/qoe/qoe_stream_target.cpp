// Sessions of the stream adapter: a playlist opened through the caller's
// protocol table, read as one run of transport-stream blocks over all its
// segments in order.
#include <android/log.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "qoe_internal.h"

namespace qoe {

void Log(const char* pszFormat, ...)
{
    char acLine[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(acLine, sizeof(acLine), pszFormat, args);
    va_end(args);
    __android_log_print(ANDROID_LOG_ERROR, "QoeAdapter", "%s\n", acLine);
}

namespace {

constexpr size_t kMaxSessions = 64;
constexpr uint32_t kSlotBits = 8;  // handle = generation << 8 | slot + 1

struct Session {
    const ProtocolOps* pstProtocol = nullptr;
    std::atomic<bool> bStop{false};
    bool bOpened = false;
    MediaPlaylist stPlaylist;
    FmtFileInfo stInfo{};
    ProbeStorage stStorage{};
    // Read position: the segment open now (or opened next) and its handle.
    size_t uNextSegment = 0;
    void* hSegment = nullptr;
    // The next block follows a seek and carries its stream and time.
    bool bSeekPending = false;
    int32_t s32SeekStream = 0;
    int64_t s64SeekMs = 0;

    ~Session() { CloseSegment(); }

    void CloseSegment()
    {
        if (hSegment != nullptr) {
            pstProtocol->url_close(hSegment);
            hSegment = nullptr;
        }
    }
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
    if (pstSession->bStop.load()) {
        return nullptr;
    }
    return pstSession;
}

void FillDescription(Session& stSession, const std::string& sUrl)
{
    FmtFileInfo& stInfo = stSession.stInfo;
    stInfo.u32SourceType = FMT_SOURCE_TS;
    stInfo.s64Duration = stSession.stPlaylist.s64DurationMs;
    const size_t uSlash = sUrl.rfind('/');
    if (uSlash != std::string::npos && sUrl.size() - uSlash - 1 < sizeof(stInfo.aszFileName)) {
        std::memcpy(stInfo.aszFileName, sUrl.c_str() + uSlash + 1, sUrl.size() - uSlash);
    }
}

enum class Fill { kBlockFull, kBoundary, kEnd, kFailed };

bool OpenNextSegment(Session& stSession)
{
    const Segment& stSegment = stSession.stPlaylist.vSegments[stSession.uNextSegment];
    if (stSession.pstProtocol->url_open(stSegment.sUrl.c_str(), 0, &stSession.hSegment) != 0) {
        stSession.hSegment = nullptr;
        return false;
    }
    return true;
}

// Reads segment bytes into the block until it is full, the playlist ends or
// a discontinuity starts: a block never mixes two time bases.
Fill FillBlock(Session& stSession, uint8_t* pu8Block, uint32_t* pu32Len)
{
    const std::vector<Segment>& vSegments = stSession.stPlaylist.vSegments;
    while (*pu32Len < QOE_STREAM_BLOCK_SIZE) {
        if (stSession.bStop.load()) {
            return Fill::kFailed;
        }
        if (stSession.hSegment == nullptr) {
            if (stSession.uNextSegment >= vSegments.size()) {
                return Fill::kEnd;
            }
            if (*pu32Len > 0 && vSegments[stSession.uNextSegment].bDiscontinuity) {
                return Fill::kBoundary;
            }
            if (!OpenNextSegment(stSession)) {
                if (*pu32Len > 0) {
                    return Fill::kBoundary;  // the bytes before the gap go out first
                }
                // The failing read steps over the segment, so the next one
                // goes on behind it.
                Log("cannot open segment %s", vSegments[stSession.uNextSegment].sUrl.c_str());
                ++stSession.uNextSegment;
                return Fill::kFailed;
            }
        }
        const int32_t s32Got = stSession.pstProtocol->url_read(
            stSession.hSegment, pu8Block + *pu32Len, static_cast<int32_t>(QOE_STREAM_BLOCK_SIZE - *pu32Len));
        if (s32Got > 0) {
            *pu32Len += static_cast<uint32_t>(s32Got);
            continue;
        }
        // 0 or -1: the segment has no more bytes.
        stSession.CloseSegment();
        ++stSession.uNextSegment;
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
    auto pstSession = std::make_shared<Session>();
    pstSession->pstProtocol = pstProtocol;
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
    if (!qoe::LoadPlaylist(stSession.pstProtocol, sUrl, &stSession.stPlaylist) ||
        !qoe::ProbeFirstSegment(stSession.pstProtocol, stSession.stPlaylist.vSegments[0].sUrl,
                                stSession.bStop, &stSession.stInfo, &stSession.stStorage)) {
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
    if (stSession.hSegment == nullptr && stSession.uNextSegment >= stSession.stPlaylist.vSegments.size()) {
        return -2;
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
    pstSession->bStop.store(true);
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
    const size_t uSegment = qoe::SegmentAt(stSession.stPlaylist, s64TimeMs);
    if (s64TimeMs < 0 || uSegment >= stSession.stPlaylist.vSegments.size()) {
        Log("seek to %lld ms outside the playlist's %lld ms", static_cast<long long>(s64TimeMs),
            static_cast<long long>(stSession.stPlaylist.s64DurationMs));
        return -1;
    }
    stSession.CloseSegment();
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
