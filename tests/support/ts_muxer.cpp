#include "ts_muxer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace fmt_test {
namespace {

constexpr size_t kTsHeaderLen = 4;
constexpr size_t kTsBodyLen = 188;
constexpr size_t kFileSinkBuffer = 8 << 20;
constexpr int64_t kPts33Mask = (int64_t{1} << 33) - 1;
constexpr int64_t kPcrLead = 9000;  // PCR runs 100 ms ahead of decoding
constexpr int64_t kAudioFrameTicks = 2160;  // 1152 samples at 48 kHz

uint32_t MpegCrc32(const uint8_t* pu8Data, size_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint32_t>(pu8Data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

void AppendU16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void FinishSection(std::vector<uint8_t>& section)
{
    // section_length counts from after its own field up to and with the CRC
    const size_t sectionLength = section.size() - 3 + 4;
    section[1] = static_cast<uint8_t>(0xB0 | ((sectionLength >> 8) & 0x0F));
    section[2] = static_cast<uint8_t>(sectionLength);
    const uint32_t crc = MpegCrc32(section.data(), section.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        section.push_back(static_cast<uint8_t>(crc >> shift));
    }
}

// The bytes beyond the 188 of a packet.
void FillTail(uint8_t* pu8Out, size_t len, TsTail eTail, uint32_t& u32State)
{
    for (size_t i = 0; i < len; ++i) {
        switch (eTail) {
        case TsTail::Ones: pu8Out[i] = 0xFF; break;
        case TsTail::Zeros: pu8Out[i] = 0x00; break;
        case TsTail::Random:
            u32State = u32State * 1103515245u + 12345u;
            pu8Out[i] = static_cast<uint8_t>(u32State >> 16);
            break;
        }
    }
}

// Bytes in front of the 188 of a packet: the time code of a 192-byte packet.
size_t PrefixLenOf(uint32_t u32PacketSize) { return u32PacketSize == 192 ? 4 : 0; }

// The 5-byte PTS/DTS field of a PES header with its 4-bit prefix.
void AppendTimeStamp(std::vector<uint8_t>& out, uint8_t u8Prefix, int64_t s64Ticks)
{
    const uint64_t t = static_cast<uint64_t>(s64Ticks & kPts33Mask);
    out.push_back(static_cast<uint8_t>((u8Prefix << 4) | ((t >> 29) & 0x0E) | 1));
    out.push_back(static_cast<uint8_t>(t >> 22));
    out.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
    out.push_back(static_cast<uint8_t>(t >> 7));
    out.push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
}

// MSB-first bit writer for parameter sets.
class BitWriter {
public:
    void Bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            Bit((value >> i) & 1);
        }
    }
    void Ue(uint32_t value)
    {
        const uint32_t coded = value + 1;
        int len = 0;
        while ((coded >> len) > 1) {
            ++len;
        }
        Bits(0, len);
        Bits(coded, len + 1);
    }
    void Se(int32_t value) { Ue(value <= 0 ? static_cast<uint32_t>(-2 * value) : 2 * value - 1); }
    // rbsp_trailing_bits
    std::vector<uint8_t> Finish()
    {
        Bit(1);
        while (count_ != 0) {
            Bit(0);
        }
        return bytes_;
    }

private:
    void Bit(uint32_t bit)
    {
        cur_ = static_cast<uint8_t>((cur_ << 1) | bit);
        if (++count_ == 8) {
            bytes_.push_back(cur_);
            cur_ = 0;
            count_ = 0;
        }
    }
    std::vector<uint8_t> bytes_;
    uint8_t cur_ = 0;
    int count_ = 0;
};

// A NAL unit with a 4-byte start code and emulation prevention.
void AppendNal(std::vector<uint8_t>& out, uint8_t u8Header, const std::vector<uint8_t>& rbsp)
{
    out.insert(out.end(), {0, 0, 0, 1, u8Header});
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

std::vector<uint8_t> H264Sps(uint32_t u32Width, uint32_t u32Height)
{
    BitWriter bw;
    bw.Bits(66, 8);  // profile_idc: baseline
    bw.Bits(0, 8);   // constraint flags, reserved
    bw.Bits(30, 8);  // level_idc
    bw.Ue(0);        // seq_parameter_set_id
    bw.Ue(0);        // log2_max_frame_num_minus4
    bw.Ue(2);        // pic_order_cnt_type
    bw.Ue(1);        // max_num_ref_frames
    bw.Bits(0, 1);   // gaps_in_frame_num_value_allowed_flag
    const uint32_t mbW = (u32Width + 15) / 16, mbH = (u32Height + 15) / 16;
    bw.Ue(mbW - 1);
    bw.Ue(mbH - 1);
    bw.Bits(1, 1);  // frame_mbs_only_flag
    bw.Bits(1, 1);  // direct_8x8_inference_flag
    const uint32_t cropR = (mbW * 16 - u32Width) / 2, cropB = (mbH * 16 - u32Height) / 2;
    bw.Bits(cropR || cropB ? 1 : 0, 1);
    if (cropR || cropB) {
        bw.Ue(0);
        bw.Ue(cropR);
        bw.Ue(0);
        bw.Ue(cropB);
    }
    bw.Bits(0, 1);  // vui_parameters_present_flag
    return bw.Finish();
}

std::vector<uint8_t> H264Pps()
{
    BitWriter bw;
    bw.Ue(0);       // pic_parameter_set_id
    bw.Ue(0);       // seq_parameter_set_id
    bw.Bits(0, 2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
    bw.Ue(0);       // num_slice_groups_minus1
    bw.Ue(0);
    bw.Ue(0);       // num_ref_idx_l0/l1_default_active_minus1
    bw.Bits(0, 3);  // weighted_pred_flag, weighted_bipred_idc
    bw.Se(0);
    bw.Se(0);
    bw.Se(0);       // pic_init_qp/qs, chroma_qp_index_offset
    bw.Bits(4, 3);  // deblocking_filter_control_present_flag, constrained_intra, redundant_pic_cnt
    return bw.Finish();
}

std::vector<uint8_t> H264SliceHeader(char cType)
{
    BitWriter bw;
    bw.Ue(0);                                           // first_mb_in_slice
    bw.Ue(cType == 'I' ? 7 : cType == 'B' ? 6 : 5);     // slice_type
    bw.Ue(0);                                           // pic_parameter_set_id
    bw.Bits(0x2A, 6);
    return bw.Finish();
}

}  // namespace

// ---- sinks ----------------------------------------------------------------

void TsMemorySink::Write(const uint8_t* pu8Data, size_t len)
{
    bytes.insert(bytes.end(), pu8Data, pu8Data + len);
}

TsFileSink::TsFileSink(const std::string& path) : file_(std::fopen(path.c_str(), "wb"))
{
    buffer_.reserve(kFileSinkBuffer);
}

TsFileSink::~TsFileSink() { Close(); }

void TsFileSink::Flush()
{
    if (file_ != nullptr && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        failed_ = true;
    }
    buffer_.clear();
}

void TsFileSink::Write(const uint8_t* pu8Data, size_t len)
{
    if (buffer_.size() + len > kFileSinkBuffer) {
        Flush();
    }
    buffer_.insert(buffer_.end(), pu8Data, pu8Data + len);
    position_ += static_cast<int64_t>(len);
}

bool TsFileSink::Close()
{
    if (file_ == nullptr) {
        return false;
    }
    Flush();
    failed_ = std::fclose(file_) != 0 || failed_;
    file_ = nullptr;
    return !failed_;
}

// ---- muxer ----------------------------------------------------------------

TsMuxer::TsMuxer(const TsMuxConfig& config, TsSink& sink)
    : config_(config), u32TailState_(config.u32TailSeed), sink_(sink)
{
}

size_t TsMuxer::PrefixLen() const { return PrefixLenOf(config_.u32PacketSize); }

const TsMuxStream* TsMuxer::Stream(uint16_t u16Pid) const
{
    for (const TsMuxStream& stream : config_.streams) {
        if (stream.u16Pid == u16Pid) {
            return &stream;
        }
    }
    return nullptr;
}

void TsMuxer::WritePacket(uint16_t u16Pid, bool bStart, const uint8_t* pu8Payload, size_t len,
                          bool bPcr, int64_t s64Pcr)
{
    uint8_t framed[204];
    const size_t prefix = PrefixLen();
    FillTail(framed, config_.u32PacketSize - kTsBodyLen, config_.eTail, u32TailState_);
    if (prefix == 0) {
        std::memmove(framed + kTsBodyLen, framed, config_.u32PacketSize - kTsBodyLen);
    }
    uint8_t* packet = framed + prefix;
    std::memset(packet, 0xFF, kTsBodyLen);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>((bStart ? 0x40 : 0) | ((u16Pid >> 8) & 0x1F));
    packet[2] = static_cast<uint8_t>(u16Pid);
    const size_t afNeeded = bPcr ? 8 : 0;  // length byte, flags, 6 PCR bytes
    const size_t room = kTsBodyLen - kTsHeaderLen;
    size_t afLen = afNeeded;
    if (len + afLen < room) {
        afLen = room - len;  // stuffing in the adaptation field
    }
    const uint8_t u8Afc = afLen > 0 ? 3 : 1;
    packet[3] = static_cast<uint8_t>((u8Afc << 4) | (au8Cc_[u16Pid] & 0x0F));
    au8Cc_[u16Pid] = static_cast<uint8_t>(au8Cc_[u16Pid] + 1);
    if (afLen > 0) {
        packet[4] = static_cast<uint8_t>(afLen - 1);
        if (afLen > 1) {
            packet[5] = bPcr ? 0x10 : 0x00;
        }
        if (bPcr) {
            const uint64_t base = static_cast<uint64_t>(s64Pcr & kPts33Mask);
            packet[6] = static_cast<uint8_t>(base >> 25);
            packet[7] = static_cast<uint8_t>(base >> 17);
            packet[8] = static_cast<uint8_t>(base >> 9);
            packet[9] = static_cast<uint8_t>(base >> 1);
            packet[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
            packet[11] = 0;
        }
    }
    std::memcpy(packet + kTsHeaderLen + afLen, pu8Payload, len);
    sink_.Write(framed, config_.u32PacketSize);
}

void TsMuxer::WriteSection(uint16_t u16Pid, const std::vector<uint8_t>& section)
{
    std::vector<uint8_t> payload{0};  // pointer_field
    payload.insert(payload.end(), section.begin(), section.end());
    WritePacket(u16Pid, true, payload.data(), payload.size(), false, 0);
}

void TsMuxer::WritePsi()
{
    std::vector<uint8_t> pat{0x00, 0, 0};
    AppendU16(pat, 1);  // transport_stream_id
    pat.insert(pat.end(), {0xC1, 0x00, 0x00});
    AppendU16(pat, config_.u16ProgramNumber);
    AppendU16(pat, 0xE000 | kTsPmtPid);
    FinishSection(pat);
    WriteSection(0, pat);

    std::vector<uint8_t> pmt{0x02, 0, 0};
    AppendU16(pmt, config_.u16ProgramNumber);
    pmt.insert(pmt.end(), {0xC1, 0x00, 0x00});
    AppendU16(pmt, 0xE000 | config_.u16PcrPid);
    AppendU16(pmt, 0xF000);  // program_info_length 0
    for (const TsMuxStream& stream : config_.streams) {
        pmt.push_back(stream.u8StreamType);
        AppendU16(pmt, 0xE000 | stream.u16Pid);
        AppendU16(pmt, 0xF000 | static_cast<uint32_t>(stream.descriptors.size()));
        pmt.insert(pmt.end(), stream.descriptors.begin(), stream.descriptors.end());
    }
    FinishSection(pmt);
    WriteSection(kTsPmtPid, pmt);
}

std::vector<int64_t> TsMuxer::WritePes(uint16_t u16Pid, const uint8_t* pu8Data, size_t len,
                                       int64_t s64Pts, int64_t s64Dts,
                                       const std::vector<size_t>& marks)
{
    if (config_.u32PsiEveryPes > 0 && u32PesCount_ % config_.u32PsiEveryPes == 0) {
        WritePsi();
    }
    ++u32PesCount_;
    const TsMuxStream* pstStream = Stream(u16Pid);
    const uint8_t u8StreamId = pstStream ? pstStream->u8StreamId : 0xE0;
    std::vector<uint8_t> pes{0, 0, 1, u8StreamId, 0, 0, 0x80};
    const bool bDts = s64Dts >= 0;
    pes.push_back(bDts ? 0xC0 : 0x80);
    pes.push_back(bDts ? 10 : 5);
    AppendTimeStamp(pes, bDts ? 3 : 2, s64Pts);
    if (bDts) {
        AppendTimeStamp(pes, 1, s64Dts);
    }
    const size_t headerLen = pes.size();
    const size_t pesLength = headerLen - 6 + len;
    if (pesLength <= 0xFFFF && u8StreamId < 0xE0) {
        pes[4] = static_cast<uint8_t>(pesLength >> 8);
        pes[5] = static_cast<uint8_t>(pesLength);
    }
    pes.insert(pes.end(), pu8Data, pu8Data + len);

    std::vector<int64_t> positions(marks.size(), -1);
    const bool bPcr = config_.bPcr && u16Pid == config_.u16PcrPid;
    const int64_t s64Pcr = std::max<int64_t>(0, (bDts ? s64Dts : s64Pts) - kPcrLead);
    size_t done = 0;
    while (done < pes.size()) {
        const bool bFirst = done == 0;
        const size_t room = kTsBodyLen - kTsHeaderLen - (bFirst && bPcr ? 8 : 0);
        const size_t take = std::min(room, pes.size() - done);
        const int64_t s64PayloadPos =
            sink_.Position() + static_cast<int64_t>(PrefixLen() + kTsBodyLen - take);
        for (size_t m = 0; m < marks.size(); ++m) {
            const size_t at = headerLen + marks[m];
            if (at >= done && at < done + take) {
                positions[m] = s64PayloadPos + static_cast<int64_t>(at - done);
            }
        }
        if (bFirst) {
            s64LastPesStart_ = s64PayloadPos;
        }
        WritePacket(u16Pid, bFirst, pes.data() + done, take, bFirst && bPcr, s64Pcr);
        done += take;
    }
    return positions;
}

void TsMuxer::WriteRaw(const uint8_t* pu8Data, size_t len) { sink_.Write(pu8Data, len); }

void TsMuxer::WriteZeros(int64_t s64Count)
{
    static const uint8_t zeros[65536] = {};
    while (s64Count > 0) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(s64Count, sizeof zeros));
        sink_.Write(zeros, chunk);
        s64Count -= static_cast<int64_t>(chunk);
    }
}

// ---- synthetic elementary streams ----------------------------------------

void AppendFiller(std::vector<uint8_t>& out, size_t len, uint32_t u32Seed)
{
    // Never 0x00 or 0x01, so no start-code prefix can form inside.
    uint32_t x = u32Seed * 2654435761u + 1;
    const size_t base = out.size();
    out.resize(base + len);
    for (size_t i = 0; i < len; ++i) {
        x = x * 1103515245u + 12345u;
        out[base + i] = static_cast<uint8_t>(0x02 | ((x >> 16) & 0xFD));
    }
}

TsEsFrame MakeMpeg2Picture(char cType, bool bSequenceHeader, uint32_t u32Width,
                           uint32_t u32Height, size_t payloadLen, uint32_t u32Seed)
{
    TsEsFrame frame;
    frame.cType = cType;
    std::vector<uint8_t>& b = frame.bytes;
    if (bSequenceHeader) {
        // 12+12 bits of size, aspect 2 (4:3), frame rate 3 (25), bit rate
        // 15000 x 400 bit/s, marker, VBV size 112, constrained 0, no matrices
        const uint32_t bitRate = 15000;
        b.insert(b.end(), {0, 0, 1, 0xB3, static_cast<uint8_t>(u32Width >> 4),
                           static_cast<uint8_t>(((u32Width & 0xF) << 4) | (u32Height >> 8)),
                           static_cast<uint8_t>(u32Height), 0x23,
                           static_cast<uint8_t>(bitRate >> 10), static_cast<uint8_t>(bitRate >> 2),
                           static_cast<uint8_t>(((bitRate & 3) << 6) | 0x20 | (112 >> 5)),
                           static_cast<uint8_t>((112 & 0x1F) << 3)});
        // sequence extension: main profile, progressive, 4:2:0
        b.insert(b.end(), {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
    }
    if (cType == 'I') {
        b.insert(b.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40});  // GOP, closed
    }
    frame.endMarkOffset = bSequenceHeader ? 0 : b.size();
    const uint8_t u8Coding = cType == 'I' ? 1 : cType == 'P' ? 2 : 3;
    b.insert(b.end(), {0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(u8Coding << 3), 0xFF, 0xF8});
    b.insert(b.end(), {0, 0, 1, 0x01});  // first slice
    AppendFiller(b, payloadLen, u32Seed);
    frame.keyStartOffset = 0;
    return frame;
}

TsEsFrame MakeH264Picture(char cType, bool bParameterSets, uint32_t u32Width, uint32_t u32Height,
                          size_t payloadLen, uint32_t u32Seed)
{
    TsEsFrame frame;
    frame.cType = cType;
    std::vector<uint8_t>& b = frame.bytes;
    b.insert(b.end(), {0, 0, 0, 1, 0x09, 0xF0});  // access unit delimiter
    frame.endMarkOffset = 1;                      // the 00 00 01 of the delimiter
    if (bParameterSets) {
        frame.keyStartOffset = b.size() + 1;
        AppendNal(b, 0x67, H264Sps(u32Width, u32Height));
        AppendNal(b, 0x68, H264Pps());
    }
    const uint8_t u8Header = cType == 'I' ? 0x65 : cType == 'P' ? 0x41 : 0x01;
    AppendNal(b, u8Header, H264SliceHeader(cType));
    AppendFiller(b, payloadLen, u32Seed);
    return frame;
}

TsEsFrame MakeAudioFrame(size_t len, uint32_t u32Seed)
{
    TsEsFrame frame;
    frame.cType = 'A';
    frame.bytes = {0xFF, 0xFD, 0xA4, 0x04};  // MPEG-1 layer II, 192 kbit/s, 48 kHz
    AppendFiller(frame.bytes, len > 4 ? len - 4 : 0, u32Seed);
    return frame;
}

namespace {

// Display position within a GOP for coding position k: I0 P3 B1 B2 P6 B4 B5 ...
uint32_t DisplayIndex(uint32_t k, bool bBFrames)
{
    if (!bBFrames || k == 0) {
        return k;
    }
    const uint32_t group = (k - 1) / 3, inGroup = (k - 1) % 3;
    return inGroup == 0 ? group * 3 + 3 : group * 3 + inGroup;
}

char PictureType(uint32_t k, bool bBFrames)
{
    if (k == 0) {
        return 'I';
    }
    return (!bBFrames || (k - 1) % 3 == 0) ? 'P' : 'B';
}

TsMuxConfig SynthConfig(const TsSynthPlan& plan)
{
    TsMuxConfig config;
    config.u32PacketSize = plan.u32PacketSize;
    config.eTail = plan.eTail;
    config.bPcr = plan.bPcr;
    config.u32PsiEveryPes = plan.u32PsiEvery;
    if (plan.codec != TsCodec::AudioOnly) {
        TsMuxStream video;
        video.u8StreamType = plan.codec == TsCodec::H264 ? 0x1B : 0x02;
        config.streams.push_back(video);
    }
    if (plan.bAudio || plan.codec == TsCodec::AudioOnly) {
        TsMuxStream audio;
        audio.u16Pid = kTsAudioPid;
        audio.u8StreamType = 0x03;
        audio.u8StreamId = 0xC0;
        config.streams.push_back(audio);
    }
    config.u16PcrPid = config.streams.front().u16Pid;
    return config;
}

}  // namespace

TsSynthTruth MakeSyntheticTs(const TsSynthPlan& plan, TsSink& sink)
{
    TsSynthTruth truth;
    TsMuxer mux(SynthConfig(plan), sink);
    mux.WriteRaw(reinterpret_cast<const uint8_t*>(plan.junkPrefix.data()), plan.junkPrefix.size());
    mux.WritePsi();
    const bool bAudioOnly = plan.codec == TsCodec::AudioOnly;
    const bool bAudio = plan.bAudio || bAudioOnly;
    int64_t s64Offset = plan.s64StartPts;  // added to nominal times; moves at the restart
    bool bRestarted = false;
    int64_t s64AudioTicks = 0;             // nominal time of the next audio frame
    int64_t s64PendingEnd = -1;            // index of the key frame whose end is still open
    uint32_t u32Seed = 1;
    const int64_t s64AudioTicksPerFrame = bAudioOnly ? plan.s64FrameTicks : kAudioFrameTicks;

    for (uint32_t n = 0; sink.Position() < plan.s64TargetBytes; ++n) {
        const int64_t s64Nominal = static_cast<int64_t>(n) * plan.s64FrameTicks;
        const uint32_t k = n % plan.u32GopLength;
        if (!bRestarted && plan.s64RestartAtByte >= 0 && sink.Position() >= plan.s64RestartAtByte &&
            k == 0) {
            s64Offset = plan.s64RestartPts - s64Nominal;
            s64AudioTicks = s64Nominal;
            bRestarted = true;
        }
        while (bAudio && s64AudioTicks <= s64Nominal) {
            TsEsFrame audio = MakeAudioFrame(plan.audioFrameBytes, ++u32Seed);
            mux.WritePes(kTsAudioPid, audio.bytes.data(), audio.bytes.size(),
                         s64AudioTicks + s64Offset);
            if (bAudioOnly) {
                truth.keyFrames.push_back({(s64AudioTicks + s64Offset) & kPts33Mask,
                                           mux.LastPesStart(), -1});
            }
            s64AudioTicks += s64AudioTicksPerFrame;
        }
        if (bAudioOnly) {
            continue;
        }
        const char cType = PictureType(k, plan.bBFrames);
        const bool bHeavy = plan.u32RateWaveGops > 0 &&
                            (n / plan.u32GopLength / plan.u32RateWaveGops) % 2 == 0;
        const size_t len = (cType == 'I' ? plan.keyFrameBytes : plan.otherFrameBytes) * (bHeavy ? 3 : 1);
        const bool bHeaders = cType == 'I' && (!plan.bSequenceHeaderOnce || n == 0);
        TsEsFrame frame = plan.codec == TsCodec::H264
                              ? MakeH264Picture(cType, bHeaders, plan.u32Width, plan.u32Height, len,
                                                ++u32Seed)
                              : MakeMpeg2Picture(cType, bHeaders, plan.u32Width, plan.u32Height,
                                                 len, ++u32Seed);
        const int64_t s64Display =
            s64Nominal - static_cast<int64_t>(k) * plan.s64FrameTicks +
            static_cast<int64_t>(DisplayIndex(k, plan.bBFrames)) * plan.s64FrameTicks;
        const int64_t s64Pts = s64Display + s64Offset + (plan.bBFrames ? plan.s64FrameTicks : 0);
        const int64_t s64Dts = plan.bBFrames ? s64Nominal + s64Offset : -1;
        const std::vector<int64_t> pos = mux.WritePes(
            kTsVideoPid, frame.bytes.data(), frame.bytes.size(), s64Pts, s64Dts,
            {frame.keyStartOffset, frame.endMarkOffset});
        if (s64PendingEnd >= 0) {
            truth.keyFrames[static_cast<size_t>(s64PendingEnd)].s64End = pos[1];
            s64PendingEnd = -1;
        }
        if (bHeaders && plan.codec == TsCodec::Mpeg2) {
            truth.s64SeqHdrPos = pos[0];
            ++truth.u32SeqHdrCount;
        }
        if (cType == 'I') {
            // MPEG-2 key frames begin at the last sequence header, however old
            const int64_t s64Start =
                plan.codec == TsCodec::Mpeg2 ? truth.s64SeqHdrPos : pos[0];
            truth.keyFrames.push_back({s64Pts & kPts33Mask, s64Start, -1});
            s64PendingEnd = static_cast<int64_t>(truth.keyFrames.size()) - 1;
        }
    }
    mux.WriteZeros(plan.s64ZeroPadding);
    truth.s64FileSize = sink.Position();
    return truth;
}

std::vector<uint8_t> MakeSyntheticTsBytes(const TsSynthPlan& plan, TsSynthTruth* pstTruth)
{
    TsMemorySink sink;
    sink.bytes.reserve(static_cast<size_t>(plan.s64TargetBytes + plan.s64ZeroPadding + (1 << 20)));
    TsSynthTruth truth = MakeSyntheticTs(plan, sink);
    if (pstTruth != nullptr) {
        *pstTruth = truth;
    }
    return std::move(sink.bytes);
}

std::vector<uint8_t> RepackTs(const std::vector<uint8_t>& ts188, uint32_t u32PacketSize, TsTail eTail,
                              uint32_t u32Seed)
{
    size_t first = 0;
    while (first < ts188.size() && ts188[first] != 0x47) {
        ++first;
    }
    std::vector<uint8_t> out(ts188.begin(), ts188.begin() + static_cast<std::ptrdiff_t>(first));
    out.reserve(ts188.size() / kTsBodyLen * u32PacketSize + kTsBodyLen);
    const size_t prefix = PrefixLenOf(u32PacketSize);
    const size_t extra = u32PacketSize - kTsBodyLen;
    uint32_t u32State = u32Seed;
    uint8_t tail[16];
    size_t at = first;
    for (; at + kTsBodyLen <= ts188.size(); at += kTsBodyLen) {
        FillTail(tail, extra, eTail, u32State);
        if (prefix > 0) {
            out.insert(out.end(), tail, tail + prefix);
        }
        out.insert(out.end(), ts188.begin() + static_cast<std::ptrdiff_t>(at),
                   ts188.begin() + static_cast<std::ptrdiff_t>(at + kTsBodyLen));
        if (prefix == 0) {
            out.insert(out.end(), tail, tail + extra);
        }
    }
    out.insert(out.end(), ts188.begin() + static_cast<std::ptrdiff_t>(at), ts188.end());
    return out;
}

}  // namespace fmt_test
