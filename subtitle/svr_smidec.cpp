// The SAMI demuxer: every Read parses the next synchronisation block straight
// from the file, from one "<sync start=" tag to the next; the block index
// built at stream discovery serves only seeking.  Lines are taken in pieces
// that begin at each sync tag, so that a body written on one line reads like
// one written a sync per line.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "format/svr_smi.h"
#include "subtitle/smi_text.h"
#include "subtitle/sub_text.h"

extern "C" {
const char SMI_INFOMATCH[SMI_INFOMATCH_ROWS][SMI_INFOMATCH_SLOT] = {
    "<SAMI>", "<HEAD>", "</HEAD>", "<BODY>", "</BODY>", "</SAMI>", "&nbsp", "<P CLASS", "<sync start=",
};
}

namespace {

using fmt::subtext::SubTextFormat;
using fmt::subtext::SubTextHdl;
using fmt::smi::kSmiHeadEnd;
using fmt::smi::kSmiClass;
using fmt::smi::kSmiSync;
using fmt::smi::kSmiOther;
using fmt::smi::SyncTime;
using fmt::smi::kRowWords;
using fmt::smi::Classify;
using fmt::smi::BreaksToLineFeeds;
using fmt::smi::LookForEnd;
using fmt::smi::_SMI_GET_Time;
using fmt::smi::PastParagraphTags;
using fmt::smi::ShowsNothing;

constexpr int32_t kDefaultBlockDuration = 5000;
constexpr size_t kLanguageMaxChars = 31;

struct SmiIndexNode {
    int64_t s64StartPts;  // ms
    int64_t s64Pos;       // where the block's parse starts
    int32_t s32Duration;  // ms
};

struct SyncCarry {
    bool bHeld;
    int64_t s64Pos;          // where the sync piece starts
    int64_t s64LineEnd;      // the file position after the line that holds it
    int32_t s32CodeType;     // the code types it was transcoded with
    int32_t s32DstCodeType;
    int32_t s32RawLen;       // raw bytes from the piece to the line's end
    int32_t s32PieceLen;     // raw bytes of the piece
    int32_t s32TextLen;      // its transcoded length
    SyncTime stTime;         // its time fields, as the block it ended read them
    uint8_t au8Raw[SVR_SUB_STR_IN_MAX_LEN];
    uint8_t au8Text[SVR_SUB_STR_IN_MAX_LEN];
};

// What a text was transcoded with: the same bytes transcoded with the same
// give the same text.
struct Conversion {
    uint32_t u32Converter;
    const CharsetOps* pstCharsetOps;
    int32_t s32CodeType;
    int32_t s32DstCodeType;

    bool operator==(const Conversion& o) const
    {
        return u32Converter == o.u32Converter && pstCharsetOps == o.pstCharsetOps && s32CodeType == o.s32CodeType &&
               s32DstCodeType == o.s32DstCodeType;
    }
};

Conversion ConversionOf(const SubTextHdl* pstHdl)
{
    return {pstHdl->u32Converter, pstHdl->pstCharsetOps, pstHdl->s32CodeType, pstHdl->s32DstCodeType};
}

// The file's bytes read ahead for blocks read from memory: [s64Base, s64Base +
// s32End) are held, and the next line starts at s64Pos.
struct ChunkState {
    uint8_t* pu8Bytes;  // kChunkLen bytes; null: every block is read from the file
    int64_t s64Base;
    int64_t s64Pos;
    int32_t s32End;
    bool bAtEnd;
    // The next block starts at the sync piece that ended the last one, whose
    // time fields stCarriedTime holds; its text is still in au8Out, as its
    // s32CarriedOut bytes from its s32CarriedLen raw ones, transcoded with
    // stCarriedWith.
    bool bCarried;
    int32_t s32CarriedLen;
    int32_t s32CarriedOut;
    SyncTime stCarriedTime;
    Conversion stCarriedWith;
};

constexpr int32_t kChunkLen = 1 << 18;

struct SmiDemuxerHdl {
    SubTextHdl stText;
    char aszTagText[SVR_SUB_STR_IN_MAX_LEN];
    char aszText[SVR_SUB_STR_IN_MAX_LEN];  // a frame's data points here
    char aszLanguage[32];
    int64_t as64BlockTime[2];
    int32_t s32SubBuffSize;
    // The last line met that fills the line buffer, [start, end): a parse
    // that starts inside it (after a sync in a body written on one line)
    // reads only what the buffer holds instead of the whole rest of the line.
    int64_t s64LongLineStart;
    int64_t s64LongLineEnd;
    // The sync line that ended the last block, as it was read and
    // transcoded before it was given back: the block that starts there takes
    // it from here instead of reading and transcoding it a second time.
    SyncCarry stCarry;
    ChunkState stAhead;
};

SmiDemuxerHdl* AsSmi(SubTextHdl* pstHdl) { return reinterpret_cast<SmiDemuxerHdl*>(pstHdl); }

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

// What a block is read for: delivery, or the index, which needs no block's
// text but whether there is some and how much.
enum class BlockUse { kDeliver, kIndex };

struct BlockScan {
    BlockUse eUse = BlockUse::kDeliver;
    int32_t s32SyncCount = 0;
    int64_t s64EndTime = -1;
    bool bHeaderScan = true;
    bool bAtEnd = false;
    int64_t s64GivenBackFrom = -1;  // the line end the following sync line was given back from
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

// How the line reader hands over raw text: one byte per character, or UTF-16
// or UTF-32 units in the file's byte order with the character in one of
// their bytes.
struct RawShape {
    int32_t s32Unit;
    int32_t s32AsciiByte;
};

RawShape ShapeOf(const SubTextHdl* pstHdl)
{
    switch (fmt::subtext::StreamType(pstHdl)) {
    case SVR_SUB_STREAM_UTF16LE:
        return {2, 0};
    case SVR_SUB_STREAM_UTF16BE:
        return {2, 1};
    case SVR_SUB_STREAM_UTF32LE:
        return {4, 0};
    case SVR_SUB_STREAM_UTF32BE:
        return {4, 3};
    default:
        return {1, 0};
    }
}

// The ASCII character of the unit at pu8At, or 0 for any other.
uint8_t AsciiAt(const uint8_t* pu8At, const RawShape& stShape)
{
    if (stShape.s32Unit == 1) {
        return pu8At[0] < 0x80 ? pu8At[0] : 0;
    }
    for (int32_t i = 0; i < stShape.s32Unit; ++i) {
        if (i != stShape.s32AsciiByte && pu8At[i] != 0) {
            return 0;
        }
    }
    const uint8_t u8Char = pu8At[stShape.s32AsciiByte];
    return u8Char < 0x80 ? u8Char : 0;
}

// A lower-case word with its length.
struct PieceWord {
    const char* pszWord;
    int32_t s32Chars;
};

// Whether the raw text at pu8At spells the lower-case word, ignoring case.
bool RawStartsWith(const uint8_t* pu8At, int32_t s32Left, const RawShape& stShape, const PieceWord& stWord)
{
    const char* pszWord = stWord.pszWord;
    const int32_t s32Chars = stWord.s32Chars;
    if (s32Left < s32Chars * stShape.s32Unit) {
        return false;
    }
    if (stShape.s32Unit == 1) {
        // A byte matches a letter of the word where it equals it with the
        // case bit set; any other character only itself.
        for (int32_t k = 0; k < s32Chars; ++k) {
            const auto u8Want = static_cast<uint8_t>(pszWord[k]);
            const uint8_t u8Fold = u8Want >= 'a' && u8Want <= 'z' ? 0x20 : 0;
            if (static_cast<uint8_t>(pu8At[k] | u8Fold) != u8Want) {
                return false;
            }
        }
        return true;
    }
    for (int32_t k = 0; k < s32Chars; ++k) {
        if (fmt::subtext::LowerAscii(static_cast<char>(AsciiAt(pu8At + k * stShape.s32Unit, stShape))) != pszWord[k]) {
            return false;
        }
    }
    return true;
}

// Whether a piece of its own starts at pu8At: a sync tag or the body's end.
bool StartsPiece(const uint8_t* pu8At, int32_t s32Left, const RawShape& stShape)
{
    static constexpr PieceWord kSync = {"<sync", 5};
    static constexpr PieceWord kBodyEnd = {"</body", 6};
    if (stShape.s32Unit == 1) {
        // The byte after the '<' tells which word it may begin ('/' folds to
        // itself), so most tags are ruled out by one compare.
        const uint8_t u8Second = s32Left > 1 ? static_cast<uint8_t>(pu8At[1] | 0x20) : 0;
        return (u8Second == 's' && RawStartsWith(pu8At, s32Left, stShape, kSync)) ||
               (u8Second == '/' && RawStartsWith(pu8At, s32Left, stShape, kBodyEnd));
    }
    return RawStartsWith(pu8At, s32Left, stShape, kSync) || RawStartsWith(pu8At, s32Left, stShape, kBodyEnd);
}

// Where the piece of the raw line that starts at s32From ends: before the
// next sync tag or body end after its own start (and its leading spaces),
// else at the line's end.  '<' is no trail byte of any multi-byte code
// page, so the search is safe in every single-byte stream.
int32_t PieceEnd(const uint8_t* pu8Line, int32_t s32Len, int32_t s32From, const RawShape& stShape)
{
    const int32_t s32Unit = stShape.s32Unit;
    int32_t i = s32From;
    while (i + s32Unit <= s32Len && AsciiAt(pu8Line + i, stShape) == ' ') {
        i += s32Unit;
    }
    for (i += s32Unit; i + s32Unit <= s32Len; i += s32Unit) {
        if (s32Unit == 1) {
            // Single-byte text: the next '<' in one search.
            const void* pvLt = std::memchr(pu8Line + i, '<', static_cast<size_t>(s32Len - i));
            if (pvLt == nullptr) {
                break;
            }
            i = static_cast<int32_t>(static_cast<const uint8_t*>(pvLt) - pu8Line);
        } else if (AsciiAt(pu8Line + i, stShape) != '<') {
            continue;
        }
        if (StartsPiece(pu8Line + i, s32Len - i, stShape)) {
            return i;
        }
    }
    return s32Len;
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

constexpr int32_t kBlockEmpty = 0;

// Whether a piece may be carried to the next block: transcoded without a
// converter (a plain function of the bytes and the two code types, where a
// converter may keep state between lines), from a single-byte line that was
// read whole.
bool Carriable(const SmiDemuxerHdl* pstSmi, const RawShape& stShape, int64_t s64LinePos, int32_t s32Len,
               int32_t s32Out)
{
    return pstSmi->stText.u32Converter == 0 && stShape.s32Unit == 1 && s32Len < SVR_SUB_STR_IN_MAX_LEN - 4 &&
           s32Out < SVR_SUB_STR_IN_MAX_LEN &&
           (s64LinePos < pstSmi->s64LongLineStart || s64LinePos >= pstSmi->s64LongLineEnd);
}

void KeepCarry(SmiDemuxerHdl* pstSmi, const BlockScan& stScan, int64_t s64PiecePos, const uint8_t* pu8Raw,
               int32_t s32RawLen, int32_t s32PieceLen, int32_t s32TextLen)
{
    SyncCarry& stCarry = pstSmi->stCarry;
    stCarry.bHeld = true;
    stCarry.s64Pos = s64PiecePos;
    stCarry.s64LineEnd = stScan.s64GivenBackFrom;
    stCarry.stTime = stScan.stEndingSync;
    stCarry.s32CodeType = pstSmi->stText.s32CodeType;
    stCarry.s32DstCodeType = pstSmi->stText.s32DstCodeType;
    stCarry.s32RawLen = s32RawLen;
    stCarry.s32PieceLen = s32PieceLen;
    stCarry.s32TextLen = s32TextLen;
    std::memcpy(stCarry.au8Raw, pu8Raw, static_cast<size_t>(s32RawLen));
    std::memcpy(stCarry.au8Text, pstSmi->stText.au8Out, static_cast<size_t>(s32TextLen));
}

// The carried line into the line buffer, the file after it, when it is the
// one at s64LinePos: the raw length, else -1 (read the line).
int32_t TakeCarry(SmiDemuxerHdl* pstSmi, int64_t s64LinePos)
{
    SyncCarry& stCarry = pstSmi->stCarry;
    SubTextHdl* pstHdl = &pstSmi->stText;
    const bool bUsable = stCarry.bHeld && stCarry.s64Pos == s64LinePos && pstHdl->u32Converter == 0 &&
                         stCarry.s32CodeType == pstHdl->s32CodeType &&
                         stCarry.s32DstCodeType == pstHdl->s32DstCodeType;
    stCarry.bHeld = false;
    if (!bUsable || fmt::subtext::Input(pstHdl).Skip(stCarry.s64LineEnd - s64LinePos) < 0) {
        return -1;
    }
    fmt::subtext::PutRawLine(pstHdl, stCarry.au8Raw, stCarry.s32RawLen);
    return stCarry.s32RawLen;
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
    int64_t s64Duration = kDefaultBlockDuration;
    if (stScan.s32SyncCount >= 1 && stScan.s64EndTime != -1) {
        s64Duration = stScan.s64EndTime - pstSmi->as64BlockTime[0];
    } else if (stScan.s32SyncCount == 2) {
        s64Duration = pstSmi->as64BlockTime[1] - pstSmi->as64BlockTime[0];
    }
    pstFrame->u32Duration = static_cast<uint32_t>(s64Duration);
    return pstSmi->s32SubBuffSize;
}

// Gives the sync piece at s64PiecePos back to the next parse: back by the
// line just read, relative to here (the protocol serves that from its
// buffer, where an absolute backward seek refills it).
bool GiveBack(SubTextHdl* pstHdl, int64_t s64PiecePos, BlockScan* pstScan)
{
    const int64_t s64Here = fmt::subtext::Tell(pstHdl);
    pstScan->s64GivenBackFrom = s64Here;
    if (s64Here < 0 || fmt::subtext::Input(pstHdl).Skip(s64PiecePos - s64Here) < 0) {
        FMT_LOG("SMI Roll back pos failed!");
        return false;
    }
    return true;
}

// A raw line that memory leaves to the line reader: one as long as the line
// buffer, which is kept apart (see ReadPiecesLine).
constexpr int32_t kUndecided = -3;

// The file's bytes from a position on, read ahead in large pieces and handed
// out as the line reader hands out lines of single-byte text, with their
// positions counted instead of asked for: blocks of single-byte text are
// read from here.  The file stands after the bytes held.
class ChunkLines {
public:
    ChunkLines(fmt::UrlReader in, ChunkState& stState) noexcept : in_(in), st_(stState) {}

    // The file stands at s64Pos (-1: it could not tell): reading goes on from there.
    void Restart(int64_t s64Pos)
    {
        st_.s64Base = s64Pos;
        st_.s64Pos = s64Pos;
        st_.s32End = 0;
        st_.bAtEnd = false;
        st_.bCarried = false;
    }

    int64_t Position() const { return st_.s64Pos; }

    // Back to a place inside the last line handed out.
    void MoveTo(int64_t s64Pos) { st_.s64Pos = s64Pos; }

    // The line at Position() in *ppu8Line, moving past it: its length (its
    // text and, where it ended, one line feed), kLineEmpty, kLineEnd or
    // kUndecided.  A CR that ends a line is turned into that line feed in
    // place; read again from inside the line, a CR LF then reads as a line
    // and an empty line, which the block parser passes over.
    int32_t Next(uint8_t** ppu8Line)
    {
        for (;;) {
            uint8_t* pu8Begin = st_.pu8Bytes + (st_.s64Pos - st_.s64Base);
            uint8_t* pu8End = st_.pu8Bytes + st_.s32End;
            uint8_t* pu8Break = FindBreak(pu8Begin, pu8End);
            const auto s32Text = static_cast<int32_t>(pu8Break - pu8Begin);
            if (s32Text + 1 >= kLongLine) {
                return kUndecided;
            }
            const bool bCrAtTheEnd = pu8Break + 1 == pu8End && *pu8Break == '\r';
            if ((pu8Break == pu8End || bCrAtTheEnd) && !st_.bAtEnd) {
                if (!Fill()) {
                    st_.bAtEnd = true;
                }
                continue;
            }
            *ppu8Line = pu8Begin;
            if (pu8Break == pu8End || bCrAtTheEnd) {
                // The end of the file: what the line holds, without a line feed.
                st_.s64Pos += s32Text + (bCrAtTheEnd ? 1 : 0);
                return s32Text > 0 ? s32Text : fmt::subtext::kLineEnd;
            }
            const bool bCrLf = pu8Break[0] == '\r' && pu8Break[1] == '\n';
            st_.s64Pos += s32Text + (bCrLf ? 2 : 1);
            if (s32Text == 0) {
                return fmt::subtext::kLineEmpty;
            }
            *pu8Break = '\n';
            return s32Text + 1;
        }
    }

private:
    static constexpr int32_t kLongLine = SVR_SUB_STR_IN_MAX_LEN - 4;

    // The first CR or LF in [pu8Begin, pu8End), or pu8End.
    static uint8_t* FindBreak(uint8_t* pu8Begin, uint8_t* pu8End)
    {
        auto* pu8Lf = static_cast<uint8_t*>(std::memchr(pu8Begin, '\n', static_cast<size_t>(pu8End - pu8Begin)));
        uint8_t* pu8Stop = pu8Lf != nullptr ? pu8Lf : pu8End;
        auto* pu8Cr = static_cast<uint8_t*>(std::memchr(pu8Begin, '\r', static_cast<size_t>(pu8Stop - pu8Begin)));
        return pu8Cr != nullptr ? pu8Cr : pu8Stop;
    }

    // Keeps the unread bytes and reads more after them: false when none came.
    bool Fill()
    {
        const auto s32Unread = static_cast<int32_t>(st_.s32End - (st_.s64Pos - st_.s64Base));
        std::memmove(st_.pu8Bytes, st_.pu8Bytes + (st_.s64Pos - st_.s64Base), static_cast<size_t>(s32Unread));
        st_.s64Base = st_.s64Pos;
        st_.s32End = s32Unread;
        const int32_t s32Got = in_.ReadAll(st_.pu8Bytes + st_.s32End, kChunkLen - st_.s32End);
        st_.s32End += s32Got;
        return s32Got > 0;
    }

    fmt::UrlReader in_;
    ChunkState& st_;
};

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

// The file was moved to s64Pos, or stayed where it was when the seek answered
// otherwise: the bytes held follow it again.
void FileMovedTo(SmiDemuxerHdl* pstSmi, int64_t s64Pos, int64_t s64SeekAnswer)
{
    if (s64SeekAnswer == s64Pos) {
        ChunkLines(fmt::subtext::Input(&pstSmi->stText), pstSmi->stAhead).Restart(s64Pos);
    }
}

// One block from the current position into the frame: its text length,
// kBlockEmpty for a block without text, -2 at the end of the file without
// text, -1 on a failure.  Its lines come from memory, their positions
// counted; from a line that memory cannot give as the line reader would (one
// as long as the line buffer, or inside such a line) to the block's end they
// come from the file through the line reader, and the next block is read
// from memory again.  The sync piece that ended a block starts the next one
// as it was left, its time fields read and its text still in au8Out, where
// its conversion logged nothing and the conversion is still the one it was
// made with: every line is converted on its own, so the same bytes give the
// same text.  From the file a piece is carried only without a converter.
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
    // After a line carried from the file the file stands at that line's end,
    // known without asking.
    int64_t s64KnownLinePos = -1;
    int64_t s64GivenBack = -1;
    for (bool bBlockEnded = false, bFirstLine = true; !bBlockEnded; bFirstLine = false) {
        if (!bFirstLine) {
            s64LinePos = bMemory ? lines.Position()
                                 : (s64KnownLinePos >= 0 ? s64KnownLinePos : fmt::subtext::Tell(pstHdl));
            if (s64LinePos < 0) {
                FMT_LOG("seek 0 SEEK_CUR failed!");
                return -1;
            }
        }
        uint8_t* pu8Line = pstHdl->au8Line;
        int32_t s32Len = kUndecided;
        int32_t s32FileCarried = -1;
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
            s32FileCarried = TakeCarry(pstSmi, s64LinePos);
            s64KnownLinePos = s32FileCarried >= 0 ? pstSmi->stCarry.s64LineEnd : -1;
            s32Len = s32FileCarried >= 0 ? s32FileCarried : ReadPiecesLine(pstSmi, s64LinePos, stShape);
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
            const bool bFileCarriedPiece = s32FileCarried >= 0 && s32From == 0;
            int32_t s32To = 0;
            int32_t s32Out = 0;
            bool bNoted = false;
            if (bCarried) {
                // Nothing wrote au8Out since the carried piece was transcoded there.
                s32To = stAhead.s32CarriedLen;
                s32Out = stAhead.s32CarriedOut;
            } else if (bFileCarriedPiece) {
                s32To = pstSmi->stCarry.s32PieceLen;
                s32Out = pstSmi->stCarry.s32TextLen;
                fmt::subtext::PutText(pstHdl, pstSmi->stCarry.au8Text, s32Out);
            } else {
                s32To = PieceEnd(pu8Line, s32Len, s32From, stShape);
                s32Out = fmt::subtext::TranscodeText(pstHdl, pu8Line + s32From, s32To - s32From, &bNoted);
            }
            if (s32Out < 0) {
                return -1;
            }
            const SyncTime* pstCarried =
                bCarried ? &stAhead.stCarriedTime : (bFileCarriedPiece ? &pstSmi->stCarry.stTime : nullptr);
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
                } else {
                    if (!GiveBack(pstHdl, s64GivenBack, &stScan)) {
                        return -1;
                    }
                    if (Carriable(pstSmi, stShape, s64LinePos, s32Len, s32Out)) {
                        KeepCarry(pstSmi, stScan, s64GivenBack, pu8Line + s32From, s32Len - s32From,
                                  s32To - s32From, s32Out);
                    }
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

// The next block with text into the frame: its text length, -2 at the end of
// the file, -1 on a failure.  A block without text (a clearing sync such as
// an empty paragraph) is no cue: the block after it follows.
int32_t _SMI_NODE_Parse(SubTextHdl* pstHdl, BlockUse eUse, FmtFrame* pstFrame)
{
    for (;;) {
        // Each empty block ends at a later sync than it began, so this ends.
        const int32_t s32Ret = ParseBlock(pstHdl, eUse, pstFrame);
        if (s32Ret != kBlockEmpty) {
            return s32Ret;
        }
    }
}

void BuildIndex(SubTextHdl* pstHdl)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    if (pstSmi->stAhead.pu8Bytes == nullptr) {
        // Without the memory every line is read through the line reader.
        pstSmi->stAhead.pu8Bytes = static_cast<uint8_t*>(std::malloc(kChunkLen));
    }
    FileMovedTo(pstSmi, pstHdl->s64StartPos, pstHdl->s64StartPos);
    for (;;) {
        FmtFrame stScratch{};
        if (_SMI_NODE_Parse(pstHdl, BlockUse::kIndex, &stScratch) < 0) {
            return;  // the end of the file, or a failure, ends the index
        }
        auto* pstNode = static_cast<SmiIndexNode*>(fmt::subtext::AppendNode(pstHdl));
        if (pstNode == nullptr) {
            return;  // growth failed and emptied the index; discovery still succeeds
        }
        pstNode->s64StartPts = stScratch.s64Pts;
        pstNode->s64Pos = stScratch.u32FrameRate;
        pstNode->s32Duration = static_cast<int32_t>(stScratch.u32Duration);
    }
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
    // Another code type reads other lines.
    pstSmi->s64LongLineStart = pstSmi->s64LongLineEnd = 0;
    pstSmi->stCarry.bHeld = false;
    BuildIndex(pstHdl);
    // Delivery starts again at the file's start, after a new code type (command
    // 3) as after stream discovery.
    FileMovedTo(pstSmi, 0, fmt::subtext::Input(pstHdl).SeekTo(0));
    return 0;
}

void SmiRelease(SubTextHdl* pstHdl)
{
    std::free(AsSmi(pstHdl)->stAhead.pu8Bytes);
    AsSmi(pstHdl)->stAhead.pu8Bytes = nullptr;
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
    fmt::ExtensionMatch::kWhole,     // eExtensionMatch
    {"invalid param", false},        // stNoUrl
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
    SmiRelease,                      // pfnRelease
    {"_SMI_PARSE failed!", true},    // stParseFailed
    {"SMI:reparse index failed!", true},  // stReparseFailed
};

int32_t SMI_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, pstFrame, kSmiFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    const int32_t s32Ret = _SMI_NODE_Parse(pstHdl, BlockUse::kDeliver, pstFrame);
    return s32Ret > 0 ? 0 : (s32Ret == -2 ? -2 : -1);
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
        FileMovedTo(AsSmi(pstHdl), stNode.s64Pos, fmt::subtext::Input(pstHdl).SeekTo(stNode.s64Pos));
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

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stSmi_demuxer = fmt::MakeDemuxerDescriptor(
    "smi", fmt::subtext::TextDemuxerOps<kSmiFormat>(SMI_DEMUXER_Read, SMI_DEMUXER_SeekPts));
}  // extern "C"
