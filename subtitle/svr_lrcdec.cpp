// The LRC lyrics demuxer: one index entry per time tag, each holding a copy
// of its line's text; frames carry no duration.
#include <algorithm>
#include <cstring>

#include "format/svr_lrc.h"
#include "subtitle/sub_text.h"

namespace {

using fmt::subtext::SubTextFormat;
using fmt::subtext::SubTextHdl;

constexpr uint32_t kLrcIndexStep = 512;
// A descriptive head tag closes within this many characters of its colon.
constexpr ptrdiff_t kHeadTagMaxSpan = 31;

// Entries keep their line's text in one pool of the handle rather than in a
// 2560-byte field each: a lyric line is short, and a few MiB of lyrics would
// otherwise need hundreds of MiB of index.
struct LrcIndexNode {
    int64_t s64StartPts;  // ms
    uint32_t u32TextOffset;
    uint32_t u32TextLen;
};

struct LrcDemuxerHdl {
    SubTextHdl stText;
    int32_t s32Offset;  // global offset of the head's offset tag, ms
    char* pszTextPool;  // NUL-terminated texts; frames point here
    uint32_t u32PoolLen;
    uint32_t u32PoolCap;
};

constexpr uint32_t kPoolFirstCap = 64 * 1024;

// Appends a text to the pool: its offset, or false when the pool cannot grow.
bool PoolAdd(LrcDemuxerHdl* pstLrc, const char* pszText, size_t len, uint32_t* pu32Offset)
{
    const uint64_t u64Need = static_cast<uint64_t>(pstLrc->u32PoolLen) + len + 1;
    if (u64Need > pstLrc->u32PoolCap) {
        uint64_t u64Cap = pstLrc->u32PoolCap ? pstLrc->u32PoolCap : kPoolFirstCap;
        while (u64Cap < u64Need) {
            u64Cap *= 2;
        }
        void* pvGrown = u64Cap <= UINT32_MAX ? PLAYER_REALLOC(pstLrc->pszTextPool, static_cast<uint32_t>(u64Cap))
                                             : nullptr;
        if (pvGrown == nullptr) {
            return false;
        }
        pstLrc->pszTextPool = static_cast<char*>(pvGrown);
        pstLrc->u32PoolCap = static_cast<uint32_t>(u64Cap);
    }
    *pu32Offset = pstLrc->u32PoolLen;
    std::memcpy(pstLrc->pszTextPool + pstLrc->u32PoolLen, pszText, len);
    pstLrc->pszTextPool[pstLrc->u32PoolLen + len] = '\0';
    pstLrc->u32PoolLen += static_cast<uint32_t>(len + 1);
    return true;
}

void LrcRelease(SubTextHdl* pstHdl)
{
    LrcDemuxerHdl* pstLrc = reinterpret_cast<LrcDemuxerHdl*>(pstHdl);
    std::free(pstLrc->pszTextPool);
    pstLrc->pszTextPool = nullptr;
    pstLrc->u32PoolLen = pstLrc->u32PoolCap = 0;
}

LrcDemuxerHdl* AsLrc(SubTextHdl* pstHdl) { return reinterpret_cast<LrcDemuxerHdl*>(pstHdl); }

struct TimeTag {
    int32_t s32Minutes;
    int32_t s32Seconds;
    int32_t s32Fraction;
};

// The fraction after the point of a time tag in milliseconds, read by its
// digits: one is tenths, two hundredths, three milliseconds (further digits
// are below a millisecond).  False when no digit follows the point.
bool ReadFraction(const char* pszDigits, int32_t* ps32Ms)
{
    static const int32_t kScale[] = {100, 10, 1};
    int32_t s32Ms = 0;
    int32_t s32Digits = 0;
    for (; *pszDigits >= '0' && *pszDigits <= '9'; ++pszDigits, ++s32Digits) {
        if (s32Digits < 3) {
            s32Ms += (*pszDigits - '0') * kScale[s32Digits];
        }
    }
    *ps32Ms = s32Ms;
    return s32Digits > 0;
}

// "[%d:%d" as sscanf reads it: true once both numbers are read, whatever
// follows them.
bool ReadMinutesSeconds(const char** ppsz, int32_t* ps32Minutes, int32_t* ps32Seconds)
{
    using fmt::subtext::ScanChar;
    using fmt::subtext::ScanInt;
    return ScanChar(ppsz, '[') && ScanInt(ppsz, ps32Minutes) && ScanChar(ppsz, ':') &&
           ScanInt(ppsz, ps32Seconds);
}

// [mm:ss.ff] or, failing that, [mm:ss] (whose "]" sscanf's "[%d:%d]" never
// checked).  By hand, as sscanf read them: this runs for every tag of every line.
bool ReadTimeTag(const char* pszTag, TimeTag* pstTag)
{
    *pstTag = TimeTag{0, 0, 0};
    const char* p = pszTag;
    if (ReadMinutesSeconds(&p, &pstTag->s32Minutes, &pstTag->s32Seconds) && *p == '.' &&
        ReadFraction(p + 1, &pstTag->s32Fraction)) {
        return true;
    }
    *pstTag = TimeTag{0, 0, 0};
    p = pszTag;
    return ReadMinutesSeconds(&p, &pstTag->s32Minutes, &pstTag->s32Seconds);
}

// Only a tag with all three numbers ends the head: "[%d:%d.%d]".
bool BeginsWithFullTimeTag(const char* pszText)
{
    int32_t m = 0, s = 0, f = 0;
    const char* p = pszText;
    return ReadMinutesSeconds(&p, &m, &s) && fmt::subtext::ScanChar(&p, '.') &&
           fmt::subtext::ScanInt(&p, &f) && *p == ']';
}

// The signed decimal number after a colon, spaces around it allowed.
int32_t NumberAfterColon(const char* pszColon)
{
    const char* p = pszColon + 1;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    const bool bNegative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    int64_t s64Value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        s64Value = s64Value * 10 + (*p - '0');
        if (s64Value > INT32_MAX) {
            s64Value = INT32_MAX;  // a runaway number saturates instead of wrapping
        }
    }
    return static_cast<int32_t>(bNegative ? -s64Value : s64Value);
}

bool IsDescriptiveTag(const char* pszLine)
{
    const char* pszColon = std::strchr(pszLine, ':');
    if (pszColon == nullptr) {
        return false;
    }
    const char* pszClose = std::strchr(pszColon, ']');
    if (pszClose == nullptr || pszClose - pszColon > kHeadTagMaxSpan) {
        return false;
    }
    return std::strstr(pszLine, "ti") || std::strstr(pszLine, "ar") || std::strstr(pszLine, "al") ||
           std::strstr(pszLine, "by");
}

// An "offset", in any letter case, followed later by a colon: the number
// after that colon.
bool FindOffset(const char* pszLine, int32_t* ps32Offset)
{
    const char* pszWord = fmt::subtext::FindNoCase(pszLine, "offset");
    const char* pszColon = pszWord ? std::strchr(pszWord, ':') : nullptr;
    if (pszColon == nullptr) {
        return false;
    }
    *ps32Offset = NumberAfterColon(pszColon);
    return true;
}

bool SeekToText(SubTextHdl* pstHdl)
{
    if (fmt::subtext::Input(pstHdl).SeekTo(pstHdl->s64StartPos) < 0) {
        FMT_DBG("seek to s64StartPos failed!", -1);
        return false;
    }
    return true;
}

int32_t AddEntry(LrcDemuxerHdl* pstLrc, const TimeTag& stTag, int32_t s32LineOffset,
                 const char* pszRest)
{
    auto* pstNode = static_cast<LrcIndexNode*>(fmt::subtext::AppendNode(&pstLrc->stText));
    if (pstNode == nullptr) {
        return -1;
    }
    // A positive offset shows the lyrics earlier, as the format has it; a line
    // moved before the start is shown from the start.
    const int64_t s64Pts = static_cast<int64_t>(stTag.s32Fraction) +
                           (static_cast<int64_t>(stTag.s32Minutes) * 60 + stTag.s32Seconds) * 1000 -
                           pstLrc->s32Offset - s32LineOffset;
    pstNode->s64StartPts = std::max<int64_t>(s64Pts, 0);
    // A cut line may end inside its last tag: then there is no text.
    const char* pszClose = std::strrchr(pszRest, ']');
    const char* pszText = pszClose != nullptr ? pszClose + 1 : "";
    size_t len = std::strlen(pszText);
    if (len >= SVR_SUB_STR_IN_MAX_LEN) {
        FMT_LOG("node str is larger than SVR_SUB_STR_IN_MAX_LEN!");
        len = 0;
    }
    if (!PoolAdd(pstLrc, pszText, len, &pstNode->u32TextOffset)) {
        return -1;
    }
    pstNode->u32TextLen = static_cast<uint32_t>(len);
    return 0;
}

// The time tag that follows the one closed at pszClose: directly after it, or
// at the next "[" at least two characters on.  Null when there is none.
const char* NextTimeTag(const char* pszClose, TimeTag* pstTag)
{
    if (pszClose[1] == '[' && ReadTimeTag(pszClose + 1, pstTag)) {
        return pszClose + 1;
    }
    if (pszClose[1] == '\0') {
        return nullptr;
    }
    const char* pszOpen = std::strchr(pszClose + 2, '[');
    return pszOpen != nullptr && ReadTimeTag(pszOpen, pstTag) ? pszOpen : nullptr;
}

int32_t _LRC_PARSE(SubTextHdl* pstHdl);

const SubTextFormat kLrcFormat = {
    fmt::ExtensionMatch::kWhole,     // eExtensionMatch
    {"invalid param", false},        // stNoUrl
    "use movara lrc demuxer!",       // pszFoundLog
    "not lrc file",                  // pszOtherExtDbg
    "invalid param",                 // pszInvalidParam
    "file not open",                 // pszNotOpen
    "not support demuxer!",          // pszOpenFailed
    sizeof(LrcDemuxerHdl),           // u32HandleSize
    sizeof(LrcIndexNode),            // u32NodeSize
    kLrcIndexStep,                   // u32IndexStep
    FMT_SUB_TEXT,                    // u32SubType
    "LRC",                           // pszFormatName
    false,                           // bNameFromWholeUrl
    &g_stLrc_demuxer,                // pstDescriptor
    nullptr,                         // pfnOpen: no language in lyrics names
    _LRC_PARSE,                      // pfnParse
    nullptr,                         // pfnParsed
    LrcRelease,                      // pfnRelease
    {"_LRC_PARSE failed!", false},   // stParseFailed
    {"LRC:reparse index failed!", false},  // stReparseFailed
};

int32_t _LRC_PARSE(SubTextHdl* pstHdl)
{
    if (pstHdl->stIndex.pu8Nodes == nullptr) {
        return -1;
    }
    fmt::subtext::ResetIndex(pstHdl);
    AsLrc(pstHdl)->u32PoolLen = 0;
    if (!fmt::subtext::SkipMarks(pstHdl) || _LRC_PARSE_Head(pstHdl) != 0) {
        return -1;
    }
    // Lines that are not lyrics (head tags, stray text) add nothing.
    const int32_t s32Ret = fmt::subtext::ForEachTextLine(pstHdl, [pstHdl](const char* pszLine) {
        _LRC_PARSE_Line(pszLine, pstHdl);
        return pstHdl->stIndex.pu8Nodes != nullptr;
    });
    if (s32Ret != 0 || pstHdl->stIndex.pu8Nodes == nullptr) {
        return -1;  // a line failed, or the index could not grow and is gone
    }
    auto* pstNodes = fmt::subtext::Nodes<LrcIndexNode>(pstHdl);
    std::stable_sort(pstNodes, pstNodes + pstHdl->stIndex.u32NodeNum,
              [](const LrcIndexNode& a, const LrcIndexNode& b) {
                  return a.s64StartPts < b.s64StartPts;
              });
    return 0;
}

int32_t LRC_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, pstFrame, kLrcFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32CurNodeIndex >= stIndex.u32NodeNum) {
        return -2;
    }
    LrcIndexNode& stNode = fmt::subtext::Nodes<LrcIndexNode>(pstHdl)[stIndex.u32CurNodeIndex++];
    pstFrame->u32FrameType = FMT_FRAME_SUBTITLE;
    pstFrame->u32StreamPID = FMT_INVALID_PID;
    pstFrame->u32Flag = 0;
    pstFrame->pu8Data = reinterpret_cast<uint8_t*>(AsLrc(pstHdl)->pszTextPool + stNode.u32TextOffset);
    pstFrame->u32DataLen = stNode.u32TextLen;
    pstFrame->s64Pts = stNode.s64StartPts;
    pstFrame->u32Duration = 0;
    pstFrame->u32FrameRate = 0;
    return 0;
}

// Positions on the line being sung at the time: the one before the first
// line that starts at or after it.
int32_t LRC_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs,
                            int32_t /*s32Mode*/)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, kLrcFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (s64TimeMs == 0) {
        stIndex.u32CurNodeIndex = 0;
        return 0;
    }
    const LrcIndexNode* pstNodes = fmt::subtext::Nodes<LrcIndexNode>(pstHdl);
    for (uint32_t i = 0; i + 1 < stIndex.u32NodeNum; ++i) {
        if (pstNodes[i].s64StartPts >= s64TimeMs) {
            stIndex.u32CurNodeIndex = i == 0 ? 0 : i - 1;
            return 0;
        }
    }
    return -1;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t _LRC_PARSE_Head(void* hDemuxer)
{
    auto* pstHdl = static_cast<SubTextHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    if (!SeekToText(pstHdl)) {
        return -1;
    }
    const int32_t s32Ret = fmt::subtext::ForEachTextLine(pstHdl, [pstHdl](const char* pszLine) {
        if (BeginsWithFullTimeTag(pszLine)) {
            return false;
        }
        int32_t s32Offset = 0;
        if (!IsDescriptiveTag(pszLine) && FindOffset(pszLine, &s32Offset)) {
            AsLrc(pstHdl)->s32Offset = s32Offset;  // a later offset line wins
        }
        return true;
    });
    if (s32Ret != 0) {
        return -1;
    }
    return SeekToText(pstHdl) ? 0 : -1;
}

FMT_EXPORT int32_t _LRC_PARSE_Line(const char* pszText, void* hDemuxer)
{
    auto* pstLrc = static_cast<LrcDemuxerHdl*>(hDemuxer);
    if (pszText == nullptr || pstLrc == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    int32_t s32LineOffset = 0;
    FindOffset(pszText, &s32LineOffset);
    const char* pszClose = std::strchr(pszText, ']');
    if (pszClose == nullptr) {
        FMT_DBG("### invalid line", -1);
        return -1;
    }
    TimeTag stTag;
    const char* pszTag = pszText;
    if (!ReadTimeTag(pszText, &stTag)) {
        // A head tag may stand in front of the first time tag.
        if (!ReadTimeTag(pszClose + 1, &stTag)) {
            FMT_DBG("invalid line", -1);
            return -1;
        }
        pszTag = pszClose + 1;
    }
    while (pszTag != nullptr) {
        if (AddEntry(pstLrc, stTag, s32LineOffset, pszTag) != 0) {
            return -1;
        }
        pszClose = std::strchr(pszTag, ']');
        if (pszClose == nullptr) {
            return 0;
        }
        pszTag = NextTimeTag(pszClose, &stTag);
    }
    return 0;
}

FMT_EXPORT FmtDescriptor g_stLrc_demuxer = fmt::MakeDemuxerDescriptor(
    "lrc", fmt::subtext::TextDemuxerOps<kLrcFormat>(LRC_DEMUXER_Read, LRC_DEMUXER_SeekPts));

}  // extern "C"
