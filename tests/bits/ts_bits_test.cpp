// Offset readers, the stream reader and the counting/search helpers, checked
// against a bit-by-bit model on buffers of every length and start alignment.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "format/ts_bits.h"

namespace {

// Bit i of a buffer counted from its first byte's top bit; bits outside the
// buffer are zero, which is what the stream reader promises for them.
uint32_t ModelBit(const uint8_t* pu8Buf, int64_t s64Len, int64_t s64Bit)
{
    if (s64Bit < 0 || s64Bit >= s64Len * 8) {
        return 0;
    }
    return (pu8Buf[s64Bit / 8] >> (7 - s64Bit % 8)) & 1u;
}

uint64_t ModelBits(const uint8_t* pu8Buf, int64_t s64Len, int64_t s64Bit, int32_t s32Count)
{
    uint64_t u64Value = 0;
    for (int32_t i = 0; i < s32Count; ++i) {
        u64Value = (u64Value << 1) | ModelBit(pu8Buf, s64Len, s64Bit + i);
    }
    return u64Value;
}

// ---- offset readers ----------------------------------------------------------

TEST(GetBits, CountLimitsAndNullBuffer)
{
    const uint8_t au8Buf[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(getBits(au8Buf, 0, 0, 0), 0u);
    EXPECT_EQ(getBits(au8Buf, 0, 0, 33), 0xFEFEFEFEu);
    EXPECT_EQ(getBits(nullptr, 0, 0, 8), 0xFEFEFEFEu);
    EXPECT_EQ(getBits(au8Buf, 0, 0, 32), 0xFFFFFFFFu);
    EXPECT_EQ(getBits48(au8Buf, 0, 0, 0), 0u);
    EXPECT_EQ(getBits48(au8Buf, 0, 0, 49), 0xFEFEFEFEFEFEFEFEull);
    EXPECT_EQ(getBits48(nullptr, 0, 0, 8), 0xFEFEFEFEFEFEFEFEull);
    EXPECT_EQ(getBits48(au8Buf, 0, 0, 48), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(getBits64(au8Buf, 0, 0, 0), 0u);
    EXPECT_EQ(getBits64(au8Buf, 0, 0, 65), 0xFEFEFEFEFEFEFEFEull);
    EXPECT_EQ(getBits64(nullptr, 0, 0, 8), 0xFEFEFEFEFEFEFEFEull);
    EXPECT_EQ(getBits64(au8Buf, 0, 0, 64), ~0ull);
    // Negative offsets would reach before the buffer.
    EXPECT_EQ(getBits(au8Buf + 4, -1, 0, 8), 0xFEFEFEFEu);
    EXPECT_EQ(getBits(au8Buf + 4, 0, -1, 8), 0xFEFEFEFEu);
    EXPECT_EQ(getBits(au8Buf, 0, 0, -1), 0xFEFEFEFEu);
}

TEST(GetBits, FieldPositions)
{
    const uint8_t au8Buf[10] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0x55};
    // Bit offsets above 7 move on whole bytes: byte 1 + 12 bits is byte 2, bit 4.
    EXPECT_EQ(getBits(au8Buf, 1, 12, 12), 0x678u);
    EXPECT_EQ(getBits(au8Buf, 0, 4, 8), 0x23u);
    EXPECT_EQ(getBits(au8Buf, 0, 0, 13), 0x1234u >> 3);
    // A 32-bit field at bit 7 spans five bytes.
    EXPECT_EQ(getBits(au8Buf, 0, 7, 32), 0x1A2B3C4Du);
    EXPECT_EQ(getBits48(au8Buf, 1, 7, 48), ModelBits(au8Buf, 10, 15, 48));
    // Above 32 bits: the first 32, then the rest at bit offset + 32.
    EXPECT_EQ(getBits64(au8Buf, 0, 0, 40),
              (uint64_t{getBits(au8Buf, 0, 0, 32)} << 8) + getBits(au8Buf, 0, 32, 8));
    EXPECT_EQ(getBits64(au8Buf, 0, 3, 64), ModelBits(au8Buf, 10, 3, 64));
}

// Every field that ends on the last byte of an exact-size allocation: only the
// field's own bytes may be read.
TEST(GetBits, ReadsOnlyTheFieldsBytes)
{
    std::mt19937 rng(7);
    for (int32_t s32Len = 1; s32Len <= 10; ++s32Len) {
        std::vector<uint8_t> buf(static_cast<size_t>(s32Len));
        for (auto& b : buf) {
            b = static_cast<uint8_t>(rng());
        }
        const int64_t s64Bits = int64_t{s32Len} * 8;
        for (int32_t s32Count = 1; s32Count <= 64 && s32Count <= s64Bits; ++s32Count) {
            for (int32_t s32Bit = 0; s32Bit + s32Count <= s64Bits; ++s32Bit) {
                const int32_t s32Byte = s32Bit / 8 / 2;
                const int32_t s32BitOff = s32Bit - s32Byte * 8;
                const uint64_t u64Want = ModelBits(buf.data(), s32Len, s32Bit, s32Count);
                if (s32Count <= 32) {
                    ASSERT_EQ(getBits(buf.data(), s32Byte, s32BitOff, s32Count), u64Want)
                        << s32Len << " " << s32Bit << " " << s32Count;
                }
                if (s32Count <= 48) {
                    ASSERT_EQ(getBits48(buf.data(), s32Byte, s32BitOff, s32Count), u64Want);
                }
                ASSERT_EQ(getBits64(buf.data(), s32Byte, s32BitOff, s32Count), u64Want);
            }
        }
    }
}

TEST(Bcd2Integer, NibblesFromAnyIndex)
{
    const uint8_t au8Digits[3] = {0x12, 0x34, 0x9F};
    EXPECT_EQ(bcd2integer(au8Digits, 4, 0), 1234u);
    EXPECT_EQ(bcd2integer(au8Digits, 3, 1), 234u);
    EXPECT_EQ(bcd2integer(au8Digits, 0, 0), 0u);
    // Nibbles above 9 are summed as they are: 9 * 10 + 15.
    EXPECT_EQ(bcd2integer(au8Digits, 2, 4), 105u);

    // The nibble index is 8 bits wide: from 255 it wraps to 0.
    std::vector<uint8_t> wide(128, 0);
    wide[127] = 0x07;
    wide[0] = 0x50;
    EXPECT_EQ(bcd2integer(wide.data(), 2, 255), 75u);
}

// ---- stream reader -------------------------------------------------------------

TEST(TsBs, InitOnUnalignedAddress)
{
    alignas(4) uint8_t au8Block[12] = {0xAA, 0xBB, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    TsBs bs;
    SVR_TsBsInit(&bs, au8Block + 2, 6);
    EXPECT_EQ(bs.s32BufPos, 16);
    EXPECT_EQ(bs.s32TotalPos, 0);
    EXPECT_EQ(bs.s32TotalLen, 6);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(bs.pu32Head), au8Block);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(bs.pu32Tail), au8Block + 8);
    // The two bytes before the buffer are not read: they enter as zero.
    EXPECT_EQ(bs.u32BufA, 0x00001122u);
    EXPECT_EQ(SVR_TsBsGet(&bs, 8), 0x11u);
    EXPECT_EQ(SVR_TsBsPos(&bs), 8);
    EXPECT_EQ(SVR_TsBsGetNextBytePtr(&bs), au8Block + 3);
}

TEST(TsBs, AlignmentHelpers)
{
    const uint8_t au8Buf[8] = {0xF0, 0x0F, 0xA5, 0x5A, 0x01, 0x02, 0x03, 0x04};
    TsBs bs;
    SVR_TsBsInit(&bs, au8Buf, 8);
    EXPECT_EQ(SVR_TsBsIsByteAligned(&bs), 1);
    EXPECT_EQ(SVR_TsBsBitsToNextByte(&bs), 0);
    // Aligned: the bits that start one byte further on.
    EXPECT_EQ(SVR_TsBsNextBitsByteAligned(&bs, 8), 0x0Fu);
    EXPECT_EQ(SVR_TsBsPos(&bs), 0);
    SVR_TsBsSkip(&bs, 3);
    EXPECT_EQ(SVR_TsBsIsByteAligned(&bs), 0);
    EXPECT_EQ(SVR_TsBsBitsToNextByte(&bs), 5);
    EXPECT_EQ(SVR_TsBsNextBitsByteAligned(&bs, 16), 0x0FA5u);
    EXPECT_EQ(SVR_TsBsPos(&bs), 3);
    EXPECT_EQ(SVR_TsBsToNextByte(&bs), 5);
    EXPECT_EQ(SVR_TsBsGetNextBytePtr(&bs), au8Buf + 1);
    EXPECT_EQ(SVR_TsBsResidBits(&bs), 56);
    // Back by more than was read stops at the start.
    SVR_TsBsBack(&bs, 20);
    EXPECT_EQ(SVR_TsBsPos(&bs), 0);
    EXPECT_EQ(SVR_TsBsShow(&bs, 8), 0xF0u);
    EXPECT_EQ(SVR_TsBsShow(&bs, 0), 0u);
    // Past the end the residue goes negative.
    SVR_TsBsLongSkip(&bs, 70);
    EXPECT_EQ(SVR_TsBsResidBits(&bs), -6);
}

TEST(TsBs, LongSkipFromUnalignedPosition)
{
    std::vector<uint8_t> buf(200);
    for (size_t i = 0; i < buf.size(); ++i) {
        buf[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    TsBs bs;
    SVR_TsBsInit(&bs, buf.data() + 1, 199);
    SVR_TsBsSkip(&bs, 5);
    EXPECT_EQ(SVR_TsBsLongSkip(&bs, 1000), 1000);
    EXPECT_EQ(SVR_TsBsPos(&bs), 1005);
    EXPECT_EQ(SVR_TsBsGet(&bs, 17), ModelBits(buf.data() + 1, 199, 1005, 17));
}

TEST(TsBs, SkipWithoutCountKeepsThePosition)
{
    const uint8_t au8Buf[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    TsBs bs;
    SVR_TsBsInit(&bs, au8Buf, 8);
    EXPECT_EQ(SVR_TsBsSkipWithoutCount(&bs, 9), 9);
    EXPECT_EQ(SVR_TsBsPos(&bs), 0);
    EXPECT_EQ(SVR_TsBsGet(&bs, 7), 0x40u);  // bits 9..15
    EXPECT_EQ(SVR_TsBsPos(&bs), 7);
}

// What the reader must show at each step: a pointer-free model of position
// (bits from the buffer start) and count (SVR_TsBsPos).
struct ReaderModel {
    const uint8_t* pu8Buf;
    int32_t s32Len;
    int64_t s64Pos = 0;
    int64_t s64Count = 0;
};

void ExpectMatchesModel(const TsBs& bs, const ReaderModel& model, uintptr_t uOffset)
{
    ASSERT_EQ(SVR_TsBsPos(&bs), model.s64Count);
    ASSERT_EQ(SVR_TsBsResidBits(&bs), int64_t{model.s32Len} * 8 - model.s64Count);
    // The window holds the eight bytes before the tail, zero outside the buffer.
    const int64_t s64WindowByte = reinterpret_cast<const uint8_t*>(bs.pu32Tail) - 8 -
                                  model.pu8Buf;
    ASSERT_EQ(bs.u32BufA, ModelBits(model.pu8Buf, model.s32Len, s64WindowByte * 8, 32));
    ASSERT_EQ(bs.u32BufB, ModelBits(model.pu8Buf, model.s32Len, s64WindowByte * 8 + 32, 32));
    ASSERT_EQ(s64WindowByte * 8 + bs.s32BufPos, model.s64Pos);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(bs.pu32Head), reinterpret_cast<uintptr_t>(model.pu8Buf) - uOffset);
    ASSERT_EQ(SVR_TsBsGetNextBytePtr(&bs), model.pu8Buf + (model.s64Pos + 7) / 8);
    for (int32_t n : {0, 1, 7, 13, 32}) {
        ASSERT_EQ(SVR_TsBsShow(&bs, n), ModelBits(model.pu8Buf, model.s32Len, model.s64Pos, n));
    }
}

// Random walks over every length and start alignment.  The bytes around the
// buffer are 0xFF: had the reader loaded any of them, the window or a value
// read past the end would show it.
TEST(TsBs, MatchesModelOnEveryLengthAndAlignment)
{
    std::mt19937 rng(2024);
    for (int32_t s32Len = 0; s32Len <= 48; ++s32Len) {
        for (uintptr_t uOffset = 0; uOffset < 4; ++uOffset) {
            alignas(4) uint8_t au8Block[4 + 48 + 64];
            std::memset(au8Block, 0xFF, sizeof(au8Block));
            uint8_t* pu8Buf = au8Block + uOffset;
            for (int32_t i = 0; i < s32Len; ++i) {
                pu8Buf[i] = static_cast<uint8_t>(rng());
            }
            TsBs bs;
            SVR_TsBsInit(&bs, pu8Buf, s32Len);
            ReaderModel model{pu8Buf, s32Len};
            ExpectMatchesModel(bs, model, uOffset);
            // Steps stay inside the block's far guard: at most 64 bytes on.
            for (int step = 0; step < 120 && model.s64Pos < (s32Len + 40) * 8; ++step) {
                const int32_t n = static_cast<int32_t>(rng() % 33);
                switch (rng() % 8) {
                case 0:
                    ASSERT_EQ(SVR_TsBsGet(&bs, n), ModelBits(pu8Buf, s32Len, model.s64Pos, n));
                    model.s64Pos += n;
                    model.s64Count += n;
                    break;
                case 1:
                    ASSERT_EQ(SVR_TsBsSkip(&bs, n), n);
                    model.s64Pos += n;
                    model.s64Count += n;
                    break;
                case 2: {
                    SVR_TsBsBack(&bs, n);
                    const int64_t k = std::min<int64_t>(n, model.s64Count);
                    model.s64Pos -= k;
                    model.s64Count -= k;
                    break;
                }
                case 3: {
                    const int32_t k = static_cast<int32_t>(8 - model.s64Count % 8);
                    ASSERT_EQ(SVR_TsBsNextBitsByteAligned(&bs, n),
                              ModelBits(pu8Buf, s32Len, model.s64Pos + k, n));
                    break;
                }
                case 4: {
                    const int32_t s32Long = static_cast<int32_t>(rng() % 160);
                    ASSERT_EQ(SVR_TsBsLongSkip(&bs, s32Long), s32Long);
                    model.s64Pos += s32Long;
                    model.s64Count += s32Long;
                    break;
                }
                case 5: {
                    const int32_t k = static_cast<int32_t>((8 - model.s64Count % 8) % 8);
                    ASSERT_EQ(SVR_TsBsToNextByte(&bs), k);
                    model.s64Pos += k;
                    model.s64Count += k;
                    break;
                }
                case 6:
                    if (rng() % 4 == 0) {
                        ASSERT_EQ(SVR_TsBsSkipWithoutCount(&bs, n), n);
                        model.s64Pos += n;
                    }
                    break;
                default:
                    ASSERT_EQ(SVR_TsBsIsByteAligned(&bs), model.s64Count % 8 == 0 ? 1 : 0);
                    break;
                }
                ExpectMatchesModel(bs, model, uOffset);
            }
        }
    }
}

// Three pages mapped, the middle one accessible: a byte read or written just
// before or after it faults.
class GuardedPage {
public:
    GuardedPage() : uPage_(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        void* pMap = mmap(nullptr, 3 * uPage_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pMap == MAP_FAILED) {
            return;
        }
        pu8Map_ = static_cast<uint8_t*>(pMap);
        if (mprotect(pu8Map_, uPage_, PROT_NONE) != 0 ||
            mprotect(pu8Map_ + 2 * uPage_, uPage_, PROT_NONE) != 0) {
            munmap(pu8Map_, 3 * uPage_);
            pu8Map_ = nullptr;
        }
    }
    ~GuardedPage()
    {
        if (pu8Map_ != nullptr) {
            munmap(pu8Map_, 3 * uPage_);
        }
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool Ok() const { return pu8Map_ != nullptr; }
    uint8_t* Begin() const { return pu8Map_ + uPage_; }
    uint8_t* End() const { return pu8Map_ + 2 * uPage_; }
    size_t Size() const { return uPage_; }

private:
    size_t uPage_;
    uint8_t* pu8Map_ = nullptr;
};

// Every value a walk shows: to well past the end, a long skip, and back to
// the start.
std::vector<uint32_t> Walk(TsBs& bs)
{
    std::vector<uint32_t> values;
    while (SVR_TsBsResidBits(&bs) > -96) {
        values.push_back(SVR_TsBsGet(&bs, 5));
        values.push_back(SVR_TsBsNextBitsByteAligned(&bs, 32));
    }
    SVR_TsBsLongSkip(&bs, 4000);
    values.push_back(SVR_TsBsShow(&bs, 32));
    while (SVR_TsBsPos(&bs) > 0) {
        SVR_TsBsBack(&bs, 31);
        values.push_back(SVR_TsBsShow(&bs, 32));
    }
    return values;
}

std::vector<uint32_t> WalkFrom(const uint8_t* pu8Buf, int32_t s32Len)
{
    TsBs bs;
    SVR_TsBsInit(&bs, pu8Buf, s32Len);
    return Walk(bs);
}

// A buffer that ends on an inaccessible page, and one that starts right after
// one: reading to well past the end, and back to the start, touches neither.
TEST(TsBs, NeverTouchesGuardPages)
{
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    uint8_t* pu8Page = page.Begin();
    for (size_t i = 0; i < page.Size(); ++i) {
        pu8Page[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // The same bytes at the page's end (every alignment as the length varies)
    // and at its start read the same, with zeros past the end.
    for (int32_t s32Len = 0; s32Len <= 70; ++s32Len) {
        uint8_t* pu8AtEnd = page.End() - s32Len;
        std::memcpy(pu8AtEnd, pu8Page, static_cast<size_t>(s32Len));
        const std::vector<uint32_t> atStart = WalkFrom(pu8Page, s32Len);
        EXPECT_EQ(WalkFrom(pu8AtEnd, s32Len), atStart) << s32Len;
        EXPECT_EQ(atStart.back(), ModelBits(pu8Page, s32Len, 0, 32));
    }
}

// The record exactly as its seven fields lay it out, with nothing after them.
struct ListedTsBs {
    const uint32_t* pu32Head;
    const uint32_t* pu32Tail;
    uint32_t u32BufA;
    uint32_t u32BufB;
    int32_t s32TotalLen;
    int32_t s32BufPos;
    int32_t s32TotalPos;
};

// A caller allocates just the listed record, here at the very end of a page:
// Init and every step stay inside it.
TEST(TsBs, WorksInARecordOfExactlyTheListedFields)
{
    EXPECT_EQ(sizeof(TsBs), sizeof(ListedTsBs));
    EXPECT_EQ(offsetof(TsBs, s32TotalPos), offsetof(ListedTsBs, s32TotalPos));
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    auto* pstBs = reinterpret_cast<TsBs*>(page.End() - sizeof(ListedTsBs));
    alignas(4) uint8_t au8Buf[44];
    for (size_t i = 0; i < sizeof au8Buf; ++i) {
        au8Buf[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    for (uintptr_t uOffset = 0; uOffset < 4; ++uOffset) {
        const uint8_t* pu8Buf = au8Buf + uOffset;
        SVR_TsBsInit(pstBs, pu8Buf, 40);
        EXPECT_EQ(SVR_TsBsShow(pstBs, 16), ModelBits(pu8Buf, 40, 0, 16));
        EXPECT_EQ(Walk(*pstBs), WalkFrom(pu8Buf, 40)) << uOffset;
    }
}

// A copy of a record, and a record walked by another thread than the one
// that initialised it, have no note of the buffer's exact start.  They read
// nothing outside the buffer (at the page's end, whatever the alignment as
// the length varies), and the same values when it starts on a word.
TEST(TsBs, CopiesAndOtherThreadsStayInsideTheBuffer)
{
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    for (int32_t s32Len = 0; s32Len <= 40; ++s32Len) {
        for (uint8_t* pu8Buf : {page.Begin(), page.End() - s32Len}) {
            for (int32_t i = 0; i < s32Len; ++i) {
                pu8Buf[i] = static_cast<uint8_t>(i * 53 + s32Len);
            }
            TsBs bs;
            SVR_TsBsInit(&bs, pu8Buf, s32Len);
            TsBs copy = bs;
            const std::vector<uint32_t> fromCopy = Walk(copy);
            std::vector<uint32_t> fromThread;
            std::thread([&] { fromThread = Walk(bs); }).join();
            if (reinterpret_cast<uintptr_t>(pu8Buf) % 4 == 0) {
                const std::vector<uint32_t> want = WalkFrom(pu8Buf, s32Len);
                EXPECT_EQ(fromCopy, want) << s32Len;
                EXPECT_EQ(fromThread, want) << s32Len;
            }
        }
    }
}

// ---- counting and search ---------------------------------------------------

TEST(TsZeros, LeadingZerosAndBitLength)
{
    EXPECT_EQ(SVR_TsZerosMS_32(0), 32u);
    EXPECT_EQ(SVR_TsZerosMS_32(1), 31u);
    EXPECT_EQ(SVR_TsZerosMS_32(0x00800000u), 8u);
    EXPECT_EQ(SVR_TsZerosMS_32(0x00FFFFFFu), 8u);
    EXPECT_EQ(_SVR_log2bin(0), 0);
    EXPECT_EQ(_SVR_log2bin(1), 1);
    EXPECT_EQ(_SVR_log2bin(0x80000000u), 32);
    EXPECT_EQ(_SVR_log2bin(0xFFFFFFFFu), 32);
    for (int s32Bit = 0; s32Bit < 32; ++s32Bit) {
        const uint32_t u32Value = (1u << s32Bit) | ((1u << s32Bit) - 1) / 3;
        EXPECT_EQ(SVR_TsZerosMS_32(u32Value), static_cast<uint32_t>(31 - s32Bit));
        EXPECT_EQ(_SVR_log2bin(u32Value), s32Bit + 1);
    }
}

int32_t NaiveStartCode(const std::vector<uint8_t>& buf)
{
    for (size_t i = 0; i + 2 < buf.size(); ++i) {
        if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

TEST(QuickSearchStartCode, Cases)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t s32Want;
    };
    const Case aCases[] = {
        {{0x00, 0x00, 0x00, 0x01, 0x09}, 1},
        {{0x47, 0x00, 0x00, 0x01, 0xE0}, 1},
        {{0x00, 0x00, 0x01, 0xB3}, -1},  // below 5 bytes
        {{0x00, 0x00, 0x01, 0xB3, 0x00}, 0},
        {{0xFF, 0xFF, 0x00, 0x00, 0x01}, 2},  // 01 as the last byte
        {{0x01, 0x00, 0x01, 0x00, 0x00, 0x02}, -1},
        {{0x12, 0x00, 0x33, 0x00, 0x00, 0x00, 0x01}, 4},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(SVR_QuickSearchStartCode(c.bytes.data(), static_cast<int32_t>(c.bytes.size())),
                  c.s32Want);
    }
    EXPECT_EQ(SVR_QuickSearchStartCode(nullptr, 10), -1);
}

// Random buffers, each in an exact-size allocation (so that a read past
// either end is caught), at every offset from an aligned address: the search
// agrees with a plain scan and stays inside.  The densities run from buffers
// rich in 00 and 01 to coded-picture-like bytes with rare zeros, the lengths
// from 5 to a few thousand bytes.
TEST(QuickSearchStartCode, AgreesWithPlainScan)
{
    struct Density {
        uint32_t u32ZeroIn;  // one byte in this many is 00
        uint32_t u32OneIn;   // one byte in this many is 01
        uint32_t u32MaxLen;
        int s32Rounds;
    };
    const Density aDensities[] = {
        {2, 4, 44, 3000}, {8, 8, 300, 2000}, {64, 16, 600, 1000}, {256, 256, 5000, 300}, {3, 1000, 2000, 300},
    };
    std::mt19937 rng(99);
    for (const Density& d : aDensities) {
        for (int round = 0; round < d.s32Rounds; ++round) {
            const size_t len = 5 + rng() % (d.u32MaxLen - 4);
            const size_t offset = rng() % 16;
            std::vector<uint8_t> bytes(len);
            for (auto& b : bytes) {
                b = rng() % d.u32ZeroIn == 0 ? 0 : (rng() % d.u32OneIn == 0 ? 1 : static_cast<uint8_t>(2 + rng() % 254));
            }
            std::vector<uint8_t> storage(offset + len);
            std::copy(bytes.begin(), bytes.end(), storage.begin() + static_cast<ptrdiff_t>(offset));
            // The exact-size copy's end is where a read past the buffer would land.
            std::vector<uint8_t> exact(storage.begin() + static_cast<ptrdiff_t>(offset), storage.end());
            ASSERT_EQ(SVR_QuickSearchStartCode(exact.data(), static_cast<int32_t>(len)), NaiveStartCode(bytes))
                << "length " << len << " zeros 1/" << d.u32ZeroIn;
            ASSERT_EQ(SVR_QuickSearchStartCode(storage.data() + offset, static_cast<int32_t>(len)),
                      NaiveStartCode(bytes));
        }
    }
}

// One prefix, or a near miss, at every place of a 64-byte buffer of filler,
// and runs of zeros in front of it: the first 00 00 01 is found wherever it
// stands, also when its 01 is the last byte, and no 01 without two zeros
// before it counts.
TEST(QuickSearchStartCode, PrefixAtEveryPlace)
{
    const std::vector<uint8_t> aPatterns[] = {
        {0x00, 0x00, 0x01}, {0x00, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x01, 0x00, 0x01}, {0x01, 0x00, 0x00},
        {0x00, 0x00, 0x02, 0x01},
    };
    for (const std::vector<uint8_t>& pattern : aPatterns) {
        for (size_t place = 0; place + pattern.size() <= 64; ++place) {
            std::vector<uint8_t> buf(64, 0xA5);
            std::copy(pattern.begin(), pattern.end(), buf.begin() + static_cast<ptrdiff_t>(place));
            for (size_t len = std::max<size_t>(5, place); len <= 64; ++len) {
                const std::vector<uint8_t> head(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(len));
                ASSERT_EQ(SVR_QuickSearchStartCode(head.data(), static_cast<int32_t>(len)), NaiveStartCode(head))
                    << "place " << place << " length " << len;
            }
        }
    }
    const std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(SVR_QuickSearchStartCode(zeros.data(), 4096), -1);
}

}  // namespace
