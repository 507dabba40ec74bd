// The SAMI demuxer: every Read parses the next synchronisation block straight
// from the file, from one "<sync start=" line to the next; the block index
// built at stream discovery serves only seeking.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "format/svr_smi.h"
#include "subtitle/sub_text.h"

extern "C" {
const char SMI_INFOMATCH[SMI_INFOMATCH_ROWS][SMI_INFOMATCH_SLOT] = {
    "<SAMI>", "<HEAD>", "</HEAD>", "<BODY>", "</BODY>", "</SAMI>", "&nbsp", "<P CLASS", "<sync start=",
};
}

namespace {

using fmt::subtext::SubTextFormat;
using fmt::subtext::SubTextHdl;

enum SmiLineClass {
    kSmiHeadSami = 0,
    kSmiHead = 1,
    kSmiHeadEnd = 2,
    kSmiNbsp = 6,
    kSmiClass = 7,
    kSmiSync = 8,
    kSmiOther = SMI_INFOMATCH_ROWS,
};

constexpr int32_t kDefaultBlockDuration = 5000;
constexpr size_t kLanguageMaxChars = 31;

struct SmiIndexNode {
    int64_t s64StartPts;  // ms
    int64_t s64Pos;       // where the block's parse starts
    int32_t s32Duration;  // ms
};

struct SmiDemuxerHdl {
    SubTextHdl stText;
    char aszTagText[SVR_SUB_STR_IN_MAX_LEN];
    char aszText[SVR_SUB_STR_IN_MAX_LEN];  // a frame's data points here
    char aszLanguage[32];
    int64_t as64BlockTime[2];
    int32_t s32SubBuffSize;
};

SmiDemuxerHdl* AsSmi(SubTextHdl* pstHdl) { return reinterpret_cast<SmiDemuxerHdl*>(pstHdl); }


int32_t Classify(const char* pszLine)
{
    // Every row starts with "<" or "&": most text lines are decided at once.
    if (pszLine[0] != '<' && pszLine[0] != '&') {
        return kSmiOther;
    }
    for (int32_t row = 0; row < SMI_INFOMATCH_ROWS; ++row) {
        if (strncasecmp(pszLine, SMI_INFOMATCH[row], strnlen(SMI_INFOMATCH[row], SMI_INFOMATCH_SLOT)) ==
            0) {
            return row;
        }
    }
    return kSmiOther;
}

// Turns every "<br>" into a line feed, in place; the new length.
size_t BreaksToLineFeeds(char* pszText)
{
    char* pszOut = pszText;
    for (const char* p = pszText; *p != '\0';) {
        if (std::strncmp(p, "<br>", 4) == 0) {
            *pszOut++ = '\n';
            p += 4;
        } else {
            *pszOut++ = *p++;
        }
    }
    *pszOut = '\0';
    return static_cast<size_t>(pszOut - pszText);
}

void AppendText(SmiDemuxerHdl* pstSmi, const char* pszText, size_t len)
{
    std::memcpy(pstSmi->aszText + pstSmi->s32SubBuffSize, pszText, len);
    pstSmi->s32SubBuffSize += static_cast<int32_t>(len);
    pstSmi->aszText[pstSmi->s32SubBuffSize] = '\0';
}

// The first number of a sync line is its start; "End=" gives the end.
int32_t _SMI_GET_Time(const char* pszLine, size_t maxLen, int64_t* ps64Start, int64_t* ps64End)
{
    int32_t s32Seen = 0;
    const size_t len = strnlen(pszLine, maxLen);
    for (size_t i = 0; i < len; ++i) {
        if (pszLine[i] < '0' || pszLine[i] > '9') {
            continue;
        }
        s32Seen = 1;
        size_t end = i;
        int64_t s64Value = 0;
        while (end < len && pszLine[end] >= '0' && pszLine[end] <= '9') {
            if (s64Value < INT64_MAX / 10 - 10) {
                s64Value = s64Value * 10 + (pszLine[end] - '0');
            }
            ++end;
        }
        if (end < len) {
            *ps64Start = s64Value;
        }
        break;
    }
    if (ps64End != nullptr) {
        const char* pszEnd = fmt::subtext::FindNoCase(pszLine, "End=");
        *ps64End = pszEnd != nullptr ? std::strtoll(pszEnd + 4, nullptr, 10) : -1;
    }
    return s32Seen;
}

void ScanLanguage(SmiDemuxerHdl* pstSmi, const char* pszLine)
{
    const char* pszLang = fmt::subtext::FindNoCase(pszLine, "Lang:");
    if (pszLang == nullptr) {
        return;
    }
    pszLang += 5;
    size_t copied = 0;
    for (const char* p = pszLang; *p != '\0' && *p != ';' && *p != '-' && *p != '}' &&
                                  copied < kLanguageMaxChars;
         ++p) {
        if (*p != ' ') {
            pstSmi->aszLanguage[copied++] = *p;
        }
    }
    pstSmi->aszLanguage[copied] = '\0';
}

struct BlockScan {
    int32_t s32SyncCount = 0;
    int64_t s64EndTime = -1;
    bool bHeaderScan = true;
    bool bAtEnd = false;
};

// The text after a tag's first ">": gathered, or a clearing "&nbsp".
void TakeTagText(SmiDemuxerHdl* pstSmi, BlockScan* pstScan, const char* pszLine)
{
    const char* pszGt = std::strchr(pszLine, '>');
    if (pszGt == nullptr || pszGt[1] == '\r' || pszGt[1] == '\n' || pszGt[1] == '\0' ||
        std::strlen(pszGt + 1) >= SVR_SUB_STR_IN_MAX_LEN) {
        return;
    }
    std::strcpy(pstSmi->aszTagText, pszGt + 1);
    const size_t len = BreaksToLineFeeds(pstSmi->aszTagText);
    if (len == 0) {
        return;
    }
    if (strncasecmp(pstSmi->aszTagText, "&nbsp", 5) == 0) {
        // A clearing sync opens no block: the next sync line's time replaces it.
        pstScan->s32SyncCount = 0;
    } else if (strncasecmp(pstSmi->aszTagText, "<P CLASS", 8) != 0) {
        if (pstSmi->s32SubBuffSize + len < SVR_SUB_STR_IN_MAX_LEN) {
            AppendText(pstSmi, pstSmi->aszTagText, len);
        } else {
            FMT_LOG("SVR_SUB_STR_IN_MAX_LEN <= s32SubBuffSize");
        }
    }
}

void TakeBlockLine(SmiDemuxerHdl* pstSmi, char* pszLine)
{
    const size_t len = std::strlen(pszLine);
    if (pstSmi->s32SubBuffSize + len >= SVR_SUB_STR_IN_MAX_LEN) {
        FMT_LOG("SVR_SUB_STR_IN_MAX_LEN <= s32SubBuffSize");
        return;
    }
    AppendText(pstSmi, pszLine, BreaksToLineFeeds(pszLine));
}

// One line of a block; false when the block ends (at the following sync
// line, which is left to the next parse) or on a failure (ps32Fail set).
bool TakeLine(SmiDemuxerHdl* pstSmi, BlockScan* pstScan, int64_t s64LinePos, int32_t* ps32Fail)
{
    SubTextHdl* pstHdl = &pstSmi->stText;
    char* pszLine = reinterpret_cast<char*>(pstHdl->au8Out);
    while (*pszLine == ' ') {
        ++pszLine;
    }
    const int32_t s32Class = Classify(pszLine);
    if (s32Class >= kSmiHeadEnd && s32Class <= kSmiSync) {
        pstScan->bHeaderScan = false;
    }
    if (s32Class == kSmiSync) {
        const size_t maxLen = SVR_SUB_STR_OUT_MAX_LEN - static_cast<size_t>(pszLine - reinterpret_cast<char*>(pstHdl->au8Out));
        int64_t* ps64End = pstScan->s64EndTime == -1 ? &pstScan->s64EndTime : nullptr;
        if (_SMI_GET_Time(pszLine, maxLen, &pstSmi->as64BlockTime[pstScan->s32SyncCount], ps64End) != 0) {
            ++pstScan->s32SyncCount;
        }
        if (pstScan->s32SyncCount == 2) {
            // Back by the line just read, relative to here: the protocol serves
            // that from its buffer, where an absolute backward seek refills it.
            const int64_t s64Here = fmt::subtext::Tell(pstHdl);
            if (s64Here < 0 ||
                pstHdl->pstProtocol->url_seek(pstHdl->hUrl, s64LinePos - s64Here, 1) < 0) {
                FMT_LOG("SMI Roll back pos failed!");
                *ps32Fail = -1;
            }
            return false;
        }
    }
    if (s32Class == kSmiSync || s32Class == kSmiClass) {
        TakeTagText(pstSmi, pstScan, pszLine);
    } else if (s32Class == kSmiOther && pstScan->s32SyncCount >= 1) {
        TakeBlockLine(pstSmi, pszLine);
        pstScan->bHeaderScan = false;
        return true;
    }
    if (pstScan->bHeaderScan && pstSmi->aszLanguage[0] == '\0') {
        ScanLanguage(pstSmi, pszLine);
    }
    return true;
}

// One block from the current position into the frame: its text length, -2 at
// the end of the file without text, -1 for a block without text or a failure.
int32_t _SMI_NODE_Parse(SubTextHdl* pstHdl, FmtFrame* pstFrame)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    const int64_t s64BlockPos = fmt::subtext::Tell(pstHdl);
    if (s64BlockPos < 0) {
        FMT_LOG("seek fail!");
        return -1;
    }
    std::memset(pstSmi->aszText, 0, sizeof(pstSmi->aszText));
    pstSmi->s32SubBuffSize = 0;
    BlockScan stScan;
    for (;;) {
        const int64_t s64LinePos = fmt::subtext::Tell(pstHdl);
        if (s64LinePos < 0) {
            FMT_LOG("seek 0 SEEK_CUR failed!");
            return -1;
        }
        const int32_t s32Len = fmt::subtext::ReadTextLine(pstHdl);
        if (s32Len == fmt::subtext::kLineEnd) {
            stScan.bAtEnd = true;
            break;
        }
        if (s32Len == fmt::subtext::kLineFailed) {
            return -1;
        }
        if (s32Len == 0) {
            continue;
        }
        int32_t s32Fail = 0;
        if (!TakeLine(pstSmi, &stScan, s64LinePos, &s32Fail)) {
            if (s32Fail != 0) {
                return s32Fail;
            }
            break;
        }
    }
    pstFrame->u32DataLen = static_cast<uint32_t>(pstSmi->s32SubBuffSize);
    pstFrame->pu8Data = reinterpret_cast<uint8_t*>(pstSmi->aszText);
    if (pstSmi->s32SubBuffSize == 0) {
        return stScan.bAtEnd ? -2 : -1;
    }
    pstFrame->u32FrameType = FMT_FRAME_SUBTITLE;
    pstFrame->u32StreamPID = FMT_INVALID_PID;
    pstFrame->u32Flag = 0;
    // The frame-rate word carries the block's position between our own calls.
    pstFrame->u32FrameRate = static_cast<uint32_t>(s64BlockPos);
    pstFrame->s64Pts = pstSmi->as64BlockTime[0];
    int64_t s64Duration = kDefaultBlockDuration;
    if (stScan.s32SyncCount >= 1 && stScan.s64EndTime != -1) {
        s64Duration = stScan.s64EndTime - pstSmi->as64BlockTime[0];
    } else if (stScan.s32SyncCount == 2) {
        s64Duration = pstSmi->as64BlockTime[1] - pstSmi->as64BlockTime[0];
    }
    pstFrame->u32Duration = static_cast<uint32_t>(s64Duration);
    return pstSmi->s32SubBuffSize;
}

int32_t _SMI_PARSE(SubTextHdl* pstHdl)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    if (pstHdl->stIndex.pu8Nodes == nullptr) {
        return -1;
    }
    fmt::subtext::ResetIndex(pstHdl);
    if (!fmt::subtext::SkipMarks(pstHdl)) {
        return -1;
    }
    std::memset(pstSmi->aszLanguage, 0, sizeof(pstSmi->aszLanguage));
    pstSmi->as64BlockTime[0] = pstSmi->as64BlockTime[1] = 0;
    for (;;) {
        FmtFrame stScratch{};
        if (_SMI_NODE_Parse(pstHdl, &stScratch) < 0) {
            return 0;  // the index ends at the first block without text
        }
        auto* pstNode = static_cast<SmiIndexNode*>(fmt::subtext::AppendNode(pstHdl));
        if (pstNode == nullptr) {
            return 0;  // growth failed and emptied the index; discovery still succeeds
        }
        pstNode->s64StartPts = stScratch.s64Pts;
        pstNode->s64Pos = stScratch.u32FrameRate;
        pstNode->s32Duration = static_cast<int32_t>(stScratch.u32Duration);
    }
}

int32_t SmiParsed(SubTextHdl* pstHdl)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    FmtSubtitleInfo& stSub = pstHdl->stFileInfo.astProgramInfo[0].astSubTitle[0];
    std::memset(stSub.aszLanguage, 0, sizeof(stSub.aszLanguage));
    std::memcpy(stSub.aszLanguage, pstSmi->aszLanguage, strnlen(pstSmi->aszLanguage, kLanguageMaxChars));
    if (stSub.aszLanguage[0] == '\0' || PLAYER_FindLang(stSub.aszLanguage) != 0) {
        std::memset(stSub.aszLanguage, 0, sizeof(stSub.aszLanguage));
    }
    return 0;
}

const SubTextFormat kSmiFormat = {
    "smi",                           // pszExtension
    "use movara smi demuxer!",       // pszFoundLog
    nullptr,                         // pszOtherExtDbg
    "invalid param",                 // pszInvalidParam
    "file not open",                 // pszNotOpen
    "not support demuxer!",          // pszOpenFailed
    sizeof(SmiDemuxerHdl),           // u32HandleSize
    sizeof(SmiIndexNode),            // u32NodeSize
    fmt::subtext::kIndexGrowStep,    // u32IndexStep
    FMT_SUB_TEXT,                    // u32SubType
    "SMI",                           // pszFormatName
    true,                            // bNameFromWholeUrl
    &g_stSmi_demuxer,                // pstDescriptor
    nullptr,                         // pfnOpen: the language comes from the header
    _SMI_PARSE,                      // pfnParse
    SmiParsed,                       // pfnParsed
    nullptr,                         // pfnRelease
    {"_SMI_PARSE failed!", true},    // stParseFailed
    {"SMI:reparse index failed!", true},  // stReparseFailed
};

int32_t SMI_DEMUXER_Find(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
{
    return fmt::subtext::Find(pszUrl, kSmiFormat);
}

int32_t SMI_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle)
{
    return fmt::subtext::Open(pszUrl, pstProtocol, phHandle, kSmiFormat);
}

int32_t SMI_DEMUXER_Find_stream(void* hDemuxer, uint32_t /*u32Reserved*/, uint32_t /*u32Param*/)
{
    return fmt::subtext::FindStream(hDemuxer, kSmiFormat);
}

int32_t SMI_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    return fmt::subtext::GetInfo(hDemuxer, pstInfo, kSmiFormat);
}

int32_t SMI_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, pstFrame, kSmiFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    const int32_t s32Ret = _SMI_NODE_Parse(pstHdl, pstFrame);
    return s32Ret > 0 ? 0 : (s32Ret == -2 ? -2 : -1);
}

int32_t SMI_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    return fmt::subtext::Free(hDemuxer, pstFrame, kSmiFormat);
}

int32_t SMI_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg)
{
    return fmt::subtext::Invoke(hDemuxer, u32Cmd, pArg, kSmiFormat);
}

// Positions the file at a block: the one that covers the time, or the one
// before a gap the time falls into.
int32_t SMI_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs,
                            int32_t /*s32Mode*/)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, kSmiFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    const fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32NodeNum == 0) {
        FMT_DBG("smi node num is 0", -1);
        return -1;
    }
    const SmiIndexNode* pstNodes = fmt::subtext::Nodes<SmiIndexNode>(pstHdl);
    auto seekTo = [pstHdl](const SmiIndexNode& stNode) {
        pstHdl->pstProtocol->url_seek(pstHdl->hUrl, stNode.s64Pos, 0);
        return 0;
    };
    if (s64TimeMs == 0) {
        return seekTo(pstNodes[0]);
    }
    const SmiIndexNode* pstPrevious = &pstNodes[0];
    for (uint32_t i = 0; i < stIndex.u32NodeNum; ++i) {
        const SmiIndexNode& stNode = pstNodes[i];
        if (stNode.s64StartPts > s64TimeMs) {
            return seekTo(*pstPrevious);
        }
        if (stNode.s64StartPts + static_cast<int64_t>(static_cast<uint32_t>(stNode.s32Duration)) >=
            s64TimeMs) {
            return seekTo(stNode);
        }
        pstPrevious = &stNode;
    }
    return -1;
}

int64_t SMI_DEMUXER_SeekPos(void* /*hDemuxer*/, int64_t /*s64Offset*/, int32_t /*s32Origin*/)
{
    return -1;
}

int32_t SMI_DEMUXER_Close(void* hDemuxer) { return fmt::subtext::Close(hDemuxer, kSmiFormat); }

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stSmi_demuxer = fmt::MakeDemuxerDescriptor(
    "smi", DemuxerOps{
               SMI_DEMUXER_Find,         // fmt_find
               SMI_DEMUXER_Open,         // fmt_open
               SMI_DEMUXER_Find_stream,  // fmt_find_stream
               SMI_DEMUXER_GetInfo,      // fmt_getinfo
               SMI_DEMUXER_Read,         // fmt_read
               SMI_DEMUXER_Free,         // fmt_free
               SMI_DEMUXER_Invoke,       // fmt_invoke
               SMI_DEMUXER_SeekPts,      // fmt_seek_pts
               SMI_DEMUXER_SeekPos,      // fmt_seek_pos
               SMI_DEMUXER_Close,        // fmt_close
           });
}  // extern "C"
