// Hand-built video elementary streams for the frame index tests: a bit
// writer, an ES buffer that remembers where each start code went, and the
// headers of MPEG-2, MPEG-4 part 2, AVS, H.264 and VC-1 with the fields the
// index reads, plus PES headers.
#ifndef FMT_TESTS_ES_WRITER_H
#define FMT_TESTS_ES_WRITER_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "format/ts_bits.h"

namespace fmt_test {

using Bytes = std::vector<uint8_t>;

// A stream reader over bytes it keeps, for reading back what BitWriter wrote.
struct BitsReader {
    explicit BitsReader(Bytes bytes) : data(std::move(bytes))
    {
        SVR_TsBsInit(&bs, data.data(), static_cast<int32_t>(data.size()));
    }
    Bytes data;
    TsBs bs{};
};

class BitWriter {
public:
    void Put(uint64_t u64Value, int s32Bits);  // most significant bit first
    void Flag(bool bSet) { Put(bSet ? 1 : 0, 1); }
    void Ue(uint32_t u32Value);
    void Se(int32_t s32Value);
    // rbsp_trailing_bits: a 1, then zeros to the byte boundary.
    void Trailing();
    // Zeros to the byte boundary.
    void Align();
    Bytes Take();

private:
    Bytes bytes_;
    int s32BitsInLast_ = 8;
};

// Inserts emulation-prevention bytes (00 00 03) into an H.264/VC-1 payload.
Bytes Escape(const Bytes& payload);

// Bytes without any 00 00 0x run, standing for picture data.
Bytes Filler(size_t size, uint32_t u32Seed = 1);

class EsWriter {
public:
    // 00 00 01, the value byte and the payload; the prefix's offset.  With
    // bZeroByte a leading 00 comes first (it is not part of the prefix).
    uint64_t StartCode(uint8_t u8Value, const Bytes& payload = {}, bool bZeroByte = false);
    void Append(const Bytes& bytes);
    uint64_t Size() const { return data_.size(); }
    const Bytes& Data() const { return data_; }

private:
    Bytes data_;
};

namespace es {

// ---- MPEG-2 (payloads after the value byte) ----
Bytes Mpeg2SequenceHeader(uint32_t u32Width, uint32_t u32Height, uint32_t u32BitRate,
                          bool bMarker = true);
Bytes Mpeg2Gop(uint32_t u32TimeCode);
Bytes Mpeg2Picture(uint32_t u32CodingType);

// ---- H.264 (escaped payloads after the NAL header byte) ----
struct Sps {
    uint32_t u32Profile = 66;
    uint32_t u32Id = 0;
    uint32_t u32WidthMbs = 20;   // pic_width_in_mbs_minus1 + 1
    uint32_t u32HeightUnits = 15;  // pic_height_in_map_units_minus1 + 1
    bool bFrameMbsOnly = true;
    uint32_t u32PocType = 0;
    bool bScalingMatrix = false;  // high profiles only
    // High-family profiles only (100, 110, 122, 244, ...):
    uint32_t u32ChromaFormat = 1;  // chroma_format_idc 0..3
    bool bSeparatePlanes = false;  // separate_colour_plane_flag, with 3
    uint32_t u32BitDepth = 8;      // luma and chroma
    uint32_t u32CropLeft = 0, u32CropRight = 0, u32CropTop = 0, u32CropBottom = 0;
};
Bytes H264Sps(const Sps& stSps);
Bytes H264Pps(uint32_t u32PpsId, uint32_t u32SpsId);
// slice_type as coded (0..9); the payload holds the three leading fields
// and some picture data.
Bytes H264Slice(uint32_t u32FirstMb, uint32_t u32SliceType, uint32_t u32PpsId,
                size_t dataBytes = 24);
constexpr uint8_t kNalAud = 0x09;
constexpr uint8_t kNalSei = 0x06;
constexpr uint8_t kNalSps = 0x67;
constexpr uint8_t kNalPps = 0x68;
constexpr uint8_t kNalIdr = 0x65;
constexpr uint8_t kNalSlice = 0x41;
Bytes H264Aud();

// ---- MPEG-4 part 2 ----
struct Vol {
    uint32_t u32Width = 176;
    uint32_t u32Height = 144;
    bool bObjectLayerId = true;
    bool bControlParameters = true;
    bool bVbvParameters = false;
    uint32_t u32Resolution = 25;
    bool bFixedRate = false;
    uint32_t u32Shape = 0;
};
Bytes Mpeg4Vol(const Vol& stVol);
Bytes Mpeg4Vop(uint32_t u32CodingType, size_t dataBytes = 24);

// ---- AVS ----
Bytes AvsSequenceHeader(uint32_t u32Width, uint32_t u32Height, bool bProgressive);
Bytes AvsIPicture(size_t dataBytes = 24);
Bytes AvsPbPicture(uint32_t u32CodingType, size_t dataBytes = 24);

// ---- VC-1 advanced profile ----
Bytes Vc1SequenceHeader(uint32_t u32Width, uint32_t u32Height, bool bInterlace);
Bytes Vc1EntryPoint();
// PTYPE codes: 0 P, 10 B, 110 I, 1110 BI, 1111 skipped, written from the
// picture type (0 I, 1 P, 2 B, 4 BI, 5 skipped).
void Vc1Ptype(BitWriter& stBits, int32_t s32PicType);
// A frame header: FCM (when interlaced) then PTYPE, or FPTYPE for FCM 3.
Bytes Vc1FrameHeader(bool bInterlace, uint32_t u32Fcm, int32_t s32PicTypeOrFptype,
                     size_t dataBytes = 24);
Bytes Vc1Slice(bool bPicHeader, int32_t s32PicType, bool bInterlace = false,
               size_t dataBytes = 24);

// ---- PES ----
// A whole PES header (from the prefix on) of a stream with a PTS in 90 kHz
// ticks, or none for a negative one.
Bytes PesHeader(uint8_t u8StreamId, int64_t s64Pts90k);

// A few groups of pictures of one standard (the frame index's standard
// numbers 0..4), with PES headers carrying PTS in front of some pictures.
Bytes SampleStream(uint32_t u32Standard, int s32Groups = 3);

// ---- H.265 streams of real encoders ----
// The stream with its VPS, SPS and PPS kept only in front of its first
// picture, as streams whose parameter sets arrive once hold them (libx265
// repeats them before every IRAP picture).
struct HevcOnceStream {
    Bytes data;
    // {offset in the old stream where a removed unit ended, bytes removed up to there}
    std::vector<std::pair<uint64_t, uint64_t>> removed;
    // Where a byte of the old stream that was kept lies now.
    uint64_t NewOffset(uint64_t u64Old) const;
};
HevcOnceStream KeepFirstHevcParameterSets(const Bytes& data);

// Offsets of the units of an H.265 stream whose type is in [u8From, u8To].
std::vector<size_t> HevcUnitsOfType(const Bytes& data, uint8_t u8From, uint8_t u8To);
// Where each access unit begins: at the parameter sets, delimiter or
// prefix SEI in front of a picture's first slice segment, else at that slice.
std::vector<size_t> HevcAccessUnits(const Bytes& data);

}  // namespace es
}  // namespace fmt_test

#endif
