// Content check of audio elementary-stream bytes: DTS by two sync words,
// AC-3 / E-AC-3 by a frame header whose frame size lands on the next sync,
// the one told from the other by the header's bsid.
#include "format/ts_psi.h"
#include "plugin/fmt_internal.h"

namespace {

constexpr int32_t kDtsMinLen = 8;
constexpr int32_t kAc3MinLen = 6;
constexpr int32_t kAc3HeaderBytes = 6;  // sync word to bsid
constexpr uint32_t kAc3MaxBsid = 16;
constexpr uint32_t kEac3MinBsid = 11;
constexpr int32_t kEac3MinFrameBytes = 7;

// AC-3 frame sizes in bytes by frmsizecod (rows) and fscod (48, 44.1, 32 kHz).
constexpr uint16_t kAc3FrameSizes[38][3] = {
    {128, 138, 192},    {128, 140, 192},    {160, 174, 240},    {160, 176, 240},
    {192, 208, 288},    {192, 210, 288},    {224, 242, 336},    {224, 244, 336},
    {256, 278, 384},    {256, 280, 384},    {320, 348, 480},    {320, 350, 480},
    {384, 416, 576},    {384, 418, 576},    {448, 486, 672},    {448, 488, 672},
    {512, 556, 768},    {512, 558, 768},    {640, 696, 960},    {640, 698, 960},
    {768, 834, 1152},   {768, 836, 1152},   {896, 974, 1344},   {896, 976, 1344},
    {1024, 1114, 1536}, {1024, 1116, 1536}, {1280, 1392, 1920}, {1280, 1394, 1920},
    {1536, 1670, 2304}, {1536, 1672, 2304}, {1792, 1950, 2688}, {1792, 1952, 2688},
    {2048, 2228, 3072}, {2048, 2230, 3072}, {2304, 2506, 3456}, {2304, 2508, 3456},
    {2560, 2786, 3840}, {2560, 2788, 3840},
};

// Does a DTS sync word end at byte i, the window holding bytes i-3..i?  The
// 14-bit forms also need the nibble and byte that follow.
bool DtsSyncEndsAt(const uint8_t* pu8Data, int32_t s32Len, int32_t i, uint32_t u32Window)
{
    if (u32Window == 0x7FFE8001u || u32Window == 0xFE7F0180u) {
        return true;
    }
    if (i >= s32Len - 2) {
        return false;
    }
    if (u32Window == 0xFF1F00E8u) {
        return (pu8Data[i + 1] & 0xF0) == 0xF0 && pu8Data[i + 2] == 0x07;
    }
    if (u32Window == 0x1FFFE800u) {
        return pu8Data[i + 1] == 0x07 && (pu8Data[i + 2] & 0xF0) == 0xF0;
    }
    return false;
}

bool HasTwoDtsSyncWords(const uint8_t* pu8Data, int32_t s32Len)
{
    uint32_t u32Window = 0;
    int32_t s32Found = 0;
    for (int32_t i = 0; i < s32Len; ++i) {
        u32Window = (u32Window << 8) | pu8Data[i];
        if (DtsSyncEndsAt(pu8Data, s32Len, i, u32Window)) {
            if (++s32Found == 2) {
                return true;
            }
            // The second sync word is looked for in the bytes after the first.
            u32Window = 0;
        }
    }
    return false;
}

bool Ac3SyncAt(const uint8_t* pu8Data, int32_t s32Len, int32_t p)
{
    return p >= 0 && p < s32Len - 1 && pu8Data[p] == 0x0B && pu8Data[p + 1] == 0x77;
}

uint32_t BsidOf(const uint8_t* pu8Header) { return pu8Header[5] >> 3; }

// Frame size of the (E-)AC-3 header at p, or -1 for a header that cannot be.
int32_t Ac3FrameSize(const uint8_t* pu8Header)
{
    const uint32_t u32Bsid = BsidOf(pu8Header);
    if (u32Bsid > kAc3MaxBsid) {
        return -1;
    }
    if (u32Bsid >= kEac3MinBsid) {
        const int32_t s32Size = (((pu8Header[2] & 7) << 8) + pu8Header[3] + 1) * 2;
        return s32Size < kEac3MinFrameBytes ? -1 : s32Size;
    }
    const uint32_t u32Fscod = pu8Header[4] >> 6;
    const uint32_t u32Frmsizecod = pu8Header[4] & 0x3F;
    if (u32Fscod == 3 || u32Frmsizecod > 37) {
        return -1;
    }
    return kAc3FrameSizes[u32Frmsizecod][u32Fscod];
}

// AC-3 (bsid up to 10) or E-AC-3 (bsid 11 to 16) by its first frame header
// and the sync word one frame further on; FMT_AUDIO_UNKNOWN otherwise.
uint32_t Ac3FamilyCodec(const uint8_t* pu8Data, int32_t s32Len)
{
    int32_t p = 0;
    while (p < s32Len - 1 && !Ac3SyncAt(pu8Data, s32Len, p)) {
        ++p;
    }
    // The first sync word decides; its header must lie inside the buffer.
    if (!Ac3SyncAt(pu8Data, s32Len, p) || s32Len - p < kAc3HeaderBytes) {
        return FMT_AUDIO_UNKNOWN;
    }
    const int32_t s32FrameSize = Ac3FrameSize(pu8Data + p);
    if (s32FrameSize <= 0 || !Ac3SyncAt(pu8Data, s32Len, p + s32FrameSize)) {
        return FMT_AUDIO_UNKNOWN;
    }
    return BsidOf(pu8Data + p) >= kEac3MinBsid ? FMT_AUDIO_EAC3 : FMT_AUDIO_AC3;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t ADEC_CheckCodecType(const uint8_t* pu8Data, int32_t s32Len, uint32_t* pu32Codec)
{
    if (pu8Data == nullptr || pu32Codec == nullptr) {
        return -1;
    }
    *pu32Codec = FMT_AUDIO_UNKNOWN;
    if (s32Len >= kDtsMinLen && HasTwoDtsSyncWords(pu8Data, s32Len)) {
        *pu32Codec = FMT_AUDIO_DTS;
        return 0;
    }
    if (s32Len >= kAc3MinLen) {
        *pu32Codec = Ac3FamilyCodec(pu8Data, s32Len);
        return *pu32Codec == FMT_AUDIO_UNKNOWN ? -1 : 0;
    }
    return -1;
}

}  // extern "C"
