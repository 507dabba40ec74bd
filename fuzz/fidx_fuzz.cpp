// The frame index over arbitrary bytes cut into random chunks.  Every chunk
// is its own allocation, so a read past it shows up in the sanitizer; the
// records and published values must equal those of the same bytes fed as
// one chunk (the chunk-split property).
// Input: byte 0 video standard, byte 1 bit 0 accept-all, byte 2 seed of the
// chunk sizes, then the stream.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "format/pvr_index.h"

namespace {

void Require(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

struct Outcome {
    std::vector<FidxFrameInfo> records;
    uint32_t au32Targets[5] = {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

int32_t Keep(int32_t, FidxFrameInfo* pstInfo, void* pUser)
{
    static_cast<Outcome*>(pUser)->records.push_back(*pstInfo);
    return 0;
}

// Chunk sizes from a small generator: mostly short, now and then long.
class Cutter {
public:
    explicit Cutter(uint8_t u8Seed) : u32State_(u8Seed * 2654435761u + 1u) {}
    size_t Next()
    {
        u32State_ = u32State_ * 1103515245u + 12345u;
        const uint32_t u32Bits = u32State_ >> 8;
        return (u32Bits & 7) == 0 ? 1 + (u32Bits >> 3) % 400 : 1 + (u32Bits >> 3) % 20;
    }

private:
    uint32_t u32State_;
};

Outcome Index(uint32_t u32Standard, uint8_t u8EmitAtOnce, const uint8_t* pu8Data, size_t size,
              Cutter* pCutter)
{
    Outcome outcome;
    for (int32_t i = 0; i < SVR_FIDX_MAX_INSTANCE; ++i) {
        SVR_FIDX_CloseInstance(i);
    }
    uint32_t* t = outcome.au32Targets;
    SVR_FIDX_Init(&t[0], &t[1], &t[2], &t[3], &t[4]);
    const int32_t s32Inst = SVR_FIDX_OpenInstance(u32Standard, 0, Keep, &outcome);
    Require(s32Inst == 0);
    FidxCodecPri stPri{};
    stPri.u8EmitIFrameAtOnce = u8EmitAtOnce;
    uint32_t u32ChunkNo = 0;
    for (size_t at = 0; at < size; ++u32ChunkNo) {
        const size_t len = pCutter ? std::min(pCutter->Next(), size - at) : size;
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[len]);
        std::memcpy(chunk.get(), pu8Data + at, len);
        SVR_FIDX_MakeFrameIndex(s32Inst, chunk.get(), static_cast<int32_t>(len), 0, 0, u32ChunkNo,
                                at, &stPri);
        at += len;
    }
    SVR_FIDX_CloseInstance(s32Inst);
    return outcome;
}

bool SameRecord(const FidxFrameInfo& a, const FidxFrameInfo& b)
{
    return a.u32FrameType == b.u32FrameType && a.s32Pts == b.s32Pts &&
           a.u64Offset == b.u64Offset && a.u32FrameSize == b.u32FrameSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    // 0..7, and the H.265 standard beyond them in place of 8
    const uint32_t u32Pick = pu8Data[0] % (SVR_FIDX_VID_STANDARD_NUM + 1);
    const uint32_t u32Standard = u32Pick == SVR_FIDX_VID_STANDARD_NUM ? SVR_FIDX_VID_HEVC : u32Pick;
    const uint8_t u8EmitAtOnce = pu8Data[1] & 1;
    Cutter cutter(pu8Data[2]);
    const Outcome whole = Index(u32Standard, u8EmitAtOnce, pu8Data + 3, size - 3, nullptr);
    const Outcome cut = Index(u32Standard, u8EmitAtOnce, pu8Data + 3, size - 3, &cutter);
    Require(whole.records.size() == cut.records.size());
    for (size_t i = 0; i < whole.records.size(); ++i) {
        Require(SameRecord(whole.records[i], cut.records[i]));
        Require(whole.records[i].u64Offset < size);
    }
    Require(std::memcmp(whole.au32Targets, cut.au32Targets, sizeof(whole.au32Targets)) == 0);
    return 0;
}
