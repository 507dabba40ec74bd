// The stream reader and the offset readers driven by arbitrary operations over
// a buffer of arbitrary length and start alignment, checked bit for bit
// against a plain model.  The buffer ends where its allocation ends, and the
// bytes before it are 0xFF: a load of either side shows up, through the
// sanitizer or through the window words.
// Input: byte 0 alignment, byte 1 number of operations, two bytes per
// operation, then the buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "format/ts_bits.h"

namespace {

void Require(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

struct Model {
    const uint8_t* pu8Buf;
    int64_t s64Len;
    int64_t s64Pos = 0;    // bits from the buffer start
    int64_t s64Count = 0;  // what SVR_TsBsPos answers

    uint64_t Bits(int64_t s64Bit, int32_t s32Count) const
    {
        uint64_t u64Value = 0;
        for (int32_t i = 0; i < s32Count; ++i) {
            const int64_t b = s64Bit + i;
            const uint32_t u32Bit =
                (b < 0 || b >= s64Len * 8) ? 0u : (pu8Buf[b / 8] >> (7 - b % 8)) & 1u;
            u64Value = (u64Value << 1) | u32Bit;
        }
        return u64Value;
    }
    void Move(int64_t s64Bits, bool bCount)
    {
        s64Pos += s64Bits;
        if (bCount) {
            s64Count += s64Bits;
        }
    }
};

void CheckState(const TsBs& bs, const Model& m)
{
    Require(SVR_TsBsPos(&bs) == m.s64Count);
    Require(SVR_TsBsResidBits(&bs) == m.s64Len * 8 - m.s64Count);
    const int64_t s64Window = reinterpret_cast<const uint8_t*>(bs.pu32Tail) - 8 - m.pu8Buf;
    Require(bs.u32BufA == m.Bits(s64Window * 8, 32));
    Require(bs.u32BufB == m.Bits(s64Window * 8 + 32, 32));
    Require(s64Window * 8 + bs.s32BufPos == m.s64Pos);
    Require(SVR_TsBsShow(&bs, 32) == m.Bits(m.s64Pos, 32));
}

void CheckOffsetReaders(const uint8_t* pu8Buf, int64_t s64Len, uint8_t u8A, uint8_t u8B)
{
    const int32_t s32Count = u8A % 65;
    const int64_t s64Bits = s64Len * 8;
    if (s32Count == 0 || s32Count > s64Bits) {
        return;
    }
    const int32_t s32Bit = static_cast<int32_t>((u8B * 7919u) % (s64Bits - s32Count + 1));
    const Model m{pu8Buf, s64Len};
    const uint64_t u64Want = m.Bits(s32Bit, s32Count);
    if (s32Count <= 32) {
        Require(getBits(pu8Buf, 0, s32Bit, s32Count) == u64Want);
    }
    if (s32Count <= 48) {
        Require(getBits48(pu8Buf, s32Bit / 8, s32Bit % 8, s32Count) == u64Want);
    }
    Require(getBits64(pu8Buf, 0, s32Bit, s32Count) == u64Want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t uSize)
{
    if (uSize < 2) {
        return 0;
    }
    const size_t uAlign = pu8Data[0] % 4;
    const size_t uOps = std::min<size_t>(pu8Data[1], (uSize - 2) / 2);
    const uint8_t* pu8Ops = pu8Data + 2;
    const size_t uLen = uSize - 2 - 2 * uOps;

    // The buffer ends where its allocation ends and starts uAlign bytes into
    // it (allocations are at least 8-aligned), after 0xFF bytes.
    std::unique_ptr<uint8_t[]> block(new uint8_t[uAlign + uLen]);
    std::memset(block.get(), 0xFF, uAlign);
    uint8_t* pu8Start = block.get() + uAlign;
    std::memcpy(pu8Start, pu8Ops + 2 * uOps, uLen);
    const int64_t s64Len = static_cast<int64_t>(uLen);

    TsBs bs;
    SVR_TsBsInit(&bs, pu8Start, static_cast<int32_t>(s64Len));
    Model m{pu8Start, s64Len};
    CheckState(bs, m);
    for (size_t i = 0; i < uOps; ++i) {
        const uint8_t u8Op = pu8Ops[2 * i];
        const uint8_t u8Arg = pu8Ops[2 * i + 1];
        const int32_t n = u8Arg % 33;
        switch (u8Op % 9) {
        case 0:
            Require(SVR_TsBsGet(&bs, n) == m.Bits(m.s64Pos, n));
            m.Move(n, true);
            break;
        case 1:
            SVR_TsBsSkip(&bs, n);
            m.Move(n, true);
            break;
        case 2: {
            SVR_TsBsBack(&bs, n);
            const int64_t k = std::min<int64_t>(n, m.s64Count);
            m.s64Pos -= k;
            m.s64Count -= k;
            break;
        }
        case 3: {
            const int64_t k = 8 - m.s64Count % 8;
            Require(SVR_TsBsNextBitsByteAligned(&bs, n) == m.Bits(m.s64Pos + k, n));
            break;
        }
        case 4: {
            const int32_t s32Long = u8Arg * 13;
            Require(SVR_TsBsLongSkip(&bs, s32Long) == s32Long);
            m.Move(s32Long, true);
            break;
        }
        case 5: {
            const int32_t k = SVR_TsBsToNextByte(&bs);
            Require(k == (8 - m.s64Count % 8) % 8);
            m.Move(k, true);
            break;
        }
        case 6:
            SVR_TsBsSkipWithoutCount(&bs, n);
            m.Move(n, false);
            break;
        case 7:
            Require(SVR_TsBsGetNextBytePtr(&bs) == m.pu8Buf + (m.s64Pos + 7) / 8);
            Require(SVR_TsBsIsByteAligned(&bs) == (m.s64Count % 8 == 0 ? 1 : 0));
            break;
        default:
            CheckOffsetReaders(pu8Start, s64Len, u8Arg, static_cast<uint8_t>(i));
            break;
        }
        CheckState(bs, m);
    }
    int32_t s32Want = -1;
    for (int64_t i = 0; s64Len >= 5 && i + 2 < s64Len; ++i) {
        if (pu8Start[i] == 0 && pu8Start[i + 1] == 0 && pu8Start[i + 2] == 1) {
            s32Want = static_cast<int32_t>(i);
            break;
        }
    }
    Require(SVR_QuickSearchStartCode(pu8Start, static_cast<int32_t>(s64Len)) == s32Want);
    return 0;
}
