// The ASS/SSA demuxer: the script's non-event lines become the stream's
// extra data, each "Dialogue:" line an index entry; Read hands out the raw
// event lines, merging events of identical timing into one frame.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "subtitle/sub_text.h"

namespace {

using fmt::subtext::SubTextCueNode;
using fmt::subtext::SubTextFormat;
using fmt::subtext::SubTextHdl;
using AssIndexNode = SubTextCueNode;

constexpr uint32_t kHeaderMaxLen = SVR_SUB_STR_IN_MAX_LEN;  // first capacity of the header
// Editors store fonts and pictures in the header (600 KB and more); the bound
// only keeps a runaway file from taking all memory.
constexpr uint64_t kHeaderSafetyMax = 64u * 1024 * 1024;
// The ninth comma of an event line starts its text: no time lies beyond it.
constexpr int32_t kMaxTimeCommas = 8;

struct AssDemuxerHdl {
    SubTextHdl stText;
    uint8_t* pu8Header;
    uint32_t u32HeaderLen;
    uint32_t u32HeaderMaxLen;
};

AssDemuxerHdl* AsAss(SubTextHdl* pstHdl) { return reinterpret_cast<AssDemuxerHdl*>(pstHdl); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool BeginsWith(const char* pszText, const char* pszPrefix)
{
    return strncasecmp(pszText, pszPrefix, std::strlen(pszPrefix)) == 0;
}


// Makes room for u64Need bytes of header (and a NUL after them), doubling the
// buffer.  A header that the stream record already publishes follows the
// buffer when it moves.
bool GrowHeader(AssDemuxerHdl* pstAss, uint64_t u64Need)
{
    if (u64Need <= pstAss->u32HeaderMaxLen) {
        return true;
    }
    if (u64Need > kHeaderSafetyMax) {
        return false;
    }
    uint64_t u64Cap = pstAss->u32HeaderMaxLen;
    while (u64Cap < u64Need) {
        u64Cap *= 2;
    }
    u64Cap = std::min<uint64_t>(u64Cap, kHeaderSafetyMax);
    auto* pu8Grown = static_cast<uint8_t*>(PLAYER_REALLOC(pstAss->pu8Header, static_cast<uint32_t>(u64Cap + 1)));
    if (pu8Grown == nullptr) {
        return false;
    }
    std::memset(pu8Grown + pstAss->u32HeaderMaxLen, 0, static_cast<size_t>(u64Cap + 1 - pstAss->u32HeaderMaxLen));
    FmtSubtitleInfo& stSub = pstAss->stText.stFileInfo.astProgramInfo[0].astSubTitle[0];
    if (stSub.pu8ExtraData == pstAss->pu8Header) {
        stSub.pu8ExtraData = pu8Grown;
    }
    pstAss->pu8Header = pu8Grown;
    pstAss->u32HeaderMaxLen = static_cast<uint32_t>(u64Cap);
    return true;
}

bool _ASS_HEADER_Store(AssDemuxerHdl* pstAss, const char* pszLine)
{
    const size_t len = std::strlen(pszLine);
    if (!GrowHeader(pstAss, static_cast<uint64_t>(pstAss->u32HeaderLen) + len)) {
        return false;
    }
    std::memcpy(pstAss->pu8Header + pstAss->u32HeaderLen, pszLine, len);
    pstAss->u32HeaderLen += static_cast<uint32_t>(len);
    return true;
}

// One time field of an event line, from the cursor on.  The hour is every
// digit in front of the field's first ":" (scripts write one hour digit, and
// more from ten hours on).
bool _ASS_GET_Time(const char** ppszCursor, int32_t* ps32Commas, int64_t* ps64Ms)
{
    const char* const pszCursor = *ppszCursor;
    const char* p = pszCursor;
    const char* pszParseStart = p;
    while (*p != '\0' && *p != ':' && *ps32Commas <= kMaxTimeCommas) {
        if (*p == ',') {
            ++*ps32Commas;
        }
        pszParseStart = p;
        ++p;
    }
    *ppszCursor = p;
    while (pszParseStart > pszCursor && IsDigit(*pszParseStart) && IsDigit(pszParseStart[-1])) {
        --pszParseStart;
    }
    // "%d:%d:%d%*c%d" by hand: this runs twice on every event line.
    int32_t h = 0, m = 0, s = 0, f = 0;
    const char* q = pszParseStart;
    using fmt::subtext::ScanChar;
    using fmt::subtext::ScanInt;
    if (*ps32Commas > kMaxTimeCommas || !ScanInt(&q, &h) || !ScanChar(&q, ':') || !ScanInt(&q, &m) ||
        !ScanChar(&q, ':') || !ScanInt(&q, &s) || !fmt::subtext::ScanAnyChar(&q) || !ScanInt(&q, &f)) {
        FMT_LOG("ass get time fail");
        return false;
    }
    *ps64Ms = h * 3600000LL + m * 60000LL + s * 1000LL + f * 10LL;
    return true;
}

// 0: indexed or skipped; -1: the parse must fail.
int32_t _ASS_NODE_Parse(SubTextHdl* pstHdl, const char* pszLine, int64_t s64StartPos)
{
    const char* pszCursor = fmt::subtext::FindNoCase(pszLine, "Dialogue:") + std::strlen("Dialogue:");
    int32_t s32Commas = 0;
    int64_t s64Start = 0;
    int64_t s64End = 0;
    if (!_ASS_GET_Time(&pszCursor, &s32Commas, &s64Start)) {
        FMT_LOG("WARNING! find *ps64StartPts failed! ");
        FMT_LOG("WARNING! get pts failed!");
        return 0;
    }
    const char* pszComma = std::strchr(pszCursor, ',');
    if (pszComma == nullptr) {
        FMT_LOG("WARNINT! get end pts fail! ");
        FMT_LOG("WARNING! get pts failed!");
        return 0;
    }
    pszCursor = pszComma;
    if (!_ASS_GET_Time(&pszCursor, &s32Commas, &s64End)) {
        FMT_LOG("WARNING! get pts failed!");
        return 0;
    }
    if (s64End < s64Start) {
        FMT_LOG("WARNING! *ps64StartPts > s64EndPts! ");
        std::swap(s64Start, s64End);
    }
    const int64_t s64EndPos = fmt::subtext::Tell(pstHdl);
    if (s64EndPos < 0) {
        FMT_LOG("_ASS_NODE_Parse:SEEK_CUR 0 failed!");
        return -1;
    }
    if (s64EndPos <= s64StartPos) {
        FMT_LOG("WARNING! s32EndPos <= s32StartPos!");
        return 0;
    }
    auto* pstNode = static_cast<AssIndexNode*>(fmt::subtext::AppendNode(pstHdl));
    if (pstNode == nullptr) {
        return -1;
    }
    pstNode->s64StartPts = s64Start;
    pstNode->s64Pos = s64StartPos;
    pstNode->s32Size = static_cast<int32_t>(std::min<int64_t>(s64EndPos - s64StartPos, INT32_MAX));
    pstNode->u32Duration = static_cast<uint32_t>(s64End - s64Start);
    return 0;
}

enum class AssSection { kBeforeInfo, kInfo, kEventsHead, kEvents };

struct AssParseState {
    AssSection eSection = AssSection::kBeforeInfo;
    bool bFormatSeen = false;
    bool bEventSeen = false;
};

// Decides what one transcoded line is; false when the parse must fail.
bool TakeLine(SubTextHdl* pstHdl, AssParseState* pstState, const char* pszLine, int64_t s64StartPos)
{
    AssDemuxerHdl* pstAss = AsAss(pstHdl);
    bool bStore = true;
    switch (pstState->eSection) {
    case AssSection::kBeforeInfo:
        if (fmt::subtext::FindNoCase(pszLine, "[Script Info]") == nullptr) {
            FMT_LOG("missing [Script Info]!, not ass/ssa file!");
            return false;
        }
        pstState->eSection = AssSection::kInfo;
        break;
    case AssSection::kInfo:
        if (BeginsWith(pszLine, "[Events]")) {
            pstState->eSection = AssSection::kEventsHead;
        }
        break;
    case AssSection::kEventsHead:
        pstState->eSection = AssSection::kEvents;
        if (BeginsWith(pszLine, "Format:")) {
            pstState->bFormatSeen = true;
            break;
        }
        if (pstState->bFormatSeen) {
            break;
        }
        // Scripts written by hand or from a format description leave the
        // Format line out.  Their events keep the standard field order, which
        // is all the event parse relies on (Start and End are the second and
        // third fields after SSA's Marked and ASS's Layer alike), so the line
        // is the section's first line.
        FMT_LOG("missing FORMAT: after EVENTS!");
        [[fallthrough]];
    case AssSection::kEvents:
        if (fmt::subtext::FindNoCase(pszLine, "Dialogue:") != nullptr) {
            bStore = false;
            pstState->bEventSeen = true;
            if (_ASS_NODE_Parse(pstHdl, pszLine, s64StartPos) != 0) {
                return false;
            }
        } else if (BeginsWith(pszLine, "[Events]")) {
            pstState->eSection = AssSection::kEventsHead;
        } else if (pszLine[0] == '[') {
            pstState->eSection = AssSection::kInfo;
        }
        break;
    }
    if (bStore && !_ASS_HEADER_Store(pstAss, pszLine)) {
        FMT_LOG("_ASS_HEADER_Store failed!");
        return false;
    }
    return true;
}

int32_t _ASS_PARSE(SubTextHdl* pstHdl)
{
    AssDemuxerHdl* pstAss = AsAss(pstHdl);
    if (pstHdl->stIndex.pu8Nodes == nullptr || pstAss->pu8Header == nullptr) {
        return -1;
    }
    fmt::subtext::ResetIndex(pstHdl);
    std::memset(pstAss->pu8Header, 0, pstAss->u32HeaderLen);
    pstAss->u32HeaderLen = 0;
    if (!fmt::subtext::SkipMarks(pstHdl)) {
        return -1;
    }
    AssParseState stState;
    for (;;) {
        const int64_t s64StartPos = fmt::subtext::Tell(pstHdl);
        if (s64StartPos < 0) {
            FMT_LOG("get s32StartPos failed");
            return -1;
        }
        const int32_t s32Len = fmt::subtext::ReadTextLine(pstHdl);
        if (s32Len == fmt::subtext::kLineEnd) {
            break;
        }
        if (s32Len == fmt::subtext::kLineFailed) {
            FMT_LOG("Transcode subtitle failed!");
            return -1;
        }
        if (s32Len > 0 &&
            !TakeLine(pstHdl, &stState, reinterpret_cast<const char*>(pstHdl->au8Out), s64StartPos)) {
            return -1;
        }
    }
    if (!stState.bEventSeen) {
        return -1;
    }
    AssIndexNode* pstNodes = fmt::subtext::Nodes<AssIndexNode>(pstHdl);
    std::sort(pstNodes, pstNodes + pstHdl->stIndex.u32NodeNum,
              [](const AssIndexNode& a, const AssIndexNode& b) {
                  return a.s64StartPts != b.s64StartPts ? a.s64StartPts < b.s64StartPts
                                                        : a.s64Pos < b.s64Pos;
              });
    return 0;
}

int32_t AssOpen(SubTextHdl* pstHdl, const char* pszUrl)
{
    AssDemuxerHdl* pstAss = AsAss(pstHdl);
    pstAss->u32HeaderMaxLen = kHeaderMaxLen;
    pstAss->pu8Header = static_cast<uint8_t*>(PLAYER_MALLOCZ(kHeaderMaxLen + 1));
    if (pstAss->pu8Header == nullptr) {
        FMT_LOG("pstDemuxerHdl->pu8Header mallocz failed!");
        FMT_LOG("Member Mallocz failed!");
        return -1;
    }
    const char* pszExt = fmt::UrlExtension(pszUrl);
    if (pszExt == nullptr) {
        FMT_LOG("FileName Error %s", pszUrl);
        return -1;
    }
    FmtSubtitleInfo& stSub = pstHdl->stFileInfo.astProgramInfo[0].astSubTitle[0];
    fmt::CopyText(stSub.aszFormat, strncasecmp(pszExt, "ssa", 3) == 0 ? "SSA" : "ASS");
    fmt::subtext::TakeLanguage(&stSub, pszUrl, g_stAss_demuxer.pszFmtList);
    fmt::subtext::Input(pstHdl).SeekTo(0);
    return 0;
}

// The player's renderer styles events with the script header.
int32_t AssParsed(SubTextHdl* pstHdl)
{
    AssDemuxerHdl* pstAss = AsAss(pstHdl);
    FmtSubtitleInfo& stSub = pstHdl->stFileInfo.astProgramInfo[0].astSubTitle[0];
    stSub.pu8ExtraData = pstAss->pu8Header;
    stSub.u32ExtraDataSize = pstAss->u32HeaderLen;
    return 0;
}

void AssRelease(SubTextHdl* pstHdl)
{
    AssDemuxerHdl* pstAss = AsAss(pstHdl);
    std::free(pstAss->pu8Header);
    pstAss->pu8Header = nullptr;
}

const SubTextFormat kAssFormat = {
    fmt::ExtensionMatch::kItemLetters,  // eExtensionMatch: "x.ssa2" is SSA too
    {"invalid param", true},         // stNoUrl
    "ass/ssa file!",                 // pszFoundLog
    nullptr,                         // pszOtherExtDbg
    "invalid param!",                // pszInvalidParam
    "file not open!",                // pszNotOpen
    "not support demuxer!",          // pszOpenFailed
    sizeof(AssDemuxerHdl),           // u32HandleSize
    sizeof(AssIndexNode),            // u32NodeSize
    fmt::subtext::kIndexGrowStep,    // u32IndexStep
    FMT_SUB_ASS,                     // u32SubType
    "ASS",                           // pszFormatName
    false,                           // bNameFromWholeUrl
    &g_stAss_demuxer,                // pstDescriptor
    AssOpen,                         // pfnOpen
    _ASS_PARSE,                      // pfnParse
    AssParsed,                       // pfnParsed
    AssRelease,                      // pfnRelease
    {"_ASS_PARSE failed!", true},    // stParseFailed
    {"ASS:reparse index failed!", true},  // stReparseFailed
};

// Appends one event's raw bytes after what was gathered; false on a short read.
bool GatherEvent(SubTextHdl* pstHdl, const AssIndexNode& stNode, int32_t* ps32Gathered)
{
    const int32_t s32Done =
        fmt::subtext::Input(pstHdl).ReadAll(pstHdl->au8Line + *ps32Gathered, stNode.s32Size);
    *ps32Gathered += s32Done;
    pstHdl->u32LineDirty = std::max(pstHdl->u32LineDirty, static_cast<uint32_t>(*ps32Gathered));
    return s32Done == stNode.s32Size;
}

int32_t ASS_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, pstFrame, kAssFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    std::memset(pstHdl->au8Line, 0, pstHdl->u32LineDirty);
    pstHdl->u32LineDirty = 0;
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    const AssIndexNode* pstNodes = fmt::subtext::Nodes<AssIndexNode>(pstHdl);
    int32_t s32Gathered = 0;
    for (;;) {
        if (stIndex.u32CurNodeIndex >= stIndex.u32NodeNum) {
            return -2;
        }
        const AssIndexNode& stNode = pstNodes[stIndex.u32CurNodeIndex];
        if (stNode.s32Size >= SVR_SUB_STR_IN_MAX_LEN) {
            FMT_LOG("a line is larger than SVR_SUB_STR_IN_MAX_LEN");
            ++stIndex.u32CurNodeIndex;
            return -1;
        }
        const int64_t s64Seek = fmt::subtext::Input(pstHdl).SeekTo(stNode.s64Pos);
        if (s64Seek < 0) {
            FMT_LOG("WARNING!url_seek to NodePos failed!");
            ++stIndex.u32CurNodeIndex;
            return static_cast<int32_t>(s64Seek);
        }
        if (!GatherEvent(pstHdl, stNode, &s32Gathered)) {
            FMT_LOG("WARNING!the subdata we read is shorter than its size!");
            ++stIndex.u32CurNodeIndex;
            return -1;
        }
        const uint32_t u32Next = stIndex.u32CurNodeIndex + 1;
        // Events of the same time and span are one frame, as long as they fit
        // the line buffer together; the one that does not fit opens the next.
        if (u32Next < stIndex.u32NodeNum && pstNodes[u32Next].s64StartPts == stNode.s64StartPts &&
            pstNodes[u32Next].u32Duration == stNode.u32Duration &&
            s32Gathered + pstNodes[u32Next].s32Size < SVR_SUB_STR_IN_MAX_LEN) {
            stIndex.u32CurNodeIndex = u32Next;
            continue;
        }
        break;
    }
    const AssIndexNode& stLast = pstNodes[stIndex.u32CurNodeIndex];
    int32_t s32Len = fmt::subtext::TranscodeText(pstHdl, pstHdl->au8Line, s32Gathered);
    if (s32Len < 0) {
        // A refused result is not valid text: the frame goes out empty.
        FMT_LOG("SVR_SUB_TRANSCODE_Line failed!");
        fmt::subtext::ClearOutFrom(pstHdl, 0);
        s32Len = 0;
    }
    pstFrame->u32FrameType = FMT_FRAME_SUBTITLE;
    pstFrame->u32StreamPID = FMT_INVALID_PID;
    pstFrame->u32Flag = 0;
    pstFrame->u32DataLen = static_cast<uint32_t>(s32Len);
    pstFrame->pu8Data = pstHdl->au8Out;
    pstFrame->s64Pts = stLast.s64StartPts;
    pstFrame->s64Pos = stLast.s64Pos;
    pstFrame->u32Duration = stLast.u32Duration;
    ++stIndex.u32CurNodeIndex;
    return 0;
}

int32_t ASS_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs,
                            int32_t /*s32Mode*/)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, kAssFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32NodeNum == 0) {
        FMT_LOG("ass node num is 0");
        return -1;
    }
    if (s64TimeMs == 0) {
        stIndex.u32CurNodeIndex = 0;
        return 0;
    }
    const uint32_t u32Found = fmt::subtext::FirstCueEndingFrom(
        fmt::subtext::Nodes<AssIndexNode>(pstHdl), stIndex.u32NodeNum, s64TimeMs);
    if (u32Found == stIndex.u32NodeNum) {
        return -1;
    }
    stIndex.u32CurNodeIndex = u32Found;
    return 0;
}

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stAss_demuxer = fmt::MakeDemuxerDescriptor(
    "ssa,ass", fmt::subtext::TextDemuxerOps<kAssFormat>(ASS_DEMUXER_Read, ASS_DEMUXER_SeekPts));
}  // extern "C"
