// The reference host's character-set service: detection with uchardet behind
// a byte-order-mark, UTF-16 and strict UTF-8 check, conversion with iconv, one
// cached iconv descriptor per converter.
#include "charset_service.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>
#include <uchardet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct CodeTypeRow {
    uint32_t u32CodeType;
    const char* pszName;
    const char* pszIconvName;
    uint32_t u32StreamType;
    uint32_t u32UnitSize;  // bytes skipped over an invalid sequence
};

constexpr uint32_t kSingleByte = 0;

const CodeTypeRow kCodeTypes[] = {
    {HOST_CODETYPE_UTF8, "UTF-8", "UTF-8", SVR_SUB_STREAM_UTF8, 1},
    {HOST_CODETYPE_UTF16LE, "UTF-16LE", "UTF-16LE", SVR_SUB_STREAM_UTF16LE, 2},
    {HOST_CODETYPE_UTF16BE, "UTF-16BE", "UTF-16BE", SVR_SUB_STREAM_UTF16BE, 2},
    {HOST_CODETYPE_UTF32LE, "UTF-32LE", "UTF-32LE", SVR_SUB_STREAM_UTF32LE, 4},
    {HOST_CODETYPE_UTF32BE, "UTF-32BE", "UTF-32BE", SVR_SUB_STREAM_UTF32BE, 4},
    {HOST_CODETYPE_GB18030, "GB18030", "GB18030", kSingleByte, 1},
    {HOST_CODETYPE_BIG5, "BIG5", "BIG5", kSingleByte, 1},
    {HOST_CODETYPE_SHIFT_JIS, "SHIFT_JIS", "CP932", kSingleByte, 1},
    {HOST_CODETYPE_EUC_JP, "EUC-JP", "EUC-JP", kSingleByte, 1},
    {HOST_CODETYPE_EUC_KR, "EUC-KR", "CP949", kSingleByte, 1},
    {11, "WINDOWS-1250", "CP1250", kSingleByte, 1},
    {12, "WINDOWS-1251", "CP1251", kSingleByte, 1},
    {13, "WINDOWS-1252", "CP1252", kSingleByte, 1},
    {14, "WINDOWS-1253", "CP1253", kSingleByte, 1},
    {15, "WINDOWS-1254", "CP1254", kSingleByte, 1},
    {16, "WINDOWS-1255", "CP1255", kSingleByte, 1},
    {17, "WINDOWS-1256", "CP1256", kSingleByte, 1},
    {18, "WINDOWS-1257", "CP1257", kSingleByte, 1},
    {19, "WINDOWS-1258", "CP1258", kSingleByte, 1},
    {20, "KOI8-R", "KOI8-R", kSingleByte, 1},
    {21, "KOI8-U", "KOI8-U", kSingleByte, 1},
    {22, "IBM866", "CP866", kSingleByte, 1},
    {23, "TIS-620", "TIS-620", kSingleByte, 1},
    {31, "ISO-8859-1", "ISO-8859-1", kSingleByte, 1},
    {32, "ISO-8859-2", "ISO-8859-2", kSingleByte, 1},
    {33, "ISO-8859-3", "ISO-8859-3", kSingleByte, 1},
    {34, "ISO-8859-4", "ISO-8859-4", kSingleByte, 1},
    {35, "ISO-8859-5", "ISO-8859-5", kSingleByte, 1},
    {36, "ISO-8859-6", "ISO-8859-6", kSingleByte, 1},
    {37, "ISO-8859-7", "ISO-8859-7", kSingleByte, 1},
    {38, "ISO-8859-8", "ISO-8859-8", kSingleByte, 1},
    {39, "ISO-8859-9", "ISO-8859-9", kSingleByte, 1},
    {40, "ISO-8859-10", "ISO-8859-10", kSingleByte, 1},
    {41, "ISO-8859-11", "ISO-8859-11", kSingleByte, 1},
    {43, "ISO-8859-13", "ISO-8859-13", kSingleByte, 1},
    {44, "ISO-8859-14", "ISO-8859-14", kSingleByte, 1},
    {45, "ISO-8859-15", "ISO-8859-15", kSingleByte, 1},
    {46, "ISO-8859-16", "ISO-8859-16", kSingleByte, 1},
};

// Other spellings, among them what uchardet reports.
const std::pair<const char*, uint32_t> kAliases[] = {
    {"ASCII", HOST_CODETYPE_UTF8},       {"UTF8", HOST_CODETYPE_UTF8},
    {"US-ASCII", HOST_CODETYPE_UTF8},    {"UTF16LE", HOST_CODETYPE_UTF16LE},
    {"UTF16BE", HOST_CODETYPE_UTF16BE},  {"GBK", HOST_CODETYPE_GB18030},
    {"GB2312", HOST_CODETYPE_GB18030},   {"CP936", HOST_CODETYPE_GB18030},
    {"BIG-5", HOST_CODETYPE_BIG5},       {"CP950", HOST_CODETYPE_BIG5},
    {"SJIS", HOST_CODETYPE_SHIFT_JIS},   {"CP932", HOST_CODETYPE_SHIFT_JIS},
    {"CP949", HOST_CODETYPE_EUC_KR},     {"UHC", HOST_CODETYPE_EUC_KR},
    {"CP1250", 11}, {"CP1251", 12}, {"CP1252", 13}, {"CP1253", 14}, {"CP1254", 15},
    {"CP1255", 16}, {"CP1256", 17}, {"CP1257", 18}, {"CP1258", 19}, {"CP866", 22},
    {"LATIN1", 31}, {"LATIN2", 32},
};

const CodeTypeRow* RowOf(uint32_t u32CodeType)
{
    for (const CodeTypeRow& row : kCodeTypes) {
        if (row.u32CodeType == u32CodeType) {
            return &row;
        }
    }
    return nullptr;
}

// ---- converters ----------------------------------------------------------

struct Converter {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    uint32_t u32Src = 0;
    uint32_t u32Dst = 0;

    ~Converter() { Forget(); }
    void Forget()
    {
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd);
            cd = reinterpret_cast<iconv_t>(-1);
        }
    }
    // The descriptor for this pair, opened once and reset for every text.
    iconv_t For(const CodeTypeRow& src, const CodeTypeRow& dst)
    {
        if (cd == reinterpret_cast<iconv_t>(-1) || u32Src != src.u32CodeType ||
            u32Dst != dst.u32CodeType) {
            Forget();
            cd = iconv_open(dst.pszIconvName, src.pszIconvName);
            u32Src = src.u32CodeType;
            u32Dst = dst.u32CodeType;
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        return cd;
    }
};

struct Registry {
    std::mutex lock;
    std::map<uint32_t, std::unique_ptr<Converter>> converters;
    uint32_t u32Next = 1;
};

Registry& Converters()
{
    static Registry* registry = new Registry;  // outlives every static user
    return *registry;
}

Converter* Find(uint32_t u32Converter)
{
    std::lock_guard<std::mutex> guard(Converters().lock);
    auto it = Converters().converters.find(u32Converter);
    return it != Converters().converters.end() ? it->second.get() : nullptr;
}

// ---- detection -----------------------------------------------------------

bool StartsWith(const uint8_t* pu8Data, int32_t s32Len, const char* pszMark, int32_t s32MarkLen)
{
    return s32Len >= s32MarkLen && std::memcmp(pu8Data, pszMark, static_cast<size_t>(s32MarkLen)) == 0;
}

uint32_t CodeTypeOfMark(const uint8_t* pu8Data, int32_t s32Len)
{
    // UTF-32LE before UTF-16LE: its mark begins with the other's.
    if (StartsWith(pu8Data, s32Len, "\xFF\xFE\0\0", 4)) {
        return HOST_CODETYPE_UTF32LE;
    }
    if (StartsWith(pu8Data, s32Len, "\0\0\xFE\xFF", 4)) {
        return HOST_CODETYPE_UTF32BE;
    }
    if (StartsWith(pu8Data, s32Len, "\xEF\xBB\xBF", 3)) {
        return HOST_CODETYPE_UTF8;
    }
    if (StartsWith(pu8Data, s32Len, "\xFF\xFE", 2)) {
        return HOST_CODETYPE_UTF16LE;
    }
    if (StartsWith(pu8Data, s32Len, "\xFE\xFF", 2)) {
        return HOST_CODETYPE_UTF16BE;
    }
    return HOST_CODETYPE_UNKNOWN;
}

// Subtitle text is mostly digits, punctuation and line ends, so UTF-16 shows
// as zero bytes on one side of most code units; legacy encodings have none.
uint32_t CodeTypeOfUtf16Shape(const uint8_t* pu8Data, int32_t s32Len)
{
    constexpr int32_t kSample = 8192;
    const int32_t s32Units = std::min(s32Len, kSample) / 2;
    if (s32Units < 4) {
        return HOST_CODETYPE_UNKNOWN;
    }
    int32_t s32ZeroHigh = 0;  // little-endian ASCII: zero in the second byte
    int32_t s32ZeroLow = 0;
    for (int32_t i = 0; i < s32Units; ++i) {
        s32ZeroLow += pu8Data[2 * i] == 0;
        s32ZeroHigh += pu8Data[2 * i + 1] == 0;
    }
    auto mostly = [&](int32_t s32Count) { return s32Count * 10 >= s32Units * 4; };
    auto rarely = [&](int32_t s32Count) { return s32Count * 20 <= s32Units; };
    if (mostly(s32ZeroHigh) && rarely(s32ZeroLow)) {
        return HOST_CODETYPE_UTF16LE;
    }
    if (mostly(s32ZeroLow) && rarely(s32ZeroHigh)) {
        return HOST_CODETYPE_UTF16BE;
    }
    return HOST_CODETYPE_UNKNOWN;
}

// Strict UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF and
// no NUL (text holds none; UTF-16 does).  A sequence cut by the end of the
// data counts as valid: the caller may hand over only the start of a file.
bool IsStrictUtf8(const uint8_t* pu8Data, int32_t s32Len)
{
    int32_t i = 0;
    while (i < s32Len) {
        const uint8_t u8Lead = pu8Data[i];
        if (u8Lead == 0) {
            return false;
        }
        if (u8Lead < 0x80) {
            ++i;
            continue;
        }
        int32_t s32Follow = 0;
        uint8_t u8Min = 0x80;  // bounds of the second byte, which rule out
        uint8_t u8Max = 0xBF;  // overlong forms, surrogates and > U+10FFFF
        if (u8Lead >= 0xC2 && u8Lead <= 0xDF) {
            s32Follow = 1;
        } else if (u8Lead >= 0xE0 && u8Lead <= 0xEF) {
            s32Follow = 2;
            u8Min = u8Lead == 0xE0 ? 0xA0 : 0x80;
            u8Max = u8Lead == 0xED ? 0x9F : 0xBF;
        } else if (u8Lead >= 0xF0 && u8Lead <= 0xF4) {
            s32Follow = 3;
            u8Min = u8Lead == 0xF0 ? 0x90 : 0x80;
            u8Max = u8Lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (int32_t k = 1; k <= s32Follow; ++k) {
            if (i + k >= s32Len) {
                return true;
            }
            const uint8_t u8Byte = pu8Data[i + k];
            if (k == 1 ? (u8Byte < u8Min || u8Byte > u8Max) : (u8Byte & 0xC0) != 0x80) {
                return false;
            }
        }
        i += 1 + s32Follow;
    }
    return true;
}

bool HoldsC1Bytes(const uint8_t* pu8Data, int32_t s32Len)
{
    return std::any_of(pu8Data, pu8Data + s32Len, [](uint8_t u8Byte) { return u8Byte >= 0x80 && u8Byte <= 0x9F; });
}

// ISO-8859 parts leave 0x80-0x9F to control characters, which subtitle text
// never holds; their Windows siblings put letters and punctuation there.  A
// detector that answers the ISO part for such text met the Windows page.
uint32_t WindowsSiblingOf(uint32_t u32IsoCodeType)
{
    static const std::pair<uint32_t, uint32_t> kSiblings[] = {
        {1, 13}, {2, 11}, {4, 18}, {5, 12}, {6, 17}, {7, 14}, {8, 16}, {9, 15}, {13, 18}, {15, 13},
    };
    for (const auto& sibling : kSiblings) {
        if (HOST_CODETYPE_ISO_8859_BASE + sibling.first == u32IsoCodeType) {
            return sibling.second;
        }
    }
    return u32IsoCodeType;
}

uint32_t CodeTypeOfDetector(const uint8_t* pu8Data, int32_t s32Len)
{
    uchardet_t detector = uchardet_new();
    if (detector == nullptr) {
        return HOST_CODETYPE_UNKNOWN;
    }
    uint32_t u32CodeType = HOST_CODETYPE_UNKNOWN;
    if (uchardet_handle_data(detector, reinterpret_cast<const char*>(pu8Data),
                             static_cast<size_t>(s32Len)) == 0) {
        uchardet_data_end(detector);
        const char* pszCharset = uchardet_get_charset(detector);
        if (pszCharset != nullptr && *pszCharset != '\0') {
            u32CodeType = HOST_CHARSET_CodeTypeOf(pszCharset);
        }
        if (HoldsC1Bytes(pu8Data, s32Len)) {
            u32CodeType = WindowsSiblingOf(u32CodeType);
        }
    }
    uchardet_delete(detector);
    return u32CodeType;
}

// ---- the six slots -------------------------------------------------------

int32_t HostCreate(uint32_t* pu32Converter, uint32_t /*u32Flags*/)
{
    if (pu32Converter == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(Converters().lock);
    Registry& registry = Converters();
    if (registry.u32Next == 0) {
        registry.u32Next = 1;  // 0 means "no converter" to the library
    }
    const uint32_t u32Id = registry.u32Next++;
    registry.converters[u32Id] = std::make_unique<Converter>();
    *pu32Converter = u32Id;
    return 0;
}

int32_t HostGetCodeType(uint32_t u32Converter, const uint8_t* pu8Data, int32_t s32Len,
                        uint32_t /*u32HostParam*/, uint32_t* pu32CodeType)
{
    if (Find(u32Converter) == nullptr || pu8Data == nullptr || s32Len <= 0 ||
        pu32CodeType == nullptr) {
        return -1;
    }
    uint32_t u32CodeType = CodeTypeOfMark(pu8Data, s32Len);
    if (u32CodeType == HOST_CODETYPE_UNKNOWN) {
        u32CodeType = CodeTypeOfUtf16Shape(pu8Data, s32Len);
    }
    // Statistics misjudge mostly-ASCII text with a few UTF-8 letters; a
    // strict UTF-8 check decides that case first.
    if (u32CodeType == HOST_CODETYPE_UNKNOWN && IsStrictUtf8(pu8Data, s32Len)) {
        u32CodeType = HOST_CODETYPE_UTF8;
    }
    if (u32CodeType == HOST_CODETYPE_UNKNOWN) {
        u32CodeType = CodeTypeOfDetector(pu8Data, s32Len);
    }
    if (u32CodeType == HOST_CODETYPE_UNKNOWN) {
        return -1;
    }
    *pu32CodeType = u32CodeType;
    return 0;
}

int32_t CopyBounded(uint8_t* pu8Out, int32_t* ps32OutLen, const uint8_t* pu8In, int32_t s32InLen,
                    int32_t* ps32Consumed)
{
    const int32_t s32Count = std::min(*ps32OutLen, s32InLen);
    std::memcpy(pu8Out, pu8In, static_cast<size_t>(s32Count));
    *ps32OutLen = s32Count;
    *ps32Consumed = s32Count;
    return 0;
}

int32_t HostConvert(uint32_t u32Converter, uint8_t* pu8Out, int32_t* ps32OutLen,
                    const uint8_t* pu8In, int32_t s32InLen, uint32_t u32Src, uint32_t u32Dst,
                    int32_t* ps32Consumed)
{
    Converter* pConverter = Find(u32Converter);
    const CodeTypeRow* pSrc = RowOf(u32Src);
    const CodeTypeRow* pDst = RowOf(u32Dst);
    if (pConverter == nullptr || pSrc == nullptr || pDst == nullptr || pu8Out == nullptr ||
        ps32OutLen == nullptr || *ps32OutLen < 0 || pu8In == nullptr || s32InLen < 0 ||
        ps32Consumed == nullptr) {
        return -1;
    }
    if (u32Src == u32Dst) {
        return CopyBounded(pu8Out, ps32OutLen, pu8In, s32InLen, ps32Consumed);
    }
    iconv_t cd = pConverter->For(*pSrc, *pDst);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return -1;
    }
    char* pIn = const_cast<char*>(reinterpret_cast<const char*>(pu8In));
    size_t inLeft = static_cast<size_t>(s32InLen);
    char* pOut = reinterpret_cast<char*>(pu8Out);
    size_t outLeft = static_cast<size_t>(*ps32OutLen);
    while (inLeft > 0) {
        if (iconv(cd, &pIn, &inLeft, &pOut, &outLeft) != static_cast<size_t>(-1)) {
            break;
        }
        if (errno != EILSEQ) {
            break;  // a cut sequence at the end, or the output is full
        }
        // An invalid sequence is dropped, one code unit of the source.
        const size_t skip = std::min<size_t>(pSrc->u32UnitSize, inLeft);
        pIn += skip;
        inLeft -= skip;
    }
    iconv(cd, nullptr, nullptr, &pOut, &outLeft);  // flush a shift state
    *ps32OutLen = static_cast<int32_t>(pOut - reinterpret_cast<char*>(pu8Out));
    *ps32Consumed = s32InLen - static_cast<int32_t>(inLeft);
    return 0;
}

int32_t HostReserved() { return 0; }

int32_t HostDestroy(uint32_t u32Converter)
{
    std::lock_guard<std::mutex> guard(Converters().lock);
    return Converters().converters.erase(u32Converter) == 1 ? 0 : -1;
}

int32_t HostGetStreamType(uint32_t u32CodeType, uint32_t* pu32StreamType)
{
    if (pu32StreamType == nullptr) {
        return -1;
    }
    if (u32CodeType == HOST_CODETYPE_UNKNOWN) {
        *pu32StreamType = kSingleByte;
        return 0;
    }
    const CodeTypeRow* pRow = RowOf(u32CodeType);
    if (pRow == nullptr) {
        return -1;
    }
    *pu32StreamType = pRow->u32StreamType;
    return 0;
}

const CharsetOps kHostCharsetOps = {
    HostCreate,        // create
    HostGetCodeType,   // getCodeType
    HostConvert,       // convert
    HostReserved,      // reserved
    HostDestroy,       // destroy
    HostGetStreamType, // getStreamType
};

}  // namespace

extern "C" {

const CharsetOps* HOST_CHARSET_Ops(void) { return &kHostCharsetOps; }

uint32_t HOST_CHARSET_CodeTypeOf(const char* pszName)
{
    if (pszName == nullptr) {
        return HOST_CODETYPE_UNKNOWN;
    }
    for (const CodeTypeRow& row : kCodeTypes) {
        if (strcasecmp(row.pszName, pszName) == 0 || strcasecmp(row.pszIconvName, pszName) == 0) {
            return row.u32CodeType;
        }
    }
    for (const auto& alias : kAliases) {
        if (strcasecmp(alias.first, pszName) == 0) {
            return alias.second;
        }
    }
    return HOST_CODETYPE_UNKNOWN;
}

const char* HOST_CHARSET_NameOf(uint32_t u32CodeType)
{
    const CodeTypeRow* pRow = RowOf(u32CodeType);
    return pRow != nullptr ? pRow->pszName : nullptr;
}

}  // extern "C"
