// The SAMI demuxer's block parser: the lines of one synchronisation block,
// from memory or through the line reader, taken in pieces that begin at each
// sync tag, their text gathered into the block and the sync piece that ends
// it carried to the next block.
#include "subtitle/smi_block.h"

#include <algorithm>
#include <cstring>

#include "format/svr_smi.h"

namespace fmt {
namespace smi {

namespace {

using fmt::subtext::SubTextHdl;

constexpr int32_t kDefaultBlockDuration = 5000;

Conversion ConversionOf(const SubTextHdl* pstHdl)
{
    return {pstHdl->u32Converter, pstHdl->pstCharsetOps, pstHdl->s32CodeType, pstHdl->s32DstCodeType};
}

void AppendText(SmiDemuxerHdl* pstSmi, const char* pszText, size_t len)
{
    std::memcpy(pstSmi->aszText + pstSmi->s32SubBuffSize, pszText, len);
    pstSmi->s32SubBuffSize += static_cast<int32_t>(len);
    pstSmi->aszText[pstSmi->s32SubBuffSize] = '\0';
}

// A piece of text dropped because the block's text is full.
void NoteOverflow() { FMT_LOG("SVR_SUB_STR_IN_MAX_LEN <= s32SubBuffSize"); }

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
    BlockUse eUse = BlockUse::kDeliver;
    int32_t s32SyncCount = 0;
    int64_t s64EndTime = -1;
    bool bHeaderScan = true;
    bool bAtEnd = false;
    SyncTime stEndingSync{};        // the time fields of that line
};

// The text after a tag's first ">" and the paragraph tags there: gathered,
// or a clearing sync ("&nbsp" or nothing to show).
void TakeTagText(SmiDemuxerHdl* pstSmi, BlockScan* pstScan, const char* pszLine)
{
    const char* pszGt = std::strchr(pszLine, '>');
    if (pszGt == nullptr) {
        return;
    }
    const char* pszText = PastParagraphTags(pszGt + 1);
    if (pszText[0] == '\r' || pszText[0] == '\n' || pszText[0] == '\0') {
        return;
    }
    const size_t textLen = strnlen(pszText, SVR_SUB_STR_IN_MAX_LEN);
    if (textLen >= SVR_SUB_STR_IN_MAX_LEN) {
        return;
    }
    std::memcpy(pstSmi->aszTagText, pszText, textLen + 1);
    const size_t len = BreaksToLineFeeds(pstSmi->aszTagText);
    if (len == 0) {
        return;
    }
    if (fmt::subtext::StartsWithNoCase(pstSmi->aszTagText, "&nbsp", 5) || ShowsNothing(pstSmi->aszTagText)) {
        // A clearing sync opens no block: the next sync line's time replaces it.
        pstScan->s32SyncCount = 0;
    } else if (pstSmi->s32SubBuffSize + len < SVR_SUB_STR_IN_MAX_LEN) {
        AppendText(pstSmi, pstSmi->aszTagText, len);
    } else {
        NoteOverflow();
    }
}

// Appends the text with every "<br>" in it turned into a line feed, in one
// pass over it; for the index only its length counts.
void AppendWithBreaks(SmiDemuxerHdl* pstSmi, const char* pszText, size_t len, BlockUse eUse)
{
    const bool bKeep = eUse == BlockUse::kDeliver;
    char* pszOut = pstSmi->aszText + pstSmi->s32SubBuffSize;
    const char* p = pszText;
    const char* pszEnd = pszText + len;
    for (const char* pszLt = nullptr;
         (pszLt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(pszEnd - p)))) != nullptr;) {
        const bool bBreak = pszEnd - pszLt >= 4 && std::memcmp(pszLt, "<br>", 4) == 0;
        const auto kept = static_cast<size_t>(pszLt - p) + (bBreak ? 0 : 1);
        if (bKeep) {
            std::memcpy(pszOut, p, kept);
            if (bBreak) {
                pszOut[kept] = '\n';
            }
        }
        pszOut += kept + (bBreak ? 1 : 0);
        p = pszLt + (bBreak ? 4 : 1);
    }
    if (bKeep) {
        std::memcpy(pszOut, p, static_cast<size_t>(pszEnd - p));
        pszOut[pszEnd - p] = '\0';
    }
    pszOut += pszEnd - p;
    pstSmi->s32SubBuffSize = static_cast<int32_t>(pszOut - pstSmi->aszText);
}

void TakeBlockLine(SmiDemuxerHdl* pstSmi, const char* pszLine, BlockUse eUse)
{
    const size_t len = std::strlen(pszLine);
    if (pstSmi->s32SubBuffSize + len >= SVR_SUB_STR_IN_MAX_LEN) {
        NoteOverflow();
        return;
    }
    AppendWithBreaks(pstSmi, pszLine, len, eUse);
}

// One line of a block; false when the block ends at it (the following sync
// line, which the caller gives back to the next parse; stEndingSync holds its
// time fields).  A carried sync line, the one that ended the last block, is a
// sync line whose time fields that block read: pstCarried.
bool TakeLine(SmiDemuxerHdl* pstSmi, BlockScan* pstScan, const SyncTime* pstCarried)
{
    SubTextHdl* pstHdl = &pstSmi->stText;
    char* pszLine = reinterpret_cast<char*>(pstHdl->au8Out);
    while (*pszLine == ' ') {
        ++pszLine;
    }
    const int32_t s32Class = pstCarried != nullptr ? kSmiSync : Classify(pszLine);
    if (s32Class >= kSmiHeadEnd && s32Class <= kSmiSync) {
        pstScan->bHeaderScan = false;
    }
    if (s32Class == kSmiSync) {
        const size_t maxLen = SVR_SUB_STR_OUT_MAX_LEN - static_cast<size_t>(pszLine - reinterpret_cast<char*>(pstHdl->au8Out));
        const bool bWantEnd = pstScan->s64EndTime == -1;
        // The row's own text ("<sync start=") holds no digit and no "End=":
        // the time is looked for after it.
        const size_t rowLen = kRowWords[kSmiSync].len;
        const char* pszFields = pszLine + rowLen;
        SyncTime stTime = pstCarried != nullptr ? *pstCarried : _SMI_GET_Time(pszFields, maxLen - rowLen, bWantEnd);
        if (bWantEnd && !stTime.bEndLooked) {
            LookForEnd(pszFields, &stTime);
        }
        if (bWantEnd) {
            pstScan->s64EndTime = stTime.s64End;
        }
        if (stTime.bStartSet) {
            pstSmi->as64BlockTime[pstScan->s32SyncCount] = stTime.s64Start;
        }
        if (stTime.bSeen) {
            ++pstScan->s32SyncCount;
        }
        if (pstScan->s32SyncCount == 2) {
            pstScan->stEndingSync = stTime;
            return false;
        }
    }
    if (s32Class == kSmiSync || s32Class == kSmiClass) {
        TakeTagText(pstSmi, pstScan, pszLine);
    } else if (s32Class == kSmiOther && pstScan->s32SyncCount >= 1) {
        TakeBlockLine(pstSmi, pszLine, pstScan->eUse);
        pstScan->bHeaderScan = false;
        return true;
    }
    if (pstScan->bHeaderScan && pstSmi->aszLanguage[0] == '\0') {
        ScanLanguage(pstSmi, pszLine);
    }
    return true;
}

// A line end in single-byte text (LF, CR LF or a lone CR) at the end of the
// raw bytes becomes one line feed, as the line reader hands it.
int32_t OneLineFeedAtTheEnd(uint8_t* pu8Line, int32_t s32Len)
{
    int32_t s32Text = s32Len;
    if (s32Text > 0 && pu8Line[s32Text - 1] == '\n') {
        --s32Text;
    }
    if (s32Text > 0 && pu8Line[s32Text - 1] == '\r') {
        --s32Text;
    }
    if (s32Text > 0 && s32Text < s32Len) {
        pu8Line[s32Text++] = '\n';
    }
    return s32Text;
}

// The raw line from s64LinePos into au8Line, as the line reader gives it: its
// length, kLineEmpty or kLineEnd.  Inside a line that was found to fill the
// buffer only what the buffer holds is read, and the rest of the line is
// skipped as the reader skips it.
int32_t ReadPiecesLine(SmiDemuxerHdl* pstSmi, int64_t s64LinePos, const RawShape& stShape)
{
    SubTextHdl* pstHdl = &pstSmi->stText;
    if (s64LinePos < pstSmi->s64LongLineStart || s64LinePos >= pstSmi->s64LongLineEnd) {
        const int32_t s32Len = fmt::subtext::ReadRawLine(pstHdl);
        if (s32Len >= SVR_SUB_STR_IN_MAX_LEN - 4) {
            const int64_t s64End = fmt::subtext::Tell(pstHdl);
            pstSmi->s64LongLineStart = s64End > s64LinePos ? s64LinePos : 0;
            pstSmi->s64LongLineEnd = s64End > s64LinePos ? s64End : 0;
        }
        return s32Len;
    }
    const int64_t s64Left = pstSmi->s64LongLineEnd - s64LinePos;
    const int32_t s32Want = static_cast<int32_t>(std::min<int64_t>(s64Left, SVR_SUB_STR_IN_MAX_LEN));
    const int32_t s32Got = fmt::subtext::ReadRawBytes(pstHdl, s32Want);
    if (s32Got <= 0) {
        return fmt::subtext::kLineEnd;
    }
    const int64_t s64Skip = s64Left - s32Got;
    if (s64Skip > 0 && fmt::subtext::Input(pstHdl).Skip(s64Skip) < 0) {
        return fmt::subtext::kLineEnd;
    }
    // UTF-16 keeps its line end in the text.
    return s64Skip == 0 && stShape.s32Unit == 1 ? OneLineFeedAtTheEnd(pstHdl->au8Line, s32Got) : s32Got;
}

void ClearBlockText(SmiDemuxerHdl* pstSmi)
{
    // Only the text and its NUL were ever written.
    std::memset(pstSmi->aszText, 0,
                std::min(sizeof(pstSmi->aszText), static_cast<size_t>(pstSmi->s32SubBuffSize) + 1));
    pstSmi->s32SubBuffSize = 0;
}

// The block's text, time and duration into the frame: its text length,
// kBlockEmpty for a block without text, -2 at the end of the file without text.
int32_t FinishBlock(SmiDemuxerHdl* pstSmi, const BlockScan& stScan, int64_t s64BlockPos, FmtFrame* pstFrame)
{
    pstFrame->u32DataLen = static_cast<uint32_t>(pstSmi->s32SubBuffSize);
    pstFrame->pu8Data = reinterpret_cast<uint8_t*>(pstSmi->aszText);
    if (pstSmi->s32SubBuffSize == 0) {
        return stScan.bAtEnd ? -2 : kBlockEmpty;
    }
    pstFrame->u32FrameType = FMT_FRAME_SUBTITLE;
    pstFrame->u32StreamPID = FMT_INVALID_PID;
    pstFrame->u32Flag = 0;
    // The frame-rate word carries the block's position between our own calls.
    pstFrame->u32FrameRate = static_cast<uint32_t>(s64BlockPos);
    pstFrame->s64Pts = pstSmi->as64BlockTime[0];
    // An end (or a next sync) before the start is a slip of the file's
    // author: taken as it is it would wrap to a duration of weeks, which
    // hides every later cue, so it counts as no end.
    const int64_t s64Start = pstSmi->as64BlockTime[0];
    int64_t s64Duration = kDefaultBlockDuration;
    if (stScan.s32SyncCount >= 1 && stScan.s64EndTime != -1 && stScan.s64EndTime >= s64Start) {
        s64Duration = stScan.s64EndTime - s64Start;
    } else if (stScan.s32SyncCount == 2 && pstSmi->as64BlockTime[1] >= s64Start) {
        s64Duration = pstSmi->as64BlockTime[1] - s64Start;
    }
    pstFrame->u32Duration = static_cast<uint32_t>(s64Duration);
    return pstSmi->s32SubBuffSize;
}

// Gives the sync piece at s64PiecePos back to the next parse: back by the
// line just read, relative to here (the protocol serves that from its
// buffer, where an absolute backward seek refills it).
bool GiveBack(SubTextHdl* pstHdl, int64_t s64PiecePos)
{
    const int64_t s64Here = fmt::subtext::Tell(pstHdl);
    if (s64Here < 0 || fmt::subtext::Input(pstHdl).Skip(s64PiecePos - s64Here) < 0) {
        FMT_LOG("SMI Roll back pos failed!");
        return false;
    }
    return true;
}

// A plain text line of a block, taken as TakeLine takes it but by its length
// alone: discovery needs no block's text, only whether there is some and how
// much.  False for every other line (one that begins with a tag or an
// entity, holds a piece of its own or a NUL, or comes before the block's
// sync), which goes through the pieces and TakeLine.
bool CountTextLine(SmiDemuxerHdl* pstSmi, BlockScan* pstScan, const uint8_t* pu8Line, int32_t s32Len)
{
    static constexpr RawShape kBytes = {1, 0};
    int32_t s32First = 0;
    while (s32First < s32Len && pu8Line[s32First] == ' ') {
        ++s32First;
    }
    if (pstScan->s32SyncCount < 1 || s32First == s32Len || pu8Line[s32First] == '<' || pu8Line[s32First] == '&' ||
        std::memchr(pu8Line, '\0', static_cast<size_t>(s32Len)) != nullptr) {
        return false;
    }
    // Each "<br>" becomes one line feed; where a piece starts the pieces decide.
    int32_t s32Breaks = 0;
    const uint8_t* pu8End = pu8Line + s32Len;
    for (const uint8_t* p = pu8Line + s32First + 1;
         (p = static_cast<const uint8_t*>(std::memchr(p, '<', static_cast<size_t>(pu8End - p)))) != nullptr;) {
        const auto s32Left = static_cast<int32_t>(pu8End - p);
        if (StartsPiece(p, s32Left, kBytes)) {
            return false;
        }
        const bool bBreak = s32Left >= 4 && std::memcmp(p, "<br>", 4) == 0;
        s32Breaks += bBreak ? 1 : 0;
        p += bBreak ? 4 : 1;
    }
    const int32_t s32Text = s32Len - s32First;
    if (pstSmi->s32SubBuffSize + s32Text >= SVR_SUB_STR_IN_MAX_LEN) {
        NoteOverflow();
    } else {
        pstSmi->s32SubBuffSize += s32Text - 3 * s32Breaks;
    }
    pstScan->bHeaderScan = false;
    return true;
}

// Whether a block is read from the bytes held in memory: where there is
// memory for them and the text is single-byte (else every line goes through
// the line reader).
bool ReadsFromMemory(const SmiDemuxerHdl* pstSmi, const RawShape& stShape)
{
    return pstSmi->stAhead.pu8Bytes != nullptr && stShape.s32Unit == 1;
}

}  // namespace

void FileMovedTo(SmiDemuxerHdl* pstSmi, int64_t s64Pos, int64_t s64SeekAnswer)
{
    if (s64SeekAnswer == s64Pos) {
        ChunkLines(fmt::subtext::Input(&pstSmi->stText), pstSmi->stAhead).Restart(s64Pos);
    }
}

int32_t ParseBlock(SubTextHdl* pstHdl, BlockUse eUse, FmtFrame* pstFrame)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    ChunkState& stAhead = pstSmi->stAhead;
    ChunkLines lines(fmt::subtext::Input(pstHdl), stAhead);
    const RawShape stShape = ShapeOf(pstHdl);
    const bool bConverter = pstHdl->u32Converter != 0;
    bool bMemory = ReadsFromMemory(pstSmi, stShape);
    // The block starts where its first line does.
    int64_t s64LinePos = bMemory ? lines.Position() : fmt::subtext::Tell(pstHdl);
    if (s64LinePos < 0) {
        FMT_LOG("seek fail!");
        return -1;
    }
    const int64_t s64BlockPos = s64LinePos;
    ClearBlockText(pstSmi);
    BlockScan stScan;
    stScan.eUse = eUse;
    bool bCarried = bMemory && stAhead.bCarried && stAhead.stCarriedWith == ConversionOf(pstHdl);
    stAhead.bCarried = false;
    int64_t s64GivenBack = -1;
    for (bool bBlockEnded = false, bFirstLine = true; !bBlockEnded; bFirstLine = false) {
        if (!bFirstLine) {
            s64LinePos = bMemory ? lines.Position() : fmt::subtext::Tell(pstHdl);
            if (s64LinePos < 0) {
                FMT_LOG("seek 0 SEEK_CUR failed!");
                return -1;
            }
        }
        uint8_t* pu8Line = pstHdl->au8Line;
        int32_t s32Len = kUndecided;
        if (bMemory) {
            const bool bInLongLine = s64LinePos >= pstSmi->s64LongLineStart && s64LinePos < pstSmi->s64LongLineEnd;
            s32Len = bInLongLine ? kUndecided : lines.Next(&pu8Line);
            if (s32Len == kUndecided) {
                bMemory = false;
                bCarried = false;
                pu8Line = pstHdl->au8Line;
                if (fmt::subtext::Input(pstHdl).SeekTo(s64LinePos) != s64LinePos) {
                    FMT_LOG("seek 0 SEEK_CUR failed!");
                    return -1;
                }
            }
        }
        if (!bMemory) {
            s32Len = ReadPiecesLine(pstSmi, s64LinePos, stShape);
        }
        if (s32Len == fmt::subtext::kLineEnd) {
            stScan.bAtEnd = true;
            break;
        }
        if (bMemory && !bConverter && eUse == BlockUse::kIndex && CountTextLine(pstSmi, &stScan, pu8Line, s32Len)) {
            bCarried = false;
            continue;
        }
        // Raw bytes stand at their file positions up to the line end, so a
        // piece's position is the line's plus its offset.
        for (int32_t s32From = 0; s32From < s32Len && !bBlockEnded; bCarried = false) {
            int32_t s32To = 0;
            int32_t s32Out = 0;
            bool bNoted = false;
            if (bCarried) {
                // Nothing wrote au8Out since the carried piece was transcoded there.
                s32To = stAhead.s32CarriedLen;
                s32Out = stAhead.s32CarriedOut;
            } else {
                s32To = PieceEnd(pu8Line, s32Len, s32From, stShape);
                s32Out = fmt::subtext::TranscodeText(pstHdl, pu8Line + s32From, s32To - s32From, &bNoted);
            }
            if (s32Out < 0) {
                return -1;
            }
            const SyncTime* pstCarried = bCarried ? &stAhead.stCarriedTime : nullptr;
            if (s32Out > 0 && !TakeLine(pstSmi, &stScan, pstCarried)) {
                bBlockEnded = true;
                s64GivenBack = s64LinePos + s32From;
                if (bMemory) {
                    lines.MoveTo(s64GivenBack);
                    // A conversion that logged a note is made again, so the
                    // note is logged again as the line is read again.
                    stAhead.bCarried = !bNoted;
                    stAhead.stCarriedWith = ConversionOf(pstHdl);
                    stAhead.stCarriedTime = stScan.stEndingSync;
                    stAhead.s32CarriedLen = s32To - s32From;
                    stAhead.s32CarriedOut = s32Out;
                } else if (!GiveBack(pstHdl, s64GivenBack)) {
                    return -1;
                }
            }
            s32From = s32To;
        }
    }
    if (!bMemory && ReadsFromMemory(pstSmi, stShape)) {
        // The next block from memory again, where the file now stands.
        lines.Restart(s64GivenBack >= 0 ? s64GivenBack : fmt::subtext::Tell(pstHdl));
    }
    return FinishBlock(pstSmi, stScan, s64BlockPos, pstFrame);
}

}  // namespace smi
}  // namespace fmt
