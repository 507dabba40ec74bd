// The SubRip demuxer: indexes every cue of an .srt file by its time line,
// then re-reads, transcodes and strips each cue's text at Read.
#include <cstring>

#include "subtitle/sub_text.h"

namespace {

using fmt::subtext::SubTextCueNode;
using fmt::subtext::SubTextFormat;
using fmt::subtext::SubTextHdl;
using SrtDemuxerHdl = SubTextHdl;
using SrtIndexNode = SubTextCueNode;

constexpr uint32_t kDurationUntilNext = 0xFFFFFFFFu;
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;
constexpr int64_t kMsPerSecond = 1000;
const char* const kSrtExtensions[] = {"srt"};

struct CueTimes {
    int64_t s64Start;
    int64_t s64End;
};

// A cursor over a NUL-terminated time line that reads it the way
// "%d:%d:%d%[,.:]%d --> %d:%d:%d%[,.:]%d" does, without the cost of sscanf
// on every cue.
class TimeLineScanner {
public:
    explicit TimeLineScanner(const char* pszText) : psz_(pszText) {}

    // %d: blanks, an optional sign, at least one digit.
    bool Number(int32_t* ps32Value)
    {
        SkipBlanks();
        const bool bNegative = *psz_ == '-';
        if (*psz_ == '-' || *psz_ == '+') {
            ++psz_;
        }
        if (!IsDigit(*psz_)) {
            return false;
        }
        int64_t s64Value = 0;
        for (; IsDigit(*psz_); ++psz_) {
            // Saturates like the C library's conversion; the word keeps the low bits.
            if (s64Value < kSaturation) {
                s64Value = s64Value * 10 + (*psz_ - '0');
            }
        }
        *ps32Value = static_cast<int32_t>(static_cast<uint64_t>(bNegative ? -s64Value : s64Value));
        return true;
    }
    // A literal character.
    bool Char(char c)
    {
        if (*psz_ != c) {
            return false;
        }
        ++psz_;
        return true;
    }
    // %[,.:]: one or more of the separators.
    bool Separators()
    {
        const char* pszStart = psz_;
        while (*psz_ == ',' || *psz_ == '.' || *psz_ == ':') {
            ++psz_;
        }
        return psz_ != pszStart;
    }
    // " --> ": blanks around the arrow are optional.
    bool Arrow()
    {
        SkipBlanks();
        if (!Char('-') || !Char('-') || !Char('>')) {
            return false;
        }
        SkipBlanks();
        return true;
    }
    // h:m:s<separators>ms in milliseconds.
    bool Clock(int64_t* ps64Ms)
    {
        int32_t as32Field[4] = {0, 0, 0, 0};
        if (!Number(&as32Field[0]) || !Char(':') || !Number(&as32Field[1]) || !Char(':') ||
            !Number(&as32Field[2]) || !Separators() || !Number(&as32Field[3])) {
            return false;
        }
        *ps64Ms = as32Field[0] * kMsPerHour + as32Field[1] * kMsPerMinute +
                  as32Field[2] * kMsPerSecond + as32Field[3];
        return true;
    }

private:
    static constexpr int64_t kSaturation = INT64_MAX / 10 - 10;
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    void SkipBlanks()
    {
        while (*psz_ == ' ' || (*psz_ >= '\t' && *psz_ <= '\r')) {
            ++psz_;
        }
    }
    const char* psz_;
};

// "h:m:s,ms --> h:m:s,ms" with any run of ",", "." and ":" before the
// milliseconds; the milliseconds are taken as written.  Anything after the
// end time (position tags) does not matter.
bool ParseTimeLine(const char* pszText, CueTimes* pstTimes)
{
    TimeLineScanner scanner(pszText);
    CueTimes stTimes{0, 0};
    if (!scanner.Clock(&stTimes.s64Start) || !scanner.Arrow() || !scanner.Clock(&stTimes.s64End)) {
        return false;
    }
    *pstTimes = stTimes;
    return true;
}

// The cue after a time line: its text runs up to and including the blank
// line that closes it (or the end of the file).
int32_t _SRT_NODE_Parse(SubTextHdl* pstHdl, const CueTimes& stTimes)
{
    const int64_t s64Pos = fmt::subtext::Tell(pstHdl);
    while (fmt::subtext::ReadRawLine(pstHdl) > 0) {
    }
    const int64_t s64After = fmt::subtext::Tell(pstHdl);
    int64_t s64Size = s64After > s64Pos ? s64After - s64Pos : 0;
    if (s64Size > INT32_MAX) {
        s64Size = INT32_MAX;
    }
    auto* pstNode = static_cast<SrtIndexNode*>(fmt::subtext::AppendNode(pstHdl));
    if (pstNode == nullptr) {
        return -1;
    }
    pstNode->s64StartPts = stTimes.s64Start;
    pstNode->s64Pos = s64Pos;
    pstNode->s32Size = static_cast<int32_t>(s64Size);
    pstNode->u32Duration = stTimes.s64End > stTimes.s64Start
                               ? static_cast<uint32_t>(stTimes.s64End - stTimes.s64Start)
                               : kDurationUntilNext;
    return 0;
}

int32_t _SRT_PARSE(SubTextHdl* pstHdl)
{
    if (pstHdl->stIndex.pu8Nodes == nullptr) {
        return -1;
    }
    fmt::subtext::ResetIndex(pstHdl);
    if (!fmt::subtext::SkipMarks(pstHdl)) {
        return -1;
    }
    bool bIndexLost = false;
    const int32_t s32Ret = fmt::subtext::ForEachTextLine(pstHdl, [&](const char* pszLine) {
        CueTimes stTimes{0, 0};
        // Cue numbers and stray text are not time lines and are passed over.
        if (!ParseTimeLine(pszLine, &stTimes)) {
            return true;
        }
        bIndexLost = _SRT_NODE_Parse(pstHdl, stTimes) != 0;
        return !bIndexLost;
    });
    if (s32Ret != 0 || bIndexLost) {
        return -1;
    }
    fmt::subtext::SortCuesByStart(fmt::subtext::Nodes<SrtIndexNode>(pstHdl),
                                  pstHdl->stIndex.u32NodeNum);
    return 0;
}

int32_t _SRT_GET_Lang(SubTextHdl* pstHdl, const char* pszUrl)
{
    fmt::subtext::TakeLanguage(&pstHdl->stFileInfo.astProgramInfo[0].astSubTitle[0], pszUrl,
                               kSrtExtensions, 1);
    return 0;  // a missing language never fails the open
}

const SubTextFormat kSrtFormat = {
    "srt",                          // pszExtension
    "use movara srt demuxer!",      // pszFoundLog
    "not srt file",                 // pszOtherExtDbg
    "invalid param",                // pszInvalidParam
    "file not open",                // pszNotOpen
    "not support demuxer",          // pszOpenFailed
    sizeof(SrtDemuxerHdl),          // u32HandleSize
    sizeof(SrtIndexNode),           // u32NodeSize
    fmt::subtext::kIndexGrowStep,   // u32IndexStep
    FMT_SUB_TEXT,                   // u32SubType
    "SRT",                          // pszFormatName
    false,                          // bNameFromWholeUrl
    &g_stSrt_demuxer,               // pstDescriptor
    _SRT_GET_Lang,                  // pfnOpen
    _SRT_PARSE,                     // pfnParse
    nullptr,                        // pfnParsed
    nullptr,                        // pfnRelease
    {"_SRT_NODE_Parse failed!", false},  // stParseFailed
    {"_SRT_PARSE failed!", false},       // stReparseFailed
};

// A cue that ends where it starts lasts until the next later cue begins.
uint32_t DurationOf(const SubTextHdl* pstHdl, uint32_t u32Index)
{
    const auto* pstNodes = reinterpret_cast<const SrtIndexNode*>(pstHdl->stIndex.pu8Nodes);
    const SrtIndexNode& stNode = pstNodes[u32Index];
    if (stNode.u32Duration == kDurationUntilNext && u32Index + 1 < pstHdl->stIndex.u32NodeNum &&
        pstNodes[u32Index + 1].s64StartPts > stNode.s64StartPts) {
        return static_cast<uint32_t>(pstNodes[u32Index + 1].s64StartPts - stNode.s64StartPts);
    }
    return stNode.u32Duration;
}

// Markup the player does not render: font, bold, italic and underline tags,
// then override blocks such as {\an8} that stay within one line.
int32_t StripTags(SubTextHdl* pstHdl, int32_t s32Len)
{
    static const char* const kTagPairs[][2] = {
        {"<font", "</font>"}, {"<b", "</b>"}, {"<i", "</i>"}, {"<u", "</u>"}};
    char* pszText = reinterpret_cast<char*>(pstHdl->au8Out);
    for (;;) {
        bool bFound = false;
        const int32_t s32Before = s32Len;
        for (const auto& pair : kTagPairs) {
            if (PLAYER_DEL_Format(pszText, s32Len, &s32Len, pair[0], pair[1]) == 0) {
                bFound = true;
                fmt::subtext::ClearOutFrom(pstHdl, s32Len);
            }
        }
        // An opening tag without its ">" is found again and again but never
        // removed: a pass that changes nothing ends the stripping.
        if (!bFound || s32Len == s32Before) {
            break;
        }
    }
    PLAYER_DEL_Brace(pszText, s32Len, &s32Len, "{\\", "}");
    return s32Len;
}

int32_t SRT_DEMUXER_Find(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
{
    return fmt::subtext::Find(pszUrl, kSrtFormat);
}

int32_t SRT_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle)
{
    return fmt::subtext::Open(pszUrl, pstProtocol, phHandle, kSrtFormat);
}

int32_t SRT_DEMUXER_Find_stream(void* hDemuxer, uint32_t /*u32Reserved*/, uint32_t /*u32Param*/)
{
    return fmt::subtext::FindStream(hDemuxer, kSrtFormat);
}

int32_t SRT_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    return fmt::subtext::GetInfo(hDemuxer, pstInfo, kSrtFormat);
}

int32_t SRT_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, pstFrame, kSrtFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32CurNodeIndex >= stIndex.u32NodeNum) {
        return -2;
    }
    // Stepping on first: a cue that fails here is skipped by the next Read.
    const uint32_t u32Index = stIndex.u32CurNodeIndex++;
    const SrtIndexNode stNode = fmt::subtext::Nodes<SrtIndexNode>(pstHdl)[u32Index];
    if (stNode.s32Size >= SVR_SUB_STR_IN_MAX_LEN) {
        FMT_LOG("a line is larger than SVR_SUB_STR_IN_MAX_LEN");
        return -1;
    }
    const int64_t s64Seek = pstHdl->pstProtocol->url_seek(pstHdl->hUrl, stNode.s64Pos, 0);
    if (s64Seek < 0) {
        FMT_LOG("seek to s64Offset failed!");
        return static_cast<int32_t>(s64Seek);
    }
    if (fmt::subtext::ReadRawBytes(pstHdl, stNode.s32Size) < stNode.s32Size) {
        FMT_LOG("WARNING!the subdata we read is shorter than its size!");
        return -1;
    }
    const int32_t s32Len = fmt::subtext::TranscodeText(pstHdl, pstHdl->au8Line, stNode.s32Size);
    if (s32Len < 0) {
        FMT_LOG("SVR_SUB_TRANSCODE_Line failed!");
        return -1;
    }
    pstFrame->u32FrameType = FMT_FRAME_SUBTITLE;
    pstFrame->u32StreamPID = FMT_INVALID_PID;
    pstFrame->u32Flag = 0;
    pstFrame->pu8Data = pstHdl->au8Out;
    pstFrame->s64Pts = stNode.s64StartPts;
    pstFrame->s64Pos = stNode.s64Pos;
    pstFrame->u32Duration = DurationOf(pstHdl, u32Index);
    pstFrame->u32DataLen = static_cast<uint32_t>(StripTags(pstHdl, s32Len));
    return 0;
}

int32_t SRT_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    return fmt::subtext::Free(hDemuxer, pstFrame, kSrtFormat);
}

int32_t SRT_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg)
{
    return fmt::subtext::Invoke(hDemuxer, u32Cmd, pArg, kSrtFormat);
}

int32_t SRT_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs,
                            int32_t /*s32Mode*/)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, kSrtFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32NodeNum == 0) {
        FMT_DBG("srt node num is 0", -1);
        return -1;
    }
    if (s64TimeMs == 0) {
        stIndex.u32CurNodeIndex = 0;
        return 0;
    }
    const uint32_t u32Found = fmt::subtext::FirstCueEndingFrom(
        fmt::subtext::Nodes<SrtIndexNode>(pstHdl), stIndex.u32NodeNum, s64TimeMs);
    if (u32Found == stIndex.u32NodeNum) {
        return -1;
    }
    stIndex.u32CurNodeIndex = u32Found;
    return 0;
}

int64_t SRT_DEMUXER_SeekPos(void* /*hDemuxer*/, int64_t /*s64Offset*/, int32_t /*s32Origin*/)
{
    return -1;
}

int32_t SRT_DEMUXER_Close(void* hDemuxer) { return fmt::subtext::Close(hDemuxer, kSrtFormat); }

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stSrt_demuxer = fmt::MakeDemuxerDescriptor(
    "srt", DemuxerOps{
               SRT_DEMUXER_Find,         // fmt_find
               SRT_DEMUXER_Open,         // fmt_open
               SRT_DEMUXER_Find_stream,  // fmt_find_stream
               SRT_DEMUXER_GetInfo,      // fmt_getinfo
               SRT_DEMUXER_Read,         // fmt_read
               SRT_DEMUXER_Free,         // fmt_free
               SRT_DEMUXER_Invoke,       // fmt_invoke
               SRT_DEMUXER_SeekPts,      // fmt_seek_pts
               SRT_DEMUXER_SeekPos,      // fmt_seek_pos
               SRT_DEMUXER_Close,        // fmt_close
           });
}  // extern "C"
