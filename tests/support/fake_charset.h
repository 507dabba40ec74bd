// A scripted CharsetOps for tests of the text subtitle demuxers: what each
// slot answers is set per test, and the calls are counted, so the library's
// own handling of the service is what a test observes.
#ifndef FMT_TESTS_FAKE_CHARSET_H
#define FMT_TESTS_FAKE_CHARSET_H

#include <cstdint>
#include <map>
#include <string>

#include "format/fmt_plugin.h"

namespace fmt_test {

enum class FakeConvert {
    kCopy,        // output = input
    kFail,        // answers -1
    kUpper,       // ASCII letters upper-cased (shows that text went through)
    kRepeat,      // every byte s32Repeat times (grows text past the buffer)
    kUtf16Narrow, // UTF-16 (source code type 2 LE, 3 BE) to 8-bit, high bytes dropped
    kShort,       // copies all but the last byte and reports so
};

struct FakeCharsetScript {
    int32_t s32CreateResult = 0;
    uint32_t u32Converter = 7;          // handle that create hands out
    int32_t s32CodeTypeResult = 0;
    uint32_t u32CodeType = 1;           // what getCodeType answers
    int32_t s32StreamTypeResult = 0;
    std::map<uint32_t, uint32_t> streamTypes{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};  // else 0
    FakeConvert eConvert = FakeConvert::kCopy;
    int32_t s32Repeat = 5;
};

struct FakeCharsetCalls {
    int32_t s32Create = 0;
    int32_t s32Destroy = 0;
    int32_t s32CodeType = 0;
    int32_t s32Convert = 0;
    int32_t s32StreamType = 0;
    int32_t s32LastCodeTypeLen = -1;    // bytes getCodeType received
    uint32_t u32LastHostParam = 0;
    uint32_t u32LastSrc = 0;
    uint32_t u32LastDst = 0;
};

// Resets the script and the counters.
void FakeCharsetReset(const FakeCharsetScript& script = FakeCharsetScript{});
FakeCharsetScript& FakeCharsetScriptNow();
const FakeCharsetCalls& FakeCharsetCallsNow();
const CharsetOps* FakeCharsetOps();

}  // namespace fmt_test

#endif
