// Offset readers for table fields, the word-window stream reader the frame
// index parses video headers with, and the zero-count and start-code helpers.
#include <climits>
#include <cstring>

#include "format/ts_bits.h"
#include "start_code.h"

namespace {

constexpr int32_t kWordBits = 32;
constexpr uintptr_t kWordBytes = 4;

// Field of up to 57 bits, assembled from its own bytes only.
uint64_t ReadField(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                   int32_t s32Count)
{
    const uint8_t* pu8First =
        pu8Buf + static_cast<size_t>(s32ByteOffset) + static_cast<size_t>(s32BitOffset / 8);
    const int32_t s32Skip = s32BitOffset % 8;
    const int32_t s32Bytes = (s32Skip + s32Count + 7) / 8;
    uint64_t u64Window = 0;
    for (int32_t i = 0; i < s32Bytes; ++i) {
        u64Window = (u64Window << 8) | pu8First[i];
    }
    const uint64_t u64Mask = (s32Count >= 64) ? ~0ull : ((1ull << s32Count) - 1);
    return (u64Window >> (s32Bytes * 8 - s32Skip - s32Count)) & u64Mask;
}

bool BadRequest(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                int32_t s32Count, int32_t s32MaxCount)
{
    return pu8Buf == nullptr || s32Count > s32MaxCount || s32Count < 0 || s32ByteOffset < 0 ||
           s32BitOffset < 0;
}

// The field, 0 for count 0, or the error value for a request that cannot be
// served.
uint64_t CheckedField(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                      int32_t s32Count, int32_t s32MaxCount, uint64_t u64Error)
{
    if (BadRequest(pu8Buf, s32ByteOffset, s32BitOffset, s32Count, s32MaxCount)) {
        return u64Error;
    }
    return s32Count == 0 ? 0 : ReadField(pu8Buf, s32ByteOffset, s32BitOffset, s32Count);
}

// ---- stream reader ---------------------------------------------------------

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
const uint32_t* WordPtr(uintptr_t u) { return reinterpret_cast<const uint32_t*>(u); }

uintptr_t BufferLen(const TsBs& bs)
{
    return bs.s32TotalLen > 0 ? static_cast<uintptr_t>(bs.s32TotalLen) : 0;
}

// ---- where the caller's buffer lies ----------------------------------------
//
// The record holds the buffer's start rounded down to a word and its length,
// not the exact start, so it cannot tell by itself which bytes of the words
// at either end of the buffer are the caller's.  Init notes the exact start
// of each record, per thread, in a small ring; only loads of those end words
// look it up.

struct Span {
    uintptr_t uStart;
    uintptr_t uEnd;  // one past the last byte
};

struct SpanNote {
    const TsBs* pstBs;  // the record, by address
    uintptr_t uHead;    // its pu32Head and s32TotalLen at Init
    int32_t s32Len;
    uintptr_t uStart;
};

// Enough for the records one thread walks at a time; the frame index keeps
// one on the stack per start code.
constexpr int32_t kSpanNotes = 16;

struct SpanNotes {
    SpanNote astNote[kSpanNotes];
    int32_t s32Next;     // the note Init overwrites next
    int32_t s32LastHit;  // looked at first
};

thread_local SpanNotes t_stSpanNotes;

bool NoteDescribes(const SpanNote& stNote, const TsBs& bs)
{
    return stNote.pstBs == &bs && stNote.uHead == Addr(bs.pu32Head) &&
           stNote.s32Len == bs.s32TotalLen;
}

void NoteSpan(const TsBs& bs, uintptr_t uStart)
{
    SpanNotes& stNotes = t_stSpanNotes;
    int32_t s32Slot = stNotes.s32Next;
    for (int32_t i = 0; i < kSpanNotes; ++i) {
        if (stNotes.astNote[i].pstBs == &bs) {
            s32Slot = i;  // the record is initialised again
            break;
        }
    }
    if (s32Slot == stNotes.s32Next) {
        stNotes.s32Next = (stNotes.s32Next + 1) % kSpanNotes;
    }
    stNotes.astNote[s32Slot] = SpanNote{&bs, Addr(bs.pu32Head), bs.s32TotalLen, uStart};
    stNotes.s32LastHit = s32Slot;
}

// Bounds sure to lie inside the buffer, from the record alone, for a record
// without a note (a copy, one used on another thread, or one of many
// initialised since).  The exact start is at most 3 bytes after pu32Head,
// and no later than where the reader began: its position less s32TotalPos
// (bits skipped without counting only move that later), where Back stops.
// pu32Head plus the length is the true end for a buffer that starts on a
// word and up to 3 bytes short of it otherwise.
Span SpanFromRecord(const TsBs& bs)
{
    const uintptr_t uHead = Addr(bs.pu32Head);
    uintptr_t uStart = uHead + kWordBytes - 1;
    const uintptr_t uTail = Addr(bs.pu32Tail);
    if (uTail >= uHead + 2 * kWordBytes && uTail - uHead < (uintptr_t{1} << 28)) {
        const int64_t s64Began = static_cast<int64_t>(uTail - uHead - 2 * kWordBytes) * 8 +
                                 bs.s32BufPos - bs.s32TotalPos;
        if (s64Began >= 0 && s64Began / 8 < static_cast<int64_t>(kWordBytes - 1)) {
            uStart = uHead + static_cast<uintptr_t>(s64Began / 8);
        }
    }
    return Span{uStart, uHead + BufferLen(bs)};
}

Span SpanOf(const TsBs& bs)
{
    if (bs.pu32Head == nullptr) {
        return Span{0, 0};  // Init had no buffer
    }
    SpanNotes& stNotes = t_stSpanNotes;
    for (int32_t i = 0; i < kSpanNotes; ++i) {
        const int32_t s32Slot = (stNotes.s32LastHit + i) % kSpanNotes;
        const SpanNote& stNote = stNotes.astNote[s32Slot];
        if (NoteDescribes(stNote, bs)) {
            stNotes.s32LastHit = s32Slot;
            return Span{stNote.uStart, stNote.uStart + BufferLen(bs)};
        }
    }
    return SpanFromRecord(bs);
}

uint32_t BigEndianAt(const uint8_t* pu8Word)
{
    uint8_t au8Bytes[kWordBytes];
    std::memcpy(au8Bytes, pu8Word, kWordBytes);
    return (uint32_t{au8Bytes[0]} << 24) | (uint32_t{au8Bytes[1]} << 16) |
           (uint32_t{au8Bytes[2]} << 8) | au8Bytes[3];
}

// The big-endian word at an aligned address; bytes outside the caller's
// buffer are never touched and count as zero.
uint32_t LoadWord(const TsBs& bs, uintptr_t uWord)
{
    // From the second word on, a word that ends by pu32Head plus the length
    // is the caller's whatever the exact start.
    const uintptr_t uHead = Addr(bs.pu32Head);
    if (uHead != 0 && uWord >= uHead + kWordBytes && uWord - uHead <= BufferLen(bs) &&
        BufferLen(bs) - (uWord - uHead) >= kWordBytes) {
        return BigEndianAt(reinterpret_cast<const uint8_t*>(uWord));
    }
    const Span stSpan = SpanOf(bs);
    uint32_t u32Word = 0;
    for (uintptr_t i = 0; i < kWordBytes; ++i) {
        const uintptr_t uByte = uWord + i;
        const uint32_t u32Byte = (uByte >= stSpan.uStart && uByte < stSpan.uEnd)
                                     ? *reinterpret_cast<const uint8_t*>(uByte)
                                     : 0u;
        u32Word = (u32Word << 8) | u32Byte;
    }
    return u32Word;
}

// Steps the window one word on: B becomes A and the word at the tail is loaded.
void NextWord(TsBs& bs)
{
    bs.u32BufA = bs.u32BufB;
    bs.u32BufB = LoadWord(bs, Addr(bs.pu32Tail));
    bs.pu32Tail = WordPtr(Addr(bs.pu32Tail) + kWordBytes);
}

// Moves the window n (0..32) bits on without counting them.
void Advance(TsBs& bs, int32_t s32Bits)
{
    if (bs.s32BufPos + s32Bits < kWordBits) {
        bs.s32BufPos += s32Bits;
        return;
    }
    bs.s32BufPos = bs.s32BufPos + s32Bits - kWordBits;
    NextWord(bs);
}

// Positions saturate instead of wrapping: a reader driven by lengths taken
// from the stream may be asked to skip absurd distances.
void AddToPos(TsBs& bs, int64_t s64Bits)
{
    const int64_t s64Pos = int64_t{bs.s32TotalPos} + s64Bits;
    bs.s32TotalPos = s64Pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s64Pos);
}

// Any count above one word goes through LongSkip, so the window never skips a
// word it has not loaded; negative counts do nothing.
int32_t ClampToWord(int32_t s32Bits)
{
    if (s32Bits < 0) {
        return 0;
    }
    return s32Bits > kWordBits ? kWordBits : s32Bits;
}

// Lookup of leading zero bits per byte: 8 minus the byte's bit length.
struct LeadingZeroTable {
    uint8_t au8Zeros[256];
    constexpr LeadingZeroTable() : au8Zeros()
    {
        for (int i = 0; i < 256; ++i) {
            int s32Zeros = 8;
            for (int v = i; v != 0; v >>= 1) {
                --s32Zeros;
            }
            au8Zeros[i] = static_cast<uint8_t>(s32Zeros);
        }
    }
};
constexpr LeadingZeroTable kLeadingZeros;
static_assert(kLeadingZeros.au8Zeros[0] == 8 && kLeadingZeros.au8Zeros[1] == 7 &&
                  kLeadingZeros.au8Zeros[3] == 6 && kLeadingZeros.au8Zeros[128] == 0,
              "leading-zero table");

}  // namespace

extern "C" {

// ---- offset readers ----------------------------------------------------------

FMT_EXPORT uint32_t getBits(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                            int32_t s32Count)
{
    return static_cast<uint32_t>(
        CheckedField(pu8Buf, s32ByteOffset, s32BitOffset, s32Count, 32, SVR_GETBITS_ERROR));
}

FMT_EXPORT uint64_t getBits48(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                              int32_t s32Count)
{
    return CheckedField(pu8Buf, s32ByteOffset, s32BitOffset, s32Count, 48, SVR_GETBITS64_ERROR);
}

FMT_EXPORT uint64_t getBits64(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                              int32_t s32Count)
{
    if (BadRequest(pu8Buf, s32ByteOffset, s32BitOffset, s32Count, 64)) {
        return SVR_GETBITS64_ERROR;
    }
    if (s32Count <= 32) {
        return getBits(pu8Buf, s32ByteOffset, s32BitOffset, s32Count);
    }
    if (s32BitOffset > INT32_MAX - 32) {
        return SVR_GETBITS64_ERROR;
    }
    const int32_t s32Low = s32Count - 32;
    const uint64_t u64High = getBits(pu8Buf, s32ByteOffset, s32BitOffset, 32);
    return (u64High << s32Low) + getBits(pu8Buf, s32ByteOffset, s32BitOffset + 32, s32Low);
}

FMT_EXPORT uint32_t bcd2integer(const uint8_t* pu8Digits, int32_t s32DigitNum, uint8_t u8First)
{
    if (pu8Digits == nullptr) {
        return 0;
    }
    uint32_t u32Value = 0;
    uint8_t u8Index = u8First;
    for (int32_t i = 0; i < s32DigitNum; ++i, ++u8Index) {
        const uint8_t u8Byte = pu8Digits[u8Index / 2];
        const uint32_t u32Nibble = (u8Index % 2 == 0) ? (u8Byte >> 4) : (u8Byte & 0x0F);
        u32Value = u32Value * 10 + u32Nibble;
    }
    return u32Value;
}

// ---- stream reader -------------------------------------------------------------

FMT_EXPORT void SVR_TsBsInit(TsBs* pstBs, const uint8_t* pu8Buf, int32_t s32Len)
{
    if (pstBs == nullptr) {
        return;
    }
    const uintptr_t uStart = Addr(pu8Buf);
    const uintptr_t uHead = uStart & ~(kWordBytes - 1);
    pstBs->pu32Head = WordPtr(uHead);
    pstBs->s32TotalLen = s32Len;
    NoteSpan(*pstBs, uStart);
    pstBs->u32BufA = LoadWord(*pstBs, uHead);
    pstBs->u32BufB = LoadWord(*pstBs, uHead + kWordBytes);
    pstBs->pu32Tail = WordPtr(uHead + 2 * kWordBytes);
    pstBs->s32BufPos = static_cast<int32_t>((uStart - uHead) * 8);
    pstBs->s32TotalPos = 0;
}

FMT_EXPORT int32_t SVR_TsBsPos(const TsBs* pstBs) { return pstBs->s32TotalPos; }

FMT_EXPORT uint32_t SVR_TsBsShow(const TsBs* pstBs, int32_t s32Bits)
{
    const int32_t s32Count = ClampToWord(s32Bits);
    if (s32Count == 0) {
        return 0;
    }
    const uint64_t u64Window = (uint64_t{pstBs->u32BufA} << 32) | pstBs->u32BufB;
    return static_cast<uint32_t>((u64Window << pstBs->s32BufPos) >> (64 - s32Count));
}

FMT_EXPORT int32_t SVR_TsBsSkip(TsBs* pstBs, int32_t s32Bits)
{
    if (s32Bits > kWordBits) {
        return SVR_TsBsLongSkip(pstBs, s32Bits);
    }
    const int32_t s32Count = ClampToWord(s32Bits);
    AddToPos(*pstBs, s32Count);
    Advance(*pstBs, s32Count);
    return s32Count;
}

FMT_EXPORT uint32_t SVR_TsBsGet(TsBs* pstBs, int32_t s32Bits)
{
    const uint32_t u32Value = SVR_TsBsShow(pstBs, s32Bits);
    SVR_TsBsSkip(pstBs, ClampToWord(s32Bits));
    return u32Value;
}

FMT_EXPORT void SVR_TsBsBack(TsBs* pstBs, int32_t s32Bits)
{
    int32_t s32Count = ClampToWord(s32Bits);
    if (s32Count > pstBs->s32TotalPos) {
        s32Count = pstBs->s32TotalPos;
    }
    pstBs->s32TotalPos -= s32Count;
    pstBs->s32BufPos -= s32Count;
    if (pstBs->s32BufPos >= 0) {
        return;
    }
    pstBs->s32BufPos += kWordBits;
    const uintptr_t uOldTail = Addr(pstBs->pu32Tail);
    pstBs->pu32Tail = WordPtr(uOldTail - kWordBytes);
    pstBs->u32BufB = pstBs->u32BufA;
    pstBs->u32BufA = LoadWord(*pstBs, uOldTail - 3 * kWordBytes);
}

FMT_EXPORT int32_t SVR_TsBsBitsToNextByte(const TsBs* pstBs)
{
    return (8 - pstBs->s32TotalPos % 8) % 8;
}

FMT_EXPORT int32_t SVR_TsBsToNextByte(TsBs* pstBs)
{
    return SVR_TsBsSkip(pstBs, SVR_TsBsBitsToNextByte(pstBs));
}

FMT_EXPORT int32_t SVR_TsBsResidBits(const TsBs* pstBs)
{
    const int64_t s64Resid = int64_t{pstBs->s32TotalLen} * 8 - pstBs->s32TotalPos;
    if (s64Resid > INT32_MAX) {
        return INT32_MAX;
    }
    return s64Resid < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s64Resid);
}

FMT_EXPORT int32_t SVR_TsBsIsByteAligned(const TsBs* pstBs)
{
    return pstBs->s32TotalPos % 8 == 0 ? 1 : 0;
}

FMT_EXPORT uint32_t SVR_TsBsNextBitsByteAligned(TsBs* pstBs, int32_t s32Bits)
{
    const int32_t s32ToBoundary = 8 - pstBs->s32TotalPos % 8;
    SVR_TsBsSkip(pstBs, s32ToBoundary);
    const uint32_t u32Value = SVR_TsBsShow(pstBs, s32Bits);
    SVR_TsBsBack(pstBs, s32ToBoundary);
    return u32Value;
}

FMT_EXPORT int32_t SVR_TsBsLongSkip(TsBs* pstBs, int32_t s32Bits)
{
    if (s32Bits <= 0) {
        return 0;
    }
    if (s32Bits <= 2 * kWordBits) {
        const int32_t s32First = s32Bits > kWordBits ? kWordBits : s32Bits;
        SVR_TsBsSkip(pstBs, s32First);
        SVR_TsBsSkip(pstBs, s32Bits - s32First);
        return s32Bits;
    }
    // Finish the current word, then jump whole words without loading them.
    const int32_t s32RestOfWord = kWordBits - pstBs->s32BufPos;
    const int32_t s32Remaining = s32Bits - s32RestOfWord;
    AddToPos(*pstBs, s32RestOfWord);
    pstBs->s32BufPos = 0;
    const uintptr_t uWords = static_cast<uintptr_t>(s32Remaining / kWordBits);
    const uintptr_t uTail = Addr(pstBs->pu32Tail);
    pstBs->u32BufA = LoadWord(*pstBs, uTail + (uWords - 1) * kWordBytes);
    pstBs->u32BufB = LoadWord(*pstBs, uTail + uWords * kWordBytes);
    pstBs->pu32Tail = WordPtr(uTail + (uWords + 1) * kWordBytes);
    AddToPos(*pstBs, static_cast<int64_t>(uWords) * kWordBits);
    SVR_TsBsSkip(pstBs, s32Remaining % kWordBits);
    return s32Bits;
}

FMT_EXPORT int32_t SVR_TsBsSkipWithoutCount(TsBs* pstBs, int32_t s32Bits)
{
    const int32_t s32Count = ClampToWord(s32Bits);
    Advance(*pstBs, s32Count);
    return s32Count;
}

FMT_EXPORT const uint8_t* SVR_TsBsGetNextBytePtr(const TsBs* pstBs)
{
    const uintptr_t uWindow = Addr(pstBs->pu32Tail) - 2 * kWordBytes;
    return reinterpret_cast<const uint8_t*>(uWindow +
                                            static_cast<uintptr_t>((pstBs->s32BufPos + 7) / 8));
}

// ---- counting and search ---------------------------------------------------

FMT_EXPORT uint32_t SVR_TsZerosMS_32(uint32_t u32Value)
{
    uint32_t u32Zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t u8Entry = kLeadingZeros.au8Zeros[u32Value >> 24];
        u32Zeros += u8Entry;
        if (u8Entry != 8) {
            break;
        }
        u32Value <<= 8;
    }
    return u32Zeros;
}

FMT_EXPORT int32_t SVR_QuickSearchStartCode(const uint8_t* pu8Buf, int32_t s32Len)
{
    if (pu8Buf == nullptr || s32Len < 5) {
        return -1;
    }
    return fmt::bits::FirstStartCodePrefix(pu8Buf, s32Len);
}

FMT_EXPORT int16_t _SVR_log2bin(uint32_t u32Value)
{
    return static_cast<int16_t>(kWordBits - static_cast<int32_t>(SVR_TsZerosMS_32(u32Value)));
}

}  // extern "C"
