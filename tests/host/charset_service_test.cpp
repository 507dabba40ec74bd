// The host's character-set service: its code-type table, detection and
// conversion, and real files in legacy encodings and UTF-16 read through the
// SRT demuxer into UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "charset_service.h"
#include "format/fmt_plugin.h"

namespace {

const CharsetOps& Ops() { return *HOST_CHARSET_Ops(); }

// A converter of the service for one test.
class Converter {
public:
    Converter() { EXPECT_EQ(0, Ops().create(&id_, 0)); }
    ~Converter() { EXPECT_EQ(0, Ops().destroy(id_)); }
    uint32_t id() const { return id_; }

    int32_t CodeType(const std::string& bytes, uint32_t* pu32CodeType) const
    {
        return Ops().getCodeType(id_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()), 0, pu32CodeType);
    }

    // The converted text, or "<failed>".
    std::string Convert(const std::string& in, uint32_t u32Src, uint32_t u32Dst,
                        int32_t s32Capacity = 10240, int32_t* ps32Consumed = nullptr) const
    {
        std::vector<uint8_t> out(static_cast<size_t>(s32Capacity) + 1, 0);
        int32_t s32Len = s32Capacity;
        int32_t s32Consumed = -1;
        if (Ops().convert(id_, out.data(), &s32Len, reinterpret_cast<const uint8_t*>(in.data()),
                          static_cast<int32_t>(in.size()), u32Src, u32Dst, &s32Consumed) != 0) {
            return "<failed>";
        }
        if (ps32Consumed != nullptr) {
            *ps32Consumed = s32Consumed;
        }
        return std::string(reinterpret_cast<char*>(out.data()), s32Len);
    }

private:
    uint32_t id_ = 0;
};

std::string Fixture(const std::string& name)
{
    return std::string(FMT_FIXTURE_DIR) + "/host/" + name;
}

TEST(CharsetTable, NamesAndAliasesMapToTheDocumentedCodeTypes)
{
    struct Case {
        const char* pszName;
        uint32_t u32CodeType;
    };
    for (const Case& c : {Case{"UTF-8", 1}, Case{"utf8", 1}, Case{"ASCII", 1}, Case{"UTF-16LE", 2},
                          Case{"UTF-16BE", 3}, Case{"GBK", 6}, Case{"gb18030", 6}, Case{"BIG5", 7},
                          Case{"Shift_JIS", 8}, Case{"CP949", 10}, Case{"WINDOWS-1250", 11},
                          Case{"cp1251", 12}, Case{"WINDOWS-1252", 13}, Case{"WINDOWS-1256", 17},
                          Case{"ISO-8859-2", 32}, Case{"latin1", 31}, Case{"ISO-8859-16", 46},
                          Case{"KOI8-R", 20}, Case{"EBCDIC", 0}, Case{"", 0}}) {
        EXPECT_EQ(c.u32CodeType, HOST_CHARSET_CodeTypeOf(c.pszName)) << c.pszName;
    }
    EXPECT_EQ(0u, HOST_CHARSET_CodeTypeOf(nullptr));
    for (uint32_t u32Code = 1; u32Code < 60; ++u32Code) {
        if (const char* pszName = HOST_CHARSET_NameOf(u32Code)) {
            EXPECT_EQ(u32Code, HOST_CHARSET_CodeTypeOf(pszName)) << pszName;
        }
    }
    EXPECT_EQ(nullptr, HOST_CHARSET_NameOf(42));
}

TEST(CharsetTable, StreamTypesTellUtf8AndUtf16FromSingleByteText)
{
    struct Case {
        uint32_t u32CodeType;
        uint32_t u32StreamType;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{5, 5}, Case{6, 0},
                          Case{12, 0}, Case{0, 0}}) {
        uint32_t u32Stream = 6;
        EXPECT_EQ(0, Ops().getStreamType(c.u32CodeType, &u32Stream));
        EXPECT_EQ(c.u32StreamType, u32Stream) << c.u32CodeType;
    }
    uint32_t u32Stream = 6;
    EXPECT_NE(0, Ops().getStreamType(999, &u32Stream));
}

TEST(CharsetDetection, ByteOrderMarkDecidesBeforeTheDetector)
{
    Converter conv;
    const std::string latin = "caf\xE9 cr\xE8me br\xFBl\xE9" "e\n";
    struct Case {
        std::string bytes;
        uint32_t u32CodeType;
    };
    for (const Case& c : {Case{"\xEF\xBB\xBF" + latin, 1}, Case{"\xFF\xFE" + latin, 2},
                          Case{"\xFE\xFF" + latin, 3}, Case{std::string("\xFF\xFE\0\0", 4) + latin, 4},
                          Case{std::string("\0\0\xFE\xFF", 4) + latin, 5}}) {
        uint32_t u32CodeType = 0xFFFFFFFF;
        ASSERT_EQ(0, conv.CodeType(c.bytes, &u32CodeType));
        EXPECT_EQ(c.u32CodeType, u32CodeType);
    }
}

TEST(CharsetDetection, StrictUtf8DecidesBeforeTheDetector)
{
    Converter conv;
    const std::string ascii =
        "1\r\n00:00:01,000 --> 00:00:03,000\r\nWell, I was thinking about the weather.\r\n\r\n"
        "2\r\n00:00:04,000 --> 00:00:06,000\r\nthat we could go to the beach today\r\n";
    struct Case {
        const char* pszName;
        std::string bytes;
        bool bUtf8;
    };
    const Case cases[] = {
        {"one ellipsis", ascii + "Really\xE2\x80\xA6\r\n", true},
        {"one e acute", ascii + "caf\xC3\xA9\r\n", true},
        {"four-byte letter", ascii + "\xF0\x9F\x98\x80\r\n", true},
        {"sequence cut by the end", ascii + "Really\xE2\x80", true},
        {"Latin-1 e acute", ascii + "caf\xE9\r\n", false},
        {"overlong slash", ascii + "a\xC0\xAF\r\n", false},
        {"surrogate", ascii + "a\xED\xA0\x80\r\n", false},
        {"lone continuation byte", ascii + "a\x85\r\n", false},
    };
    for (const Case& c : cases) {
        uint32_t u32CodeType = 0xFFFFFFFF;
        const int32_t s32Ret = conv.CodeType(c.bytes, &u32CodeType);
        if (c.bUtf8) {
            ASSERT_EQ(0, s32Ret) << c.pszName;
            EXPECT_EQ(HOST_CODETYPE_UTF8, u32CodeType) << c.pszName;
        } else {
            EXPECT_TRUE(s32Ret != 0 || u32CodeType != HOST_CODETYPE_UTF8) << c.pszName;
        }
    }
}

TEST(CharsetDetection, RefusesUnknownConvertersAndEmptyInput)
{
    uint32_t u32CodeType = 0;
    EXPECT_NE(0, Ops().getCodeType(12345, reinterpret_cast<const uint8_t*>("abc"), 3, 0, &u32CodeType));
    Converter conv;
    EXPECT_NE(0, conv.CodeType("", &u32CodeType));
    EXPECT_NE(0, Ops().destroy(12345));
}

TEST(CharsetConversion, ConvertsDropsInvalidBytesAndStopsAtTheBufferEnd)
{
    Converter conv;
    EXPECT_EQ("\xD0\x9F\xD1\x80\xD0\xB8", conv.Convert("\xCF\xF0\xE8", 12, 1));  // "При" from CP1251
    EXPECT_EQ("ab", conv.Convert(std::string("a\0b\0", 4), 2, 1));
    EXPECT_EQ("a\xE2\x82\xAC" "b", conv.Convert("a\x80" "b", 13, 1)) << "euro sign of CP1252";
    EXPECT_EQ(std::string("a\0b\0", 4), conv.Convert("a\xFF" "b", 1, 2))
        << "an invalid UTF-8 byte is dropped";
    int32_t s32Consumed = 0;
    EXPECT_EQ("\xD0\x9F", conv.Convert("\xCF\xF0\xE8", 12, 1, 3, &s32Consumed));
    EXPECT_EQ(1, s32Consumed) << "what did not fit is not consumed";
    EXPECT_EQ("same", conv.Convert("same", 12, 12));
    EXPECT_EQ("<failed>", conv.Convert("abc", 0, 1)) << "an unidentified source is not converted";
    EXPECT_EQ("<failed>", conv.Convert("abc", 1, 99));
}

// Every cue of a file read through the dispatcher with this service, as
// fmtprobe reads it: command 6 with the table, command 7 with UTF-8.
struct ReadResult {
    uint32_t u32CodeType = 0;
    std::vector<std::string> texts;
    std::vector<int64_t> times;
};

ReadResult ReadThroughDemuxer(const std::string& path)
{
    ReadResult result;
    void* hDemuxer = nullptr;
    EXPECT_EQ(0, SVR_DEMUXER_Open(path.c_str(), nullptr, &hDemuxer)) << path;
    if (hDemuxer == nullptr) {
        return result;
    }
    EXPECT_EQ(0, SVR_DEMUXER_Invoke(hDemuxer, FMT_INVOKE_SET_CHARSET,
                                    const_cast<CharsetOps*>(HOST_CHARSET_Ops())));
    uint32_t u32Utf8 = HOST_CODETYPE_UTF8;
    EXPECT_EQ(0, SVR_DEMUXER_Invoke(hDemuxer, FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8));
    EXPECT_EQ(0, SVR_DEMUXER_FindStream(hDemuxer, 0, 0));
    FmtFileInfo stInfo{};
    EXPECT_EQ(0, SVR_DEMUXER_GetInfo(hDemuxer, &stInfo));
    result.u32CodeType = stInfo.astProgramInfo[0].astSubTitle[0].u32CodeType;
    FmtFrame stFrame{};
    for (int32_t s32Ret; (s32Ret = SVR_DEMUXER_Read(hDemuxer, &stFrame)) != -2;) {
        EXPECT_EQ(0, s32Ret) << path;
        if (s32Ret == 0) {
            std::string text(reinterpret_cast<char*>(stFrame.pu8Data), stFrame.u32DataLen);
            // Line ends are the file's own; the text is what is compared.
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            result.texts.push_back(text);
            result.times.push_back(stFrame.s64Pts);
            SVR_DEMUXER_Free(hDemuxer, &stFrame);
        }
    }
    EXPECT_EQ(0, SVR_DEMUXER_Close(hDemuxer));
    return result;
}

// A file in some code type against its UTF-8 reference: detected as
// u32CodeType, the same times and texts.
struct SameTextCase {
    const char* pszFile;
    const char* pszUtf8Reference;
    uint32_t u32CodeType;
    size_t minReferenceCues;
};

void ExpectSameTextAsReference(const SameTextCase& c)
{
    const ReadResult reference = ReadThroughDemuxer(Fixture(c.pszUtf8Reference));
    EXPECT_EQ(HOST_CODETYPE_UTF8, reference.u32CodeType) << c.pszUtf8Reference;
    ASSERT_GE(reference.texts.size(), c.minReferenceCues) << c.pszUtf8Reference;
    const ReadResult result = ReadThroughDemuxer(Fixture(c.pszFile));
    EXPECT_EQ(c.u32CodeType, result.u32CodeType) << c.pszFile;
    EXPECT_EQ(reference.times, result.times) << c.pszFile;
    EXPECT_EQ(reference.texts, result.texts) << c.pszFile;
}

TEST(CharsetThroughSrt, LegacyAndUtf16FilesComeOutAsTheirUtf8Text)
{
    const SameTextCase cases[] = {
        {"aspasia__gbk.srt", "gbk.utf8.srt", HOST_CODETYPE_GB18030, 3},
        {"UniversalMediaServer__chinese-gb18030.srt", "chinese-gb18030.utf8.srt", HOST_CODETYPE_GB18030, 3},
        {"UniversalMediaServer__chinese-big5.srt", "chinese-big5.utf8.srt", HOST_CODETYPE_BIG5, 3},
        {"UniversalMediaServer__russian-cp1251.srt", "UniversalMediaServer__russian-utf8-without-bom.srt",
         HOST_CODETYPE_WINDOWS_1251, 3},
        {"UniversalMediaServer__russian-utf16-be.srt", "UniversalMediaServer__russian-utf8-without-bom.srt",
         HOST_CODETYPE_UTF16BE, 3},
        {"russian-utf16-be-without-bom.srt", "UniversalMediaServer__russian-utf8-without-bom.srt",
         HOST_CODETYPE_UTF16BE, 3},
        {"russian-utf16-le.srt", "UniversalMediaServer__russian-utf8-without-bom.srt",
         HOST_CODETYPE_UTF16LE, 3},
        {"russian-utf16-le-without-bom.srt", "UniversalMediaServer__russian-utf8-without-bom.srt",
         HOST_CODETYPE_UTF16LE, 3},
    };
    for (const SameTextCase& c : cases) {
        ExpectSameTextAsReference(c);
    }
}

TEST(CharsetThroughSrt, SingleByteEuropeanTextAndMostlyAsciiUtf8)
{
    const SameTextCase cases[] = {
        // Windows-1250 with bytes 0x80-0x9F (š, ť, ž, quotes): never ISO-8859-2.
        {"UniversalMediaServer__czech-cp1250.srt", "czech-cp1250.utf8.srt", HOST_CODETYPE_WINDOWS_1250, 3},
        // One cue of it, where the detector's statistics answer ISO-8859-2.
        {"czech-cp1250-cue31.srt", "czech-cp1250-cue31.utf8.srt", HOST_CODETYPE_WINDOWS_1250, 1},
        // ISO-8859-2 without such bytes keeps its answer.
        {"UniversalMediaServer__hungarian-iso-8859-2.srt", "hungarian-iso-8859-2.utf8.srt",
         HOST_CODETYPE_ISO_8859_BASE + 2, 3},
    };
    for (const SameTextCase& c : cases) {
        ExpectSameTextAsReference(c);
    }
    // English with one "…": UTF-8, not a single-byte page.
    const ReadResult ascii = ReadThroughDemuxer(Fixture("mostly-ascii-utf8.srt"));
    EXPECT_EQ(HOST_CODETYPE_UTF8, ascii.u32CodeType);
    ASSERT_EQ(4u, ascii.texts.size());
    EXPECT_EQ("Well, I was thinking\xE2\x80\xA6\n\n", ascii.texts[0]);
}

TEST(CharsetThroughSrt, Utf8ReferenceHoldsTheExpectedLetters)
{
    // Guards the comparison above against two equally wrong readings.
    const ReadResult big5 = ReadThroughDemuxer(Fixture("chinese-big5.utf8.srt"));
    ASSERT_FALSE(big5.texts.empty());
    EXPECT_EQ("\xE3\x80\x8A\xE7\x80\x9A\xE7\xA5\x9E\xE5\x87\xBA\xE5\x93\x81\xE3\x80\x8B\n\n",
              big5.texts[0]);  // 《瀚神出品》
    const ReadResult cp1251 = ReadThroughDemuxer(Fixture("UniversalMediaServer__russian-cp1251.srt"));
    ASSERT_FALSE(cp1251.texts.empty());
    EXPECT_NE(std::string::npos, cp1251.texts[0].find("\xD0")) << "Cyrillic letters in UTF-8";
}

}  // namespace
