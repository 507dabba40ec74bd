/*
 * Bit readers of the transport-stream code: stateless offset readers for
 * table fields, a stream reader for video headers, and the counting and
 * start-code search helpers.  Nothing here allocates, logs or keeps state.
 *
 * Bit order everywhere: bit 0 of a byte is its most significant bit.
 */
#ifndef FORMAT_TS_BITS_H
#define FORMAT_TS_BITS_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answered by the offset readers for a count above their width or a null buffer. */
#define SVR_GETBITS_ERROR 0xFEFEFEFEu
#define SVR_GETBITS64_ERROR 0xFEFEFEFEFEFEFEFEull

/*
 * Field of s32Count bits starting at byte (s32ByteOffset + s32BitOffset / 8),
 * bit (s32BitOffset % 8).  Only the field's own bytes are read.  Count 0
 * gives 0; getBits takes up to 32 bits, getBits48 up to 48, getBits64 up to 64.
 * A negative offset or count is answered with the error value as well.
 */
FMT_EXPORT uint32_t getBits(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                            int32_t s32Count);
FMT_EXPORT uint64_t getBits48(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                              int32_t s32Count);
FMT_EXPORT uint64_t getBits64(const uint8_t* pu8Buf, int32_t s32ByteOffset, int32_t s32BitOffset,
                              int32_t s32Count);

/*
 * s32DigitNum packed decimal digits from nibble index u8First on (even index:
 * high half of byte index / 2, odd: low half), most significant first.  The
 * index is 8 bits wide and wraps; nibbles above 9 are taken as they are.
 */
FMT_EXPORT uint32_t bcd2integer(const uint8_t* pu8Digits, int32_t s32DigitNum, uint8_t u8First);

/*
 * State of the stream reader, owned by the caller.  The next unread bit is bit
 * s32BufPos (from the top) of u32BufA; u32BufA followed by u32BufB are the
 * eight bytes that end just before pu32Tail.  Bytes outside the buffer given
 * to Init are never read: they enter the words as zero.  (The exact start of
 * the buffer is noted by Init for the thread that calls it.  A copy of the
 * record, or the record used on another thread, reads the same as long as the
 * buffer starts on a multiple of 4 bytes; otherwise the last up to 3 bytes of
 * the buffer may read as zero there.)
 */
typedef struct TsBs {
    const uint32_t* pu32Head; /* buffer start rounded down to 4 bytes */
    const uint32_t* pu32Tail; /* next word to load */
    uint32_t u32BufA;         /* current word, big-endian */
    uint32_t u32BufB;         /* following word, big-endian */
    int32_t s32TotalLen;      /* buffer length in bytes */
    int32_t s32BufPos;        /* bit position inside u32BufA, 0..31 */
    int32_t s32TotalPos;      /* bits consumed since Init */
} TsBs;

/* Bit counts n of Show, Skip, Get, Back, SkipWithoutCount and
 * NextBitsByteAligned are 0..32. */
FMT_EXPORT void SVR_TsBsInit(TsBs* pstBs, const uint8_t* pu8Buf, int32_t s32Len);
FMT_EXPORT int32_t SVR_TsBsPos(const TsBs* pstBs);
FMT_EXPORT uint32_t SVR_TsBsShow(const TsBs* pstBs, int32_t s32Bits);
FMT_EXPORT int32_t SVR_TsBsSkip(TsBs* pstBs, int32_t s32Bits);
FMT_EXPORT uint32_t SVR_TsBsGet(TsBs* pstBs, int32_t s32Bits);
FMT_EXPORT void SVR_TsBsBack(TsBs* pstBs, int32_t s32Bits);
FMT_EXPORT int32_t SVR_TsBsBitsToNextByte(const TsBs* pstBs);
FMT_EXPORT int32_t SVR_TsBsToNextByte(TsBs* pstBs);
/* Bits left before the buffer's end; negative once the reader is past it. */
FMT_EXPORT int32_t SVR_TsBsResidBits(const TsBs* pstBs);
FMT_EXPORT int32_t SVR_TsBsIsByteAligned(const TsBs* pstBs);
/* The n bits that start at the next byte boundary (one byte on when aligned);
 * the position does not move. */
FMT_EXPORT uint32_t SVR_TsBsNextBitsByteAligned(TsBs* pstBs, int32_t s32Bits);
/* Consumes any number of bits. */
FMT_EXPORT int32_t SVR_TsBsLongSkip(TsBs* pstBs, int32_t s32Bits);
/* Consumes bits like Skip but leaves SVR_TsBsPos where it was. */
FMT_EXPORT int32_t SVR_TsBsSkipWithoutCount(TsBs* pstBs, int32_t s32Bits);
/* Address of the first byte that starts at or after the current bit. */
FMT_EXPORT const uint8_t* SVR_TsBsGetNextBytePtr(const TsBs* pstBs);

/* Leading zero bits of the value, 0..32. */
FMT_EXPORT uint32_t SVR_TsZerosMS_32(uint32_t u32Value);
/* Offset of the first 00 00 01 in the buffer; -1 when none or s32Len < 5. */
FMT_EXPORT int32_t SVR_QuickSearchStartCode(const uint8_t* pu8Buf, int32_t s32Len);
/* Significant bits of the value (highest set bit + 1), 0 for 0. */
FMT_EXPORT int16_t _SVR_log2bin(uint32_t u32Value);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_TS_BITS_H */
