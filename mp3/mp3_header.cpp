// MPEG audio frame locator: finds a frame header, computes the frame length
// and accepts the frame only when the next header follows it directly.
#include "format/mp3_header.h"

#include "mp3/mp3_internal.h"
#include "plugin/fmt_internal.h"

namespace {

constexpr int32_t kHeaderLen = 4;
// Bytes past the frame the acceptance check insists on having in the buffer.
constexpr int32_t kLookAhead = 5;

// By 3 * version index + sampling-rate index.
constexpr uint32_t kSampleRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// kbit/s by 45 * version index + 15 * (layer - 1) + bit-rate index.
constexpr uint16_t kBitRates[9][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

bool IsSync(const uint8_t* pu8Byte) { return pu8Byte[0] == 0xFF && (pu8Byte[1] & 0xE0) == 0xE0; }

// The reserved version value 01 is read as MPEG-1, as the box always has.
uint32_t VersionIndex(uint8_t u8Byte1)
{
    switch ((u8Byte1 >> 3) & 3) {
    case 2: return 1;
    case 0: return 2;
    default: return 0;
    }
}

// Moves the cursor by s32Step bytes.
void Advance(uint8_t** ppu8Buf, int32_t* ps32Len, int32_t s32Step)
{
    *ppu8Buf += s32Step;
    *ps32Len -= s32Step;
}

}  // namespace

namespace fmt {

uint32_t DecodeMp3Fields(const uint8_t* pu8Head, Mp3HeaderInfo* pstInfo)
{
    const uint32_t u32LayerBits = (pu8Head[1] >> 1) & 3;
    const uint32_t u32BitRateIndex = pu8Head[2] >> 4;
    const uint32_t u32RateIndex = (pu8Head[2] >> 2) & 3;
    if (u32RateIndex == 3 || u32LayerBits == 0 || u32BitRateIndex == 15) {
        return 0;
    }
    const uint32_t u32Version = VersionIndex(pu8Head[1]);
    const uint32_t u32Layer = 4 - u32LayerBits;
    const uint32_t u32Padding = (pu8Head[2] >> 1) & 1;
    pstInfo->u32Version = u32Version;
    pstInfo->u32Layer = u32Layer;
    pstInfo->u32SampleRate = kSampleRates[3 * u32Version + u32RateIndex];
    pstInfo->u32BitRate = 1000u * kBitRates[3 * u32Version + u32Layer - 1][u32BitRateIndex];
    pstInfo->u32Channels = (pu8Head[3] >> 6) == 3 ? 1 : 2;
    const bool bLowRateLayer3 = u32Layer == 3 && u32Version != 0;
    pstInfo->u32FrameSamples = u32Layer == 1 ? 384 : (bLowRateLayer3 ? 576 : 1152);
    if (pstInfo->u32BitRate == 0) {
        // A free-format header has no length of its own; padding must not
        // invent one.
        return 0;
    }
    if (u32Layer == 1) {
        return (12 * pstInfo->u32BitRate / pstInfo->u32SampleRate + u32Padding) * 4;
    }
    const uint32_t u32Factor = bLowRateLayer3 ? 72 : 144;
    return u32Factor * pstInfo->u32BitRate / pstInfo->u32SampleRate + u32Padding;
}

}  // namespace fmt

extern "C" {

FMT_EXPORT extern const uint16_t g_au16Mp3_freq_tab[3] = {44100, 48000, 32000};

FMT_EXPORT extern const uint16_t g_au16Mp3_bitrate_tab[90] = {
    0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448,
    0, 32, 48, 56, 64,  80,  96,  112, 128, 160, 192, 224, 256, 320, 384,
    0, 32, 40, 48, 56,  64,  80,  96,  112, 128, 160, 192, 224, 256, 320,
    0, 32, 48, 56, 64,  80,  96,  112, 128, 144, 160, 176, 192, 224, 256,
    0, 8,  16, 24, 32,  40,  48,  56,  64,  80,  96,  112, 128, 144, 160,
    0, 8,  16, 24, 32,  40,  48,  56,  64,  80,  96,  112, 128, 144, 160,
};

FMT_EXPORT int32_t MP3_DecodeHeader(Mp3HeaderInfo* pstInfo, uint8_t** ppu8Buf, int32_t* ps32Len)
{
    if (pstInfo == nullptr || ppu8Buf == nullptr || *ppu8Buf == nullptr || ps32Len == nullptr) {
        return -1;
    }
    while (*ps32Len >= kHeaderLen) {
        const uint8_t* pu8Data = *ppu8Buf;
        int32_t s32Sync = 0;
        while (s32Sync < *ps32Len - 1 && !IsSync(pu8Data + s32Sync)) {
            ++s32Sync;
        }
        if (s32Sync == *ps32Len - 1) {
            // Keep the tail: a header may straddle the end of the buffer.
            Advance(ppu8Buf, ps32Len, *ps32Len - kHeaderLen);
            return -1;
        }
        Advance(ppu8Buf, ps32Len, s32Sync);
        if (*ps32Len < kHeaderLen) {
            return -1;
        }
        const uint32_t u32Length = fmt::DecodeMp3Fields(*ppu8Buf, pstInfo);
        if (u32Length != 0) {
            const int32_t s32Length = static_cast<int32_t>(u32Length);
            if (s32Length + kLookAhead >= *ps32Len) {
                return -1;
            }
            if (IsSync(*ppu8Buf + s32Length)) {
                Advance(ppu8Buf, ps32Len, s32Length);
                return s32Length;
            }
        }
        // A false sync inside frame data: look again one byte further.
        Advance(ppu8Buf, ps32Len, 1);
    }
    return -1;
}

}  // extern "C"
