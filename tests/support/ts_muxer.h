// A small transport-stream muxer for tests and benchmarks: PAT, PMT and PES
// packets with PTS over synthetic or real elementary streams, in 188-, 192-
// or 204-byte packets, written to memory or to a file.  It reports where the
// bytes it was asked about landed in the file, so tests can compare what the
// demuxer finds with the truth.
#ifndef FMT_TESTS_TS_MUXER_H
#define FMT_TESTS_TS_MUXER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fmt_test {

constexpr int64_t kTsPtsHz = 90000;   // PES time stamps tick at 90 kHz
constexpr uint16_t kTsPmtPid = 0x100;
constexpr uint16_t kTsVideoPid = 0x101;
constexpr uint16_t kTsAudioPid = 0x102;

struct TsMuxStream {
    uint16_t u16Pid = kTsVideoPid;
    uint8_t u8StreamType = 0x1B;    // PMT stream_type
    uint8_t u8StreamId = 0xE0;      // PES stream_id
    std::vector<uint8_t> descriptors;  // ES_info descriptors, as bytes
};

// What the bytes beyond the 188 of a transport packet hold: the 16 parity
// bytes behind a 204-byte packet, the 4-byte time code in front of a 192-byte
// one.  Real recordings hold any values there.
enum class TsTail { Ones, Zeros, Random };

struct TsMuxConfig {
    uint32_t u32PacketSize = 188;     // 188; 192 with a 4-byte time code in front; 204 with 16 trailing bytes
    TsTail eTail = TsTail::Ones;      // the bytes beyond the 188
    uint32_t u32TailSeed = 1;         // TsTail::Random
    uint16_t u16ProgramNumber = 1;
    uint16_t u16PcrPid = kTsVideoPid; // PCR in the first packet of its PES
    bool bPcr = true;
    uint32_t u32PsiEveryPes = 0;      // repeat PAT and PMT before every n-th PES (0: once)
    std::vector<TsMuxStream> streams;
};

// Where bytes go: a growing byte vector or a file with a large write buffer.
class TsSink {
public:
    virtual ~TsSink() = default;
    virtual void Write(const uint8_t* pu8Data, size_t len) = 0;
    virtual int64_t Position() const = 0;
};

class TsMemorySink : public TsSink {
public:
    void Write(const uint8_t* pu8Data, size_t len) override;
    int64_t Position() const override { return static_cast<int64_t>(bytes.size()); }
    std::vector<uint8_t> bytes;
};

class TsFileSink : public TsSink {
public:
    explicit TsFileSink(const std::string& path);
    ~TsFileSink() override;
    TsFileSink(const TsFileSink&) = delete;
    TsFileSink& operator=(const TsFileSink&) = delete;
    bool Ok() const { return file_ != nullptr; }
    void Write(const uint8_t* pu8Data, size_t len) override;
    int64_t Position() const override { return position_; }
    bool Close();  // flushes; false when a write failed

private:
    void Flush();
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    int64_t position_ = 0;
    bool failed_ = false;
};

class TsMuxer {
public:
    TsMuxer(const TsMuxConfig& config, TsSink& sink);

    void WritePsi();  // one PAT and one PMT
    // One PES holding the bytes, with a PTS (and a DTS when dts >= 0), both in
    // 90 kHz ticks (33 bits are written).  The positions in the file of the
    // bytes at the offsets in `marks` are returned in the same order.
    std::vector<int64_t> WritePes(uint16_t u16Pid, const uint8_t* pu8Data, size_t len,
                                  int64_t s64Pts, int64_t s64Dts = -1,
                                  const std::vector<size_t>& marks = {});
    void WriteRaw(const uint8_t* pu8Data, size_t len);  // junk, padding
    void WriteZeros(int64_t s64Count);
    int64_t Position() const { return sink_.Position(); }
    uint32_t PacketSize() const { return config_.u32PacketSize; }
    // File position of the first byte (the 00 of 00 00 01) of the last PES header.
    int64_t LastPesStart() const { return s64LastPesStart_; }

private:
    const TsMuxStream* Stream(uint16_t u16Pid) const;
    void WritePacket(uint16_t u16Pid, bool bStart, const uint8_t* pu8Payload, size_t len,
                     bool bPcr, int64_t s64Pcr);
    void WriteSection(uint16_t u16Pid, const std::vector<uint8_t>& section);
    size_t PrefixLen() const;
    TsMuxConfig config_;
    uint32_t u32TailState_;
    TsSink& sink_;
    uint8_t au8Cc_[0x2000] = {};
    uint32_t u32PesCount_ = 0;
    int64_t s64LastPesStart_ = -1;
};

// ---- synthetic elementary streams ----------------------------------------

enum class TsCodec { Mpeg2, H264, AudioOnly };

// One coded picture (or audio frame) as it goes into a PES, with the offsets
// the frame index measures: where a key frame begins (its sequence header or
// SPS) and where the start code lies that ends the picture before it.
struct TsEsFrame {
    std::vector<uint8_t> bytes;
    char cType = 'P';          // 'I', 'P', 'B' (audio frames: 'A')
    size_t keyStartOffset = 0;
    size_t endMarkOffset = 0;
};

// Bytes without any 00 00 01 inside, as filler for picture data.
void AppendFiller(std::vector<uint8_t>& out, size_t len, uint32_t u32Seed);

TsEsFrame MakeMpeg2Picture(char cType, bool bSequenceHeader, uint32_t u32Width,
                           uint32_t u32Height, size_t payloadLen, uint32_t u32Seed = 1);
TsEsFrame MakeH264Picture(char cType, bool bParameterSets, uint32_t u32Width,
                          uint32_t u32Height, size_t payloadLen, uint32_t u32Seed = 1);
TsEsFrame MakeAudioFrame(size_t len, uint32_t u32Seed = 1);

// A whole file of one synthetic video (or audio-only) programme.
struct TsSynthPlan {
    TsCodec codec = TsCodec::H264;
    uint32_t u32PacketSize = 188;
    TsTail eTail = TsTail::Ones;         // the bytes beyond the 188 of a 192- or 204-byte packet
    uint32_t u32Width = 720, u32Height = 576;
    int64_t s64StartPts = 90000;         // 90 kHz
    int64_t s64FrameTicks = 3600;        // 25 frames per second
    uint32_t u32GopLength = 12;          // a key frame every n pictures
    bool bBFrames = false;               // I P B B P B B ...: PTS out of coding order
    bool bSequenceHeaderOnce = false;    // MPEG-2: sequence header only before the first picture
    size_t keyFrameBytes = 30000;
    size_t otherFrameBytes = 6000;
    uint32_t u32RateWaveGops = 0;        // > 0: pictures are 3 times larger in every other run of this many GOPs, from the first
    int64_t s64TargetBytes = 4 << 20;    // pictures are added until the file reaches this
    int64_t s64RestartAtByte = -1;       // >= 0: PTS restart at the first key frame from here
    int64_t s64RestartPts = 0;
    bool bAudio = true;                  // an MPEG audio stream besides (always for AudioOnly)
    size_t audioFrameBytes = 576;
    bool bPcr = true;
    int64_t s64ZeroPadding = 0;          // zero bytes after the last packet
    std::string junkPrefix;              // bytes before the first packet
    uint32_t u32PsiEvery = 50;           // PAT/PMT before every n-th PES
};

struct TsKeyFrameTruth {
    int64_t s64Pts;       // 90 kHz ticks
    int64_t s64Start;     // file position where the frame index lets it begin
    int64_t s64End;       // file position of the start code that ends it (-1 at file end)
};

struct TsSynthTruth {
    std::vector<TsKeyFrameTruth> keyFrames;  // in file order
    int64_t s64FileSize = 0;
    int64_t s64SeqHdrPos = -1;                // last MPEG-2 sequence header
    uint32_t u32SeqHdrCount = 0;
};

TsSynthTruth MakeSyntheticTs(const TsSynthPlan& plan, TsSink& sink);

// A file of 188-byte packets written again in 192- or 204-byte packets, as
// recorders write them; bytes before the first packet and a cut last packet
// are kept as they are.
std::vector<uint8_t> RepackTs(const std::vector<uint8_t>& ts188, uint32_t u32PacketSize, TsTail eTail,
                              uint32_t u32Seed = 1);
std::vector<uint8_t> MakeSyntheticTsBytes(const TsSynthPlan& plan, TsSynthTruth* pstTruth = nullptr);

}  // namespace fmt_test

#endif
