// The raw bytes of a SAMI file as the block parser takes them: the shape of
// the text's units, the search for the pieces a line is taken in (each
// begins at a sync tag or the body's end), and the read-ahead that hands out
// lines of single-byte text from memory.  Kept apart from the block parser
// because none of it knows what a block is.  Private to the SAMI demuxer.
#ifndef FORMAT_SUBTITLE_SMI_LINES_H
#define FORMAT_SUBTITLE_SMI_LINES_H

#include <cstdint>

#include "subtitle/smi_text.h"
#include "subtitle/sub_text.h"

namespace fmt {
namespace smi {

// How the line reader hands over raw text: one byte per character, or UTF-16
// or UTF-32 units in the file's byte order with the character in one of
// their bytes.
struct RawShape {
    int32_t s32Unit;
    int32_t s32AsciiByte;
};

RawShape ShapeOf(const fmt::subtext::SubTextHdl* pstHdl);

// Whether a piece of its own starts at pu8At: a sync tag or the body's end.
bool StartsPiece(const uint8_t* pu8At, int32_t s32Left, const RawShape& stShape);

// Where the piece of the raw line that starts at s32From ends: before the
// next sync tag or body end after its own start (and its leading spaces),
// else at the line's end.  '<' is no trail byte of any multi-byte code
// page, so the search is safe in every single-byte stream.
int32_t PieceEnd(const uint8_t* pu8Line, int32_t s32Len, int32_t s32From, const RawShape& stShape);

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
    int32_t Next(uint8_t** ppu8Line);

private:
    static constexpr int32_t kLongLine = SVR_SUB_STR_IN_MAX_LEN - 4;

    // The first CR or LF in [pu8Begin, pu8End), or pu8End.
    static uint8_t* FindBreak(uint8_t* pu8Begin, uint8_t* pu8End);

    // Keeps the unread bytes and reads more after them: false when none came.
    bool Fill();

    fmt::UrlReader in_;
    ChunkState& st_;
};

}  // namespace smi
}  // namespace fmt

#endif  // FORMAT_SUBTITLE_SMI_LINES_H
