#include "fake_charset.h"

#include <cctype>
#include <cstring>

namespace fmt_test {
namespace {

FakeCharsetScript g_script;
FakeCharsetCalls g_calls;

int32_t FakeCreate(uint32_t* pu32Converter, uint32_t)
{
    ++g_calls.s32Create;
    if (g_script.s32CreateResult != 0) {
        return g_script.s32CreateResult;
    }
    *pu32Converter = g_script.u32Converter;
    return 0;
}

int32_t FakeGetCodeType(uint32_t, const uint8_t*, int32_t s32Len, uint32_t u32HostParam,
                        uint32_t* pu32CodeType)
{
    ++g_calls.s32CodeType;
    g_calls.s32LastCodeTypeLen = s32Len;
    g_calls.u32LastHostParam = u32HostParam;
    if (g_script.s32CodeTypeResult != 0) {
        return g_script.s32CodeTypeResult;
    }
    *pu32CodeType = g_script.u32CodeType;
    return 0;
}

int32_t Emit(uint8_t* pu8Out, int32_t s32Cap, int32_t* ps32Len, uint8_t u8Byte)
{
    if (*ps32Len >= s32Cap) {
        return -1;
    }
    pu8Out[(*ps32Len)++] = u8Byte;
    return 0;
}

int32_t FakeConvertText(uint32_t, uint8_t* pu8Out, int32_t* ps32OutLen, const uint8_t* pu8In,
                        int32_t s32InLen, uint32_t u32Src, uint32_t u32Dst, int32_t* ps32Consumed)
{
    ++g_calls.s32Convert;
    g_calls.u32LastSrc = u32Src;
    g_calls.u32LastDst = u32Dst;
    const int32_t s32Cap = *ps32OutLen;
    int32_t s32Len = 0;
    *ps32Consumed = s32InLen;
    switch (g_script.eConvert) {
    case FakeConvert::kFail:
        return -1;
    case FakeConvert::kCopy:
    case FakeConvert::kUpper:
    case FakeConvert::kShort: {
        const int32_t s32Take = g_script.eConvert == FakeConvert::kShort ? s32InLen - 1 : s32InLen;
        for (int32_t i = 0; i < s32Take; ++i) {
            const uint8_t u8 = g_script.eConvert == FakeConvert::kUpper
                                   ? static_cast<uint8_t>(std::toupper(pu8In[i]))
                                   : pu8In[i];
            if (Emit(pu8Out, s32Cap, &s32Len, u8) != 0) {
                break;
            }
        }
        *ps32Consumed = s32Take;
        break;
    }
    case FakeConvert::kRepeat:
        // Reports the full grown length even past the buffer, as a converter
        // that counts what it would need.
        for (int32_t i = 0; i < s32InLen; ++i) {
            for (int32_t r = 0; r < g_script.s32Repeat; ++r) {
                Emit(pu8Out, s32Cap, &s32Len, pu8In[i]);
            }
        }
        *ps32OutLen = s32InLen * g_script.s32Repeat;
        return 0;
    case FakeConvert::kUtf16Narrow:
        for (int32_t i = 0; i + 1 < s32InLen; i += 2) {
            const uint8_t u8Low = u32Src == 3 ? pu8In[i + 1] : pu8In[i];
            Emit(pu8Out, s32Cap, &s32Len, u8Low);
        }
        break;
    }
    *ps32OutLen = s32Len;
    return 0;
}

int32_t FakeReserved() { return 0; }

int32_t FakeDestroy(uint32_t)
{
    ++g_calls.s32Destroy;
    return 0;
}

int32_t FakeGetStreamType(uint32_t u32CodeType, uint32_t* pu32StreamType)
{
    ++g_calls.s32StreamType;
    if (g_script.s32StreamTypeResult != 0) {
        return g_script.s32StreamTypeResult;
    }
    auto it = g_script.streamTypes.find(u32CodeType);
    *pu32StreamType = it != g_script.streamTypes.end() ? it->second : 0;
    return 0;
}

const CharsetOps kFakeOps = {FakeCreate,  FakeGetCodeType, FakeConvertText,
                             FakeReserved, FakeDestroy,    FakeGetStreamType};

}  // namespace

void FakeCharsetReset(const FakeCharsetScript& script)
{
    g_script = script;
    g_calls = FakeCharsetCalls{};
}

FakeCharsetScript& FakeCharsetScriptNow() { return g_script; }
const FakeCharsetCalls& FakeCharsetCallsNow() { return g_calls; }
const CharsetOps* FakeCharsetOps() { return &kFakeOps; }

}  // namespace fmt_test
