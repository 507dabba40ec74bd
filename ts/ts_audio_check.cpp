// Audio content check of program discovery: the first bytes of each audio
// stream declared AC-3, E-AC-3 or MPEG audio are collected from the file and
// sniffed, and the declared codec is confirmed, corrected or the stream
// dropped.  A private stream that no descriptor names is sniffed the same
// way and kept only when its bytes are audio.
#include <cstring>

#include <algorithm>

#include "common/ts_packet.h"
#include "format/mp3_header.h"
#include "format/ts_bits.h"
#include "format/ts_psi.h"
#include "plugin/fmt_internal.h"
#include "ts/ts_discovery.h"

namespace {

using fmt::ts::DiscoveryAborted;

constexpr uint32_t kCollectLen = 32768;
constexpr uint32_t kCollectEnough = 32392;
constexpr uint32_t kCarryLen = 1024;
constexpr uint32_t kCheckTimeMs = 1999;
// The clock is read before every this many packets, not before each: a
// stream scarce in a large file makes the check walk the whole file, and a
// clock read per packet then cost as much as the walk.  Eight packets are
// read between two looks, so the time limit is overrun by no more than that.
constexpr uint32_t kPacketsPerClockRead = 8;
constexpr uint32_t kPesHeaderLen = 9;
constexpr uint32_t kPacketPayloadLen = 184;
// Frame headers in a row, each where the frame before it ends, that make
// bytes of unnamed content count as ADTS AAC or MPEG audio.
constexpr int32_t kChainedHeaders = 3;
constexpr int32_t kAdtsHeaderLen = 7;
constexpr uint32_t kAdtsMaxRateIndex = 12;

bool NeedsContentCheck(uint32_t u32Codec)
{
    return u32Codec == FMT_AUDIO_EAC3 || u32Codec == FMT_AUDIO_AC3 || u32Codec == FMT_AUDIO_MP3;
}

// AAC is not checked, but its bytes are read all the same for the sampling
// rate, channels and bit rate of its first frames.
bool NeedsContent(uint32_t u32Codec) { return NeedsContentCheck(u32Codec) || u32Codec == FMT_AUDIO_AAC; }

// Fills sampling rate, channels and bit rate of the record from the first
// frame header of its codec in the bytes; leaves them 0 when none is found.
void DescribeByContent(const uint8_t* pu8Data, int32_t s32Len, FmtAudioInfo* pstAudio);

// Collects the elementary stream bytes of one PID from the start of the
// file through the sync search's window, with the PES headers cut out.
class PayloadCollector {
public:
    PayloadCollector(TsDemuxerHdl* pstHdl, uint8_t* pu8Collect) : window_(fmt::ts::FileOf(pstHdl)), pu8Collect_(pu8Collect) {}

    // Bytes collected; 0 when the time ran out or the packets were lost.
    uint32_t Collect(uint32_t u32Pid);

private:
    // A field whole, and on past it; false only at the end of the file.
    bool Read(uint8_t* pu8Buf, uint32_t u32Len);
    void Skip(int64_t s64Len) { s64Pos_ += s64Len; }
    bool SeekToSync();
    // What follows the 188 bytes up to the next sync byte (204: parity, 192:
    // the next packet's time code) is no payload.  Skipped on its own: the
    // last packet of a 192-byte file has none, and the file ends there.
    void SkipPacketTail()
    {
        if (u32PacketSize_ > TS_PACKET_BODY_LEN) {
            Skip(u32PacketSize_ - TS_PACKET_BODY_LEN);
        }
    }
    // Reads the payload of one packet of the PID into the carry buffer.
    bool ReadPayload(const uint8_t* pu8Header);
    void Emit(const uint8_t* pu8Data, uint32_t u32Len)
    {
        const uint32_t u32Take = std::min(u32Len, kCollectLen - u32Collected_);
        std::memcpy(pu8Collect_ + u32Collected_, pu8Data, u32Take);
        u32Collected_ += u32Take;
    }
    void KeepFrom(uint32_t u32Pos)
    {
        std::memmove(au8Carry_, au8Carry_ + u32Pos, u32CarryLen_ - u32Pos);
        u32CarryLen_ -= u32Pos;
    }
    void CutPesHeaders();

    fmt::ts::SyncWindow window_;
    int64_t s64Pos_ = 0;  // file position of the next field; a collection starts at 0
    uint8_t* pu8Collect_;
    uint32_t u32Collected_ = 0;
    uint8_t au8Carry_[kCarryLen] = {};
    uint32_t u32CarryLen_ = 0;
    uint32_t u32PacketSize_ = TS_PACKET_SIZE_188;
};

bool PayloadCollector::SeekToSync()
{
    const fmt::ts::SyncHit stHit = fmt::ts::FindSyncFrom(window_, s64Pos_);
    if (!stHit.bFound) {
        FMT_LOG("get pid by data fail!");
        return false;
    }
    s64Pos_ = stHit.s64Pos;
    u32PacketSize_ = stHit.u32PacketSize;
    return true;
}

bool PayloadCollector::ReadPayload(const uint8_t* pu8Header)
{
    uint32_t u32Payload = kPacketPayloadLen;
    if (((pu8Header[2] >> 4) & 0x03) == 3) {
        uint8_t u8FieldLen = 0;
        if (!Read(&u8FieldLen, 1)) {
            return false;
        }
        Skip(u8FieldLen);
        u32Payload = u8FieldLen > kPacketPayloadLen - 1 ? 0 : kPacketPayloadLen - 1 - u8FieldLen;
    }
    if (u32CarryLen_ + u32Payload > kCarryLen) {
        u32CarryLen_ = 0;  // cannot happen with whole packets; keeps the buffer safe
    }
    if (!Read(au8Carry_ + u32CarryLen_, u32Payload)) {
        return false;
    }
    u32CarryLen_ += u32Payload;
    return true;
}

// PES headers (00 00 01, stream_id 0xBD..0xF0) are cut out; a header that
// is not complete yet, or bytes that may begin a start code, wait in the
// carry buffer for the next packet.
void PayloadCollector::CutPesHeaders()
{
    uint32_t u32Taken = 0;
    uint32_t p = 0;
    while (p + 4 <= u32CarryLen_) {
        const uint8_t* pu8 = au8Carry_ + p;
        if (!(pu8[0] == 0 && pu8[1] == 0 && pu8[2] == 1 && pu8[3] >= 0xBD && pu8[3] <= 0xF0)) {
            ++p;
            continue;
        }
        Emit(au8Carry_ + u32Taken, p - u32Taken);
        const uint32_t u32Rest = u32CarryLen_ - p;
        if (u32Rest <= kPesHeaderLen || u32Rest <= kPesHeaderLen + pu8[8]) {
            KeepFrom(p);
            return;
        }
        p += kPesHeaderLen + pu8[8];
        u32Taken = p;
    }
    uint32_t z = p;
    while (z < u32CarryLen_ && au8Carry_[z] != 0) {
        ++z;
    }
    Emit(au8Carry_ + u32Taken, z - u32Taken);
    KeepFrom(z);
}

uint32_t PayloadCollector::Collect(uint32_t u32Pid)
{
    if (!SeekToSync()) {
        return 0;
    }
    const uint32_t u32Start = PLAYER_GetSysTime();
    for (uint32_t u32Packet = 0;; ++u32Packet) {
        const uint32_t u32Used = u32Packet % kPacketsPerClockRead == 0 ? PLAYER_GetSysTime() - u32Start : 0;
        if (u32Used > kCheckTimeMs) {
            FMT_LOG("use time = %d \n", static_cast<int>(u32Used));
            return 0;
        }
        uint8_t au8Header[4] = {};
        if (!Read(au8Header, 1)) {
            return u32Collected_;
        }
        if (au8Header[0] != 0x47) {
            if (!SeekToSync()) {
                return 0;
            }
            continue;
        }
        if (!Read(au8Header + 1, 3)) {
            return u32Collected_;
        }
        const uint32_t u32PacketPid = fmt::ts::PacketPid(au8Header);
        const uint32_t u32Afc = fmt::ts::AdaptationFieldControl(au8Header);
        if (u32PacketPid != u32Pid || u32Afc == 0 || u32Afc == 2) {
            Skip(TS_PACKET_BODY_LEN - 4);
            SkipPacketTail();
            continue;
        }
        if (!ReadPayload(au8Header + 1)) {
            return u32Collected_;
        }
        CutPesHeaders();
        if (u32Collected_ >= kCollectEnough) {
            FMT_LOG("use time = %d \n", static_cast<int>(PLAYER_GetSysTime() - u32Start));
            return u32Collected_;
        }
        SkipPacketTail();
    }
}

// The programme's audio list after the content check.
void CheckProgramAudio(TsDemuxerHdl* pstHdl, FmtProgramInfo& stProgram, uint8_t* pu8Collect)
{
    FmtAudioInfo astKept[QV_FORMAT_MAX_STREAM_NUM];
    uint32_t u32Kept = 0;
    const uint32_t u32Num = std::min<uint32_t>(stProgram.u32AudioStreamNum, QV_FORMAT_MAX_STREAM_NUM);
    for (uint32_t i = 0; i < u32Num && !DiscoveryAborted(pstHdl); ++i) {
        FmtAudioInfo stAudio = stProgram.astAudioStream[i];
        if (!NeedsContent(stAudio.u32Format)) {
            astKept[u32Kept++] = stAudio;
            continue;
        }
        std::memset(pu8Collect, 0, kCollectLen);
        PayloadCollector collector(pstHdl, pu8Collect);
        const uint32_t u32Bytes = collector.Collect(stAudio.u32PID);
        const int32_t s32Bytes = static_cast<int32_t>(u32Bytes);
        uint32_t u32Codec = FMT_AUDIO_UNKNOWN;
        if (!NeedsContentCheck(stAudio.u32Format)) {
            DescribeByContent(pu8Collect, s32Bytes, &stAudio);
            astKept[u32Kept++] = stAudio;
            continue;
        }
        if (ADEC_CheckCodecType(pu8Collect, s32Bytes, &u32Codec) == 0) {
            stAudio.u32Format = u32Codec;
            DescribeByContent(pu8Collect, s32Bytes, &stAudio);
            astKept[u32Kept++] = stAudio;
            continue;
        }
        // MPEG audio is no codec the check tells: its frames describe it.
        DescribeByContent(pu8Collect, s32Bytes, &stAudio);
        FMT_LOG("aud codec type check fail!");
        if (u32Bytes > 0 || u32Num == 1) {
            astKept[u32Kept++] = stAudio;
        }
    }
    std::memcpy(stProgram.astAudioStream, astKept, sizeof(FmtAudioInfo) * u32Kept);
    std::memset(stProgram.astAudioStream + u32Kept, 0, sizeof(FmtAudioInfo) * (QV_FORMAT_MAX_STREAM_NUM - u32Kept));
    stProgram.u32AudioStreamNum = u32Kept;
}

// Length of the ADTS frame whose header is at p (sync, layer 0, a sampling
// rate index in use), or 0.
int32_t AdtsFrameLen(const uint8_t* pu8Data, int32_t s32Len, int32_t p)
{
    if (s32Len - p < kAdtsHeaderLen) {
        return 0;
    }
    const uint8_t* pu8 = pu8Data + p;
    if (pu8[0] != 0xFF || (pu8[1] & 0xF6) != 0xF0 || ((pu8[2] >> 2) & 0x0Fu) > kAdtsMaxRateIndex) {
        return 0;
    }
    const int32_t s32Frame = ((pu8[3] & 0x03) << 11) | (pu8[4] << 3) | (pu8[5] >> 5);
    return s32Frame >= kAdtsHeaderLen ? s32Frame : 0;
}

// Where the first chain of kChainedHeaders ADTS headers starts, or -1.
int32_t FirstAdtsChain(const uint8_t* pu8Data, int32_t s32Len)
{
    for (int32_t p = 0; p + kAdtsHeaderLen <= s32Len; ++p) {
        int32_t s32At = p;
        int32_t s32Headers = 0;
        for (int32_t s32Frame = 0; s32Headers < kChainedHeaders; s32At += s32Frame) {
            s32Frame = AdtsFrameLen(pu8Data, s32Len, s32At);
            if (s32Frame == 0) {
                break;
            }
            ++s32Headers;
        }
        if (s32Headers == kChainedHeaders) {
            return p;
        }
    }
    return -1;
}

bool HasAdtsFrames(const uint8_t* pu8Data, int32_t s32Len) { return FirstAdtsChain(pu8Data, s32Len) >= 0; }

// MPEG audio by the library's frame locator: each frame it accepts is
// followed by another header; accepted frames that follow each other form
// the chain.
bool HasMpegAudioFrames(const uint8_t* pu8Data, int32_t s32Len)
{
    uint8_t* pu8At = const_cast<uint8_t*>(pu8Data);  // the locator only reads
    int32_t s32Left = s32Len;
    const uint8_t* pu8ChainEnd = nullptr;
    int32_t s32Headers = 0;
    for (;;) {
        Mp3HeaderInfo stInfo{};
        const int32_t s32Frame = MP3_DecodeHeader(&stInfo, &pu8At, &s32Left);
        if (s32Frame <= 0) {
            return false;  // the whole buffer is here: nothing more will come
        }
        const uint8_t* pu8FrameStart = pu8At - s32Frame;
        // an accepted frame ends on a header: two in the first link
        s32Headers = pu8FrameStart == pu8ChainEnd ? s32Headers + 1 : 2;
        if (s32Headers >= kChainedHeaders) {
            return true;
        }
        pu8ChainEnd = pu8At;
    }
}

// The audio codec the bytes hold: DTS, AC-3 and E-AC-3 as the content check
// tells them, else ADTS AAC, else MPEG audio; FMT_AUDIO_UNKNOWN for none.
uint32_t AudioCodecOfContent(const uint8_t* pu8Data, int32_t s32Len)
{
    uint32_t u32Codec = FMT_AUDIO_UNKNOWN;
    if (ADEC_CheckCodecType(pu8Data, s32Len, &u32Codec) == 0) {
        return u32Codec;
    }
    if (HasAdtsFrames(pu8Data, s32Len)) {
        return FMT_AUDIO_AAC;
    }
    return HasMpegAudioFrames(pu8Data, s32Len) ? FMT_AUDIO_MP3 : FMT_AUDIO_UNKNOWN;
}

// DTS when the content check finds DTS sync words in the bytes;
// FMT_AUDIO_UNKNOWN otherwise (cue message sections hold none).
uint32_t DtsOfContent(const uint8_t* pu8Data, int32_t s32Len)
{
    uint32_t u32Codec = FMT_AUDIO_UNKNOWN;
    return ADEC_CheckCodecType(pu8Data, s32Len, &u32Codec) == 0 && u32Codec == FMT_AUDIO_DTS ? FMT_AUDIO_DTS
                                                                                              : FMT_AUDIO_UNKNOWN;
}

// ---- stream parameters from the first frame header ------------------------

// The parameters a frame header gives; bit rate in bit/s.
struct AudioParams {
    uint32_t u32SampleRate;
    uint32_t u32Channels;
    uint32_t u32BitRate;
};

void StoreParams(const AudioParams& stParams, FmtAudioInfo* pstAudio)
{
    pstAudio->u32SampleRate = stParams.u32SampleRate;
    pstAudio->u16Channels = static_cast<uint16_t>(stParams.u32Channels);
    pstAudio->u32Bitrate = stParams.u32BitRate / 1000;  // kbit/s, cut down as ffprobe's bit/s
}

// Sampling rates of ADTS by sampling_frequency_index (ISO/IEC 14496-3).
constexpr uint32_t kAdtsRates[kAdtsMaxRateIndex + 1] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                        22050, 16000, 12000, 11025, 8000,  7350};

// Rate and channels of the first ADTS header of a chain; the bit rate of
// the frames that follow it directly, as ADTS names none.
bool AdtsParams(const uint8_t* pu8Data, int32_t s32Len, AudioParams* pstParams)
{
    const int32_t s32First = FirstAdtsChain(pu8Data, s32Len);
    if (s32First < 0) {
        return false;
    }
    const uint8_t* pu8 = pu8Data + s32First;
    const uint32_t u32Rate = kAdtsRates[(pu8[2] >> 2) & 0x0Fu];
    // channel_configuration 7 is 7.1; 0 leaves the count to the stream.
    const uint32_t u32Config = ((pu8[2] & 0x01u) << 2) | (pu8[3] >> 6);
    // Whole frames one behind the other, each of 1024 samples a raw block.
    uint64_t u64Bytes = 0;
    uint64_t u64Samples = 0;
    int32_t s32At = s32First;
    for (int32_t s32Frame = AdtsFrameLen(pu8Data, s32Len, s32At); s32Frame > 0 && s32At + s32Frame <= s32Len;
         s32Frame = AdtsFrameLen(pu8Data, s32Len, s32At)) {
        u64Bytes += static_cast<uint64_t>(s32Frame);
        u64Samples += 1024u * ((pu8Data[s32At + 6] & 0x03u) + 1);
        s32At += s32Frame;
    }
    *pstParams = {u32Rate, u32Config == 7 ? 8 : u32Config,
                  u64Samples == 0 ? 0 : static_cast<uint32_t>(u64Bytes * 8 * u32Rate / u64Samples)};
    return true;
}

// Full-bandwidth channels by audio coding mode (ATSC A/52, table 5.8).
constexpr uint32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Nominal bit rates in kbit/s by frmsizecod / 2 (table 5.18).
constexpr uint16_t kAc3KbitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                        192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr uint32_t kAc3Rates[3] = {48000, 44100, 32000};
constexpr uint32_t kEac3ReducedRates[3] = {24000, 22050, 16000};
constexpr uint32_t kEac3Blocks[4] = {1, 2, 3, 6};
constexpr uint32_t kAc3BlockSamples = 256;
constexpr uint32_t kAc3MinBsid = 11;  // from here on the frame is E-AC-3's

// An AC-3 bit stream information header from its sync word on.
bool Ac3Params(TsBs* pstBs, AudioParams* pstParams)
{
    SVR_TsBsSkip(pstBs, 32);  // sync word, crc1
    const uint32_t u32Fscod = SVR_TsBsGet(pstBs, 2);
    const uint32_t u32Frmsizecod = SVR_TsBsGet(pstBs, 6);
    // bsid 9 and 10 mark streams at half and a quarter of the rates.
    const uint32_t u32Bsid = SVR_TsBsGet(pstBs, 5);
    const uint32_t u32Shift = u32Bsid > 8 ? u32Bsid - 8 : 0;
    SVR_TsBsSkip(pstBs, 3);  // bsmod
    const uint32_t u32Acmod = SVR_TsBsGet(pstBs, 3);
    // The mix levels and the surround mode stand only for some modes.
    if ((u32Acmod & 1) != 0 && u32Acmod != 1) {
        SVR_TsBsSkip(pstBs, 2);
    }
    if ((u32Acmod & 4) != 0) {
        SVR_TsBsSkip(pstBs, 2);
    }
    if (u32Acmod == 2) {
        SVR_TsBsSkip(pstBs, 2);
    }
    const uint32_t u32Lfe = SVR_TsBsGet(pstBs, 1);
    if (u32Fscod == 3 || u32Frmsizecod > 37) {
        return false;
    }
    *pstParams = {kAc3Rates[u32Fscod] >> u32Shift, kAc3Channels[u32Acmod] + u32Lfe,
                  (1000u * kAc3KbitRates[u32Frmsizecod >> 1]) >> u32Shift};
    return true;
}

// An E-AC-3 header (ATSC A/52 annex E) from its sync word on: its frame
// size and block count give the bit rate.
bool Eac3Params(TsBs* pstBs, AudioParams* pstParams)
{
    SVR_TsBsSkip(pstBs, 16 + 2 + 3);  // sync word, strmtyp, substreamid
    const uint32_t u32FrameBytes = (SVR_TsBsGet(pstBs, 11) + 1) * 2;
    const uint32_t u32Fscod = SVR_TsBsGet(pstBs, 2);
    const uint32_t u32Code = SVR_TsBsGet(pstBs, 2);  // numblkscod, or fscod2 at reduced rates
    const uint32_t u32Acmod = SVR_TsBsGet(pstBs, 3);
    const uint32_t u32Lfe = SVR_TsBsGet(pstBs, 1);
    if (u32Fscod == 3 && u32Code == 3) {
        return false;
    }
    const uint32_t u32Rate = u32Fscod == 3 ? kEac3ReducedRates[u32Code] : kAc3Rates[u32Fscod];
    const uint32_t u32Blocks = u32Fscod == 3 ? 6 : kEac3Blocks[u32Code];
    const uint64_t u64Bits = uint64_t(u32FrameBytes) * 8 * u32Rate / (u32Blocks * kAc3BlockSamples);
    *pstParams = {u32Rate, kAc3Channels[u32Acmod] + u32Lfe, static_cast<uint32_t>(u64Bits)};
    return true;
}

// The first AC-3 or E-AC-3 sync word, as the content check takes it.
bool Ac3FamilyParams(const uint8_t* pu8Data, int32_t s32Len, AudioParams* pstParams)
{
    constexpr int32_t kHeaderBytes = 8;
    for (int32_t p = 0; p + kHeaderBytes <= s32Len; ++p) {
        if (pu8Data[p] != 0x0B || pu8Data[p + 1] != 0x77) {
            continue;
        }
        TsBs stBs;
        SVR_TsBsInit(&stBs, pu8Data + p, s32Len - p);
        return (pu8Data[p + 5] >> 3) >= kAc3MinBsid ? Eac3Params(&stBs, pstParams) : Ac3Params(&stBs, pstParams);
    }
    return false;
}

// The first frame the MPEG audio locator accepts.
bool MpegAudioParams(const uint8_t* pu8Data, int32_t s32Len, AudioParams* pstParams)
{
    uint8_t* pu8At = const_cast<uint8_t*>(pu8Data);  // the locator only reads
    int32_t s32Left = s32Len;
    Mp3HeaderInfo stInfo{};
    if (MP3_DecodeHeader(&stInfo, &pu8At, &s32Left) <= 0) {
        return false;
    }
    *pstParams = {stInfo.u32SampleRate, stInfo.u32Channels, stInfo.u32BitRate};
    return true;
}

void DescribeByContent(const uint8_t* pu8Data, int32_t s32Len, FmtAudioInfo* pstAudio)
{
    AudioParams stParams{};
    bool bFound = false;
    switch (pstAudio->u32Format) {
    case FMT_AUDIO_MP3: bFound = MpegAudioParams(pu8Data, s32Len, &stParams); break;
    case FMT_AUDIO_AAC: bFound = AdtsParams(pu8Data, s32Len, &stParams); break;
    case FMT_AUDIO_AC3:
    case FMT_AUDIO_EAC3: bFound = Ac3FamilyParams(pu8Data, s32Len, &stParams); break;
    default: break;
    }
    if (bFound) {
        StoreParams(stParams, pstAudio);
    }
}

// The programme's audio list with each stream of unnamed content either
// given the codec its bytes show or left out.
void ResolveProgramAudio(TsDemuxerHdl* pstHdl, FmtProgramInfo& stProgram, uint8_t* pu8Collect)
{
    FmtAudioInfo astKept[QV_FORMAT_MAX_STREAM_NUM];
    uint32_t u32Kept = 0;
    const uint32_t u32Num = std::min<uint32_t>(stProgram.u32AudioStreamNum, QV_FORMAT_MAX_STREAM_NUM);
    for (uint32_t i = 0; i < u32Num; ++i) {
        FmtAudioInfo stAudio = stProgram.astAudioStream[i];
        const uint32_t u32Provisional = stAudio.u32Format;
        if (TsIsByContent(u32Provisional) && pu8Collect != nullptr && !DiscoveryAborted(pstHdl)) {
            std::memset(pu8Collect, 0, kCollectLen);
            PayloadCollector collector(pstHdl, pu8Collect);
            const int32_t s32Bytes = static_cast<int32_t>(collector.Collect(stAudio.u32PID));
            const uint32_t u32Found = u32Provisional == TS_AUDIO_DTS_BY_CONTENT
                                          ? DtsOfContent(pu8Collect, s32Bytes)
                                          : AudioCodecOfContent(pu8Collect, s32Bytes);
            stAudio.u32Format = u32Found == FMT_AUDIO_UNKNOWN ? u32Provisional : u32Found;
            DescribeByContent(pu8Collect, s32Bytes, &stAudio);
        }
        if (TsIsByContent(stAudio.u32Format)) {
            FMT_LOG("Unsuport stream type %d !!!\n", static_cast<int>(TS_CONTENT_STREAM_TYPE(stAudio.u32Format)));
            continue;
        }
        astKept[u32Kept++] = stAudio;
    }
    std::memcpy(stProgram.astAudioStream, astKept, sizeof(FmtAudioInfo) * u32Kept);
    std::memset(stProgram.astAudioStream + u32Kept, 0, sizeof(FmtAudioInfo) * (QV_FORMAT_MAX_STREAM_NUM - u32Kept));
    stProgram.u32AudioStreamNum = u32Kept;
}

// The window refills itself where a byte lies outside it: a field read
// byte by byte costs no protocol call of its own.
bool PayloadCollector::Read(uint8_t* pu8Buf, uint32_t u32Len)
{
    for (uint32_t i = 0; i < u32Len; ++i) {
        if (!window_.ByteAt(s64Pos_ + i, pu8Buf[i])) {
            return false;
        }
    }
    s64Pos_ += u32Len;
    return true;
}

}  // namespace

void TsResolveAudioByContent(TsDemuxerHdl* pstHdl)
{
    // Without the buffer (or after a stop request) no stream of unnamed
    // content can show that it is audio: each is left out.
    fmt::PlayerPtr<uint8_t> pu8Collect(static_cast<uint8_t*>(PLAYER_MALLOCZ(kCollectLen)));
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    for (uint32_t i = 0; i < std::min<uint32_t>(stInfo.u32ProgramNum, QV_FORMAT_MAX_PROGRAM_NUM); ++i) {
        ResolveProgramAudio(pstHdl, stInfo.astProgramInfo[i], pu8Collect.get());
    }
    fmt::ts::FileOf(pstHdl).SeekTo(0);
}

void TsCheckAudioCodec(TsDemuxerHdl* pstHdl)
{
    fmt::PlayerPtr<uint8_t> pu8Collect(static_cast<uint8_t*>(PLAYER_MALLOCZ(kCollectLen)));
    if (!pu8Collect) {
        return;
    }
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    for (uint32_t i = 0; i < stInfo.u32ProgramNum && !DiscoveryAborted(pstHdl); ++i) {
        CheckProgramAudio(pstHdl, stInfo.astProgramInfo[i], pu8Collect.get());
    }
    fmt::ts::FileOf(pstHdl).SeekTo(0);
}
