// The ID3v2 tag parser over arbitrary bytes served by the in-memory
// protocol (the first byte, when bit 0 is set, makes every read deliver at
// most 7 bytes), then the MPEG audio frame locator over what follows the
// tag.  Besides the sanitizers: a parsed tag's frames are each a
// NUL-terminated text of the length they give, and the parse leaves the file
// inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/mp3_header.h"
#include "format/tag_id3v2.h"
#include "mem_protocol.h"

namespace {

void Require(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

void CheckFrames(const Id3v2Tag* pstTag)
{
    const int32_t s32Frames = TAG_ID3V2_GetFrameNum(pstTag);
    Require(s32Frames >= 0);
    for (int32_t i = 0; i < s32Frames; ++i) {
        const Id3v2Frame* pstFrame = TAG_ID3V2_GetFrame(pstTag, i);
        Require(pstFrame != nullptr);
        const int32_t s32Len = TAG_ID3V2_GetFrame_DataLen(pstFrame);
        const uint8_t* pu8Data = TAG_ID3V2_GetFrame_Data(pstFrame);
        Require(s32Len >= 0 && pu8Data != nullptr && pu8Data[s32Len] == '\0');
        Require(TAG_ID3V2_GetFrame_ID(pstFrame) != nullptr);
    }
    Require(TAG_ID3V2_GetFrame(pstTag, s32Frames) == nullptr);
}

// Walks the frames the locator accepts in the bytes after the tag.
void LocateFrames(const uint8_t* pu8Data, size_t uSize)
{
    std::vector<uint8_t> bytes(pu8Data, pu8Data + uSize);  // its own block, so overreads show
    uint8_t* pu8Cur = bytes.data();
    int32_t s32Len = static_cast<int32_t>(bytes.size());
    Mp3HeaderInfo stInfo{};
    for (int i = 0; i < 4096 && s32Len > 0; ++i) {
        uint8_t* pu8Before = pu8Cur;
        if (MP3_DecodeHeader(&stInfo, &pu8Cur, &s32Len) < 0 || pu8Cur == pu8Before) {
            break;
        }
        Require(pu8Cur > pu8Before && pu8Cur <= bytes.data() + bytes.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fmt_test::MemReset();
    fmt_test::MemFaults stFaults;
    stFaults.s32MaxChunk = (data[0] & 1) != 0 ? 7 : 0;
    fmt_test::MemSetFaults(stFaults);
    fmt_test::MemAddFile("fuzz/tag.mp3", std::vector<uint8_t>(data + 1, data + size));
    const ProtocolOps* pstMem = fmt_test::MemProtocol();
    void* hUrl = nullptr;
    Require(pstMem->url_open("fuzz/tag.mp3", 0, &hUrl) == 0);
    Id3v2Tag* pstTag = TAG_ID3V2_Create();
    if (pstTag != nullptr) {
        if (TAG_ID3V2_Parse(hUrl, pstMem, pstTag) == 0) {
            CheckFrames(pstTag);
            const int64_t s64After = pstMem->url_seek(hUrl, 0, 1);
            Require(s64After >= 0 && s64After <= static_cast<int64_t>(size - 1));
            LocateFrames(data + 1 + s64After, size - 1 - static_cast<size_t>(s64After));
        }
        Require(TAG_ID3V2_Destroy(&pstTag) == 0 && pstTag == nullptr);
    }
    pstMem->url_close(hUrl);
    return 0;
}
