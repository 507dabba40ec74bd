// Writes VobSub pairs in memory: DVD subpicture units carried in 2048-byte
// MPEG program-stream packs (private stream 1, as DVD muxers lay them out)
// and the .idx text that indexes them.
#ifndef FMT_TESTS_PS_WRITER_H
#define FMT_TESTS_PS_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fmt_test {

constexpr size_t kPsPackSize = 2048;
// Unit bytes one pack carries: the first pack of a unit also carries a PTS.
constexpr size_t kPsFirstPackPayload = 2019;
constexpr size_t kPsNextPackPayload = 2024;
// Offsets inside a pack.
constexpr size_t kPsPesStartOffset = 14;
constexpr size_t kPsPesLengthOffset = 18;
constexpr size_t kPsPesHeaderLenOffset = 22;

// Smallest unit MakeSubpictureUnit can build.
constexpr size_t kSpuMinSize = 42;

// A decodable subpicture unit of exactly u16Size bytes (>= kSpuMinSize): an
// 8x4 rectangle of colour 1, filler bytes of u8Fill, then the control
// sequences that show it and, u16StopDelay ticks later, hide it.
std::vector<uint8_t> MakeSubpictureUnit(uint16_t u16Size, uint8_t u8Fill = 0x55, uint16_t u16StopDelay = 100);

// Packs needed for a unit of this many bytes.
size_t PsPacksFor(size_t unitSize);

// The .sub side: units appended as packs.
class PsWriter {
public:
    // Appends the packs of one unit (any bytes); answers its first pack's position.
    uint32_t AddUnit(const std::vector<uint8_t>& unit, int64_t s64PtsMs, uint8_t u8Substream = 0x20);
    // Appends raw bytes (a broken pack, say); answers their position.
    uint32_t AddRaw(const std::vector<uint8_t>& bytes);
    // From now on every packs-th pack written (counting from the first)
    // carries a system header after its pack header, as FFmpeg's
    // program-stream muxer writes them; 0 stops it.
    void SystemHeaderEvery(size_t packs) { systemHeaderEvery_ = packs; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& MutableBytes() { return bytes_; }

private:
    void AddPack(const uint8_t* pu8Chunk, size_t chunkLen, bool bWithPts, int64_t s64Pts90k, uint8_t u8Substream);
    bool NextPackHasSystemHeader() const;
    std::vector<uint8_t> bytes_;
    size_t systemHeaderEvery_ = 0;
    size_t packsWritten_ = 0;
};

// "timestamp: 00:00:01:101, filepos: 000000800"
std::string IdxTimestampLine(int64_t s64Ms, uint32_t u32FilePos);

// A whole pair: .idx lines written as units are added.
class VobSubWriter {
public:
    VobSubWriter& Line(const std::string& text);  // any .idx line
    VobSubWriter& Stream(const std::string& lang, int index);  // "id: en, index: 0"
    // Adds the unit's packs and its timestamp line; answers the pack position.
    uint32_t Unit(int64_t s64Ms, const std::vector<uint8_t>& unit, uint8_t u8Substream = 0x20);
    const std::string& IdxText() const { return idx_; }
    const std::vector<uint8_t>& SubBytes() const { return sub_.Bytes(); }
    std::vector<uint8_t>& MutableSubBytes() { return sub_.MutableBytes(); }
    PsWriter& Sub() { return sub_; }

private:
    std::string idx_;
    PsWriter sub_;
};

}  // namespace fmt_test

#endif
