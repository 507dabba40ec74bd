#include "fidx_harness.h"

#include <memory>

namespace fmt_test {

std::ostream& operator<<(std::ostream& os, const Record& r)
{
    return os << "{type " << r.u32Type << ", pts " << r.s32Pts << ", offset " << r.u64Offset
              << ", size " << r.u32Size << ", chunk " << r.u32ChunkNo << "+" << r.u32ChunkOffset
              << "}";
}

IndexHarness::IndexHarness(uint32_t u32Standard, uint8_t u8EmitAtOnce)
{
    for (int32_t i = 0; i < SVR_FIDX_MAX_INSTANCE; ++i) {
        SVR_FIDX_CloseInstance(i);
    }
    SVR_FIDX_Init(&u32Width, &u32Height, &u32BitRate, &u32TimeCode0, &u32TimeCode1);
    s32Inst = SVR_FIDX_OpenInstance(u32Standard, 1, &IndexHarness::Callback, this);
    stPri.u8EmitIFrameAtOnce = u8EmitAtOnce;
}

IndexHarness::~IndexHarness()
{
    if (s32Inst >= 0) {
        SVR_FIDX_CloseInstance(s32Inst);
    }
}

int32_t IndexHarness::Callback(int32_t InstIdx, FidxFrameInfo* pstInfo, void* pUser)
{
    auto* self = static_cast<IndexHarness*>(pUser);
    self->records.push_back(Record{pstInfo->u32FrameType, pstInfo->s32Pts, pstInfo->u64Offset,
                                   pstInfo->u32FrameSize, pstInfo->u32ChunkOffset,
                                   pstInfo->u32ChunkNo});
    return 0;
}

void IndexHarness::FeedChunk(const uint8_t* pu8Data, size_t size)
{
    constexpr size_t kHeader = 4;
    std::unique_ptr<uint8_t[]> block(new uint8_t[kHeader + size]);
    const uint8_t header[kHeader] = {0x00, 0x00, 0x01, 0x00};
    std::copy(header, header + kHeader, block.get());
    std::copy(pu8Data, pu8Data + size, block.get() + kHeader);
    const uint32_t u32ChunkNo = static_cast<uint32_t>(chunkStarts_.size());
    chunkStarts_.push_back(u64Fed_);
    SVR_FIDX_MakeFrameIndex(s32Inst, block.get(), static_cast<int32_t>(kHeader + size), 0,
                            static_cast<int32_t>(kHeader), u32ChunkNo, u64Fed_, &stPri);
    u64Fed_ += size;
}

void IndexHarness::FeedInChunksOf(const Bytes& data, size_t chunkSize)
{
    for (size_t at = 0; at < data.size(); at += chunkSize) {
        const size_t size = std::min(chunkSize, data.size() - at);
        FeedChunk(data.data() + at, size);
    }
}

void IndexHarness::FeedCutAt(const Bytes& data, const std::vector<size_t>& cuts)
{
    size_t from = 0;
    for (size_t cut : cuts) {
        FeedChunk(data.data() + from, cut - from);
        from = cut;
    }
    FeedChunk(data.data() + from, data.size() - from);
}

int IndexHarness::BadChunkPositions() const
{
    int bad = 0;
    for (const Record& r : records) {
        if (r.u32ChunkNo >= chunkStarts_.size() ||
            chunkStarts_[r.u32ChunkNo] + r.u32ChunkOffset != r.u64Offset) {
            ++bad;
        }
    }
    return bad;
}

std::vector<Record> IndexHarness::Of(uint32_t u32Type) const
{
    std::vector<Record> out;
    for (const Record& r : records) {
        if (r.u32Type == u32Type) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<Record> RecordsOf(uint32_t u32Standard, const Bytes& data, uint8_t u8EmitAtOnce)
{
    IndexHarness harness(u32Standard, u8EmitAtOnce);
    harness.FeedWhole(data);
    return harness.records;
}

}  // namespace fmt_test
