// The .sub family demuxer: decides among MicroDVD, SubViewer, MPSub and
// DVDSubtitle from the first lines, indexes the cues with that format's
// parser and post-processes each cue at Read.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "subtitle/sub_text.h"

namespace {

using fmt::subtext::ScanChar;
using fmt::subtext::ScanDecimal;
using fmt::subtext::ScanInt;
using fmt::subtext::SubTextCueNode;
using fmt::subtext::SubTextFormat;
using fmt::subtext::SubTextHdl;
using SubIndexNode = SubTextCueNode;

constexpr int32_t kDetectMaxLines = 100;
constexpr int32_t kTextFieldMax = SVR_SUB_STR_OUT_MAX_LEN;
// The MicroDVD rate when neither the file nor the caller gives one: the film
// rate such files are mostly authored at, and the one other players assume.
constexpr double kDefaultFrameRate = 23.976;

enum SubFormatNumber { kMicroDvd = 0, kSubViewer = 1, kMpSub = 2, kDvdSubtitle = 3 };

struct SubDemuxerHdl;

struct SubParser {
    int32_t (*pfnParse)(SubDemuxerHdl* pstSub, FmtFrame* pstFrame);
    int32_t (*pfnPostProcess)(SubDemuxerHdl* pstSub, FmtFrame* pstFrame);
    const char* pszName;
};

struct SubDemuxerHdl {
    SubTextHdl stText;
    int32_t s32SubType;        // detected format number; -1 until detected
    int32_t s32DataStartPos;   // where cues start
    double dFrameRate;         // MicroDVD frames per second, MPSub ms per unit
    float fMpsubTime;          // MPSub running time, ms
    const SubParser* pstSubParser;
    char aszField[kTextFieldMax];  // text field of a MicroDVD line
};

SubDemuxerHdl* AsSub(SubTextHdl* pstHdl) { return reinterpret_cast<SubDemuxerHdl*>(pstHdl); }

const char* Text(SubDemuxerHdl* pstSub) { return reinterpret_cast<const char*>(pstSub->stText.au8Out); }

// One transcoded line: its length, 0 for an empty line, -1 at the end or when
// the transcoding fails.
int32_t _SUB_ReadLineUTF8(SubDemuxerHdl* pstSub)
{
    fmt::subtext::ClearOutFrom(&pstSub->stText, 0);
    const int32_t s32Len = fmt::subtext::ReadTextLine(&pstSub->stText);
    if (s32Len == fmt::subtext::kLineFailed) {
        FMT_LOG("SVR_SUB_TRANSCODE_Line failed!");
        return -1;
    }
    return s32Len == fmt::subtext::kLineEnd ? -1 : s32Len;
}

bool Tell(SubDemuxerHdl* pstSub, int64_t* ps64Pos)
{
    *ps64Pos = fmt::subtext::Tell(&pstSub->stText);
    if (*ps64Pos < 0) {
        FMT_LOG("ERREOR!Seek fail");
        return false;
    }
    return true;
}

// Frame numbers and times come from outside: keep them inside what the
// index and the frame can hold.
int64_t ClampMs(double dValue)
{
    if (!(dValue > -9.0e18)) {
        return dValue != dValue ? 0 : INT64_MIN / 2;
    }
    return dValue < 9.0e18 ? static_cast<int64_t>(dValue) : INT64_MAX / 2;
}

uint32_t ClampDuration(int64_t s64Duration)
{
    if (s64Duration <= 0) {
        return 0;
    }
    return s64Duration < 0xFFFFFFFFLL ? static_cast<uint32_t>(s64Duration) : 0xFFFFFFFEu;
}

// Frame numbers come from the file as they stand: their distance may pass
// the range of a long long, so it is taken unsigned.
uint32_t FrameSpan(long long llStart, long long llEnd)
{
    if (llEnd < llStart) {
        return 0;
    }
    const unsigned long long ullSpan =
        static_cast<unsigned long long>(llEnd) - static_cast<unsigned long long>(llStart);
    return ullSpan < 0xFFFFFFFFull ? static_cast<uint32_t>(ullSpan) : 0xFFFFFFFEu;
}

// "%10239[^\r\n]": one to 10239 characters up to a line end.
constexpr size_t kFieldChars = 10239;
static_assert(kFieldChars < static_cast<size_t>(kTextFieldMax), "the field and its NUL fit");
bool ScanField(const char* psz, char* pszField)
{
    size_t len = 0;
    while (len < kFieldChars && psz[len] != '\0' && psz[len] != '\r' && psz[len] != '\n') {
        ++len;
    }
    if (len == 0) {
        return false;
    }
    std::memcpy(pszField, psz, len);
    pszField[len] = '\0';
    return true;
}

// A MicroDVD line: start and end frame (end -1 when empty) and its text.
// Read as "{%lld}{%lld}%10239[^\r\n]", else as "{%lld}{}%10239[^\r\n]", by
// hand: this runs on every line twice.  What the first form stores before it
// fails stays stored, as it did with sscanf.
bool ScanMicroDvd(const char* pszLine, long long* pllStart, long long* pllEnd, char* pszField)
{
    *pllEnd = -1;
    pszField[0] = '\0';
    const char* p = pszLine;
    if (!ScanChar(&p, '{') || !ScanDecimal(&p, pllStart) || !ScanChar(&p, '}') ||
        !ScanChar(&p, '{')) {
        return false;
    }
    const char* pszEnd = p;
    if (ScanDecimal(&pszEnd, pllEnd)) {
        return ScanChar(&pszEnd, '}') && ScanField(pszEnd, pszField);
    }
    return ScanChar(&p, '}') && ScanField(p, pszField);
}

// "%d:%d:%d.%d,%d:%d:%d.%d", by hand.
bool ScanSubViewerTimes(const char* pszLine, int64_t* ps64Start, int64_t* ps64End)
{
    static const char kAfter[8] = {':', ':', '.', ',', ':', ':', '.', '\0'};
    int32_t t[8];
    const char* p = pszLine;
    for (int32_t i = 0; i < 8; ++i) {
        if (!ScanInt(&p, &t[i]) || (kAfter[i] != '\0' && !ScanChar(&p, kAfter[i]))) {
            return false;
        }
    }
    *ps64Start = t[0] * 3600000LL + t[1] * 60000LL + t[2] * 1000LL + t[3] * 10LL;
    *ps64End = t[4] * 3600000LL + t[5] * 60000LL + t[6] * 1000LL + t[7] * 10LL;
    return true;
}

bool IsRateText(const char* pszText)
{
    if (*pszText == '\0') {
        return false;
    }
    for (const char* p = pszText; *p != '\0'; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.') {
            return false;
        }
    }
    return true;
}

// The raw lines of a cue up to the start of the line that ends it: the byte
// count.  A file that ends first ends the cue there, as the last cue of many
// files has no terminating line; -1 when the cue then holds nothing.
template <typename EndsCue>
int32_t MeasureCueText(SubDemuxerHdl* pstSub, int64_t s64TextPos, EndsCue endsCue)
{
    for (;;) {
        int64_t s64LinePos = 0;
        if (!Tell(pstSub, &s64LinePos)) {
            return -1;
        }
        const int32_t s32Len = fmt::subtext::ReadRawLine(&pstSub->stText);
        if (s32Len < 0 && s64LinePos <= s64TextPos) {
            return -1;
        }
        if (s32Len < 0 || endsCue(s32Len, pstSub->stText.au8Line)) {
            const int64_t s64Size = s64LinePos - s64TextPos;
            return s64Size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s64Size);
        }
    }
}

bool EmptyLine(int32_t s32Len, const uint8_t*) { return s32Len == 0; }

int32_t _SUB_ParseMicrodvd(SubDemuxerHdl* pstSub, FmtFrame* pstFrame)
{
    for (;;) {
        int64_t s64Pos = 0;
        if (!Tell(pstSub, &s64Pos)) {
            return -1;
        }
        if (_SUB_ReadLineUTF8(pstSub) < 0) {
            return -1;
        }
        long long llStart = 0;
        long long llEnd = -1;
        if (!ScanMicroDvd(Text(pstSub), &llStart, &llEnd, pstSub->aszField)) {
            continue;
        }
        int64_t s64After = 0;
        if (!Tell(pstSub, &s64After)) {
            return -1;
        }
        pstFrame->s64Pts = llStart;
        pstFrame->u32Duration = FrameSpan(llStart, llEnd);
        pstFrame->s64Pos = s64Pos;
        pstFrame->u32DataLen = static_cast<uint32_t>(s64After - s64Pos);
        return 0;
    }
}

// Reads lines up to the one isTimeLine accepts, then measures the cue text
// after it up to the line endsCue accepts; the frame gets the text's position
// and length.  False at the end of the file or on a failure.
template <typename IsTimeLine, typename EndsCue>
bool FindCue(SubDemuxerHdl* pstSub, IsTimeLine isTimeLine, EndsCue endsCue, FmtFrame* pstFrame)
{
    do {
        if (_SUB_ReadLineUTF8(pstSub) < 0) {
            return false;
        }
    } while (!isTimeLine(Text(pstSub)));
    int64_t s64Pos = 0;
    if (!Tell(pstSub, &s64Pos)) {
        return false;
    }
    const int32_t s32Size = MeasureCueText(pstSub, s64Pos, endsCue);
    if (s32Size < 0) {
        return false;
    }
    pstFrame->s64Pos = s64Pos;
    pstFrame->u32DataLen = static_cast<uint32_t>(s32Size);
    return true;
}

int32_t _SUB_ParseSubviewer(SubDemuxerHdl* pstSub, FmtFrame* pstFrame)
{
    int64_t s64Start = 0;
    int64_t s64End = 0;
    auto isTimeLine = [&](const char* pszLine) { return ScanSubViewerTimes(pszLine, &s64Start, &s64End); };
    if (!FindCue(pstSub, isTimeLine, EmptyLine, pstFrame)) {
        return -1;
    }
    pstFrame->s64Pts = s64Start;
    pstFrame->u32Duration = s64End > s64Start ? ClampDuration(s64End - s64Start) : 0;
    return 0;
}

int32_t _SUB_ParseMpsub(SubDemuxerHdl* pstSub, FmtFrame* pstFrame)
{
    float fWait = 0;
    float fLength = 0;
    auto isTimeLine = [&](const char* pszLine) { return std::sscanf(pszLine, "%f %f", &fWait, &fLength) == 2; };
    if (!FindCue(pstSub, isTimeLine, EmptyLine, pstFrame)) {
        return -1;
    }
    pstSub->fMpsubTime += static_cast<float>(fWait * pstSub->dFrameRate);
    pstFrame->s64Pts = ClampMs(pstSub->fMpsubTime);
    pstSub->fMpsubTime += static_cast<float>(fLength * pstSub->dFrameRate);
    pstFrame->u32Duration = fLength > 0 ? ClampDuration(ClampMs(fLength * pstSub->dFrameRate)) : 0;
    return 0;
}

int32_t _SUB_ParseDvdsub(SubDemuxerHdl* pstSub, FmtFrame* pstFrame)
{
    int32_t a = 0, b = 0, c = 0, d = 0;
    auto isTimeLine = [&](const char* pszLine) { return std::sscanf(pszLine, "{T %d:%d:%d:%d", &a, &b, &c, &d) == 4; };
    // The block closes at a line whose first or second byte is "}" (the second
    // covers big-endian 16-bit text).
    auto endsBlock = [](int32_t s32Len, const uint8_t* pu8Line) {
        return s32Len > 0 && (pu8Line[0] == '}' || (s32Len > 1 && pu8Line[1] == '}'));
    };
    if (!FindCue(pstSub, isTimeLine, endsBlock, pstFrame)) {
        return -1;
    }
    pstFrame->s64Pts = a * 3600000LL + b * 60000LL + c * 1000LL + d;
    pstFrame->u32Duration = 0;
    return 0;
}

// Copies the text turning "|" and "[br]" into line feeds: the new length.
int32_t _SUB_ConvertBreak(char* pszDst, const char* pszSrc)
{
    char* pszOut = pszDst;
    for (const char* p = pszSrc; *p != '\0';) {
        if (*p == '|') {
            *pszOut++ = '\n';
            ++p;
        } else if (*p == '[' && std::strncmp(p, "[br]", 4) == 0) {
            *pszOut++ = '\n';
            p += 4;
        } else {
            *pszOut++ = *p++;
        }
    }
    *pszOut = '\0';
    return static_cast<int32_t>(pszOut - pszDst);
}

// The caller's frame-rate word: integer part high, fraction digits low.
double RateFromWord(uint32_t u32Word)
{
    const double dFraction = u32Word & 0xFFFF;
    const double dDivisor = dFraction < 10 ? 10.0 : (dFraction < 100 ? 100.0 : 1000.0);
    return static_cast<double>(u32Word >> 16) + dFraction / dDivisor;
}

void ReplaceFrameText(SubDemuxerHdl* pstSub, FmtFrame* pstFrame, const char* pszText)
{
    char* pszOut = reinterpret_cast<char*>(pstSub->stText.au8Out);
    const int32_t s32Len = _SUB_ConvertBreak(pszOut, pszText);
    fmt::subtext::ClearOutFrom(&pstSub->stText, s32Len + 1);
    pstFrame->u32DataLen = static_cast<uint32_t>(s32Len);
}

// The rate MicroDVD frame numbers stand for while neither the file nor the
// caller has given one (a rate of 1.0 or less).
double EffectiveFrameRate(const SubDemuxerHdl* pstSub)
{
    return pstSub->dFrameRate > 1.0 ? pstSub->dFrameRate : kDefaultFrameRate;
}

int32_t MicroDvdPostProcess(SubDemuxerHdl* pstSub, FmtFrame* pstFrame)
{
    if (pstSub->dFrameRate <= 1.0) {
        pstSub->dFrameRate = RateFromWord(pstFrame->u32FrameRate);
    }
    // Without a rate from the caller the default becomes the rate, so that
    // SeekPts counts the same frames as Read.
    pstSub->dFrameRate = EffectiveFrameRate(pstSub);
    const double dRate = pstSub->dFrameRate;
    pstFrame->s64Pts = ClampMs(static_cast<double>(pstFrame->s64Pts) * 1000.0 / dRate);
    pstFrame->u32Duration = ClampDuration(ClampMs(pstFrame->u32Duration * 1000.0 / dRate));
    long long llStart = 0;
    long long llEnd = -1;
    if (!ScanMicroDvd(Text(pstSub), &llStart, &llEnd, pstSub->aszField)) {
        return -1;
    }
    ReplaceFrameText(pstSub, pstFrame, pstSub->aszField);
    return 0;
}

int32_t SubViewerPostProcess(SubDemuxerHdl* pstSub, FmtFrame* pstFrame)
{
    std::strcpy(pstSub->aszField, Text(pstSub));
    ReplaceFrameText(pstSub, pstFrame, pstSub->aszField);
    return 0;
}

int32_t NoPostProcess(SubDemuxerHdl*, FmtFrame*) { return 0; }

const SubParser g_astSubParser[] = {
    {_SUB_ParseMicrodvd, MicroDvdPostProcess, "microdvd"},
    {_SUB_ParseSubviewer, SubViewerPostProcess, "subviewer"},
    {_SUB_ParseMpsub, NoPostProcess, "mpsub"},
    {_SUB_ParseDvdsub, NoPostProcess, "dvdsubtitle"},
};

// Tests one line; the format number or -1.  A MicroDVD frame-rate line moves
// the data start after it (false return in pbFailed on a seek failure).
int32_t DetectLine(SubDemuxerHdl* pstSub, bool* pbFailed)
{
    const char* pszLine = Text(pstSub);
    long long llStart = 0;
    long long llEnd = -1;
    if (ScanMicroDvd(pszLine, &llStart, &llEnd, pstSub->aszField)) {
        if (IsRateText(pstSub->aszField)) {
            pstSub->dFrameRate = std::strtod(pstSub->aszField, nullptr);
            FMT_LOG("Read frame rate from file:%f, text:%s", pstSub->dFrameRate, pstSub->aszField);
            int64_t s64After = 0;
            if (!Tell(pstSub, &s64After)) {
                *pbFailed = true;
                return -1;
            }
            pstSub->s32DataStartPos = static_cast<int32_t>(s64After);
        }
        if (!(pstSub->dFrameRate > 0)) {
            pstSub->dFrameRate = 1.0;
        }
        return kMicroDvd;
    }
    int64_t s64Start = 0;
    int64_t s64End = 0;
    if (ScanSubViewerTimes(pszLine, &s64Start, &s64End)) {
        return kSubViewer;
    }
    int32_t s32Units = 0;
    // A rate of 0 or less would give infinite times: such a line is no header.
    if (std::sscanf(pszLine, "FORMAT=%d", &s32Units) == 1 && s32Units > 0) {
        pstSub->dFrameRate = 1000.0 / s32Units;
        pstSub->fMpsubTime = 0;
        return kMpSub;
    }
    if (std::strncmp(pszLine, "FORMAT=TIME", 11) == 0) {
        pstSub->dFrameRate = 1000.0;
        pstSub->fMpsubTime = 0;
        return kMpSub;
    }
    int32_t a, b, c, d;
    if (std::sscanf(pszLine, "{T %d:%d:%d:%d", &a, &b, &c, &d) == 4) {
        return kDvdSubtitle;
    }
    return -1;
}

bool _SUB_Autodetect(SubDemuxerHdl* pstSub)
{
    for (int32_t i = 0; i < kDetectMaxLines; ++i) {
        const int32_t s32Len = _SUB_ReadLineUTF8(pstSub);
        if (s32Len < 0) {
            break;
        }
        if (s32Len == 0) {
            continue;
        }
        bool bFailed = false;
        const int32_t s32Type = DetectLine(pstSub, &bFailed);
        if (bFailed) {
            return false;
        }
        if (s32Type >= 0) {
            pstSub->s32SubType = s32Type;
            pstSub->pstSubParser = &g_astSubParser[s32Type];
            return true;
        }
    }
    FMT_LOG("Format detect failed. It is not a MicroDvd/MPSUB/Subviewer/DVDSub file!");
    return false;
}

int32_t _SUB_PARSE(SubTextHdl* pstHdl)
{
    SubDemuxerHdl* pstSub = AsSub(pstHdl);
    if (pstHdl->stIndex.pu8Nodes == nullptr) {
        return -1;
    }
    FMT_LOG("SUB:encode type is %d", pstHdl->s32CodeType);
    fmt::subtext::ResetIndex(pstHdl);
    if (!fmt::subtext::SkipMarks(pstHdl)) {
        return -1;
    }
    pstSub->s32DataStartPos = static_cast<int32_t>(pstHdl->s64StartPos);
    FMT_LOG("Set start pos to %d", pstSub->s32DataStartPos);
    if (!_SUB_Autodetect(pstSub)) {
        return -1;
    }
    fmt::subtext::Input(pstHdl).SeekTo(pstSub->s32DataStartPos);
    FMT_LOG("Detected Sub type:%s", pstSub->pstSubParser->pszName);
    for (;;) {
        FmtFrame stScratch{};
        if (pstSub->pstSubParser->pfnParse(pstSub, &stScratch) != 0) {
            return pstHdl->stIndex.u32NodeNum == 0 ? -1 : 0;
        }
        auto* pstNode = static_cast<SubIndexNode*>(fmt::subtext::AppendNode(pstHdl));
        if (pstNode == nullptr) {
            return 0;  // growth failed and emptied the index
        }
        pstNode->s64StartPts = stScratch.s64Pts;
        pstNode->s64Pos = stScratch.s64Pos;
        pstNode->s32Size = static_cast<int32_t>(stScratch.u32DataLen);
        pstNode->u32Duration = stScratch.u32Duration;
    }
}

int32_t SubOpen(SubTextHdl* pstHdl, const char* pszUrl)
{
    SubDemuxerHdl* pstSub = AsSub(pstHdl);
    pstSub->s32SubType = -1;
    pstSub->pstSubParser = nullptr;
    fmt::subtext::TakeLanguage(&pstHdl->stFileInfo.astProgramInfo[0].astSubTitle[0], pszUrl,
                               g_stSub_demuxer.pszFmtList);
    return 0;
}

const SubTextFormat kSubFormat = {
    fmt::ExtensionMatch::kWhole,     // eExtensionMatch
    {"invalid param", false},        // stNoUrl
    "use movara sub demuxer!",       // pszFoundLog
    "not sub file",                  // pszOtherExtDbg
    "invalid param",                 // pszInvalidParam
    "file not open",                 // pszNotOpen
    "not support demuxer",           // pszOpenFailed
    sizeof(SubDemuxerHdl),           // u32HandleSize
    sizeof(SubIndexNode),            // u32NodeSize
    fmt::subtext::kIndexGrowStep,    // u32IndexStep
    FMT_SUB_TEXT,                    // u32SubType
    "SUB",                           // pszFormatName
    false,                           // bNameFromWholeUrl
    &g_stSub_demuxer,                // pstDescriptor
    SubOpen,                         // pfnOpen
    _SUB_PARSE,                      // pfnParse
    nullptr,                         // pfnParsed
    nullptr,                         // pfnRelease
    {"_SUB_PARSE failed!", true},    // stParseFailed
    {"SUB:reparse index failed!", true},  // stReparseFailed
};

int32_t SUB_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, pstFrame, kSubFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    SubDemuxerHdl* pstSub = AsSub(pstHdl);
    if (pstSub->pstSubParser == nullptr) {
        FMT_LOG("Invalid Sub Parse");
        return -1;
    }
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32CurNodeIndex >= stIndex.u32NodeNum) {
        return -2;
    }
    const SubIndexNode stNode = fmt::subtext::Nodes<SubIndexNode>(pstHdl)[stIndex.u32CurNodeIndex];
    if (fmt::subtext::Input(pstHdl).SeekTo(stNode.s64Pos) < 0) {
        FMT_LOG("ERREOR!Seek fail");
        return -1;  // the same cue is tried again
    }
    // A cue longer than the line buffer is delivered cut to it.
    const int32_t s32Want = stNode.s32Size < SVR_SUB_STR_IN_MAX_LEN ? stNode.s32Size : SVR_SUB_STR_IN_MAX_LEN;
    if (fmt::subtext::ReadRawBytes(pstHdl, s32Want) < s32Want) {
        ++stIndex.u32CurNodeIndex;
        FMT_LOG("ERROR!the subdata we read is shorter than its size!");
        return -1;
    }
    if (fmt::subtext::TranscodeText(pstHdl, pstHdl->au8Line, s32Want) < 0) {
        FMT_LOG("SVR_SUB_TRANSCODE_Line failed!");
        fmt::subtext::ClearOutFrom(pstHdl, 0);
        std::memcpy(pstHdl->au8Out, pstHdl->au8Line, static_cast<size_t>(s32Want));
        pstHdl->u32OutDirty = static_cast<uint32_t>(s32Want);
    }
    pstFrame->u32FrameType = FMT_FRAME_SUBTITLE;
    pstFrame->u32StreamPID = FMT_INVALID_PID;
    pstFrame->u32Flag = 0;
    pstFrame->pu8Data = pstHdl->au8Out;
    pstFrame->s64Pos = stNode.s64Pos;
    pstFrame->s64Pts = stNode.s64StartPts;
    pstFrame->u32Duration = stNode.u32Duration;
    ++stIndex.u32CurNodeIndex;
    if (pstSub->pstSubParser->pfnPostProcess(pstSub, pstFrame) != 0) {
        FMT_LOG("WARNING! Post-process failed!");
    }
    pstFrame->u32DataLen = static_cast<uint32_t>(strnlen(Text(pstSub), SVR_SUB_STR_OUT_MAX_LEN - 1));
    return 0;
}

int32_t SUB_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs,
                            int32_t /*s32Mode*/)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, kSubFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    SubDemuxerHdl* pstSub = AsSub(pstHdl);
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32NodeNum == 0) {
        FMT_DBG("sub node num is 0", -1);
        return -1;
    }
    if (s64TimeMs == 0) {
        stIndex.u32CurNodeIndex = 0;
        return 0;
    }
    int64_t s64Target = s64TimeMs;
    if (pstSub->s32SubType == kMicroDvd) {
        // MicroDVD entries count frames; whole seconds only.  Before the first
        // Read the rate may still be unknown: Read would take the default.
        s64Target = ClampMs(static_cast<double>(s64TimeMs / 1000) * EffectiveFrameRate(pstSub));
    }
    // Past the last cue the position moves to the end: the next Read ends.
    stIndex.u32CurNodeIndex = fmt::subtext::FirstCueEndingFrom(
        fmt::subtext::Nodes<SubIndexNode>(pstHdl), stIndex.u32NodeNum, s64Target);
    return 0;
}

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stSub_demuxer = fmt::MakeDemuxerDescriptor(
    "sub", fmt::subtext::TextDemuxerOps<kSubFormat>(SUB_DEMUXER_Read, SUB_DEMUXER_SeekPts));
}  // extern "C"
