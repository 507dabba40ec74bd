#include "ps_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace fmt_test {
namespace {

constexpr size_t kPackHeaderLen = 14;
constexpr size_t kPesPrefixLen = 6;       // start code and length
constexpr size_t kPesFixedFields = 3;     // flag bytes and header data length
constexpr size_t kPtsLen = 5;
constexpr size_t kSubstreamLen = 1;
constexpr size_t kSpuControlLen = 30;     // both control sequences
constexpr size_t kSpuTopFieldOffset = 4;
constexpr size_t kSpuBottomFieldOffset = 8;
constexpr size_t kSpuPixelEnd = 12;
// Start code, length, rate bound, bounds and flags, one stream entry (0xBD):
// the 15 bytes FFmpeg's muxer writes for a subtitle-only stream.
constexpr uint8_t kSystemHeader[] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0xC3, 0x33,
                                     0x67, 0x00, 0x20, 0xFF, 0xBD, 0xC0, 0x80};

void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

void AppendPackHeader(std::vector<uint8_t>& out, int64_t s64Scr)
{
    const uint64_t scr = static_cast<uint64_t>(s64Scr) & 0x1FFFFFFFFull;
    const uint8_t header[kPackHeaderLen] = {
        0x00, 0x00, 0x01, 0xBA,
        static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)),
        static_cast<uint8_t>(scr >> 20),
        static_cast<uint8_t>(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03)),
        static_cast<uint8_t>(scr >> 5),
        static_cast<uint8_t>(0x04 | ((scr << 3) & 0xF8)),
        0x01,                // SCR extension 0, marker
        0x01, 0x89, 0xC3,    // mux rate 25200, markers
        0xF8,                // no pack stuffing
    };
    out.insert(out.end(), header, header + kPackHeaderLen);
}

void AppendPts(std::vector<uint8_t>& out, int64_t s64Pts)
{
    const uint64_t pts = static_cast<uint64_t>(s64Pts) & 0x1FFFFFFFFull;
    out.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    out.push_back(static_cast<uint8_t>(pts >> 22));
    out.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
    out.push_back(static_cast<uint8_t>(pts >> 7));
    out.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
}

}  // namespace

std::vector<uint8_t> MakeSubpictureUnit(uint16_t u16Size, uint8_t u8Fill, uint16_t u16StopDelay)
{
    if (u16Size < kSpuMinSize) {
        throw std::invalid_argument("subpicture unit too small");
    }
    std::vector<uint8_t> unit(u16Size, u8Fill);
    const size_t ctrl = u16Size - kSpuControlLen;
    const size_t stop = ctrl + kSpuControlLen - 6;
    PutU16(unit, 0, u16Size);
    PutU16(unit, 2, static_cast<uint32_t>(ctrl));
    // Each line "fill to the end with colour 1"; two lines per field.
    const uint8_t pixels[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
    std::copy(pixels, pixels + sizeof(pixels), unit.begin() + kSpuTopFieldOffset);
    const uint8_t control[kSpuControlLen] = {
        0x00, 0x00,                                              // show at once
        static_cast<uint8_t>(stop >> 8), static_cast<uint8_t>(stop),
        0x03, 0x32, 0x10,                                        // colours
        0x04, 0xFF, 0xF0,                                        // contrast
        0x05, 0x00, 0x00, 0x07, 0x00, 0x00, 0x03,                // 0..7 x 0..3
        0x06, 0x00, kSpuTopFieldOffset, 0x00, kSpuBottomFieldOffset,
        0x01,                                                    // start display
        0xFF,
        static_cast<uint8_t>(u16StopDelay >> 8), static_cast<uint8_t>(u16StopDelay),
        static_cast<uint8_t>(stop >> 8), static_cast<uint8_t>(stop),
        0x02,                                                    // stop display
        0xFF,
    };
    static_assert(kSpuPixelEnd == kSpuBottomFieldOffset + 4, "two fields of two lines");
    std::copy(control, control + kSpuControlLen, unit.begin() + static_cast<std::ptrdiff_t>(ctrl));
    return unit;
}

size_t PsPacksFor(size_t unitSize)
{
    if (unitSize <= kPsFirstPackPayload) {
        return 1;
    }
    return 1 + (unitSize - kPsFirstPackPayload + kPsNextPackPayload - 1) / kPsNextPackPayload;
}

void PsWriter::AddPack(const uint8_t* pu8Chunk, size_t chunkLen, bool bWithPts, int64_t s64Pts90k,
                       uint8_t u8Substream)
{
    const bool bSystemHeader = NextPackHasSystemHeader();
    ++packsWritten_;
    size_t headerLen = bWithPts ? kPtsLen : 0;
    size_t used = kPackHeaderLen + (bSystemHeader ? sizeof(kSystemHeader) : 0) + kPesPrefixLen + kPesFixedFields +
                  headerLen + kSubstreamLen + chunkLen;
    size_t leftover = kPsPackSize - used;
    // Too little room for a padding packet: stuff the PES header instead.
    if (leftover > 0 && leftover < kPesPrefixLen) {
        headerLen += leftover;
        leftover = 0;
    }
    const size_t pesLen = kPesFixedFields + headerLen + kSubstreamLen + chunkLen;
    AppendPackHeader(bytes_, s64Pts90k);
    if (bSystemHeader) {
        bytes_.insert(bytes_.end(), kSystemHeader, kSystemHeader + sizeof(kSystemHeader));
    }
    const uint8_t pesStart[] = {0x00, 0x00, 0x01, 0xBD, static_cast<uint8_t>(pesLen >> 8),
                                static_cast<uint8_t>(pesLen), 0x81, static_cast<uint8_t>(bWithPts ? 0x80 : 0x00),
                                static_cast<uint8_t>(headerLen)};
    bytes_.insert(bytes_.end(), pesStart, pesStart + sizeof(pesStart));
    if (bWithPts) {
        AppendPts(bytes_, s64Pts90k);
    }
    bytes_.insert(bytes_.end(), headerLen - (bWithPts ? kPtsLen : 0), 0xFF);
    bytes_.push_back(u8Substream);
    bytes_.insert(bytes_.end(), pu8Chunk, pu8Chunk + chunkLen);
    if (leftover > 0) {
        const size_t padLen = leftover - kPesPrefixLen;
        const uint8_t padStart[] = {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(padLen >> 8),
                                    static_cast<uint8_t>(padLen)};
        bytes_.insert(bytes_.end(), padStart, padStart + sizeof(padStart));
        bytes_.insert(bytes_.end(), padLen, 0xFF);
    }
}

uint32_t PsWriter::AddUnit(const std::vector<uint8_t>& unit, int64_t s64PtsMs, uint8_t u8Substream)
{
    const uint32_t u32Pos = static_cast<uint32_t>(bytes_.size());
    const int64_t s64Pts90k = s64PtsMs * 90;
    size_t done = 0;
    bool bFirst = true;
    do {
        const size_t room = (bFirst ? kPsFirstPackPayload : kPsNextPackPayload) -
                            (NextPackHasSystemHeader() ? sizeof(kSystemHeader) : 0);
        const size_t chunk = std::min(room, unit.size() - done);
        AddPack(unit.data() + done, chunk, bFirst, s64Pts90k, u8Substream);
        done += chunk;
        bFirst = false;
    } while (done < unit.size());
    return u32Pos;
}

bool PsWriter::NextPackHasSystemHeader() const
{
    return systemHeaderEvery_ != 0 && packsWritten_ % systemHeaderEvery_ == 0;
}

uint32_t PsWriter::AddRaw(const std::vector<uint8_t>& bytes)
{
    const uint32_t u32Pos = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return u32Pos;
}

std::string IdxTimestampLine(int64_t s64Ms, uint32_t u32FilePos)
{
    char line[96];
    std::snprintf(line, sizeof(line), "timestamp: %02lld:%02lld:%02lld:%03lld, filepos: %09x",
                  static_cast<long long>(s64Ms / 3600000), static_cast<long long>(s64Ms / 60000 % 60),
                  static_cast<long long>(s64Ms / 1000 % 60), static_cast<long long>(s64Ms % 1000), u32FilePos);
    return line;
}

VobSubWriter& VobSubWriter::Line(const std::string& text)
{
    idx_ += text;
    idx_ += '\n';
    return *this;
}

VobSubWriter& VobSubWriter::Stream(const std::string& lang, int index)
{
    return Line("id: " + lang + ", index: " + std::to_string(index));
}

uint32_t VobSubWriter::Unit(int64_t s64Ms, const std::vector<uint8_t>& unit, uint8_t u8Substream)
{
    const uint32_t u32Pos = sub_.AddUnit(unit, s64Ms, u8Substream);
    Line(IdxTimestampLine(s64Ms, u32Pos));
    return u32Pos;
}

}  // namespace fmt_test
