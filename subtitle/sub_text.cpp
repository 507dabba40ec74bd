// The shared frame of the text subtitle demuxers: open checks, handle and
// index lifetime, stream discovery, commands and the line steps of parsers.
#include "subtitle/sub_text.h"

#include <strings.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>

#include "plugin/fmt_entry_index.h"

namespace fmt {
namespace subtext {

namespace {

constexpr uint32_t kLanguageMaxChars = 30;
constexpr uint32_t kNoVideoPid = 0xFFFFFFFFu;

void Say(const Note& stNote, int32_t s32Value)
{
    if (stNote.pszText == nullptr) {
        return;
    }
    if (stNote.bLog) {
        FMT_LOG("%s", stNote.pszText);
    } else {
        FMT_DBG(stNote.pszText, s32Value);
    }
}

bool HasEveryUrlSlot(const ProtocolOps* pstProtocol)
{
    return pstProtocol->url_find != nullptr && pstProtocol->url_open != nullptr &&
           pstProtocol->url_close != nullptr && pstProtocol->url_read != nullptr &&
           pstProtocol->url_seek != nullptr;
}

bool HasEveryCharsetSlot(const CharsetOps* pstCharset)
{
    return pstCharset->convert != nullptr && pstCharset->create != nullptr &&
           pstCharset->destroy != nullptr && pstCharset->getStreamType != nullptr &&
           pstCharset->getCodeType != nullptr && pstCharset->reserved != nullptr;
}

FmtSubtitleInfo& StreamRecord(SubTextHdl* pstHdl)
{
    return pstHdl->stFileInfo.astProgramInfo[0].astSubTitle[0];
}

void DescribeFile(SubTextHdl* pstHdl, const char* pszUrl, const SubTextFormat& stFormat)
{
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    stInfo.u32SourceType = FMT_SOURCE_SUBTITLE;
    const char* pszSlash = std::strrchr(pszUrl, '/');
    const char* pszName = pszSlash != nullptr ? pszSlash + 1
                                              : (stFormat.bNameFromWholeUrl ? pszUrl : nullptr);
    if (pszName != nullptr && std::strlen(pszName) < sizeof(stInfo.aszFileName)) {
        CopyText(stInfo.aszFileName, pszName);
    }
    FmtProgramInfo& stProgram = stInfo.astProgramInfo[0];
    stProgram.u32VideoPID = kNoVideoPid;
    stProgram.u32SubTitleNum = 1;
    FmtSubtitleInfo& stSub = stProgram.astSubTitle[0];
    stSub.u32PID = FMT_INVALID_PID;
    stSub.bExtSubTitle = 1;
    stSub.u32SubType = stFormat.u32SubType;
    CopyText(stSub.aszFormat, stFormat.pszFormatName);
}

void DestroyConverter(SubTextHdl* pstHdl)
{
    if (pstHdl->u32Converter != 0 && pstHdl->pstCharsetOps != nullptr &&
        pstHdl->pstCharsetOps->destroy != nullptr) {
        pstHdl->pstCharsetOps->destroy(pstHdl->u32Converter);
    }
    pstHdl->u32Converter = 0;
}

// Everything the handle owns, then the handle itself.
void Release(SubTextHdl* pstHdl, const SubTextFormat& stFormat)
{
    if (stFormat.pfnRelease != nullptr) {
        stFormat.pfnRelease(pstHdl);
    }
    if (pstHdl->hUrl != nullptr) {
        pstHdl->pstProtocol->url_close(pstHdl->hUrl);
    }
    DestroyConverter(pstHdl);
    DropIndex(pstHdl->stIndex);
    std::memset(pstHdl, 0, stFormat.u32HandleSize);
    std::free(pstHdl);
}

// A mapped index: the mapping's first bytes hold its length, the nodes
// follow, as aligned as in a heap block.
constexpr size_t kMapHeaderBytes = 16;
// Mappings grow by whole MiB, so that a large index is remapped once per
// MiB rather than once per step; pages not yet written cost no memory.
constexpr uint64_t kMapGrainBytes = uint64_t{1} << 20;

#if defined(__linux__)
// The index's reallocation once it is mapped: a new mapping (pOld null)
// or pOld's mapping grown to hold u32Bytes of nodes, moved by the kernel
// without a copy when it cannot grow where it is.  Null when the pages are
// not there, with pOld's mapping as it was.
void* RemapNodes(void* pOld, uint32_t u32Bytes)
{
    const uint64_t u64Want = (kMapHeaderBytes + uint64_t{u32Bytes} + kMapGrainBytes - 1) / kMapGrainBytes * kMapGrainBytes;
    if (u64Want > SIZE_MAX) {
        return nullptr;
    }
    const auto uWant = static_cast<size_t>(u64Want);
    void* pvMap = nullptr;
    if (pOld == nullptr) {
        pvMap = mmap(nullptr, uWant, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
        uint8_t* pu8Map = static_cast<uint8_t*>(pOld) - kMapHeaderBytes;
        size_t uHave = 0;
        std::memcpy(&uHave, pu8Map, sizeof(uHave));
        if (uWant <= uHave) {
            return pOld;
        }
        pvMap = mremap(pu8Map, uHave, uWant, MREMAP_MAYMOVE);
    }
    if (pvMap == MAP_FAILED) {
        return nullptr;
    }
    std::memcpy(pvMap, &uWant, sizeof(uWant));
    return static_cast<uint8_t*>(pvMap) + kMapHeaderBytes;
}

void UnmapNodes(void* pvNodes)
{
    uint8_t* pu8Map = static_cast<uint8_t*>(pvNodes) - kMapHeaderBytes;
    size_t uHave = 0;
    std::memcpy(&uHave, pu8Map, sizeof(uHave));
    munmap(pu8Map, uHave);
}
#else
// Without remapping the index stays in the heap.
void* RemapNodes(void* /*pOld*/, uint32_t /*u32Bytes*/) { return nullptr; }
void UnmapNodes(void* /*pvNodes*/) {}
#endif

// Moves a heap index into a mapping that holds u32Bytes; where no mapping
// can be had the index stays in the heap, as it was.
void MoveIntoMapping(NodeIndex& stIndex, uint32_t u32Bytes)
{
    auto* pu8Mapped = static_cast<uint8_t*>(RemapNodes(nullptr, u32Bytes));
    if (pu8Mapped == nullptr) {
        return;
    }
    if (stIndex.pu8Nodes != nullptr) {
        std::memcpy(pu8Mapped, stIndex.pu8Nodes, size_t{stIndex.u32MaxNodeNum} * stIndex.u32NodeSize);
        std::free(stIndex.pu8Nodes);
    }
    stIndex.pu8Nodes = pu8Mapped;
    stIndex.bMapped = 1;
}

// One growth step more of zero nodes; -1 with the index unchanged when the
// memory is not there.
int32_t GrowIndex(NodeIndex& stIndex)
{
    const uint64_t u64NewBytes =
        (uint64_t{stIndex.u32MaxNodeNum} + stIndex.u32GrowStep) * stIndex.u32NodeSize;
    // A size past 32 bits is left to the growth below, which refuses it.
    if (stIndex.bMapped == 0 && u64NewBytes >= kMappedIndexBytes && u64NewBytes <= UINT32_MAX) {
        MoveIntoMapping(stIndex, static_cast<uint32_t>(u64NewBytes));
    }
    void* pvNodes = stIndex.pu8Nodes;
    if (GrowEntries(pvNodes, stIndex.u32NodeSize, stIndex.u32MaxNodeNum, stIndex.u32GrowStep,
                    stIndex.bMapped != 0 ? RemapNodes : PLAYER_REALLOC) != 0) {
        return -1;
    }
    stIndex.pu8Nodes = static_cast<uint8_t*>(pvNodes);
    return 0;
}

void CreateConverter(SubTextHdl* pstHdl)
{
    const CharsetOps* pstCharset = pstHdl->pstCharsetOps;
    if (pstCharset == nullptr || pstCharset->create == nullptr || pstCharset->destroy == nullptr) {
        return;
    }
    // A second discovery must not lose the first converter.
    DestroyConverter(pstHdl);
    if (pstCharset->create(&pstHdl->u32Converter, 0) != 0) {
        pstHdl->u32Converter = 0;
        FMT_LOG("Charset Create failed\n");
    }
}

void IdentifyCodeType(SubTextHdl* pstHdl, const SubTextFormat& stFormat)
{
    uint32_t u32CodeType = 0;
    if (SVR_SUB_IDENTIFY_CodeType(pstHdl->hUrl, pstHdl->pstProtocol, pstHdl->u32Converter,
                                  pstHdl->pstCharsetOps, fmt::LoadHostWord(*stFormat.pstDescriptor),
                                  &u32CodeType) != 0) {
        u32CodeType = 0;
        FMT_LOG("WARNING! Unknow CodeType!\n");
    }
    pstHdl->s32CodeType = static_cast<int32_t>(u32CodeType);
    StreamRecord(pstHdl).u32CodeType = u32CodeType;
}

void ClearLine(SubTextHdl* pstHdl)
{
    std::memset(pstHdl->au8Line, 0, pstHdl->u32LineDirty);
    pstHdl->u32LineDirty = 0;
}

void MarkLine(SubTextHdl* pstHdl, int32_t s32Len)
{
    if (s32Len > 0) {
        pstHdl->u32LineDirty = std::max(pstHdl->u32LineDirty, static_cast<uint32_t>(s32Len));
    }
}

}  // namespace

uint32_t StreamType(const SubTextHdl* pstHdl)
{
    const CharsetOps* pstCharset = pstHdl->pstCharsetOps;
    if (pstHdl->u32Converter == 0 || pstCharset == nullptr || pstCharset->getStreamType == nullptr) {
        return kSingleByteStream;
    }
    uint32_t u32StreamType = kSingleByteStream;
    if (pstCharset->getStreamType(static_cast<uint32_t>(pstHdl->s32CodeType), &u32StreamType) != 0) {
        return kSingleByteStream;
    }
    return u32StreamType;
}

int32_t Find(const char* pszUrl, const SubTextFormat& stFormat)
{
    if (pszUrl == nullptr) {
        Say(stFormat.stNoUrl, -1);
        return -1;
    }
    const char* pszExt = UrlExtension(pszUrl);
    if (pszExt == nullptr) {
        return -1;
    }
    if (ListedExtensionIndex(stFormat.pstDescriptor->pszFmtList, pszExt, stFormat.eExtensionMatch) >= 0) {
        FMT_LOG("%s", stFormat.pszFoundLog);
        return 0;
    }
    if (stFormat.pszOtherExtDbg != nullptr) {
        FMT_DBG(stFormat.pszOtherExtDbg, -1);
    }
    return -1;
}

int32_t Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle,
             const SubTextFormat& stFormat)
{
    if (pszUrl == nullptr || phHandle == nullptr || pstProtocol == nullptr) {
        FMT_DBG(stFormat.pszInvalidParam, -1);
        return -1;
    }
    if (!HasEveryUrlSlot(pstProtocol)) {
        FMT_DBG("null", -1);
        return -1;
    }
    void* hUrl = nullptr;
    if (pstProtocol->url_open(pszUrl, 0, &hUrl) != 0) {
        FMT_DBG(stFormat.pszOpenFailed, -1);
        return -1;
    }
    auto* pstHdl = static_cast<SubTextHdl*>(PLAYER_MALLOCZ(stFormat.u32HandleSize));
    if (pstHdl == nullptr) {
        pstProtocol->url_close(hUrl);
        return -1;
    }
    pstHdl->hUrl = hUrl;
    pstHdl->pstProtocol = pstProtocol;
    pstHdl->stIndex.u32NodeSize = stFormat.u32NodeSize;
    pstHdl->stIndex.u32GrowStep = stFormat.u32IndexStep;
    // The index starts with one growth step of zero nodes.
    if (GrowIndex(pstHdl->stIndex) != 0) {
        Release(pstHdl, stFormat);
        return -1;
    }
    pstHdl->bOpened = 1;
    DescribeFile(pstHdl, pszUrl, stFormat);
    if (stFormat.pfnOpen != nullptr && stFormat.pfnOpen(pstHdl, pszUrl) != 0) {
        Release(pstHdl, stFormat);
        return -1;
    }
    *phHandle = pstHdl;
    return 0;
}

int32_t FindStream(void* hDemuxer, const SubTextFormat& stFormat)
{
    auto* pstHdl = static_cast<SubTextHdl*>(hDemuxer);
    if (pstHdl == nullptr || pstHdl->pstProtocol == nullptr || pstHdl->bOpened == 0 ||
        pstHdl->hUrl == nullptr) {
        FMT_DBG(stFormat.pszInvalidParam, -1);
        return -1;
    }
    CreateConverter(pstHdl);
    IdentifyCodeType(pstHdl, stFormat);
    const int32_t s32Ret = stFormat.pfnParse(pstHdl);
    if (s32Ret != 0) {
        Say(stFormat.stParseFailed, s32Ret);
        return -1;
    }
    if (stFormat.pfnParsed != nullptr && stFormat.pfnParsed(pstHdl) != 0) {
        return -1;
    }
    Input(pstHdl).SeekTo(0);
    return 0;
}

SubTextHdl* UsableHandle(void* hDemuxer, const void* pArg, const SubTextFormat& stFormat)
{
    auto* pstHdl = static_cast<SubTextHdl*>(hDemuxer);
    if (pstHdl == nullptr || pArg == nullptr) {
        FMT_DBG(stFormat.pszInvalidParam, -1);
        return nullptr;
    }
    if (pstHdl->bOpened == 0) {
        FMT_DBG(stFormat.pszNotOpen, -1);
        return nullptr;
    }
    return pstHdl;
}

SubTextHdl* UsableHandle(void* hDemuxer, const SubTextFormat& stFormat)
{
    return UsableHandle(hDemuxer, &stFormat, stFormat);
}

int32_t GetInfo(void* hDemuxer, FmtFileInfo* pstInfo, const SubTextFormat& stFormat)
{
    SubTextHdl* pstHdl = UsableHandle(hDemuxer, pstInfo, stFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    std::memcpy(pstInfo, &pstHdl->stFileInfo, sizeof(FmtFileInfo));
    return 0;
}

int32_t Free(void* hDemuxer, FmtFrame* pstFrame, const SubTextFormat& stFormat)
{
    if (UsableHandle(hDemuxer, pstFrame, stFormat) == nullptr) {
        return -1;
    }
    std::memset(pstFrame, 0, sizeof(FmtFrame));
    return 0;
}

int32_t Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg, const SubTextFormat& stFormat)
{
    auto* pstHdl = static_cast<SubTextHdl*>(hDemuxer);
    if (pstHdl == nullptr || pstHdl->hUrl == nullptr || pstHdl->pstProtocol == nullptr) {
        FMT_DBG(stFormat.pszInvalidParam, -1);
        return -1;
    }
    if (pArg == nullptr) {
        FMT_DBG("invalid argument", -1);
        return -1;
    }
    switch (u32Cmd) {
    case FMT_INVOKE_SET_CODETYPE: {
        const int32_t s32CodeType = static_cast<int32_t>(*static_cast<const uint32_t*>(pArg));
        if (s32CodeType != pstHdl->s32CodeType) {
            pstHdl->s32CodeType = s32CodeType;
            const int32_t s32Ret = stFormat.pfnParse(pstHdl);
            if (s32Ret != 0) {
                Say(stFormat.stReparseFailed, s32Ret);
            }
            FMT_LOG("Reset code type to: %d", s32CodeType);
        }
        return 0;
    }
    case FMT_INVOKE_SET_CHARSET: {
        const auto* pstCharset = static_cast<const CharsetOps*>(pArg);
        if (!HasEveryCharsetSlot(pstCharset)) {
            FMT_DBG("invalid argument", -1);
            return -1;
        }
        pstHdl->pstCharsetOps = pstCharset;
        return 0;
    }
    case FMT_INVOKE_SET_OUT_CODETYPE:
        pstHdl->s32DstCodeType = static_cast<int32_t>(*static_cast<const uint32_t*>(pArg));
        return 0;
    default:
        return 0;
    }
}

int32_t Close(void* hDemuxer, const SubTextFormat& stFormat)
{
    auto* pstHdl = static_cast<SubTextHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    Release(pstHdl, stFormat);
    return 0;
}

void DropIndex(NodeIndex& stIndex)
{
    if (stIndex.bMapped != 0) {
        UnmapNodes(stIndex.pu8Nodes);
    } else {
        std::free(stIndex.pu8Nodes);
    }
    stIndex.pu8Nodes = nullptr;
    stIndex.bMapped = 0;
    stIndex.u32MaxNodeNum = 0;
    stIndex.u32NodeNum = 0;
    stIndex.u32CurNodeIndex = 0;
}

void ResetIndex(SubTextHdl* pstHdl)
{
    pstHdl->stIndex.u32NodeNum = 0;
    pstHdl->stIndex.u32CurNodeIndex = 0;
}

void* AppendNode(SubTextHdl* pstHdl)
{
    NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.pu8Nodes == nullptr) {
        return nullptr;
    }
    if (stIndex.u32NodeNum >= stIndex.u32MaxNodeNum && GrowIndex(stIndex) != 0) {
        // A failed growth costs the whole index, not only the node.
        DropIndex(stIndex);
        return nullptr;
    }
    uint8_t* pu8Node = stIndex.pu8Nodes + static_cast<size_t>(stIndex.u32NodeNum) * stIndex.u32NodeSize;
    std::memset(pu8Node, 0, stIndex.u32NodeSize);
    ++stIndex.u32NodeNum;
    return pu8Node;
}

bool SkipMarks(SubTextHdl* pstHdl)
{
    const int32_t s32Marks =
        SVR_SUB_SKIP_Header(pstHdl->hUrl, pstHdl->pstProtocol, pstHdl->u32Converter,
                            pstHdl->pstCharsetOps, static_cast<uint32_t>(pstHdl->s32CodeType));
    if (s32Marks < 0) {
        FMT_DBG("Skip header failed!", -1);
        return false;
    }
    pstHdl->s64StartPos = s32Marks;
    if (Input(pstHdl).SeekTo(pstHdl->s64StartPos) < 0) {
        FMT_DBG("seek to s64StartPos failed!", -1);
        return false;
    }
    return true;
}

int32_t ReadRawLine(SubTextHdl* pstHdl)
{
    ClearLine(pstHdl);
    const int32_t s32Len =
        SVR_SUB_READ_Line(pstHdl->au8Line, pstHdl->hUrl, pstHdl->pstProtocol, pstHdl->u32Converter,
                          pstHdl->pstCharsetOps, static_cast<uint32_t>(pstHdl->s32CodeType));
    MarkLine(pstHdl, s32Len);
    return s32Len;
}

int32_t TranscodeText(SubTextHdl* pstHdl, const uint8_t* pu8In, int32_t s32InLen, bool* pbNoted)
{
    bool bNoted = false;
    if (pbNoted == nullptr) {
        pbNoted = &bNoted;
    }
    *pbNoted = false;
    const CharsetOps* pstCharset = pstHdl->pstCharsetOps;
    const bool bNoConverter = pstHdl->u32Converter == 0 || pstCharset == nullptr || pstCharset->convert == nullptr;
    if (bNoConverter && pu8In != nullptr && s32InLen > 0 && s32InLen < SVR_SUB_STR_OUT_MAX_LEN) {
        // Without a converter the text is the bytes themselves, as the
        // transcoding step gives them: only what the last text left beyond
        // them is cleared, and the step's checks are these.
        ClearOutFrom(pstHdl, s32InLen);
        std::memcpy(pstHdl->au8Out, pu8In, static_cast<size_t>(s32InLen));
        pstHdl->au8Out[s32InLen] = 0;
        pstHdl->u32OutDirty = static_cast<uint32_t>(s32InLen);
        return s32InLen;
    }
    ClearOutFrom(pstHdl, 0);
    int32_t s32OutLen = SVR_SUB_STR_OUT_MAX_LEN;
    int32_t s32Consumed = 0;
    const int32_t s32Ret = TranscodeLineNoting(
        pstHdl->u32Converter, pstHdl->pstCharsetOps, pstHdl->au8Out, &s32OutLen, pu8In, s32InLen,
        static_cast<uint32_t>(pstHdl->s32CodeType), static_cast<uint32_t>(pstHdl->s32DstCodeType),
        &s32Consumed, pbNoted);
    if (s32Ret < 0) {
        // A refused result may have filled the whole buffer.
        pstHdl->u32OutDirty = SVR_SUB_STR_OUT_MAX_LEN;
        return -1;
    }
    // The converter writes the bytes it reports; the rest of the buffer is
    // still zero from the clearing above, and the text ends in a NUL.
    pstHdl->au8Out[s32Ret] = 0;
    pstHdl->u32OutDirty = static_cast<uint32_t>(s32Ret);
    return s32Ret;
}

int32_t ReadTextLine(SubTextHdl* pstHdl)
{
    const int32_t s32Len = ReadRawLine(pstHdl);
    if (s32Len <= 0) {
        return s32Len < 0 ? kLineEnd : kLineEmpty;
    }
    const int32_t s32Out = TranscodeText(pstHdl, pstHdl->au8Line, s32Len);
    return s32Out < 0 ? kLineFailed : s32Out;
}

int32_t ReadRawBytes(SubTextHdl* pstHdl, int32_t s32Size)
{
    ClearLine(pstHdl);
    if (s32Size <= 0 || s32Size > SVR_SUB_STR_IN_MAX_LEN) {
        return 0;
    }
    const int32_t s32Done = Input(pstHdl).ReadAll(pstHdl->au8Line, s32Size);
    MarkLine(pstHdl, s32Done);
    return s32Done;
}

void ClearOutFrom(SubTextHdl* pstHdl, int32_t s32Len)
{
    const uint32_t u32From = static_cast<uint32_t>(std::max<int32_t>(s32Len, 0));
    if (u32From < pstHdl->u32OutDirty) {
        std::memset(pstHdl->au8Out + u32From, 0, pstHdl->u32OutDirty - u32From);
        pstHdl->u32OutDirty = u32From;
    }
}

int64_t Tell(const SubTextHdl* pstHdl) { return Input(pstHdl).Tell(); }

void SortCuesByStart(SubTextCueNode* pstNodes, uint32_t u32Count)
{
    // Cues of the same start stay in file order, as they were written to be shown.
    // The whole 64-bit times are compared: their low 32 bits would wrap after
    // 2^31 ms (24.8 days) and put later cues before earlier ones.
    const auto startsEarlier = [](const SubTextCueNode& a, const SubTextCueNode& b) {
        return a.s64StartPts < b.s64StartPts;
    };
    // Files are written nearly in time order, so an insertion pass, which
    // costs a step per cue and one per cue that a cue moves past, is tried
    // first: a full sort would pass over the whole index some twenty times
    // for a million cues.  A file far out of order runs out of the budget of
    // moves and a full sort then orders the whole index.  The cues came in
    // file order, their positions ascending, and the insertion pass keeps
    // equal starts in that order: ordering them by position as well gives
    // the same result as a stable sort, in place, without the stable sort's
    // buffer of half the index.
    uint64_t u64Moves = 8 * uint64_t{u32Count} + 64;
    for (uint32_t i = 1; i < u32Count; ++i) {
        const SubTextCueNode stCue = pstNodes[i];
        uint32_t j = i;
        for (; j > 0 && startsEarlier(stCue, pstNodes[j - 1]) && u64Moves > 0; --j, --u64Moves) {
            pstNodes[j] = pstNodes[j - 1];
        }
        pstNodes[j] = stCue;
        if (u64Moves == 0) {
            std::sort(pstNodes, pstNodes + u32Count, [](const SubTextCueNode& a, const SubTextCueNode& b) {
                return a.s64StartPts < b.s64StartPts || (a.s64StartPts == b.s64StartPts && a.s64Pos < b.s64Pos);
            });
            return;
        }
    }
}

uint32_t FirstCueEndingFrom(const SubTextCueNode* pstNodes, uint32_t u32Count, int64_t s64TimeMs)
{
    for (uint32_t i = 0; i < u32Count; ++i) {
        if (pstNodes[i].s64StartPts + static_cast<int64_t>(pstNodes[i].u32Duration) >= s64TimeMs) {
            return i;
        }
    }
    return u32Count;
}

void TakeLanguage(FmtSubtitleInfo* pstSub, const char* pszUrl, const char* pszFinalExts)
{
    const char* pszName = std::strrchr(pszUrl, '/');
    if (pszName == nullptr) {
        FMT_DBG("invalid param", -1);
        return;
    }
    const char* pszDot = std::strchr(pszName, '.');
    if (pszDot == nullptr) {
        return;
    }
    const char* pszSegment = pszDot + 1;
    for (const char* pszNext = std::strchr(pszSegment, '.');
         pszNext != nullptr && ListedExtensionIndex(pszFinalExts, pszNext + 1, ExtensionMatch::kWhole) < 0;
         pszNext = std::strchr(pszSegment, '.')) {
        pszSegment = pszNext + 1;
    }
    const char* pszEnd = std::strchr(pszSegment, '.');
    const size_t len = pszEnd != nullptr ? static_cast<size_t>(pszEnd - pszSegment) : 0;
    if (pszEnd == nullptr || len > kLanguageMaxChars) {
        return;
    }
    std::memcpy(pstSub->aszLanguage, pszSegment, len);
    pstSub->aszLanguage[len] = '\0';
    if (PLAYER_FindLang(pstSub->aszLanguage) != 0) {
        std::memset(pstSub->aszLanguage, 0, sizeof(pstSub->aszLanguage));
    }
}

const char* FindNoCase(const char* pszText, const char* pszNeedle)
{
    const size_t len = std::strlen(pszNeedle);
    if (len == 0) {
        return pszText;
    }
    const char last = pszNeedle[len - 1];
    if (LowerAscii(last) == last && (last < 'a' || last > 'z')) {
        // The needle ends in a character of one case ("End=", "Lang:"): the
        // C library's search for it finds the few places worth comparing.
        if (strnlen(pszText, len - 1) < len - 1) {
            return nullptr;
        }
        for (const char* q = std::strchr(pszText + len - 1, last); q != nullptr; q = std::strchr(q + 1, last)) {
            if (StartsWithNoCase(q - (len - 1), pszNeedle, len - 1)) {
                return q - (len - 1);
            }
        }
        return nullptr;
    }
    // Only places that begin with the needle's first letter are compared.
    const char lower = LowerAscii(pszNeedle[0]);
    for (const char* p = pszText; *p != '\0'; ++p) {
        if (LowerAscii(*p) == lower && StartsWithNoCase(p, pszNeedle, len)) {
            return p;
        }
    }
    return nullptr;
}

}  // namespace subtext
}  // namespace fmt
