// Runs one frame index instance over an elementary stream cut into chunks and
// keeps the records it hands over.
#ifndef FMT_TESTS_INDEX_FIDX_HARNESS_H
#define FMT_TESTS_INDEX_FIDX_HARNESS_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "es_writer.h"
#include "format/pvr_index.h"

namespace fmt_test {

struct Record {
    uint32_t u32Type;
    int32_t s32Pts;
    uint64_t u64Offset;
    uint32_t u32Size;
    uint32_t u32ChunkOffset;
    uint32_t u32ChunkNo;
    // Chunk fields depend on the cutting; the rest must not.
    bool operator==(const Record& o) const
    {
        return u32Type == o.u32Type && s32Pts == o.s32Pts && u64Offset == o.u64Offset &&
               u32Size == o.u32Size;
    }
};
std::ostream& operator<<(std::ostream& os, const Record& r);

constexpr uint32_t kUnset = 0xFFFFFFFFu;

class IndexHarness {
public:
    // A fresh library state (every instance closed), this harness's output
    // targets, and one open instance.
    explicit IndexHarness(uint32_t u32Standard, uint8_t u8EmitAtOnce = 0);
    ~IndexHarness();
    IndexHarness(const IndexHarness&) = delete;
    IndexHarness& operator=(const IndexHarness&) = delete;

    // Each chunk is its own heap block, behind a 4-byte container header
    // (EsOffset 4) that holds a start-code prefix the scanner must not see.
    void FeedChunk(const uint8_t* pu8Data, size_t size);
    void FeedWhole(const Bytes& data) { FeedChunk(data.data(), data.size()); }
    void FeedInChunksOf(const Bytes& data, size_t chunkSize);
    void FeedCutAt(const Bytes& data, const std::vector<size_t>& cuts);

    // Records whose chunk number and chunk offset do not point at their offset.
    int BadChunkPositions() const;
    // Records of one kind.
    std::vector<Record> Of(uint32_t u32Type) const;

    int32_t s32Inst = -1;
    FidxCodecPri stPri{};
    std::vector<Record> records;
    uint32_t u32Width = 0, u32Height = 0;
    uint32_t u32BitRate = kUnset, u32TimeCode0 = kUnset, u32TimeCode1 = kUnset;

private:
    static int32_t Callback(int32_t InstIdx, FidxFrameInfo* pstInfo, void* pUser);
    std::vector<uint64_t> chunkStarts_;
    uint64_t u64Fed_ = 0;
};

// Records of a stream fed as one chunk.
std::vector<Record> RecordsOf(uint32_t u32Standard, const Bytes& data, uint8_t u8EmitAtOnce = 0);

}  // namespace fmt_test

#endif
