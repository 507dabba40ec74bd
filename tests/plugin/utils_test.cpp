// Log writers, the clock and the tag removers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/fmt_plugin.h"
#include "log_capture.h"
#include "plugin/fmt_internal.h"

namespace {

using fmt_test::LogCapture;

TEST(LogWriters, SwitchDecidesWhichWriterWrites)
{
    struct Case {
        uint32_t u32Switch;
        bool bPrintfWrites;
        bool bDebugWrites;
    };
    for (const Case& c : {Case{0, false, false}, Case{1, true, true}, Case{2, false, true}}) {
        LogCapture log(c.u32Switch);
        PLAYER_Printf("a/b/source.c", 12, "value %d", 7);
        PLAYER_DBG_Printf("a/b/source.c", "Func", 34, "message", -1);
        EXPECT_EQ(log.Contains("value 7"), c.bPrintfWrites) << "switch " << c.u32Switch;
        EXPECT_EQ(log.Contains("message"), c.bDebugWrites) << "switch " << c.u32Switch;
    }
}

TEST(LogWriters, LineFormatsTagAndPriority)
{
    LogCapture log(1);
    PLAYER_Printf("/src/plugin/svr_file.c", 42, "file open fail");
    PLAYER_DBG_Printf("/src/plugin/svr_file.c", "SVR_FILE_Open", 77, "invalid param", -1);
    PLAYER_DBG_Printf("nopath.c", "F", 1, "whole path", 0x10);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Movara][svr_file.c:42], file open fail \n");
    EXPECT_EQ(lines[1], "[Movara]: [svr_file.c:SVR_FILE_Open:77], invalid param, ret 0xffffffff \n");
    EXPECT_EQ(lines[2], "[Movara]: [nopath.c:F:1], whole path, ret 0x10 \n");
    EXPECT_EQ(log.LastPriority(), 6);
    EXPECT_EQ(log.LastTag(), "Movara");
}

TEST(LogWriters, DebugWriterSkipsNullMessages)
{
    LogCapture log(1);
    PLAYER_DBG_Printf("x.c", "F", 1, "null", -1);
    PLAYER_DBG_Printf("x.c", "F", 1, nullptr, -1);
    PLAYER_DBG_Printf(nullptr, "F", 1, "message", -1);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(LogWriters, LongMessageIsCutAt2047Bytes)
{
    LogCapture log(1);
    const std::string longText(5000, 'x');
    PLAYER_Printf("x.c", 1, "%s", longText.c_str());
    ASSERT_EQ(log.Lines().size(), 1u);
    // 2047 bytes of buffer, then the " \n" the writer appends.
    EXPECT_EQ(log.Lines()[0].size(), 2047u + 2u);
}

TEST(Memory, MalloczZeroFills)
{
    auto* pu8Block = static_cast<uint8_t*>(PLAYER_MALLOCZ(4096));
    ASSERT_NE(pu8Block, nullptr);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(pu8Block[i], 0);
    }
    pu8Block = static_cast<uint8_t*>(PLAYER_REALLOC(pu8Block, 8192));
    ASSERT_NE(pu8Block, nullptr);
    free(pu8Block);
}

TEST(SysTime, WrapsAtTenMillionSeconds)
{
    EXPECT_EQ(fmt::SysTimeMs(9999999, 999999), 9999999u * 1000u + 999u);
    EXPECT_EQ(fmt::SysTimeMs(10000000, 0), 0u);
    EXPECT_EQ(fmt::SysTimeMs(10000001, 5000), 1005u);
    // The product exceeds 32 bits and wraps: 9999999 * 1000 mod 2^32.
    EXPECT_EQ(fmt::SysTimeMs(9999999, 0), static_cast<uint32_t>(9999999000ull & 0xFFFFFFFFull));
    const uint32_t u32First = PLAYER_GetSysTime();
    const uint32_t u32Second = PLAYER_GetSysTime();
    EXPECT_LT(static_cast<uint32_t>(u32Second - u32First), 1000u);
}

TEST(FindLang, AcceptsEveryToken)
{
    EXPECT_EQ(PLAYER_FindLang("eng"), 0);
    EXPECT_EQ(PLAYER_FindLang("zz"), 0);
}

TEST(DelFormat, RemovesOpeningAndClosingTag)
{
    char text[64] = "a<font color=\"#ff\">b</font>c";
    ASSERT_EQ(std::strlen(text), 28u);
    int32_t s32Len = -1;
    ASSERT_EQ(PLAYER_DEL_Format(text, 28, &s32Len, "<font", "</font>"), 0);
    EXPECT_EQ(s32Len, 3);
    EXPECT_EQ(std::string(text, 3), "abc");
}

TEST(DelFormat, SixteenByteTagCase)
{
    // one letter, a 16-byte opening tag with a colour, one letter, the closing tag, one letter
    ASSERT_EQ(std::strlen("<font color=#12>"), 16u);
    char padded[64] = {0};
    std::memcpy(padded, "x<font color=#12>y</font>z", 26);
    int32_t s32Len = 0;
    ASSERT_EQ(PLAYER_DEL_Format(padded, 26, &s32Len, "<font", "</font>"), 0);
    EXPECT_EQ(s32Len, 3);
    EXPECT_EQ(std::string(padded, 3), "xyz");
}

TEST(DelFormat, WithoutOpeningStringAnswersMinusOneAndKeepsLength)
{
    char text[32] = "plain text";
    int32_t s32Len = 99;
    EXPECT_EQ(PLAYER_DEL_Format(text, 10, &s32Len, "<font", "</font>"), -1);
    EXPECT_EQ(s32Len, 99);
}

TEST(DelFormat, OpeningWithoutGreaterThanRemovesOnlyClosing)
{
    // The closing tag stands before the unterminated opening one.
    char text[32] = "x</font>y<font z";
    int32_t s32Len = 0;
    ASSERT_EQ(PLAYER_DEL_Format(text, 16, &s32Len, "<font", "</font>"), 0);
    EXPECT_EQ(s32Len, 9);
    EXPECT_EQ(std::string(text, 9), "xy<font z");
}

TEST(DelBrace, RemovesBlocksOnOneLineOnly)
{
    struct Case {
        const char* pszIn;
        const char* pszOut;
    };
    const Case cases[] = {
        {"a{\\i1}b", "ab"},
        {"{\\pos(1,2)}start{\\b1}mid{\\b0}end", "startmidend"},
        {"a{\\i1\nb}c", "a{\\i1\nb}c"},  // closing brace only after a line feed
        {"no blocks", "no blocks"},
        {"a{\\open", "a{\\open"},       // no closing brace at all
    };
    for (const Case& c : cases) {
        char text[64] = {0};
        std::strcpy(text, c.pszIn);
        int32_t s32Len = -1;
        ASSERT_EQ(PLAYER_DEL_Brace(text, static_cast<int32_t>(std::strlen(text)), &s32Len, "{\\", "}"), 0);
        EXPECT_STREQ(text, c.pszOut) << c.pszIn;
        EXPECT_EQ(s32Len, static_cast<int32_t>(std::strlen(c.pszOut))) << c.pszIn;
    }
}

TEST(DelBrace, LeavesSpanEndingBeyondTheLengthLimit)
{
    char text[32] = "ab{\\x}cd";
    int32_t s32Len = 0;
    ASSERT_EQ(PLAYER_DEL_Brace(text, 4, &s32Len, "{\\", "}"), 0);
    EXPECT_EQ(s32Len, 4);
    EXPECT_STREQ(text, "ab{\\x}cd");
}

}  // namespace
