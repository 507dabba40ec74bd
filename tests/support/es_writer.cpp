#include "es_writer.h"

namespace fmt_test {

void BitWriter::Put(uint64_t u64Value, int s32Bits)
{
    for (int i = s32Bits - 1; i >= 0; --i) {
        if (s32BitsInLast_ == 8) {
            bytes_.push_back(0);
            s32BitsInLast_ = 0;
        }
        if ((u64Value >> i) & 1u) {
            bytes_.back() |= static_cast<uint8_t>(0x80u >> s32BitsInLast_);
        }
        ++s32BitsInLast_;
    }
}

void BitWriter::Ue(uint32_t u32Value)
{
    const uint64_t u64Code = static_cast<uint64_t>(u32Value) + 1;
    int s32Len = 0;
    while ((u64Code >> s32Len) > 1) {
        ++s32Len;
    }
    Put(0, s32Len);
    Put(u64Code, s32Len + 1);
}

void BitWriter::Se(int32_t s32Value)
{
    const int64_t s64Value = s32Value;
    Ue(static_cast<uint32_t>(s64Value > 0 ? 2 * s64Value - 1 : -2 * s64Value));
}

void BitWriter::Trailing()
{
    Put(1, 1);
    Align();
}

void BitWriter::Align()
{
    if (s32BitsInLast_ != 8) {
        Put(0, 8 - s32BitsInLast_);
    }
}

Bytes BitWriter::Take()
{
    Align();
    Bytes out;
    out.swap(bytes_);
    s32BitsInLast_ = 8;
    return out;
}

Bytes Escape(const Bytes& payload)
{
    Bytes out;
    int zeros = 0;
    for (uint8_t u8 : payload) {
        if (zeros >= 2 && u8 <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(u8);
        zeros = (u8 == 0) ? zeros + 1 : 0;
    }
    return out;
}

Bytes Filler(size_t size, uint32_t u32Seed)
{
    Bytes out(size);
    uint32_t u32State = u32Seed * 2654435761u + 12345u;
    for (auto& u8 : out) {
        u32State = u32State * 1103515245u + 12345u;
        u8 = static_cast<uint8_t>(1 + (u32State >> 16) % 255);  // never 0
    }
    return out;
}

uint64_t EsWriter::StartCode(uint8_t u8Value, const Bytes& payload, bool bZeroByte)
{
    if (bZeroByte) {
        data_.push_back(0);
    }
    const uint64_t u64At = data_.size();
    data_.insert(data_.end(), {0, 0, 1, u8Value});
    Append(payload);
    return u64At;
}

void EsWriter::Append(const Bytes& bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }

namespace es {
namespace {

Bytes WithFiller(BitWriter& stBits, size_t dataBytes, uint32_t u32Seed)
{
    Bytes out = stBits.Take();
    const Bytes tail = Filler(dataBytes, u32Seed);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace

Bytes Mpeg2SequenceHeader(uint32_t u32Width, uint32_t u32Height, uint32_t u32BitRate, bool bMarker)
{
    BitWriter stBits;
    stBits.Put(u32Width, 12);
    stBits.Put(u32Height, 12);
    stBits.Put(1, 4);  // aspect_ratio_information
    stBits.Put(3, 4);  // frame_rate_code: 25
    stBits.Put(u32BitRate, 18);
    stBits.Flag(bMarker);
    stBits.Put(112, 10);  // vbv_buffer_size_value
    stBits.Put(0, 3);     // constrained, no matrices
    return stBits.Take();
}

Bytes Mpeg2Gop(uint32_t u32TimeCode)
{
    BitWriter stBits;
    stBits.Put(u32TimeCode, 25);
    stBits.Put(1, 1);  // closed_gop
    stBits.Put(0, 6);
    return stBits.Take();
}

Bytes Mpeg2Picture(uint32_t u32CodingType)
{
    BitWriter stBits;
    stBits.Put(5, 10);  // temporal_reference
    stBits.Put(u32CodingType, 3);
    stBits.Put(0xFFFF, 16);  // vbv_delay
    stBits.Put(0x7, 3);
    return WithFiller(stBits, 4, u32CodingType);
}

Bytes H264Sps(const Sps& stSps)
{
    BitWriter stBits;
    stBits.Put(stSps.u32Profile, 8);
    stBits.Put(0xC0, 8);  // constraint flags
    stBits.Put(30, 8);    // level_idc
    stBits.Ue(stSps.u32Id);
    const uint32_t p = stSps.u32Profile;
    if (p == 100 || p == 110 || p == 122 || p == 144 || p == 244 || p == 44) {
        stBits.Ue(stSps.u32ChromaFormat);
        if (stSps.u32ChromaFormat == 3) {
            stBits.Flag(stSps.bSeparatePlanes);
        }
        stBits.Ue(stSps.u32BitDepth - 8);
        stBits.Ue(stSps.u32BitDepth - 8);
        stBits.Flag(false);
        stBits.Flag(stSps.bScalingMatrix);
        if (stSps.bScalingMatrix) {
            // First list present with deltas that end it early, the rest
            // absent; 4:4:4 has four 8x8 lists more.
            stBits.Flag(true);
            stBits.Se(8);
            stBits.Se(-16);  // next scale 0: the remaining entries repeat
            const int s32Lists = stSps.u32ChromaFormat == 3 ? 12 : 8;
            for (int i = 1; i < s32Lists; ++i) {
                stBits.Flag(false);
            }
        }
    }
    stBits.Ue(0);  // log2_max_frame_num_minus4
    stBits.Ue(stSps.u32PocType);
    if (stSps.u32PocType == 0) {
        stBits.Ue(2);
    } else if (stSps.u32PocType == 1) {
        stBits.Flag(false);
        stBits.Se(-1);
        stBits.Se(2);
        stBits.Ue(2);
        stBits.Se(3);
        stBits.Se(-4);
    }
    stBits.Ue(1);  // max_num_ref_frames
    stBits.Flag(false);
    stBits.Ue(stSps.u32WidthMbs - 1);
    stBits.Ue(stSps.u32HeightUnits - 1);
    stBits.Flag(stSps.bFrameMbsOnly);
    if (!stSps.bFrameMbsOnly) {
        stBits.Flag(false);
    }
    stBits.Flag(true);  // direct_8x8_inference_flag
    const bool bCrop =
        stSps.u32CropLeft || stSps.u32CropRight || stSps.u32CropTop || stSps.u32CropBottom;
    stBits.Flag(bCrop);
    if (bCrop) {
        stBits.Ue(stSps.u32CropLeft);
        stBits.Ue(stSps.u32CropRight);
        stBits.Ue(stSps.u32CropTop);
        stBits.Ue(stSps.u32CropBottom);
    }
    stBits.Flag(false);  // vui_parameters_present_flag
    stBits.Trailing();
    return Escape(stBits.Take());
}

Bytes H264Pps(uint32_t u32PpsId, uint32_t u32SpsId)
{
    BitWriter stBits;
    stBits.Ue(u32PpsId);
    stBits.Ue(u32SpsId);
    stBits.Put(0x2C, 8);  // a few flags and fields that follow
    stBits.Trailing();
    return Escape(stBits.Take());
}

Bytes H264Slice(uint32_t u32FirstMb, uint32_t u32SliceType, uint32_t u32PpsId, size_t dataBytes)
{
    BitWriter stBits;
    stBits.Ue(u32FirstMb);
    stBits.Ue(u32SliceType);
    stBits.Ue(u32PpsId);
    stBits.Put(1, 1);
    stBits.Align();
    return Escape(WithFiller(stBits, dataBytes, u32FirstMb * 7 + u32SliceType));
}

Bytes H264Aud() { return {0xF0}; }

Bytes Mpeg4Vol(const Vol& stVol)
{
    BitWriter stBits;
    stBits.Flag(false);  // random_accessible_vol
    stBits.Put(1, 8);    // video_object_type_indication: simple
    stBits.Flag(stVol.bObjectLayerId);
    if (stVol.bObjectLayerId) {
        stBits.Put(2, 4);
        stBits.Put(1, 3);
    }
    stBits.Put(1, 4);  // aspect_ratio_info: square
    stBits.Flag(stVol.bControlParameters);
    if (stVol.bControlParameters) {
        stBits.Put(1, 2);  // chroma_format 4:2:0
        stBits.Flag(false);
        stBits.Flag(stVol.bVbvParameters);
        if (stVol.bVbvParameters) {
            stBits.Put(1, 15), stBits.Put(1, 1), stBits.Put(1, 15), stBits.Put(1, 1);
            stBits.Put(1, 15), stBits.Put(1, 1), stBits.Put(1, 3), stBits.Put(1, 11);
            stBits.Put(1, 1), stBits.Put(1, 15), stBits.Put(1, 1);
        }
    }
    stBits.Put(stVol.u32Shape, 2);
    stBits.Put(1, 1);
    stBits.Put(stVol.u32Resolution, 16);
    stBits.Put(1, 1);
    stBits.Flag(stVol.bFixedRate);
    if (stVol.bFixedRate) {
        int bits = 0;
        while ((stVol.u32Resolution - 1) >> bits) {
            ++bits;
        }
        stBits.Put(1, bits < 1 ? 1 : bits);
    }
    stBits.Put(1, 1);
    stBits.Put(stVol.u32Width, 13);
    stBits.Put(1, 1);
    stBits.Put(stVol.u32Height, 13);
    stBits.Put(1, 1);
    stBits.Put(0x5, 3);  // interlaced 0, obmc_disable 1, sprite 0
    stBits.Trailing();
    return stBits.Take();
}

Bytes Mpeg4Vop(uint32_t u32CodingType, size_t dataBytes)
{
    BitWriter stBits;
    stBits.Put(u32CodingType, 2);
    stBits.Put(0x2B, 6);  // modulo_time_base, markers and time increment
    return WithFiller(stBits, dataBytes, u32CodingType + 40);
}

Bytes AvsSequenceHeader(uint32_t u32Width, uint32_t u32Height, bool bProgressive)
{
    BitWriter stBits;
    stBits.Put(0x20, 8);  // profile_id
    stBits.Put(0x42, 8);  // level_id
    stBits.Flag(bProgressive);
    stBits.Put(u32Width, 14);
    stBits.Put(u32Height, 14);
    stBits.Put(1, 2);      // chroma_format
    stBits.Put(1, 3);      // sample_precision
    stBits.Put(1, 4);      // aspect_ratio
    stBits.Put(3, 4);      // frame_rate_code
    stBits.Put(5000, 18);  // bit_rate_lower
    stBits.Put(1, 1);
    stBits.Put(1, 12);  // bit_rate_upper
    stBits.Put(0, 1);
    stBits.Put(1, 1);
    stBits.Put(0x3FFF, 18);
    stBits.Put(0, 3);
    return stBits.Take();
}

Bytes AvsIPicture(size_t dataBytes)
{
    BitWriter stBits;
    stBits.Put(0xFFFF, 16);  // bbv_delay
    stBits.Put(0xC5, 8);
    return WithFiller(stBits, dataBytes, 70);
}

Bytes AvsPbPicture(uint32_t u32CodingType, size_t dataBytes)
{
    BitWriter stBits;
    stBits.Put(0xFFFF, 16);  // bbv_delay
    stBits.Put(u32CodingType, 2);
    stBits.Put(0x25, 6);
    return WithFiller(stBits, dataBytes, 80 + u32CodingType);
}

Bytes Vc1SequenceHeader(uint32_t u32Width, uint32_t u32Height, bool bInterlace)
{
    BitWriter stBits;
    stBits.Put(3, 2);  // profile: advanced
    stBits.Put(3, 3);  // level
    stBits.Put(1, 2);  // colordiff_format
    stBits.Put(7, 3);
    stBits.Put(31, 5);
    stBits.Put(1, 1);
    stBits.Put(u32Width / 2 - 1, 12);
    stBits.Put(u32Height / 2 - 1, 12);
    stBits.Put(0, 1);  // pulldown
    stBits.Flag(bInterlace);
    stBits.Put(0x21, 6);
    stBits.Trailing();
    return Escape(stBits.Take());
}

Bytes Vc1EntryPoint() { return {0x4C, 0x8A, 0xF0, 0x67, 0x11, 0x80}; }

void Vc1Ptype(BitWriter& stBits, int32_t s32PicType)
{
    switch (s32PicType) {
    case 1: stBits.Put(0, 1); break;   // P
    case 2: stBits.Put(2, 2); break;   // B
    case 0: stBits.Put(6, 3); break;   // I
    case 4: stBits.Put(14, 4); break;  // BI
    default: stBits.Put(15, 4); break; // skipped
    }
}

Bytes Vc1FrameHeader(bool bInterlace, uint32_t u32Fcm, int32_t s32PicTypeOrFptype,
                     size_t dataBytes)
{
    BitWriter stBits;
    if (bInterlace) {
        if (u32Fcm == 0) {
            stBits.Put(0, 1);
        } else {
            stBits.Put(u32Fcm == 2 ? 2 : 3, 2);
        }
    }
    if (bInterlace && u32Fcm == 3) {
        stBits.Put(static_cast<uint32_t>(s32PicTypeOrFptype), 3);
    } else {
        Vc1Ptype(stBits, s32PicTypeOrFptype);
    }
    stBits.Put(1, 1);
    return Escape(WithFiller(stBits, dataBytes, 90 + static_cast<uint32_t>(s32PicTypeOrFptype)));
}

Bytes Vc1Slice(bool bPicHeader, int32_t s32PicType, bool bInterlace, size_t dataBytes)
{
    BitWriter stBits;
    stBits.Put(3, 9);  // SLICE_ADDR
    stBits.Flag(bPicHeader);
    if (bPicHeader && bInterlace) {
        stBits.Put(0, 1);  // FCM: progressive
    }
    if (bPicHeader) {
        Vc1Ptype(stBits, s32PicType);
    }
    stBits.Put(1, 1);
    return Escape(WithFiller(stBits, dataBytes, 100));
}

Bytes PesHeader(uint8_t u8StreamId, int64_t s64Pts90k)
{
    Bytes out = {0, 0, 1, u8StreamId, 0, 0, 0x80};
    if (s64Pts90k < 0) {
        out.insert(out.end(), {0x00, 0x00});
        return out;
    }
    const uint64_t u64Pts = static_cast<uint64_t>(s64Pts90k);
    out.insert(out.end(), {0x80, 0x05});
    out.push_back(static_cast<uint8_t>(0x21 | ((u64Pts >> 29) & 0x0E)));
    out.push_back(static_cast<uint8_t>(u64Pts >> 22));
    out.push_back(static_cast<uint8_t>(0x01 | ((u64Pts >> 14) & 0xFE)));
    out.push_back(static_cast<uint8_t>(u64Pts >> 7));
    out.push_back(static_cast<uint8_t>(0x01 | ((u64Pts << 1) & 0xFE)));
    return out;
}

namespace {

void Pes(EsWriter& es, int64_t s64Pts90k)
{
    es.Append(PesHeader(0xE0, s64Pts90k));
}

void Mpeg2Group(EsWriter& es, int g)
{
    Pes(es, 90000 + 3600 * g);
    es.StartCode(0xB3, Mpeg2SequenceHeader(720, 576, 0x3A98), true);
    es.StartCode(0xB8, Mpeg2Gop(0x1000 + static_cast<uint32_t>(g)));
    for (uint32_t type : {1u, 2u, 3u, 3u}) {
        es.StartCode(0x00, Mpeg2Picture(type));
        es.StartCode(0x01, Filler(40, type));
    }
}

void H264Group(EsWriter& es, int g)
{
    Pes(es, 180000 + 3600 * g);
    es.StartCode(kNalAud, H264Aud(), true);
    Sps stSps;
    stSps.u32Profile = 100;
    stSps.u32HeightUnits = 68;
    stSps.u32WidthMbs = 120;
    stSps.u32CropBottom = 4;
    es.StartCode(kNalSps, H264Sps(stSps));
    es.StartCode(kNalPps, H264Pps(0, 0));
    es.StartCode(kNalIdr, H264Slice(0, 7, 0), true);
    es.StartCode(kNalIdr, H264Slice(40, 7, 0));
    for (uint32_t type : {5u, 6u, 1u}) {
        es.StartCode(kNalAud, H264Aud(), true);
        es.StartCode(kNalSlice, H264Slice(0, type, 0));
        es.StartCode(kNalSlice, H264Slice(60, type, 0));
    }
}

void Mpeg4Group(EsWriter& es, int g)
{
    Pes(es, 3600 * g);
    es.StartCode(0xB0, {0xF5});
    es.StartCode(0xB5, {0x09});
    es.StartCode(0x00);
    es.StartCode(0x20, Mpeg4Vol(Vol{}));
    es.StartCode(0xB2, {'t', 'e', 's', 't'});
    for (uint32_t type : {0u, 1u, 2u, 2u}) {
        es.StartCode(0xB6, Mpeg4Vop(type));
    }
}

void AvsGroup(EsWriter& es, int g)
{
    Pes(es, 3600 * g);
    es.StartCode(0xB0, AvsSequenceHeader(1920, 544, false));
    es.StartCode(0xB3, AvsIPicture());
    for (uint32_t type : {1u, 2u, 2u}) {
        es.StartCode(0xB6, AvsPbPicture(type));
    }
}

void Vc1Group(EsWriter& es, int g)
{
    Pes(es, 3600 * g);
    es.StartCode(0x0F, Vc1SequenceHeader(1920, 1088, false));
    es.StartCode(0x0E, Vc1EntryPoint());
    es.StartCode(0x0D, Vc1FrameHeader(false, 0, 0));
    for (int32_t type : {1, 2, 2}) {
        es.StartCode(0x0D, Vc1FrameHeader(false, 0, type));
    }
}

}  // namespace

Bytes SampleStream(uint32_t u32Standard, int s32Groups)
{
    EsWriter es;
    for (int g = 0; g < s32Groups; ++g) {
        switch (u32Standard) {
        case 0: Mpeg2Group(es, g); break;
        case 1: Mpeg4Group(es, g); break;
        case 2: AvsGroup(es, g); break;
        case 3: H264Group(es, g); break;
        default: Vc1Group(es, g); break;
        }
    }
    return es.Data();
}

namespace {

// Every 00 00 01 of the stream, and its size as the last entry.
std::vector<size_t> UnitStarts(const Bytes& data)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i);
        }
    }
    starts.push_back(data.size());
    return starts;
}

uint8_t HevcType(const Bytes& data, size_t start) { return (data[start + 3] >> 1) & 0x3F; }

}  // namespace

uint64_t HevcOnceStream::NewOffset(uint64_t u64Old) const
{
    uint64_t u64Gone = 0;
    for (const auto& r : removed) {
        if (r.first <= u64Old) {
            u64Gone = r.second;
        }
    }
    return u64Old - u64Gone;
}

HevcOnceStream KeepFirstHevcParameterSets(const Bytes& data)
{
    const std::vector<size_t> starts = UnitStarts(data);
    HevcOnceStream out;
    out.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(starts[0]));
    bool bSeenPicture = false;
    uint64_t u64Gone = 0;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const uint8_t u8Type = HevcType(data, starts[k]);
        bSeenPicture = bSeenPicture || u8Type <= 31;
        const size_t len = starts[k + 1] - starts[k];
        if (bSeenPicture && u8Type >= 32 && u8Type <= 34) {
            u64Gone += len;
            out.removed.emplace_back(starts[k + 1], u64Gone);
            continue;
        }
        out.data.insert(out.data.end(), data.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                        data.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
    }
    return out;
}

std::vector<size_t> HevcUnitsOfType(const Bytes& data, uint8_t u8From, uint8_t u8To)
{
    std::vector<size_t> found;
    const std::vector<size_t> starts = UnitStarts(data);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const uint8_t u8Type = HevcType(data, starts[k]);
        if (u8Type >= u8From && u8Type <= u8To) {
            found.push_back(starts[k]);
        }
    }
    return found;
}

std::vector<size_t> HevcAccessUnits(const Bytes& data)
{
    std::vector<size_t> found;
    const std::vector<size_t> starts = UnitStarts(data);
    int64_t s64Begin = -1;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const uint8_t u8Type = HevcType(data, starts[k]);
        if ((u8Type >= 32 && u8Type <= 35) || u8Type == 39) {
            s64Begin = s64Begin < 0 ? static_cast<int64_t>(starts[k]) : s64Begin;
        } else if (u8Type <= 31) {
            if (starts[k] + 5 < data.size() && (data[starts[k] + 5] & 0x80) != 0) {
                found.push_back(s64Begin >= 0 ? static_cast<size_t>(s64Begin) : starts[k]);
            }
            s64Begin = -1;
        }
    }
    return found;
}

}  // namespace es
}  // namespace fmt_test
