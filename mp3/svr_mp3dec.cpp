// The MP3 demuxer: indexes every MPEG audio frame of a file once at open,
// then hands out one frame per read and seeks by the index.  Offered through
// g_stMp3_demuxer only; the dispatcher does not register it.
#include <cstdio>

#include "format/mp3_header.h"
#include "format/tag_id3v2.h"
#include "mp3/mp3_frame_index.h"
#include "mp3/mp3_internal.h"

namespace {

constexpr int64_t kMaxFileSize = 0x1400000;  // 20 MiB
constexpr int64_t kHeaderChainSpan = 2048;

// The metadata command reports frame access under its entry point's name.
#define MP3_INVOKE_DBG(msg) PLAYER_DBG_Printf(__FILE__, "MP3_DEMUXER_Invoke", __LINE__, (msg), -1)

struct Mp3DemuxerHdl {
    void* hUrl;
    uint32_t bOpened;
    const ProtocolOps* pstProtocol;
    FmtFileInfo stFileInfo;
    fmt::Mp3NodeList stIndex;
    uint32_t u32CurNodeIndex;
    Id3v2Tag* pstTag;
};

bool HasFileOps(const ProtocolOps* pstProtocol)
{
    return pstProtocol != nullptr && pstProtocol->url_open != nullptr &&
           pstProtocol->url_read != nullptr && pstProtocol->url_seek != nullptr &&
           pstProtocol->url_close != nullptr;
}

// Closes a url handle on every path out of Find.
class UrlCloser {
public:
    UrlCloser(const ProtocolOps* pstProtocol, void* hUrl) : pstProtocol_(pstProtocol), hUrl_(hUrl) {}
    ~UrlCloser() { pstProtocol_->url_close(hUrl_); }
    UrlCloser(const UrlCloser&) = delete;
    UrlCloser& operator=(const UrlCloser&) = delete;

private:
    const ProtocolOps* pstProtocol_;
    void* hUrl_;
};

// Valid frame headers must follow one another for kHeaderChainSpan bytes
// from the audio start.  A shorter file passes when its frames run to the
// end of the data: exactly to its last byte, or on through kMp3HeadersInRow
// headers into a last frame the end cuts short.  Zero bytes in front of the
// first header are padding (ID3v2 padding left outside the tag's size, or a
// stream cut at a silent gap) and are passed over; any other byte there
// refuses the file.
int32_t _MP3_CHECK_Header(void* hUrl, const ProtocolOps* pstProtocol, int64_t s64AudioStart)
{
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64FileEnd = in.SeekToEnd();
    const int64_t s64Start = fmt::Mp3SkipZeros(in, s64AudioStart);
    uint8_t au8Head[4] = {0};
    uint32_t u32Headers = 0;
    for (int64_t s64Offset = s64Start;;) {
        const bool bPastTheEnd = s64FileEnd >= 0 && s64Offset >= s64FileEnd;
        if (!bPastTheEnd && in.SeekTo(s64Offset) == -1) {
            FMT_DBG("url_seek failed!", -1);
            return -1;
        }
        if (bPastTheEnd || !in.ReadExactly(au8Head, 4)) {
            const bool bRanToTheEnd = u32Headers > 0 && (s64Offset == s64FileEnd || u32Headers >= fmt::kMp3HeadersInRow);
            if (!bRanToTheEnd) {
                FMT_DBG("url_read fail", -1);
                return -1;
            }
            break;
        }
        if (s64Offset >= s64Start + kHeaderChainSpan) {
            break;
        }
        const int32_t s32Length = fmt::Mp3ChainFrameLength(fmt::Mp3BigEndian32(au8Head));
        if (s32Length < 0) {
            return -1;
        }
        ++u32Headers;
        s64Offset += s32Length;
    }
    FMT_LOG("ID3 found! use movara mp3 demuxer!");
    return 0;
}

// Parses the ID3v2 tag with pstTag, leaving the file at the audio start; a
// file without a tag the parser accepts is indexed from offset 0.  A tag
// whose frames were all read but whose walk then failed (a broken frame
// behind a large picture) still ends where its header says: the index
// starts there, or the tag's bytes would open the first frame.  -1 only
// when the file cannot be positioned.
int32_t ReadId3v2(Mp3DemuxerHdl* pstHdl, Id3v2Tag* pstTag)
{
    if (pstTag != nullptr && TAG_ID3V2_Parse(pstHdl->hUrl, pstHdl->pstProtocol, pstTag) == 0) {
        pstHdl->pstTag = pstTag;
        return 0;
    }
    const int64_t s64AudioStart = fmt::Id3v2Extent(pstTag);
    if (pstTag != nullptr) {
        FMT_LOG("### TAG_ID3V2_Parse error!");
        TAG_ID3V2_Destroy(&pstTag);
    }
    return fmt::UrlReader(pstHdl->pstProtocol, pstHdl->hUrl).SeekTo(s64AudioStart) == -1 ? -1 : 0;
}

// One pass over the audio data in fixed blocks, one node per frame; true
// when the frames show the file to be MPEG audio (fmt::IsMpegAudio).
bool _MP3_MAKE_Index(Mp3DemuxerHdl* pstHdl)
{
    const fmt::UrlReader in(pstHdl->pstProtocol, pstHdl->hUrl);
    fmt::Mp3IndexWalk stWalk;
    switch (fmt::IndexMp3Frames(in, &pstHdl->stIndex, &stWalk)) {
    case fmt::Mp3IndexResult::kNoBlock:
        FMT_DBG("mp3 make index malloc buffer fail", -1);
        return false;
    case fmt::Mp3IndexResult::kNoNodes:
        FMT_LOG("mp3 index node malloc fail");
        return false;
    case fmt::Mp3IndexResult::kLost:
        FMT_LOG("mp3 index realloc fail");
        break;
    case fmt::Mp3IndexResult::kIndexed:
        break;
    }
    fmt::DescribeMp3Audio(&pstHdl->stFileInfo, stWalk);
    return fmt::IsMpegAudio(pstHdl->stIndex, stWalk);
}

void CopyFileName(FmtFileInfo* pstInfo, const char* pszUrl)
{
    const char* pszSlash = std::strrchr(pszUrl, '/');
    if (pszSlash != nullptr && std::strlen(pszSlash + 1) < FMT_FILE_NAME_MAX_LEN) {
        fmt::CopyText(pstInfo->aszFileName, pszSlash + 1);
    }
}

// Closes the file and releases everything the handle owns.
void ReleaseHandle(Mp3DemuxerHdl* pstHdl)
{
    pstHdl->pstProtocol->url_close(pstHdl->hUrl);
    std::free(pstHdl->stIndex.pstNodes);
    if (pstHdl->pstTag != nullptr) {
        TAG_ID3V2_Destroy(&pstHdl->pstTag);
    }
    std::memset(pstHdl, 0, sizeof(*pstHdl));
    std::free(pstHdl);
}

// A genre frame that holds a number, bare or in brackets, names the genre
// by the table; any other text stays.
void ResolveGenre(const uint8_t** ppu8Text, int32_t* ps32Len)
{
    const char* pszText = reinterpret_cast<const char*>(*ppu8Text);
    char* pszEnd = nullptr;
    long s64Genre = std::strtol(pszText, &pszEnd, 10);
    if (pszEnd == pszText) {
        if (pszText[0] != '(') {
            return;
        }
        s64Genre = std::strtol(pszText + 1, &pszEnd, 10);
        if (pszEnd == pszText + 1) {
            return;
        }
    }
    if (s64Genre < 0 || s64Genre >= static_cast<long>(fmt::kId3GenreNum)) {
        return;
    }
    const char* pszRow = fmt::Id3GenreRow(static_cast<uint32_t>(s64Genre));
    *ppu8Text = reinterpret_cast<const uint8_t*>(pszRow);
    *ps32Len = static_cast<int32_t>(std::strlen(pszRow));
    FMT_LOG("genre:%d", static_cast<int>(s64Genre));
}

// A user-defined text is stored as its description, a zero byte and its
// value: the entry is the value, named by the description when it has one
// (ffmpeg keeps a comment as TXXX "comment" / "hello").  A text without the
// zero byte stays whole under its identifier.
void UserTextEntry(const char** ppszKey, const uint8_t** ppu8Text, int32_t* ps32Len)
{
    const auto* pu8Zero = static_cast<const uint8_t*>(std::memchr(*ppu8Text, 0, static_cast<size_t>(*ps32Len)));
    if (pu8Zero == nullptr) {
        return;
    }
    if (pu8Zero != *ppu8Text) {
        *ppszKey = reinterpret_cast<const char*>(*ppu8Text);
    }
    *ps32Len -= static_cast<int32_t>(pu8Zero + 1 - *ppu8Text);
    *ppu8Text = pu8Zero + 1;
}

// One entry per stored ID3v2 text frame, keyed by its description.
void _MP3_PARSE_Metadata(const Id3v2Tag* pstTag, SvrMeta* pstMeta)
{
    const int32_t s32FrameNum = TAG_ID3V2_GetFrameNum(pstTag);
    for (int32_t i = 0; i < s32FrameNum; ++i) {
        const Id3v2Frame* pstFrame = TAG_ID3V2_GetFrame(pstTag, i);
        if (pstFrame == nullptr) {
            MP3_INVOKE_DBG("### TAG_ID3V2_GetFrame error!");
        }
        const char* pszFrameID = TAG_ID3V2_GetFrame_ID(pstFrame);
        const uint8_t* pu8Text = TAG_ID3V2_GetFrame_Data(pstFrame);
        int32_t s32Len = TAG_ID3V2_GetFrame_DataLen(pstFrame);
        if (pszFrameID == nullptr || pu8Text == nullptr || s32Len == -1) {
            MP3_INVOKE_DBG("### _MP3_PARSE_Metadata error!");
            continue;
        }
        if (strcasecmp(pszFrameID, "TCON") == 0 || strcasecmp(pszFrameID, "TCO") == 0) {
            ResolveGenre(&pu8Text, &s32Len);
        }
        const char* pszDescription = TAG_ID3V2_Convert(pszFrameID);
        const char* pszKey = pszDescription != nullptr ? pszDescription : pszFrameID;
        if (fmt::IsId3UserText(pszFrameID)) {
            UserTextEntry(&pszKey, &pu8Text, &s32Len);
        }
        if (_SVR_META_Insert(pstMeta, pszKey, SVR_META_TYPE_TEXT, pu8Text,
                             static_cast<uint32_t>(s32Len)) != 0) {
            FMT_DBG("Insert metadata failed!", -1);
        }
    }
}

// Repeated ID3v1 keys are numbered: "album", then "album/1", "album/2".
void NumberedKey(const SvrMeta* pstMeta, const char* pszBase, char (&aszKey)[64])
{
    const size_t baseLen = std::strlen(pszBase);
    uint32_t u32Count = 0;
    for (uint32_t i = 0; i < pstMeta->u32EntryNum; ++i) {
        if (std::strncmp(pstMeta->pstEntry[i].pszKey, pszBase, baseLen) == 0) {
            ++u32Count;
        }
    }
    if (u32Count == 0) {
        fmt::CopyText(aszKey, pszBase);
    } else {
        std::snprintf(aszKey, sizeof(aszKey), "%s/%d", pszBase, static_cast<int>(u32Count));
    }
}

// Duration, bit rate and the ID3v1 texts of the file information.
void _MP3_CONV_Metadata(const FmtFileInfo* pstInfo, SvrMeta* pstMeta)
{
    if (pstInfo->s64Duration > 0 &&
        _SVR_META_Insert(pstMeta, "duration", SVR_META_TYPE_INT64, &pstInfo->s64Duration, 1) != 0) {
        FMT_DBG("Insert duration failed!", -1);
    }
    const int32_t s32Bitrate = static_cast<int32_t>(pstInfo->u32Bitrate);
    if (s32Bitrate != 0 && _SVR_META_Insert(pstMeta, "codec-info/audio/bits-per-sample",
                                            SVR_META_TYPE_INT32, &s32Bitrate, 1) != 0) {
        FMT_DBG("Insert bps failed!", -1);
    }
    // Each field goes in at its fixed ID3v1 width, whatever its text's length.
    const struct {
        const char* pszBase;
        const char* pszField;
        uint32_t u32Width;
        const char* pszFailure;
    } kFields[] = {
        {"album", pstInfo->aszAlbum, 30, "Insert album failed!"},
        {"artist", pstInfo->aszArtist, 30, "Insert artist failed"},
        {"title", pstInfo->aszTitle, 30, "Insert title failed!"},
        {"date", pstInfo->aszYear, 8, "Insert date failed!"},
        {"comment", pstInfo->aszComment, 28, "Insert comment failed!"},
    };
    for (const auto& field : kFields) {
        if (field.pszField[0] == '\0') {
            continue;
        }
        char aszKey[64];
        NumberedKey(pstMeta, field.pszBase, aszKey);
        if (_SVR_META_Insert(pstMeta, aszKey, SVR_META_TYPE_TEXT, field.pszField, field.u32Width) != 0) {
            FMT_DBG(field.pszFailure, -1);
        }
    }
}

// The node a seek by time in mode 0, 1 or 3 lands on; -1 when there is none.
int64_t SeekTarget(const Mp3DemuxerHdl* pstHdl, int64_t s64Time, int32_t s32Mode)
{
    const fmt::Mp3IndexNode* pstNodes = pstHdl->stIndex.pstNodes;
    for (uint32_t n = 0; n + 1 < pstHdl->stIndex.u32NodeNum; ++n) {
        const int64_t s64Pts = pstNodes[n].s64Pts;
        if (s64Pts == s64Time) {
            return n;
        }
        if (s32Mode == 1) {
            if (s64Pts < s64Time && pstNodes[n + 1].s64Pts > s64Time) {
                return n;
            }
        } else if ((s64Pts < s64Time && s64Pts + pstNodes[n].u32Duration > s64Time) ||
                   s64Pts > s64Time) {
            return n;
        }
    }
    return -1;
}

// Why an operation refuses its handle and record, or null when it need not;
// the operation logs the reason under its own name.
const char* RefusalReason(const Mp3DemuxerHdl* pstHdl, const void* pRecord)
{
    if (pstHdl == nullptr || pRecord == nullptr) {
        return "invalid param";
    }
    return pstHdl->bOpened == 0 ? "file not open" : nullptr;
}

int32_t MP3_DEMUXER_Find(const char* pszUrl, const ProtocolOps* pstProtocol)
{
    if (pszUrl == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    if (!HasFileOps(pstProtocol)) {
        FMT_LOG("protocol invalid!");
        return -1;
    }
    void* hUrl = nullptr;
    if (pstProtocol->url_open(pszUrl, 0, &hUrl) != 0) {
        FMT_DBG("open file fail", -1);
        return -1;
    }
    UrlCloser closer(pstProtocol, hUrl);
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64FileSize = in.SeekToEnd();
    const bool bId3v1 = fmt::HasId3v1(in);
    if (s64FileSize > kMaxFileSize) {
        FMT_DBG("file size is too large", -1);
        return -1;
    }
    if (bId3v1) {
        FMT_DBG("TAG found! use movara mp3 demuxer!", 0);
        return 0;
    }
    uint8_t au8Head[fmt::kId3v2HeaderLen] = {0};
    if (in.SeekTo(0) == -1) {
        FMT_DBG("url_seek failed!", -1);
        return -1;
    }
    if (!in.ReadExactly(au8Head, fmt::kId3v2HeaderLen)) {
        FMT_DBG("url_read fail", -1);
        return -1;
    }
    const int64_t s64Start = _MP3_MATCH_Id3(au8Head) ? _MP3_GET_taglen(au8Head) : 0;
    return _MP3_CHECK_Header(hUrl, pstProtocol, s64Start);
}

int32_t MP3_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle)
{
    if (pszUrl == nullptr || phHandle == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    *phHandle = nullptr;
    if (pstProtocol == nullptr) {
        FMT_DBG("not set protocol function", -1);
        return -1;
    }
    if (pstProtocol->url_find == nullptr || !HasFileOps(pstProtocol)) {
        return -1;
    }
    void* hUrl = nullptr;
    if (pstProtocol->url_open(pszUrl, 0, &hUrl) != 0) {
        FMT_DBG("open file fail", -1);
        return -1;
    }
    Mp3DemuxerHdl* pstHdl = fmt::MakeZeroed<Mp3DemuxerHdl>().release();
    if (pstHdl == nullptr) {
        pstProtocol->url_close(hUrl);
        return -1;
    }
    pstHdl->hUrl = hUrl;
    pstHdl->bOpened = 1;
    pstHdl->pstProtocol = pstProtocol;
    fmt::ReadId3v1(fmt::UrlReader(pstProtocol, hUrl), &pstHdl->stFileInfo);
    Id3v2Tag* pstTag = TAG_ID3V2_Create();
    if (pstTag == nullptr) {
        FMT_DBG("### Create ID3V2 Tag Handle Failed!", -1);
    }
    if (ReadId3v2(pstHdl, pstTag) != 0) {
        ReleaseHandle(pstHdl);
        FMT_DBG("url_seek failed!", -1);
        return -1;
    }
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64AudioStart = in.Tell();
    const bool bMpegAudio = _MP3_MAKE_Index(pstHdl);
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    stInfo.s64FileSize = in.SeekToEnd();
    // Read starts at the first node, so junk between the tag and the first
    // frame does not shift every frame handed out.
    const int64_t s64ReadStart =
        pstHdl->stIndex.u32NodeNum > 0 ? pstHdl->stIndex.pstNodes[0].s64Pos : s64AudioStart;
    const int64_t s64Back = in.SeekTo(s64ReadStart);
    stInfo.u32ProgramNum = 1;
    stInfo.u32SourceType = FMT_SOURCE_ES;
    stInfo.astProgramInfo[0].u32VideoPID = 0xFFFFFFFFu;
    pstHdl->u32CurNodeIndex = 0;
    CopyFileName(&stInfo, pszUrl);
    if (s64Back == -1 || !bMpegAudio) {
        FMT_LOG("mp3 node num is %d, duration = %d", static_cast<int>(pstHdl->stIndex.u32NodeNum),
                static_cast<int>(stInfo.s64Duration));
        ReleaseHandle(pstHdl);
        return -1;
    }
    *phHandle = pstHdl;
    return 0;
}

int32_t MP3_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstInfo)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    std::memcpy(pstInfo, &pstHdl->stFileInfo, sizeof(*pstInfo));
    return 0;
}

int32_t MP3_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstFrame)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    if (pstHdl->u32CurNodeIndex >= pstHdl->stIndex.u32NodeNum) {
        return -2;
    }
    const fmt::Mp3IndexNode& stNode = pstHdl->stIndex.pstNodes[pstHdl->u32CurNodeIndex];
    fmt::PlayerPtr<uint8_t> pu8Data = fmt::MakeZeroed<uint8_t>(stNode.u32Size + size_t(1));
    if (!pu8Data) {
        return -1;
    }
    // No seek: frames come in file order from wherever the file stands.
    const int32_t s32Got = fmt::UrlReader(pstHdl->pstProtocol, pstHdl->hUrl)
                               .ReadAll(pu8Data.get(), static_cast<int32_t>(stNode.u32Size));
    if (s32Got <= 0) {
        FMT_DBG("end of mp3 file", -2);
        return -2;
    }
    pstFrame->u32FrameType = FMT_FRAME_AUDIO;
    pstFrame->u32StreamPID = 0;
    pstFrame->u32Flag = 0;
    pstFrame->u32DataLen = static_cast<uint32_t>(s32Got);
    pstFrame->pu8Data = pu8Data.release();
    pstFrame->s64Pts = stNode.s64Pts;
    pstFrame->u32Duration = stNode.u32Duration;
    ++pstHdl->u32CurNodeIndex;
    return 0;
}

int32_t MP3_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstFrame)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    std::free(pstFrame->pu8Data);
    std::memset(pstFrame, 0, sizeof(*pstFrame));
    return 0;
}

int32_t MP3_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        return -1;
    }
    if (u32Cmd == FMT_INVOKE_GET_METADATA) {
        auto* pstMeta = static_cast<SvrMeta*>(pArg);
        if (pstMeta == nullptr) {
            return -1;
        }
        _MP3_PARSE_Metadata(pstHdl->pstTag, pstMeta);
        _MP3_CONV_Metadata(&pstHdl->stFileInfo, pstMeta);
        return 0;
    }
    if (u32Cmd >= FMT_INVOKE_PROTOCOL_BASE && pstHdl->bOpened && pstHdl->pstProtocol->url_invoke) {
        return pstHdl->pstProtocol->url_invoke(pstHdl->hUrl, u32Cmd, pArg);
    }
    return 0;
}

int32_t MP3_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs, int32_t s32Mode)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstHdl)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    if (pstHdl->stIndex.u32NodeNum == 0) {
        FMT_DBG("mp3 node num is 0", -1);
        return -1;
    }
    const fmt::Mp3IndexNode* pstNodes = pstHdl->stIndex.pstNodes;
    const fmt::UrlReader in(pstHdl->pstProtocol, pstHdl->hUrl);
    if (s64TimeMs == 0) {
        pstHdl->u32CurNodeIndex = 0;
        return in.SeekTo(pstNodes[0].s64Pos) == -1 ? -1 : 0;
    }
    if (s64TimeMs >= pstNodes[pstHdl->stIndex.u32NodeNum - 1].s64Pts) {
        FMT_LOG("seek to end of file");
        pstHdl->u32CurNodeIndex = pstHdl->stIndex.u32NodeNum;
        return -2;
    }
    if (s32Mode != 0 && s32Mode != 1 && s32Mode != 3) {
        return -1;
    }
    const int64_t s64Target = SeekTarget(pstHdl, s64TimeMs, s32Mode);
    if (s64Target < 0) {
        return -1;
    }
    in.SeekTo(pstNodes[s64Target].s64Pos);
    pstHdl->u32CurNodeIndex = static_cast<uint32_t>(s64Target);
    return 0;
}

int64_t MP3_DEMUXER_SeekPos(void* hDemuxer, int64_t s64Offset, int32_t s32Origin)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        return -1;
    }
    // The origin is the caller's number, passed on as it came.
    return fmt::UrlReader(pstHdl->pstProtocol, pstHdl->hUrl).Seek(s64Offset, static_cast<fmt::SeekOrigin>(s32Origin));
}

int32_t MP3_DEMUXER_Close(void* hDemuxer)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    ReleaseHandle(pstHdl);
    return 0;
}

}  // namespace

extern "C" {

FMT_EXPORT FmtDescriptor g_stMp3_demuxer = fmt::MakeDemuxerDescriptor(
    "mp3", DemuxerOps{
               MP3_DEMUXER_Find,    // fmt_find
               MP3_DEMUXER_Open,    // fmt_open
               nullptr,             // fmt_find_stream: the streams are known at open
               MP3_DEMUXER_GetInfo, // fmt_getinfo
               MP3_DEMUXER_Read,    // fmt_read
               MP3_DEMUXER_Free,    // fmt_free
               MP3_DEMUXER_Invoke,  // fmt_invoke
               MP3_DEMUXER_SeekPts, // fmt_seek_pts
               MP3_DEMUXER_SeekPos, // fmt_seek_pos
               MP3_DEMUXER_Close,   // fmt_close
           });

}  // extern "C"
