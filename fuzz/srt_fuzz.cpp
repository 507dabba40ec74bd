// Feeds a file to the SRT demuxer through the dispatcher with the scripted
// character-set service, then reads every cue, seeks and re-indexes.
// Input: one byte choosing the code type detection answers (low 3 bits, 0 to
// 5) and the conversion (next 3 bits), then the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fake_charset.h"
#include "format/fmt_plugin.h"
#include "mem_protocol.h"

namespace {

constexpr int kMaxReads = 100000;

void ReadAll(void* hFmt)
{
    for (int i = 0; i < kMaxReads; ++i) {
        FmtFrame frame{};
        if (SVR_DEMUXER_Read(hFmt, &frame) == -2) {
            return;
        }
        SVR_DEMUXER_Free(hFmt, &frame);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fmt_test::MemReset();
    fmt_test::FakeCharsetScript script;
    script.u32CodeType = data[0] & 0x7;
    static const fmt_test::FakeConvert kModes[] = {
        fmt_test::FakeConvert::kCopy,  fmt_test::FakeConvert::kFail,
        fmt_test::FakeConvert::kUpper, fmt_test::FakeConvert::kRepeat,
        fmt_test::FakeConvert::kUtf16Narrow, fmt_test::FakeConvert::kShort};
    script.eConvert = kModes[((data[0] >> 3) & 0x7) % 6];
    fmt_test::FakeCharsetReset(script);
    fmt_test::MemAddFile("fuzz/movie.eng.srt", std::vector<uint8_t>(data + 1, data + size));
    void* hFmt = nullptr;
    if (SVR_DEMUXER_Open("fuzz/movie.eng.srt", fmt_test::MemProtocol(), &hFmt) != 0) {
        return 0;
    }
    SVR_DEMUXER_Invoke(hFmt, FMT_INVOKE_SET_CHARSET, const_cast<CharsetOps*>(fmt_test::FakeCharsetOps()));
    uint32_t u32Utf8 = 1;
    SVR_DEMUXER_Invoke(hFmt, FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8);
    SVR_DEMUXER_FindStream(hFmt, 0, 0);
    auto info = std::make_unique<FmtFileInfo>();
    SVR_DEMUXER_GetInfo(hFmt, info.get());
    ReadAll(hFmt);
    for (int64_t s64Time : {int64_t{0}, int64_t{1500}, int64_t{-1}, int64_t{1} << 40}) {
        SVR_DEMUXER_SeekPts(hFmt, 0, s64Time, 0);
        ReadAll(hFmt);
    }
    uint32_t u32Other = (data[0] >> 6) + 1;
    SVR_DEMUXER_Invoke(hFmt, FMT_INVOKE_SET_CODETYPE, &u32Other);
    ReadAll(hFmt);
    SVR_DEMUXER_Close(hFmt);
    return 0;
}
