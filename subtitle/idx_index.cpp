// IDX/SUB bitmap subtitles, the .idx text index: read line by line at Open
// into one entry list per language (times and .sub file positions), with the
// frame size, time offset, delays and palette the lines give.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "format/svr_idx.h"
#include "plugin/fmt_entry_index.h"
#include "plugin/fmt_internal.h"
#include "plugin/fmt_url_reader.h"

namespace {

constexpr const char* kDelayKey = "delay:";

// Walks one NUL-terminated index line the way a scanf format would.
class LineScanner {
public:
    explicit LineScanner(const char* pszText) : p_(pszText) {}
    // Literal text; a space in it matches any run of white space, also none.
    bool Literal(const char* pszLiteral)
    {
        for (; *pszLiteral != '\0'; ++pszLiteral) {
            if (std::isspace(static_cast<unsigned char>(*pszLiteral))) {
                SkipSpace();
            } else if (*p_ == *pszLiteral) {
                ++p_;
            } else {
                return false;
            }
        }
        return true;
    }
    // A signed decimal number, held to the range of an int.
    bool Decimal(int64_t& value)
    {
        SkipSpace();
        bool bNegative = false;
        if (*p_ == '+' || *p_ == '-') {
            bNegative = *p_ == '-';
            ++p_;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p_))) {
            return false;
        }
        int64_t s64Magnitude = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p_)); ++p_) {
            s64Magnitude = std::min<int64_t>(s64Magnitude * 10 + (*p_ - '0'), int64_t{INT32_MAX} + 1);
        }
        value = bNegative ? -s64Magnitude : std::min<int64_t>(s64Magnitude, INT32_MAX);
        return true;
    }
    // An unsigned hexadecimal number with an optional 0x, held to 32 bits.
    bool Hex(uint32_t& value)
    {
        SkipSpace();
        if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p_[2]))) {
            p_ += 2;
        }
        if (!std::isxdigit(static_cast<unsigned char>(*p_))) {
            return false;
        }
        uint64_t u64Value = 0;
        for (; std::isxdigit(static_cast<unsigned char>(*p_)); ++p_) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p_)));
            const uint64_t digit = c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(c - 'a' + 10);
            u64Value = std::min<uint64_t>(u64Value * 16 + digit, UINT32_MAX);
        }
        value = static_cast<uint32_t>(u64Value);
        return true;
    }

private:
    void SkipSpace()
    {
        while (std::isspace(static_cast<unsigned char>(*p_))) {
            ++p_;
        }
    }
    const char* p_;
};

struct TimestampEntry {
    int64_t s64Hours = 0;
    int64_t s64Minutes = 0;
    int64_t s64Seconds = 0;
    int64_t s64Millis = 0;
    uint32_t u32FilePos = 0;
};

// Reads "timestamp: %d:%d:%d:%d, filepos: %x"; answers the fields converted.
int32_t ScanTimestamp(const char* pszText, TimestampEntry& stEntry)
{
    LineScanner scanner(pszText);
    int64_t* const aps64Fields[] = {&stEntry.s64Hours, &stEntry.s64Minutes, &stEntry.s64Seconds,
                                    &stEntry.s64Millis};
    const char* const apszBefore[] = {"timestamp: ", ":", ":", ":"};
    int32_t s32Converted = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (!scanner.Literal(apszBefore[i]) || !scanner.Decimal(*aps64Fields[i])) {
            return s32Converted;
        }
        ++s32Converted;
    }
    if (!scanner.Literal(", filepos: ") || !scanner.Hex(stEntry.u32FilePos)) {
        return s32Converted;
    }
    return s32Converted + 1;
}

int64_t EntryPts(const TimestampEntry& stEntry, int32_t s32TimeOffset)
{
    return ((stEntry.s64Hours * 3600 + stEntry.s64Minutes * 60 + stEntry.s64Seconds) * 1000) +
           stEntry.s64Millis + s32TimeOffset;
}

int32_t ClampToInt32(long long value)
{
    return static_cast<int32_t>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value)));
}

uint16_t ClampToU16(long value) { return static_cast<uint16_t>(std::max(0L, std::min(65535L, value))); }

/* ---- index parsing -------------------------------------------------------- */

// Line state of one parse: the header whose timestamps the following lines
// give, and the delay in force for them.
struct ParseState {
    bool bStreamHeaderInForce = false;
    int64_t s64DelayMs = 0;
};

void ParseSize(IdxDemuxerHdl* pstDemuxerHdl, const char* pszLine)
{
    const char* pszColon = std::strchr(pszLine, ':');
    pstDemuxerHdl->u16BitmapWidth = ClampToU16(std::strtol(pszColon + 1, nullptr, 10));
    const char* pszCross = std::strchr(pszLine, 'x');
    if (pszCross != nullptr) {
        pstDemuxerHdl->u16BitmapHeight = ClampToU16(std::strtol(pszCross + 1, nullptr, 10));
    }
}

void ParseTimeOffset(IdxDemuxerHdl* pstDemuxerHdl, const char* pszLine)
{
    const char* pszColon = std::strchr(pszLine, ':');
    pstDemuxerHdl->s32TimeOffset = ClampToInt32(std::strtoll(pszColon + 1, nullptr, 0));
}

// The first two ASCII letters between the line's first ":" and the next.
void ParseLanguage(const char* pszLine, char (&aszLanguage)[4])
{
    std::memset(aszLanguage, 0, sizeof(aszLanguage));
    const char* p = std::strchr(pszLine, ':') + 1;
    size_t count = 0;
    for (; *p != '\0' && *p != ':' && count < 2; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && std::isalpha(c)) {
            aszLanguage[count++] = static_cast<char>(c);
        }
    }
}

// Answers false when the parse must end (successfully) here.
bool ParseStreamHeader(IdxDemuxerHdl* pstDemuxerHdl, const char* pszLine, ParseState& stState)
{
    if (pstDemuxerHdl->u32MaxIndexNum >= QV_FORMAT_MAX_LANG_NUM) {
        FMT_LOG("QV_FORMAT_MAX_LANG_NUM <= pstMember->u32MaxIndexNum!");
        return false;
    }
    ParseLanguage(pszLine, pstDemuxerHdl->pstSubStreamIndexList[pstDemuxerHdl->u32MaxIndexNum].aszLanguage);
    // The number after "index:" is not used: streams count in order of appearance.
    if (std::strstr(pszLine, "index:") != nullptr) {
        pstDemuxerHdl->bWaitingStream = 1;
        stState.bStreamHeaderInForce = true;
    } else {
        FMT_LOG("find index but parse failed!");
        stState.bStreamHeaderInForce = false;
    }
    return true;
}

fmt::EntryIndex<IdxIndexNode> NodeIndex(IdxSubStream& stStream)
{
    return fmt::EntryIndex<IdxIndexNode>(stStream.pstNodeList, stStream.u32NodeNum, stStream.u32MaxNodeNum,
                                         IDX_NODE_STEP);
}

bool CreateWaitingStream(IdxDemuxerHdl* pstDemuxerHdl)
{
    IdxSubStream& stStream = pstDemuxerHdl->pstSubStreamIndexList[pstDemuxerHdl->u32MaxIndexNum];
    if (NodeIndex(stStream).Start() != 0) {
        FMT_LOG("Mallocz failed!");
        return false;
    }
    ++pstDemuxerHdl->u32MaxIndexNum;
    pstDemuxerHdl->bWaitingStream = 0;
    return true;
}

bool GrowNodeList(IdxSubStream& stStream)
{
    FMT_LOG("maxnodenum is not big enough, realloc!");
    if (NodeIndex(stStream).Grow() != 0) {
        // The old array stays with the stream so that the release frees it.
        stStream.u32MaxNodeNum = 0;
        stStream.u32NodeNum = 0;
        FMT_LOG("nodenum realloc failed!");
        return false;
    }
    return true;
}

// "delay: [+-]HH:MM:SS:mmm" sets the delay of the timestamps that follow,
// in every stream, until the next such line: it replaces the one before, it
// does not add to it (as FFmpeg's reader of the format applies it).  Fields
// missing at the end count as 0; a line without any number sets 0.
void ParseDelay(const char* pszLine, ParseState& stState)
{
    const char* p = pszLine + std::strlen(kDelayKey);
    while (*p == ' ') {
        ++p;
    }
    int64_t s64Sign = 1;
    if (*p == '-' || *p == '+') {
        s64Sign = *p == '-' ? -1 : 1;
        ++p;
    }
    LineScanner scanner(p);
    int64_t as64Fields[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
        if ((i > 0 && !scanner.Literal(":")) || !scanner.Decimal(as64Fields[i])) {
            break;
        }
    }
    const TimestampEntry stDelay{as64Fields[0], as64Fields[1], as64Fields[2], as64Fields[3], 0};
    stState.s64DelayMs = s64Sign * EntryPts(stDelay, 0);
}

// Answers false only when memory runs out.
bool ParseEntry(IdxDemuxerHdl* pstDemuxerHdl, const char* pszText, const ParseState& stState)
{
    TimestampEntry stEntry;
    if (ScanTimestamp(pszText, stEntry) < 5) {
        FMT_LOG("find pts and pos but parse failed!");
        return true;
    }
    if (pstDemuxerHdl->bWaitingStream == 1 && !CreateWaitingStream(pstDemuxerHdl)) {
        return false;
    }
    if (pstDemuxerHdl->u32MaxIndexNum == 0) {
        return true;
    }
    IdxSubStream& stStream = pstDemuxerHdl->pstSubStreamIndexList[pstDemuxerHdl->u32MaxIndexNum - 1];
    if (NodeIndex(stStream).Full() && !GrowNodeList(stStream)) {
        return false;
    }
    // There is room now: the entry cannot fail.
    IdxIndexNode& stNode = *NodeIndex(stStream).Add();
    stNode.s64Pts = EntryPts(stEntry, pstDemuxerHdl->s32TimeOffset) + stState.s64DelayMs;
    stNode.u32FilePos = stEntry.u32FilePos;
    return true;
}

enum class LineResult { kContinue, kEnd, kFail };

LineResult ParseLine(IdxDemuxerHdl* pstDemuxerHdl, const char* pszLine, ParseState& stState)
{
    if (std::strstr(pszLine, "size:") != nullptr) {
        ParseSize(pstDemuxerHdl, pszLine);
    } else if (std::strstr(pszLine, "time offset:") != nullptr) {
        ParseTimeOffset(pstDemuxerHdl, pszLine);
    } else if (std::strstr(pszLine, "palette:") != nullptr) {
        _IDX_PARSE_Palette(pstDemuxerHdl, std::strrchr(pszLine, ':') + 1);
    } else if (std::strstr(pszLine, "langidx:") != nullptr) {
        // The default stream is the player's choice.
    } else if (std::strstr(pszLine, "id:") != nullptr) {
        if (!ParseStreamHeader(pstDemuxerHdl, pszLine, stState)) {
            return LineResult::kEnd;
        }
    } else if (std::strstr(pszLine, "timestamp:") != nullptr) {
        if (stState.bStreamHeaderInForce && !ParseEntry(pstDemuxerHdl, pszLine, stState)) {
            return LineResult::kFail;
        }
    } else if (std::strncmp(pszLine, kDelayKey, std::strlen(kDelayKey)) == 0) {
        ParseDelay(pszLine, stState);
    }
    return LineResult::kContinue;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t _IDX_NODE_Free(IdxDemuxerHdl* pstDemuxerHdl)
{
    if (pstDemuxerHdl == nullptr) {
        return -1;
    }
    const uint32_t u32Streams = std::min<uint32_t>(pstDemuxerHdl->u32MaxIndexNum, QV_FORMAT_MAX_LANG_NUM);
    for (uint32_t i = 0; i < u32Streams; ++i) {
        IdxSubStream& stStream = pstDemuxerHdl->pstSubStreamIndexList[i];
        if (stStream.pstNodeList != nullptr) {
            std::memset(stStream.pstNodeList, 0, sizeof(IdxIndexNode) * stStream.u32MaxNodeNum);
            std::free(stStream.pstNodeList);
            stStream.pstNodeList = nullptr;
        }
    }
    return 0;
}

FMT_EXPORT int32_t _IDX_READ_Line(IdxDemuxerHdl* pstDemuxerHdl, char* pszLine, uint32_t u32LineSize)
{
    if (pstDemuxerHdl == nullptr || pszLine == nullptr || u32LineSize < 2 || pstDemuxerHdl->pstProtocol == nullptr ||
        pstDemuxerHdl->pstProtocol->url_read == nullptr) {
        return -1;
    }
    std::memset(pszLine, 0, u32LineSize);
    const uint32_t u32MaxKept = u32LineSize - 1;
    uint32_t u32Kept = 0;
    // After a "#" or once the line is full, characters are dropped to the line's end.
    bool bDropping = false;
    const fmt::UrlReader in(pstDemuxerHdl->pstProtocol, pstDemuxerHdl->hIdxUrl);
    uint8_t u8Byte = 0;
    while (in.ReadByte(u8Byte)) {
        const char c = static_cast<char>(u8Byte);
        if (c == '\n' || c == '\r') {
            if (u32Kept == 0) {
                bDropping = false;  // empty or comment-only line
                continue;
            }
            if (u32Kept < u32MaxKept) {
                pszLine[u32Kept++] = c;
            }
            break;
        }
        if (bDropping) {
            continue;
        }
        if (c == '#' || u32Kept >= u32MaxKept) {
            bDropping = true;
            continue;
        }
        pszLine[u32Kept++] = c;
    }
    return static_cast<int32_t>(u32Kept);
}

FMT_EXPORT int32_t _IDX_PARSE_Idx(IdxDemuxerHdl* pstDemuxerHdl)
{
    if (pstDemuxerHdl == nullptr) {
        return -1;
    }
    std::array<char, IDX_LINE_BUF_LEN> aszLine{};
    ParseState stState;
    while (_IDX_READ_Line(pstDemuxerHdl, aszLine.data(), IDX_LINE_BUF_LEN) > 0) {
        const LineResult eResult = ParseLine(pstDemuxerHdl, aszLine.data(), stState);
        if (eResult == LineResult::kEnd) {
            break;
        }
        if (eResult == LineResult::kFail) {
            return -1;
        }
    }
    return 0;
}

FMT_EXPORT int32_t _IDX_PARSE_Palette(IdxDemuxerHdl* pstDemuxerHdl, const char* pszPalette)
{
    if (pstDemuxerHdl == nullptr || pszPalette == nullptr) {
        return -1;
    }
    std::memset(pstDemuxerHdl->au32Palette, 0, sizeof(pstDemuxerHdl->au32Palette));
    uint32_t u32Count = 0;
    const char* pszItem = pszPalette;
    while (*pszItem != '\0') {
        const char* pszEnd = std::strchr(pszItem, ',');
        if (pszEnd == nullptr) {
            pszEnd = pszItem + std::strlen(pszItem);
        }
        if (pszEnd != pszItem) {
            if (u32Count == IDX_MAX_PALETTE_NUM) {
                FMT_LOG("IDX_MAX_PALETTE_NUM reached!");
                break;
            }
            const unsigned long ulColour = std::strtoul(pszItem, nullptr, 16);
            pstDemuxerHdl->au32Palette[u32Count++] = static_cast<uint32_t>(ulColour) << 8;
        }
        pszItem = *pszEnd == ',' ? pszEnd + 1 : pszEnd;
    }
    return 0;
}

}  // extern "C"
