// The SAMI demuxer's raw line pieces and its read-ahead: where a piece of a
// line ends, in every shape of text the line reader hands over, and lines of
// single-byte text cut from the bytes held in memory.
#include "subtitle/smi_lines.h"

#include <cstring>

namespace fmt {
namespace smi {

namespace {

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

}  // namespace

RawShape ShapeOf(const fmt::subtext::SubTextHdl* pstHdl)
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

int32_t ChunkLines::Next(uint8_t** ppu8Line)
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

uint8_t* ChunkLines::FindBreak(uint8_t* pu8Begin, uint8_t* pu8End)
{
    auto* pu8Lf = static_cast<uint8_t*>(std::memchr(pu8Begin, '\n', static_cast<size_t>(pu8End - pu8Begin)));
    uint8_t* pu8Stop = pu8Lf != nullptr ? pu8Lf : pu8End;
    auto* pu8Cr = static_cast<uint8_t*>(std::memchr(pu8Begin, '\r', static_cast<size_t>(pu8Stop - pu8Begin)));
    return pu8Cr != nullptr ? pu8Cr : pu8Stop;
}

bool ChunkLines::Fill()
{
    const auto s32Unread = static_cast<int32_t>(st_.s32End - (st_.s64Pos - st_.s64Base));
    std::memmove(st_.pu8Bytes, st_.pu8Bytes + (st_.s64Pos - st_.s64Base), static_cast<size_t>(s32Unread));
    st_.s64Base = st_.s64Pos;
    st_.s32End = s32Unread;
    const int32_t s32Got = in_.ReadAll(st_.pu8Bytes + st_.s32End, kChunkLen - st_.s32End);
    st_.s32End += s32Got;
    return s32Got > 0;
}

}  // namespace smi
}  // namespace fmt
