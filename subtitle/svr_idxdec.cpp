// IDX/SUB bitmap subtitles: the .idx text index is parsed once at Open into
// one sorted entry list per language (idx_index.cpp); each Read gathers one
// DVD subpicture unit from the 2048-byte program-stream packs of the .sub
// companion.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "byte_cursor.h"
#include "format/svr_idx.h"
#include "plugin/fmt_extension.h"
#include "plugin/fmt_internal.h"
#include "plugin/fmt_url_reader.h"

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(IdxIndexNode) == 16, "IdxIndexNode size");
static_assert(offsetof(IdxIndexNode, u32FilePos) == 8, "IdxIndexNode.u32FilePos moved");
static_assert(offsetof(IdxIndexNode, u32BufSize) == 12, "IdxIndexNode.u32BufSize moved");
static_assert(sizeof(IdxSubStream) == 20, "IdxSubStream size");
static_assert(offsetof(IdxSubStream, pstNodeList) == 8, "IdxSubStream.pstNodeList moved");
static_assert(offsetof(IdxSubStream, aszLanguage) == 12, "IdxSubStream.aszLanguage moved");
static_assert(offsetof(IdxSubStream, u32CurNodeIndex) == 16, "IdxSubStream.u32CurNodeIndex moved");
#endif

namespace {

constexpr uint32_t kFirstStreamPid = FMT_INVALID_PID;
constexpr size_t kMaxCompanionStemLen = 1022;
constexpr size_t kCompanionEndingLen = 3;
constexpr const char* kCompanionEndings[] = {"sub", "SUB", "Sub", "SUb", "SuB", "sUB", "sUb", "suB"};
constexpr const char* kFormatName = "DVD_SUB";

// Offsets inside one pack as the DVD muxers lay it out: a 14-byte pack
// header, then one private-stream-1 packet.  Other program-stream muxers
// put a system header between the two now and then.
constexpr size_t kPackHeaderLen = 14;
constexpr size_t kSystemHeaderPrefixLen = 6;  // start code and header length
constexpr size_t kPesLengthAt = 4;            // from the packet's start code on
constexpr size_t kPesHeaderLenAt = 8;
constexpr size_t kPesFixedLen = 9;            // up to and including the header data length
constexpr size_t kMinPackRead = kPackHeaderLen + kPesFixedLen;
constexpr int32_t kPesLengthOverhead = 4;    // flag bytes, header data length, substream byte
constexpr uint32_t kPackStartCode = 0x000001BA;
constexpr uint32_t kSystemHeaderCode = 0x000001BB;
constexpr uint32_t kPrivateStream1Code = 0x000001BD;

// The big-endian field of uWidth bytes (1, 2 or 4) at uOffset in the pack;
// false when the pack ends before the field does.
bool FieldAt(const fmt::ByteCursor& pack, size_t uOffset, size_t uWidth, uint32_t& u32Value)
{
    fmt::ByteCursor stField = pack.Window(uOffset, uWidth);
    switch (uWidth) {
    case 1: u32Value = stField.U8(); break;
    case 2: u32Value = stField.U16(); break;
    default: u32Value = stField.U32(); break;
    }
    return stField.Ok();
}

IdxSubStream* SelectedStream(IdxDemuxerHdl* pstDemuxerHdl)
{
    const uint32_t u32Index = pstDemuxerHdl->u32CurStreamId - kFirstStreamPid;
    if (pstDemuxerHdl->u32CurStreamId < kFirstStreamPid || u32Index >= pstDemuxerHdl->u32MaxIndexNum) {
        return nullptr;
    }
    return &pstDemuxerHdl->pstSubStreamIndexList[u32Index];
}

/* ---- unit assembly -------------------------------------------------------- */

fmt::UrlReader SubReader(const IdxDemuxerHdl* pstDemuxerHdl)
{
    return fmt::UrlReader(pstDemuxerHdl->pstProtocol, pstDemuxerHdl->hSubUrl);
}

// Reads one pack; a protocol may hand over less than asked before the end.
int32_t ReadPack(IdxDemuxerHdl* pstDemuxerHdl, uint8_t* pu8Pack)
{
    return SubReader(pstDemuxerHdl).ReadAll(pu8Pack, IDX_PACK_SIZE);
}

bool SeekSub(IdxDemuxerHdl* pstDemuxerHdl, uint32_t u32FilePos)
{
    if (SubReader(pstDemuxerHdl).SeekTo(u32FilePos) < 0) {
        FMT_LOG("_IDX_READ_Node url_seek pos failed! a node missed");
        return false;
    }
    return true;
}

// Makes the frame's buffer hold u64Needed bytes, growing in fixed steps.
bool ReserveFrameBuffer(FmtFrame* pstFmtFrame, IdxIndexNode& stNode, uint64_t u64Needed)
{
    if (pstFmtFrame->pu8Data == nullptr) {
        stNode.u32BufSize = 0;
    }
    if (stNode.u32BufSize >= u64Needed) {
        return true;
    }
    const uint64_t u64Steps = (u64Needed - stNode.u32BufSize + IDX_FRAME_BUF_STEP - 1) / IDX_FRAME_BUF_STEP;
    const uint64_t u64NewSize = stNode.u32BufSize + u64Steps * IDX_FRAME_BUF_STEP;
    void* pNew = u64NewSize <= UINT32_MAX ? PLAYER_REALLOC(pstFmtFrame->pu8Data, static_cast<uint32_t>(u64NewSize))
                                          : nullptr;
    if (pNew == nullptr) {
        FMT_LOG("ptr realloc failed!");
        return false;
    }
    pstFmtFrame->pu8Data = static_cast<uint8_t*>(pNew);
    stNode.u32BufSize = static_cast<uint32_t>(u64NewSize);
    return true;
}

// The entry whose unit is being assembled, after the argument checks of a pack.
IdxIndexNode* CurrentNode(IdxDemuxerHdl* pstDemuxerHdl, const uint8_t* pu8Picbuf, const FmtFrame* pstFmtFrame)
{
    const char* pszFault = nullptr;
    IdxSubStream* pstStream = pstDemuxerHdl != nullptr ? SelectedStream(pstDemuxerHdl) : nullptr;
    if (pstDemuxerHdl == nullptr) {
        pszFault = "pstDemuxerHdl is null!";
    } else if (pu8Picbuf == nullptr) {
        pszFault = "pu8Picbuf is null!";
    } else if (pstFmtFrame == nullptr) {
        pszFault = "pstFmtFrame is null!";
    } else if (pstStream == nullptr) {
        pszFault = "CurIndex outrange!";
    } else if (pstStream->u32CurNodeIndex >= pstStream->u32NodeNum) {
        pszFault = "u32CurNodeIndex is outrange!";
    } else if (pstStream->pstNodeList == nullptr) {
        pszFault = "pstNodeList is null!";
    }
    if (pszFault != nullptr) {
        FMT_LOG("%s", pszFault);
        return nullptr;
    }
    return &pstStream->pstNodeList[pstStream->u32CurNodeIndex];
}

// Where the pack's packet starts: after the pack header, and after the
// system header that FFmpeg's program-stream muxer, for one, writes into
// the first pack and every few dozen packs after it.  False when the pack
// ends before the system header's length; a length past the pack's end
// gives an offset at which no packet can be read.
bool PesStart(const fmt::ByteCursor& pack, size_t& pesOffset)
{
    pesOffset = kPackHeaderLen;
    uint32_t u32Code = 0;
    if (!FieldAt(pack, kPackHeaderLen, 4, u32Code) || u32Code != kSystemHeaderCode) {
        return true;
    }
    uint32_t u32SystemHeaderLen = 0;
    if (!FieldAt(pack, kPackHeaderLen + 4, 2, u32SystemHeaderLen)) {
        return false;
    }
    pesOffset = kPackHeaderLen + kSystemHeaderPrefixLen + u32SystemHeaderLen;
    return true;
}

// Frees the frame's data unless the Read that allocated it succeeds.
class FrameDataGuard {
public:
    explicit FrameDataGuard(FmtFrame* pstFrame) : pstFrame_(pstFrame) {}
    ~FrameDataGuard()
    {
        if (pstFrame_ != nullptr) {
            std::free(pstFrame_->pu8Data);
            pstFrame_->pu8Data = nullptr;
            pstFrame_->u32DataLen = 0;
        }
    }
    FrameDataGuard(const FrameDataGuard&) = delete;
    FrameDataGuard& operator=(const FrameDataGuard&) = delete;
    void Keep() { pstFrame_ = nullptr; }

private:
    FmtFrame* pstFrame_;
};

/* ---- open and close ------------------------------------------------------- */

// Closes a protocol handle unless ownership moves on.
class UrlCloser {
public:
    UrlCloser(const ProtocolOps* pstProtocol, void* hUrl) : pstProtocol_(pstProtocol), hUrl_(hUrl) {}
    ~UrlCloser()
    {
        if (hUrl_ != nullptr) {
            pstProtocol_->url_close(hUrl_);
        }
    }
    UrlCloser(const UrlCloser&) = delete;
    UrlCloser& operator=(const UrlCloser&) = delete;
    void* Get() const { return hUrl_; }
    void* Release() { return std::exchange(hUrl_, nullptr); }

private:
    const ProtocolOps* pstProtocol_;
    void* hUrl_;
};

// Releases the entry lists and the cleared handle.
struct HandleRelease {
    void operator()(IdxDemuxerHdl* pstDemuxerHdl) const noexcept
    {
        _IDX_NODE_Free(pstDemuxerHdl);
        std::memset(pstDemuxerHdl, 0, sizeof(*pstDemuxerHdl));
        std::free(pstDemuxerHdl);
    }
};
using HandlePtr = std::unique_ptr<IdxDemuxerHdl, HandleRelease>;

bool ProtocolComplete(const ProtocolOps* pstProtocol)
{
    if (pstProtocol == nullptr) {
        FMT_LOG("pstProtocol is null!");
        return false;
    }
    const struct {
        bool bPresent;
        const char* pszMessage;
    } astSlots[] = {
        {pstProtocol->url_find != nullptr, "pstProtocol->url_find is null!"},
        {pstProtocol->url_open != nullptr, "pstProtocol->url_open is null!"},
        {pstProtocol->url_close != nullptr, "pstProtocol->url_close is null!"},
        {pstProtocol->url_read != nullptr, "pstProtocol->url_read is null!"},
        {pstProtocol->url_seek != nullptr, "pstProtocol->url_seek is null!"},
    };
    for (const auto& stSlot : astSlots) {
        if (!stSlot.bPresent) {
            FMT_LOG("%s", stSlot.pszMessage);
            return false;
        }
    }
    return true;
}

// Opens the .sub file next to the index, trying the case variants of the
// ending in a fixed order; null when none opens.
void* OpenCompanion(const char* pszFileName, const ProtocolOps* pstProtocol, bool& bNameTooLong)
{
    const size_t len = std::strlen(pszFileName);
    bNameTooLong = false;
    if (len < kCompanionEndingLen) {
        return nullptr;
    }
    const size_t stemLen = len - kCompanionEndingLen;
    if (stemLen >= kMaxCompanionStemLen) {
        bNameTooLong = true;
        return nullptr;
    }
    std::array<char, kMaxCompanionStemLen + kCompanionEndingLen> aszName{};
    std::memcpy(aszName.data(), pszFileName, stemLen);
    for (const char* pszEnding : kCompanionEndings) {
        std::memcpy(aszName.data() + stemLen, pszEnding, kCompanionEndingLen + 1);
        void* hSubUrl = nullptr;
        if (pstProtocol->url_open(aszName.data(), 0, &hSubUrl) == 0 && hSubUrl != nullptr) {
            return hSubUrl;
        }
    }
    return nullptr;
}

void FillFileInfo(IdxDemuxerHdl* pstDemuxerHdl, const char* pszFileName)
{
    FmtFileInfo& stInfo = pstDemuxerHdl->stFileInfo;
    stInfo.u32SourceType = FMT_SOURCE_SUBTITLE;
    const char* pszSlash = std::strrchr(pszFileName, '/');
    if (pszSlash != nullptr && std::strlen(pszSlash + 1) < FMT_FILE_NAME_MAX_LEN) {
        fmt::CopyText(stInfo.aszFileName, pszSlash + 1);
    }
    FmtProgramInfo& stProgram = stInfo.astProgramInfo[0];
    stProgram.u32VideoPID = 0xFFFFFFFFu;
    stProgram.u32SubTitleNum = pstDemuxerHdl->u32MaxIndexNum;
    for (uint32_t i = 0; i < pstDemuxerHdl->u32MaxIndexNum; ++i) {
        FmtSubtitleInfo& stSub = stProgram.astSubTitle[i];
        stSub.u32PID = kFirstStreamPid + i;
        stSub.bExtSubTitle = 1;
        stSub.u32SubType = FMT_SUB_DVD;
        fmt::CopyText(stSub.aszLanguage, pstDemuxerHdl->pstSubStreamIndexList[i].aszLanguage);
        stSub.u16BitmapWidth = pstDemuxerHdl->u16BitmapWidth;
        stSub.u16BitmapHeight = pstDemuxerHdl->u16BitmapHeight;
        stSub.u32ExtraDataSize = IDX_PALETTE_BYTES;
        stSub.pu8ExtraData = reinterpret_cast<uint8_t*>(pstDemuxerHdl->au32Palette);
        fmt::CopyText(stSub.aszFormat, kFormatName);
    }
}

void SortStreams(IdxDemuxerHdl* pstDemuxerHdl)
{
    for (uint32_t i = 0; i < pstDemuxerHdl->u32MaxIndexNum; ++i) {
        IdxSubStream& stStream = pstDemuxerHdl->pstSubStreamIndexList[i];
        std::stable_sort(stStream.pstNodeList, stStream.pstNodeList + stStream.u32NodeNum,
                         [](const IdxIndexNode& a, const IdxIndexNode& b) { return a.s64Pts < b.s64Pts; });
    }
}

/* ---- demuxer operations --------------------------------------------------- */

// Compares the URL's extension, whole and ignoring case, with each item of
// the descriptor's list; the last item is logged in words of its own.
int32_t IDX_DEMUXER_Find(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
{
    if (pszUrl == nullptr) {
        return -1;
    }
    const char* pszExt = fmt::UrlExtension(pszUrl);
    if (pszExt == nullptr) {
        return -1;
    }
    const char* pszList = g_stIdx_demuxer.pszFmtList;
    const int32_t s32Item = fmt::ListedExtensionIndex(pszList, pszExt, fmt::ExtensionMatch::kWhole);
    if (s32Item < 0) {
        return -1;
    }
    if (s32Item < fmt::ListedExtensionCount(pszList) - 1) {
        FMT_LOG("find demuxer");
    } else {
        FMT_LOG("find demxuer");
    }
    return 0;
}

int32_t IDX_DEMUXER_Open(const char* pszFileName, const ProtocolOps* pstProtocol, void** pFmtHandle)
{
    if (pszFileName == nullptr || pFmtHandle == nullptr) {
        FMT_LOG("pszFileName or pFmtHandle is null!");
        return -1;
    }
    if (!ProtocolComplete(pstProtocol)) {
        return -1;
    }
    void* hIdxUrl = nullptr;
    if (pstProtocol->url_open(pszFileName, 0, &hIdxUrl) != 0 || hIdxUrl == nullptr) {
        FMT_LOG("file url_open failed!");
        return -1;
    }
    UrlCloser idxUrl(pstProtocol, hIdxUrl);
    bool bNameTooLong = false;
    UrlCloser subUrl(pstProtocol, OpenCompanion(pszFileName, pstProtocol, bNameTooLong));
    if (bNameTooLong) {
        FMT_LOG("filename len is too long!");
        return -1;
    }
    if (subUrl.Get() == nullptr) {
        FMT_LOG("sub file open fail!");
        return -1;
    }
    HandlePtr pstDemuxerHdl(
        static_cast<IdxDemuxerHdl*>(PLAYER_MALLOCZ(static_cast<uint32_t>(sizeof(IdxDemuxerHdl)))));
    if (!pstDemuxerHdl) {
        FMT_LOG("malloc handle fail!");
        return -1;
    }
    pstDemuxerHdl->hIdxUrl = idxUrl.Get();
    pstDemuxerHdl->hSubUrl = subUrl.Get();
    pstDemuxerHdl->pstProtocol = pstProtocol;
    pstDemuxerHdl->bOpened = 1;
    pstDemuxerHdl->u32CurStreamId = kFirstStreamPid;
    pstDemuxerHdl->u32MaxIndexNum = 0;
    pstDemuxerHdl->bWaitingStream = 0;
    for (IdxSubStream& stStream : pstDemuxerHdl->pstSubStreamIndexList) {
        stStream.u32MaxNodeNum = IDX_NODE_STEP;
        stStream.u32NodeNum = 0;
    }
    if (_IDX_PARSE_Idx(pstDemuxerHdl.get()) != 0) {
        FMT_LOG(" _IDX_PARSE_Idx failed!");
        return -1;
    }
    SortStreams(pstDemuxerHdl.get());
    FillFileInfo(pstDemuxerHdl.get(), pszFileName);
    idxUrl.Release();
    subUrl.Release();
    *pFmtHandle = pstDemuxerHdl.release();
    return 0;
}

int32_t IDX_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    auto* pstDemuxerHdl = static_cast<IdxDemuxerHdl*>(hDemuxer);
    if (pstDemuxerHdl == nullptr || pstInfo == nullptr || pstDemuxerHdl->bOpened != 1) {
        return -1;
    }
    std::memcpy(pstInfo, &pstDemuxerHdl->stFileInfo, sizeof(FmtFileInfo));
    return 0;
}

int32_t IDX_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    auto* pstDemuxerHdl = static_cast<IdxDemuxerHdl*>(hDemuxer);
    if (pstDemuxerHdl == nullptr || pstFrame == nullptr || pstDemuxerHdl->bOpened != 1) {
        return -1;
    }
    IdxSubStream* pstStream = SelectedStream(pstDemuxerHdl);
    if (pstStream == nullptr) {
        FMT_LOG("CurIndex outrange! ");
        return -1;
    }
    if (pstStream->u32CurNodeIndex >= pstStream->u32NodeNum) {
        return -1;
    }
    const uint32_t u32NodeIndex = pstStream->u32CurNodeIndex;
    IdxIndexNode& stNode = pstStream->pstNodeList[u32NodeIndex];
    pstFrame->pu8Data = static_cast<uint8_t*>(PLAYER_MALLOCZ(IDX_FRAME_BUF_STEP));
    if (pstFrame->pu8Data == nullptr) {
        FMT_LOG("pstIDXIndexNodeList->pu8Data malloc failed!");
        return -1;
    }
    stNode.u32BufSize = IDX_FRAME_BUF_STEP;
    FrameDataGuard dataGuard(pstFrame);
    const int32_t s32Result = _IDX_READ_Node(pstDemuxerHdl, pstFrame);
    // The entry is consumed whatever came of it, so the next Read goes on.
    pstStream->u32CurNodeIndex = u32NodeIndex + 1;
    if (s32Result != 0) {
        FMT_LOG(" _IDX_READ_Node error!");
        return -1;
    }
    dataGuard.Keep();
    pstFrame->u32FrameType = FMT_FRAME_SUBTITLE;
    pstFrame->u32StreamPID = pstDemuxerHdl->u32CurStreamId;
    pstFrame->u32Flag = 0;
    pstFrame->s64Pts = stNode.s64Pts;
    pstFrame->u32Duration = u32NodeIndex + 1 < pstStream->u32NodeNum
                                ? static_cast<uint32_t>(pstStream->pstNodeList[u32NodeIndex + 1].s64Pts - stNode.s64Pts)
                                : 0xFFFFFFFFu;
    return 0;
}

int32_t IDX_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    auto* pstDemuxerHdl = static_cast<IdxDemuxerHdl*>(hDemuxer);
    if (pstDemuxerHdl == nullptr || pstFrame == nullptr || pstDemuxerHdl->bOpened != 1) {
        return -1;
    }
    std::free(pstFrame->pu8Data);
    std::memset(pstFrame, 0, sizeof(*pstFrame));
    return 0;
}

// Index of the last entry that starts before the target, or -1 when every
// entry starts before it.
int64_t EntryBefore(const IdxSubStream& stStream, int64_t s64TimeMs)
{
    for (uint32_t k = 0; k < stStream.u32NodeNum; ++k) {
        if (stStream.pstNodeList[k].s64Pts >= s64TimeMs) {
            return k > 0 ? k - 1 : 0;
        }
    }
    return -1;
}

int32_t IDX_DEMUXER_SeekPts(void* hDemuxer, int32_t s32StreamId, int64_t s64TimeMs, int32_t /*s32Mode*/)
{
    auto* pstDemuxerHdl = static_cast<IdxDemuxerHdl*>(hDemuxer);
    if (pstDemuxerHdl == nullptr || pstDemuxerHdl->bOpened != 1) {
        return -1;
    }
    const int64_t s64StreamIndex = static_cast<int64_t>(s32StreamId) - kFirstStreamPid;
    if (s64StreamIndex < 0 || s64StreamIndex >= pstDemuxerHdl->u32MaxIndexNum) {
        return -1;
    }
    IdxSubStream& stStream = pstDemuxerHdl->pstSubStreamIndexList[s64StreamIndex];
    if (s64TimeMs == 0) {
        stStream.u32CurNodeIndex = 0;
        pstDemuxerHdl->u32CurStreamId = static_cast<uint32_t>(s32StreamId);
        return 0;
    }
    const int64_t s64Entry = EntryBefore(stStream, s64TimeMs);
    if (s64Entry < 0) {
        return -1;
    }
    stStream.u32CurNodeIndex = static_cast<uint32_t>(s64Entry);
    pstDemuxerHdl->u32CurStreamId = static_cast<uint32_t>(s32StreamId);
    return SeekSub(pstDemuxerHdl, stStream.pstNodeList[s64Entry].u32FilePos) ? 0 : -1;
}

int64_t IDX_DEMUXER_SeekPos(void* /*hDemuxer*/, int64_t /*s64Offset*/, int32_t /*s32Origin*/) { return -1; }

int32_t IDX_DEMUXER_Close(void* hDemuxer)
{
    auto* pstDemuxerHdl = static_cast<IdxDemuxerHdl*>(hDemuxer);
    if (pstDemuxerHdl == nullptr) {
        return -1;
    }
    HandlePtr owner(pstDemuxerHdl);
    if (pstDemuxerHdl->pstProtocol != nullptr) {
        UrlCloser idxUrl(pstDemuxerHdl->pstProtocol, pstDemuxerHdl->hIdxUrl);
        UrlCloser subUrl(pstDemuxerHdl->pstProtocol, pstDemuxerHdl->hSubUrl);
    }
    return 0;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t _IDX_READ_Node(IdxDemuxerHdl* pstDemuxerHdl, FmtFrame* pstFmtFrame)
{
    if (pstDemuxerHdl == nullptr) {
        FMT_LOG("pstDemuxerHdl is NULL!");
        return -1;
    }
    const IdxSubStream* pstStream = SelectedStream(pstDemuxerHdl);
    if (pstStream == nullptr) {
        FMT_LOG("CurIndex is outrange!");
        return -1;
    }
    if (pstStream->pstNodeList == nullptr || pstStream->u32CurNodeIndex >= pstStream->u32NodeNum) {
        FMT_LOG("u32CurNodeIndex is outrange!");
        return -1;
    }
    if (pstFmtFrame == nullptr || pstDemuxerHdl->pstProtocol == nullptr) {
        return -1;
    }
    std::array<uint8_t, IDX_PACK_SIZE> au8Picbuf{};
    if (!SeekSub(pstDemuxerHdl, pstStream->pstNodeList[pstStream->u32CurNodeIndex].u32FilePos)) {
        return -1;
    }
    uint32_t u32Gathered = 0;
    do {
        au8Picbuf.fill(0);
        const int32_t s32Got = ReadPack(pstDemuxerHdl, au8Picbuf.data());
        if (s32Got < static_cast<int32_t>(kMinPackRead)) {
            FMT_LOG("_IDX_READ_Node url_read pos failed! .sub file unstandard");
            return -1;
        }
        const int32_t s32Payload = _IDX_PARSE_Pes(pstDemuxerHdl, au8Picbuf.data(), static_cast<uint32_t>(s32Got),
                                                  pstFmtFrame, u32Gathered);
        if (s32Payload < 0) {
            FMT_LOG("_IDX_PARSE_Pes failed!");
            return -1;
        }
        if (pstFmtFrame->u32DataLen == 0) {
            FMT_LOG("_IDX_PARSE_Pes failed, datasize error!");
            return -1;
        }
        u32Gathered += static_cast<uint32_t>(s32Payload);
    } while (u32Gathered < pstFmtFrame->u32DataLen);
    if (u32Gathered != pstFmtFrame->u32DataLen) {
        FMT_LOG("$$$parse pes error, parsed size != datasize!");
        return -1;
    }
    return 0;
}

FMT_EXPORT int32_t _IDX_PARSE_Pes(IdxDemuxerHdl* pstDemuxerHdl, const uint8_t* pu8Picbuf, uint32_t u32PackLen,
                                  FmtFrame* pstFmtFrame, uint32_t u32Offset)
{
    IdxIndexNode* pstNode = CurrentNode(pstDemuxerHdl, pu8Picbuf, pstFmtFrame);
    if (pstNode == nullptr) {
        return -1;
    }
    const fmt::ByteCursor pack(pu8Picbuf, std::min<uint32_t>(u32PackLen, IDX_PACK_SIZE));
    uint32_t u32Code = 0;
    if (!FieldAt(pack, 0, 4, u32Code) || u32Code != kPackStartCode) {
        FMT_LOG("broken packet without 0x000001ba!");
        return -1;
    }
    // The pack header's stuffing length is not read: DVD packs carry none.
    size_t pesOffset = 0;
    if (!PesStart(pack, pesOffset) || !FieldAt(pack, pesOffset, 4, u32Code) || u32Code != kPrivateStream1Code) {
        FMT_LOG("broken packet without 0x000001bd!");
        return -1;
    }
    uint32_t u32PesLen = 0;
    uint32_t u32HeaderLen = 0;
    if (!FieldAt(pack, pesOffset + kPesLengthAt, 2, u32PesLen) ||
        !FieldAt(pack, pesOffset + kPesHeaderLenAt, 1, u32HeaderLen)) {
        FMT_LOG("pu8Picbuf is outrange!");
        return -1;
    }
    // The substream byte comes first; the unit's bytes follow it.
    const size_t dataOffset = pesOffset + kPesFixedLen + u32HeaderLen + 1;
    if (pstFmtFrame->u32DataLen == 0) {
        uint32_t u32UnitSize = 0;
        if (!FieldAt(pack, dataOffset, 2, u32UnitSize)) {
            FMT_LOG("pu8Picbuf is outrange!");
            return -1;
        }
        pstFmtFrame->u32DataLen = u32UnitSize;
    }
    const int32_t s32Payload = static_cast<int32_t>(u32PesLen) - kPesLengthOverhead - static_cast<int32_t>(u32HeaderLen);
    if (s32Payload <= 0) {
        FMT_LOG("_IDX_PARSE_Pes error, peslen is shorter than pes's headlen");
        return -1;
    }
    if (!ReserveFrameBuffer(pstFmtFrame, *pstNode, static_cast<uint64_t>(u32Offset) + s32Payload)) {
        return -1;
    }
    const fmt::ByteCursor stPayload = pack.Window(dataOffset, static_cast<size_t>(s32Payload));
    if (!stPayload.Ok()) {
        FMT_LOG("pu8Picbuf is outrange!");
        return -1;
    }
    std::memcpy(pstFmtFrame->pu8Data + u32Offset, stPayload.Here(), static_cast<size_t>(s32Payload));
    return s32Payload;
}

FMT_EXPORT FmtDescriptor g_stIdx_demuxer = fmt::MakeDemuxerDescriptor(
    "idx", DemuxerOps{
               IDX_DEMUXER_Find,    // fmt_find
               IDX_DEMUXER_Open,    // fmt_open
               nullptr,             // fmt_find_stream: the streams are known at Open
               IDX_DEMUXER_GetInfo, // fmt_getinfo
               IDX_DEMUXER_Read,    // fmt_read
               IDX_DEMUXER_Free,    // fmt_free
               nullptr,             // fmt_invoke: no commands
               IDX_DEMUXER_SeekPts, // fmt_seek_pts
               IDX_DEMUXER_SeekPos, // fmt_seek_pos
               IDX_DEMUXER_Close,   // fmt_close
           });

}  // extern "C"
