// Classification of the PMT's streams: stream_type, and for private
// streams their descriptors, give the kind and codec of each.
#include "ts/ts_stream_class.h"

#include <algorithm>
#include <iterator>

#include "common/byte_cursor.h"
#include "common/ts_descriptor_tags.h"

namespace fmt {
namespace ts {
namespace {

// stream_type to kind and codec.
constexpr TsCodecRow kStreamTypes[] = {
    {0x01, TS_STREAM_VIDEO, FMT_VIDEO_MPEG2}, {0x02, TS_STREAM_VIDEO, FMT_VIDEO_MPEG2},
    {0x10, TS_STREAM_VIDEO, FMT_VIDEO_MPEG4}, {0x42, TS_STREAM_VIDEO, FMT_VIDEO_AVS},
    {0x1B, TS_STREAM_VIDEO, FMT_VIDEO_H264},  {0xEA, TS_STREAM_VIDEO, FMT_VIDEO_VC1},
    {0x24, TS_STREAM_VIDEO, FMT_VIDEO_HEVC},
    {0x03, TS_STREAM_AUDIO, FMT_AUDIO_MP3},   {0x04, TS_STREAM_AUDIO, FMT_AUDIO_MP3},
    {0x0F, TS_STREAM_AUDIO, FMT_AUDIO_AAC},   {0x11, TS_STREAM_AUDIO, FMT_AUDIO_AAC},
    {0x12, TS_STREAM_AUDIO, FMT_AUDIO_AAC},   {0x80, TS_STREAM_AUDIO, FMT_AUDIO_TYPE_80},
    {0x81, TS_STREAM_AUDIO, FMT_AUDIO_AC3},   {0x82, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
    {0x8A, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
    {0x84, TS_STREAM_AUDIO, FMT_AUDIO_EAC3},  {0x87, TS_STREAM_AUDIO, FMT_AUDIO_EAC3},
    {0xE6, TS_STREAM_AUDIO, FMT_AUDIO_TYPE_E6},
    {0x83, TS_STREAM_AUDIO, TS_AUDIO_UNSUPPORTED},
    {0, 0, 0},
};

// Descriptors of a stream_type 0x06 stream that decide and end the walk.
constexpr TsCodecRow kDecidingTags[] = {
    {ts_tag::kAc3, TS_STREAM_AUDIO, FMT_AUDIO_AC3},
    {ts_tag::kEac3, TS_STREAM_AUDIO, FMT_AUDIO_EAC3},
    {ts_tag::kDts, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
    {ts_tag::kSubtitling, TS_STREAM_SUBTITLE, FMT_SUB_DVB},
    {0, 0, 0},
};

// format_identifier of a registration descriptor: decides, the walk goes on.
constexpr TsCodecRow kRegisteredFormats[] = {
    {0x41432D33, TS_STREAM_AUDIO, FMT_AUDIO_AC3}, /* "AC-3" */
    {0x44545331, TS_STREAM_AUDIO, FMT_AUDIO_DTS}, /* "DTS1" */
    {0x44545332, TS_STREAM_AUDIO, FMT_AUDIO_DTS}, /* "DTS2" */
    {0, 0, 0},
};

int32_t ClassifyByDescriptors(const PmtStream& stStream, uint32_t* pu32Codec, uint32_t* pu32Kind)
{
    uint32_t u32Num = 0;
    const DescItem* pstDesc = DescriptorsOf(stStream, &u32Num);
    int32_t s32Ret = -1;
    for (uint32_t i = 0; i < u32Num; ++i) {
        if (TsGetCodecId(pstDesc[i].u32Tag, kDecidingTags, pu32Codec, pu32Kind) == 0) {
            return 0;
        }
        if (pstDesc[i].u32Tag == ts_tag::kRegistration && BodyLen(pstDesc[i]) > 3 &&
            TsGetCodecId(fmt::LoadBe32(pstDesc[i].pu8Data + 2), kRegisteredFormats, pu32Codec, pu32Kind) == 0) {
            s32Ret = 0;
        }
    }
    return s32Ret;
}

// Descriptors that say what a private stream carries, whether or not it is
// one this library reads: with one of them the descriptors decide alone.
constexpr uint32_t kNamingTags[] = {ts_tag::kRegistration, ts_tag::kAc3,      ts_tag::kEac3,
                                    ts_tag::kDts,          ts_tag::kAac,      ts_tag::kSubtitling,
                                    ts_tag::kTeletext,     ts_tag::kVbiData,  ts_tag::kVbiTeletext,
                                    ts_tag::kMetadata};

}  // namespace

const DescItem* DescriptorsOf(const PmtStream& stStream, uint32_t* pu32Num)
{
    *pu32Num = std::min<uint32_t>(stStream.u32DescNum, PMT_STREAM_MAX_DESC_NUM);
    return stStream.astDesc;
}

bool HasTag(const DescItem* pstDesc, uint32_t u32Num, uint32_t u32Tag)
{
    return std::any_of(pstDesc, pstDesc + u32Num, [&](const DescItem& d) { return d.u32Tag == u32Tag; });
}

uint32_t BodyLen(const DescItem& stDesc)
{
    return stDesc.pu8Data != nullptr && stDesc.u32Len >= 2 ? stDesc.u32Len - 2 : 0;
}

// A private stream that no descriptor names: muxers write AAC and MPEG audio
// so in 192-byte files (BDAV streams know no stream type for them), and only
// the bytes can tell what it is.  The same for stream type 0x86 without
// one: its bytes tell DTS from cue messages.
bool IsUnnamedStream(const PmtStream& stStream)
{
    if (stStream.u32StreamType != TS_STREAM_TYPE_PRIVATE &&
        stStream.u32StreamType != TS_STREAM_TYPE_DTS_OR_CUES) {
        return false;
    }
    uint32_t u32Num = 0;
    const DescItem* pstDesc = DescriptorsOf(stStream, &u32Num);
    return std::none_of(std::begin(kNamingTags), std::end(kNamingTags),
                        [&](uint32_t u32Tag) { return HasTag(pstDesc, u32Num, u32Tag); });
}

}  // namespace ts
}  // namespace fmt

int32_t TsClassifyStream(const PmtStream* pstStream, uint32_t* pu32Codec, uint32_t* pu32Kind)
{
    if (pstStream == nullptr || pu32Codec == nullptr || pu32Kind == nullptr) {
        return -1;
    }
    if (pstStream->u32StreamType == TS_STREAM_TYPE_PRIVATE) {
        return fmt::ts::ClassifyByDescriptors(*pstStream, pu32Codec, pu32Kind);
    }
    if (pstStream->u32StreamType == TS_STREAM_TYPE_DTS_OR_CUES) {
        // DTS when its descriptors say so; cue messages ("CUEI") and
        // anything else they name are no audio of this library.
        const bool bDts = fmt::ts::ClassifyByDescriptors(*pstStream, pu32Codec, pu32Kind) == 0 &&
                          *pu32Kind == TS_STREAM_AUDIO && *pu32Codec == FMT_AUDIO_DTS;
        return bDts ? 0 : -1;
    }
    return TsGetCodecId(pstStream->u32StreamType, fmt::ts::kStreamTypes, pu32Codec, pu32Kind);
}
