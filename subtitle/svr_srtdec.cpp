// The SubRip demuxer: indexes every cue of an .srt file by its time line,
// then re-reads, transcodes and strips each cue's text at Read.
#include <strings.h>

#include <cctype>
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

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// A line of nothing but spaces and tabs separates cues as an empty one does.
bool IsBlankLine(const char* pszText)
{
    for (; *pszText != '\0' && !IsLineEnd(*pszText); ++pszText) {
        if (*pszText != ' ' && *pszText != '\t') {
            return false;
        }
    }
    return true;
}

// A line of digits alone, which in front of a time line is that cue's number.
bool IsCueNumber(const char* pszText)
{
    while (*pszText == ' ' || *pszText == '\t') {
        ++pszText;
    }
    const char* pszDigits = pszText;
    while (*pszText >= '0' && *pszText <= '9') {
        ++pszText;
    }
    return pszText != pszDigits && IsBlankLine(pszText);
}

// The cue after a time line: its text runs up to and including the empty
// line that closes it (or the end of the file).  Editors also close a cue
// with a line of spaces, which is left out of the text, or write the next
// cue's number and time line right after the text: then *pbNext is set,
// *pstTimes holds the next cue's times and the file stands after its time
// line.
int32_t _SRT_NODE_Parse(SubTextHdl* pstHdl, CueTimes* pstTimes, bool* pbNext)
{
    const CueTimes stTimes = *pstTimes;
    const int64_t s64Pos = fmt::subtext::Tell(pstHdl);
    int64_t s64TextEnd = -1;
    int64_t s64NumberPos = -1;  // start of the line before, when it held a cue number
    *pbNext = false;
    for (;;) {
        const int64_t s64LinePos = fmt::subtext::Tell(pstHdl);
        const int32_t s32Len = fmt::subtext::ReadRawLine(pstHdl);
        if (s32Len <= 0) {
            break;
        }
        // Tested on the transcoded text, as time lines are (UTF-16 files).
        if (fmt::subtext::TranscodeText(pstHdl, pstHdl->au8Line, s32Len) <= 0) {
            s64NumberPos = -1;
            continue;
        }
        const char* pszText = reinterpret_cast<const char*>(pstHdl->au8Out);
        if (IsBlankLine(pszText)) {
            s64TextEnd = s64LinePos;
            break;
        }
        if (ParseTimeLine(pszText, pstTimes)) {
            s64TextEnd = s64NumberPos >= 0 ? s64NumberPos : s64LinePos;
            *pbNext = true;
            break;
        }
        s64NumberPos = IsCueNumber(pszText) ? s64LinePos : -1;
    }
    const int64_t s64After = s64TextEnd >= 0 ? s64TextEnd : fmt::subtext::Tell(pstHdl);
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
        for (bool bNext = true; bNext && !bIndexLost;) {
            bIndexLost = _SRT_NODE_Parse(pstHdl, &stTimes, &bNext) != 0;
        }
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
                               g_stSrt_demuxer.pszFmtList);
    return 0;  // a missing language never fails the open
}

const SubTextFormat kSrtFormat = {
    fmt::ExtensionMatch::kWhole,    // eExtensionMatch
    {"invalid param", false},       // stNoUrl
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

// How long a cue covers a seek: as Read delivers it, except that a cue
// without an end and without a later cue after it covers only its start, so
// it does not catch every later time.
int64_t SeekSpan(const SubTextHdl* pstHdl, uint32_t u32Index)
{
    const uint32_t u32Duration = DurationOf(pstHdl, u32Index);
    return u32Duration == kDurationUntilNext ? 0 : static_cast<int64_t>(u32Duration);
}

enum class TagKind { kNone, kFormat, kBreak };

struct TagSpan {
    TagKind eKind;
    size_t len;  // bytes from "<" through ">"
};

// The tag whose "<" stands at p, taken whole: "<name ...>", "</name>" or
// "<name/>" in any letter case.  Font, bold, italic and underline tags are
// formatting the player does not render, "br" is a line break; any other
// tag is text and stays.
TagSpan TagAt(const char* p, const char* pszEnd)
{
    const char* q = p + 1;
    if (q < pszEnd && *q == '/') {
        ++q;
    }
    const char* pszName = q;
    while (q < pszEnd && std::isalpha(static_cast<unsigned char>(*q))) {
        ++q;
    }
    if (q == pszName || q == pszEnd ||
        !(*q == '>' || *q == '/' || std::isspace(static_cast<unsigned char>(*q)))) {
        return {TagKind::kNone, 0};
    }
    static const char* const kFormatTags[] = {"b", "i", "u", "font"};
    const size_t nameLen = static_cast<size_t>(q - pszName);
    TagKind eKind = TagKind::kNone;
    if (nameLen == 2 && strncasecmp(pszName, "br", 2) == 0) {
        eKind = TagKind::kBreak;
    }
    for (const char* pszTag : kFormatTags) {
        if (nameLen == std::strlen(pszTag) && strncasecmp(pszName, pszTag, nameLen) == 0) {
            eKind = TagKind::kFormat;
        }
    }
    const void* pvGt = std::memchr(q, '>', static_cast<size_t>(pszEnd - q));
    if (eKind == TagKind::kNone || pvGt == nullptr) {
        return {TagKind::kNone, 0};
    }
    return {eKind, static_cast<size_t>(static_cast<const char*>(pvGt) + 1 - p)};
}

// Takes out formatting tags and turns breaks into the line end the cue's
// own lines use; then removes override blocks such as {\an8} that stay
// within one line.
int32_t StripTags(SubTextHdl* pstHdl, int32_t s32Len)
{
    char* pszText = reinterpret_cast<char*>(pstHdl->au8Out);
    const char* pszEnd = pszText + s32Len;
    const char* pszLineEnd = std::strstr(pszText, "\r\n") != nullptr ? "\r\n" : "\n";
    // A tag is never shorter than the line end that replaces it, so the text
    // is rewritten in place.
    char* pszOut = pszText;
    for (const char* p = pszText; p < pszEnd;) {
        const TagSpan stTag = *p == '<' ? TagAt(p, pszEnd) : TagSpan{TagKind::kNone, 0};
        if (stTag.eKind == TagKind::kNone) {
            *pszOut++ = *p++;
            continue;
        }
        if (stTag.eKind == TagKind::kBreak) {
            for (const char* pszEol = pszLineEnd; *pszEol != '\0'; ++pszEol) {
                *pszOut++ = *pszEol;
            }
        }
        p += stTag.len;
    }
    s32Len = static_cast<int32_t>(pszOut - pszText);
    fmt::subtext::ClearOutFrom(pstHdl, s32Len);
    PLAYER_DEL_Brace(pszText, s32Len, &s32Len, "{\\", "}");
    return s32Len;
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
    const int64_t s64Seek = fmt::subtext::Input(pstHdl).SeekTo(stNode.s64Pos);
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
    const SrtIndexNode* pstNodes = fmt::subtext::Nodes<SrtIndexNode>(pstHdl);
    for (uint32_t i = 0; i < stIndex.u32NodeNum; ++i) {
        if (pstNodes[i].s64StartPts + SeekSpan(pstHdl, i) >= s64TimeMs) {
            stIndex.u32CurNodeIndex = i;
            return 0;
        }
    }
    return -1;
}

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stSrt_demuxer = fmt::MakeDemuxerDescriptor(
    "srt", fmt::subtext::TextDemuxerOps<kSrtFormat>(SRT_DEMUXER_Read, SRT_DEMUXER_SeekPts));
}  // extern "C"
