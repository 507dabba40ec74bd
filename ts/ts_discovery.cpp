// Program discovery: the file is fed through the demultiplexer from a
// feeding thread, the PAT and each PMT come back out of section channels,
// the streams are classified into the file description, and the file is
// probed and its declared audio checked against its content (that check is
// ts_audio_check.cpp).
#include "ts/ts_discovery.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>

#include "plugin/fmt_internal.h"
#include "qv_unf_dmx.h"
#include "ts/ts_input_claim.h"

namespace {

using fmt::ts::DiscoveryAborted;
using fmt::ts::StopRequested;
using fmt::ts::SetStopWord;

constexpr uint32_t kTsBufferSize = 2097152;
constexpr uint32_t kFeedBlockLen = 9400;
constexpr uint32_t kFeederIdleMs = 50;
constexpr uint32_t kSectionBufLen = 4096;
constexpr uint32_t kChannelBufferSize = 16384;
constexpr uint32_t kAcquireTimeoutMs = 50;
constexpr uint32_t kAcquireRetryMs = 10;
constexpr int kAcquireTries = 10;
constexpr int kPatTries = 6;
// PAT copies with a wrong CRC looked at before one of them is taken: copies
// with a good CRC are waited for that long (a bad copy costs no try).
constexpr int kBadPatCopies = 10;
constexpr int kPmtTries = 10;
constexpr uint32_t kSleepSliceMs = 5;
constexpr uint32_t kNoPid = 0xFFFFFFFFu;
constexpr uint16_t kPatNoPid = 0xFFFF;
constexpr uint8_t kTableIdPmt = 0x02;

constexpr uint32_t kTagCa = 0x09;
constexpr uint32_t kTagRegistration = 0x05;
constexpr uint32_t kTagLanguage = 0x0A;
constexpr uint32_t kTagSubtitling = 0x59;
constexpr uint32_t kStreamTypeByDescriptors = TS_STREAM_TYPE_PRIVATE;
constexpr uint32_t kSubtitlingEntryLen = 8;
constexpr uint32_t kSubtitleExtraLen = 4;
constexpr uint32_t kVc1ExtraDataLen = 8;
constexpr uint32_t kAudioOnlyStandard = 7;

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
    {0x6A, TS_STREAM_AUDIO, FMT_AUDIO_AC3},
    {0x7A, TS_STREAM_AUDIO, FMT_AUDIO_EAC3},
    {0x7B, TS_STREAM_AUDIO, FMT_AUDIO_DTS},
    {kTagSubtitling, TS_STREAM_SUBTITLE, FMT_SUB_DVB},
    {0, 0, 0},
};

// format_identifier of a registration descriptor: decides, the walk goes on.
constexpr TsCodecRow kRegisteredFormats[] = {
    {0x41432D33, TS_STREAM_AUDIO, FMT_AUDIO_AC3}, /* "AC-3" */
    {0x44545331, TS_STREAM_AUDIO, FMT_AUDIO_DTS}, /* "DTS1" */
    {0x44545332, TS_STREAM_AUDIO, FMT_AUDIO_DTS}, /* "DTS2" */
    {0, 0, 0},
};

bool FeederMustStop(const TsDemuxerHdl* pstHdl)
{
    return StopRequested(pstHdl->bFeederStop) || DiscoveryAborted(pstHdl);
}

void SleepMs(uint32_t u32Ms)
{
    timespec stTime{static_cast<time_t>(u32Ms / 1000), static_cast<long>(u32Ms % 1000) * 1000000L};
    while (nanosleep(&stTime, &stTime) != 0) {
    }
}

// Sleeps, but wakes within a slice once the stop condition holds, so that a
// stop request is not kept waiting by a full sleep.
template <typename Stop>
void SleepUnless(uint32_t u32Ms, Stop stop)
{
    for (uint32_t u32Slept = 0; u32Slept < u32Ms && !stop(); u32Slept += kSleepSliceMs) {
        SleepMs(std::min(kSleepSliceMs, u32Ms - u32Slept));
    }
}

// The feeding thread rests at the end of the file (and when the
// demultiplexer has no room) until discovery asks for a section, the feeder
// is stopped, or kFeederIdleMs pass: a small file is fed again as soon as
// the next table is wanted instead of after a fixed sleep.  One for every
// handle: another discovery's request only feeds a file once more.
class FeedDemand {
public:
    // A section is wanted, or the feeder must look at its stop flag.
    void Signal()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++u64Requests_;
        }
        changed_.notify_all();
    }
    uint64_t Requests()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return u64Requests_;
    }
    // Waits until a request after the u64Seen-th, the stop or the timeout;
    // answers the requests made so far.
    template <typename Stop>
    uint64_t WaitPast(uint64_t u64Seen, uint32_t u32Ms, Stop stop)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(u32Ms),
                          [&] { return u64Requests_ != u64Seen || stop(); });
        return u64Requests_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t u64Requests_ = 0;
};

FeedDemand& SectionDemand()
{
    static FeedDemand demand;
    return demand;
}

// ---- section channels --------------------------------------------------

QvDmxFilterAttr MakeFilter(const uint8_t* pu8Match, uint32_t u32Depth)
{
    QvDmxFilterAttr stFilter{};
    stFilter.u32Depth = u32Depth;
    std::memset(stFilter.au8Mask, 0xFF, sizeof stFilter.au8Mask);
    for (uint32_t i = 0; i < u32Depth; ++i) {
        stFilter.au8Match[i] = pu8Match[i];
        stFilter.au8Mask[i] = 0x00;
    }
    return stFilter;
}

// A section channel with its filter, torn down in the demultiplexer's order.
class SectionChannel {
public:
    explicit SectionChannel(uint32_t u32DmxId) : u32DmxId_(u32DmxId) {}
    ~SectionChannel()
    {
        if (!bChannel_) {
            return;
        }
        QV_UNF_DMX_CloseChannel(hChannel_);
        if (bFilter_) {
            QV_UNF_DMX_DetachFilter(hFilter_, hChannel_);
            QV_UNF_DMX_DestroyFilter(hFilter_);
        }
        QV_UNF_DMX_DestroyChannel(hChannel_);
    }
    SectionChannel(const SectionChannel&) = delete;
    SectionChannel& operator=(const SectionChannel&) = delete;

    // The result of creating the channel; the later steps show in what arrives.
    int32_t Open(uint32_t u32Pid, uint32_t u32CrcMode, const QvDmxFilterAttr& stFilter)
    {
        const QvDmxChannelAttr stAttr{kChannelBufferSize, QV_DMX_CHANNEL_SECTION, u32CrcMode, QV_DMX_OUTPUT_PLAY};
        const int32_t s32Ret = QV_UNF_DMX_CreateChannel(u32DmxId_, &stAttr, &hChannel_);
        if (s32Ret != 0) {
            return s32Ret;
        }
        bChannel_ = true;
        QV_UNF_DMX_SetChannelPID(hChannel_, u32Pid);
        bFilter_ = QV_UNF_DMX_CreateFilter(u32DmxId_, &stFilter, &hFilter_) == 0;
        if (bFilter_) {
            QV_UNF_DMX_SetFilterAttr(hFilter_, &stFilter);
            QV_UNF_DMX_AttachFilter(hFilter_, hChannel_);
        }
        QV_UNF_DMX_OpenChannel(hChannel_);
        return 0;
    }
    uint32_t Handle() const { return hChannel_; }

private:
    uint32_t u32DmxId_;
    uint32_t hChannel_ = 0;
    uint32_t hFilter_ = 0;
    bool bChannel_ = false;
    bool bFilter_ = false;
};

// TsGetSection, with the kind of the section (QvDmxDataType) as well.
int32_t GetSection(TsDemuxerHdl* pstHdl, uint32_t hChannel, uint8_t* pu8Buf, uint32_t* pu32Len,
                   uint32_t* pu32DataType)
{
    *pu32Len = 0;
    uint32_t u32Count = 0;
    QvDmxSectionData stData{};
    for (int i = 0; i < kAcquireTries && !DiscoveryAborted(pstHdl); ++i) {
        SectionDemand().Signal();
        if (QV_UNF_DMX_AcquireBuf(hChannel, 1, &u32Count, &stData, kAcquireTimeoutMs) == 0 && u32Count >= 1) {
            break;
        }
        u32Count = 0;
        SleepUnless(kAcquireRetryMs, [&] { return DiscoveryAborted(pstHdl); });
    }
    if (u32Count == 0) {
        return -2;
    }
    const uint32_t u32Len = std::min(stData.u32Length, kSectionBufLen);
    std::memcpy(pu8Buf, stData.pu8Data, u32Len);
    *pu32Len = u32Len;
    *pu32DataType = stData.u32DataType;
    return QV_UNF_DMX_ReleaseBuf(hChannel, u32Count, &stData);
}

// Takes sections until one parses, at most u32Tries of them: 0, or -1 when
// discovery was aborted, no section came or none parsed.
template <typename Parse>
int32_t TakeTable(TsDemuxerHdl* pstHdl, uint32_t hChannel, int s32Tries, Parse parse)
{
    fmt::PlayerPtr<uint8_t> pu8Section(static_cast<uint8_t*>(PLAYER_MALLOCZ(kSectionBufLen)));
    if (!pu8Section) {
        return -1;
    }
    for (int i = 0; i < s32Tries; ++i) {
        if (DiscoveryAborted(pstHdl)) {
            return -1;
        }
        uint32_t u32Len = 0;
        const int32_t s32Got = TsGetSection(pstHdl, hChannel, pu8Section.get(), &u32Len);
        if (s32Got == -2) {
            return -1;
        }
        if (s32Got == 0 && parse(pu8Section.get(), static_cast<int32_t>(u32Len)) == 0) {
            return 0;
        }
    }
    return -1;
}

// ---- stream classification -----------------------------------------------

const DescItem* DescriptorsOf(const PmtStream& stStream, uint32_t* pu32Num)
{
    *pu32Num = std::min<uint32_t>(stStream.u32DescNum, PMT_STREAM_MAX_DESC_NUM);
    return stStream.astDesc;
}

bool HasTag(const DescItem* pstDesc, uint32_t u32Num, uint32_t u32Tag)
{
    return std::any_of(pstDesc, pstDesc + u32Num, [&](const DescItem& d) { return d.u32Tag == u32Tag; });
}

// Body bytes of a descriptor copy, or 0 when it has none to read.
uint32_t BodyLen(const DescItem& stDesc)
{
    return stDesc.pu8Data != nullptr && stDesc.u32Len >= 2 ? stDesc.u32Len - 2 : 0;
}

uint32_t ReadBe32(const uint8_t* pu8Data)
{
    return (static_cast<uint32_t>(pu8Data[0]) << 24) | (static_cast<uint32_t>(pu8Data[1]) << 16) |
           (static_cast<uint32_t>(pu8Data[2]) << 8) | pu8Data[3];
}

int32_t ClassifyByDescriptors(const PmtStream& stStream, uint32_t* pu32Codec, uint32_t* pu32Kind)
{
    uint32_t u32Num = 0;
    const DescItem* pstDesc = DescriptorsOf(stStream, &u32Num);
    int32_t s32Ret = -1;
    for (uint32_t i = 0; i < u32Num; ++i) {
        if (TsGetCodecId(pstDesc[i].u32Tag, kDecidingTags, pu32Codec, pu32Kind) == 0) {
            return 0;
        }
        if (pstDesc[i].u32Tag == kTagRegistration && BodyLen(pstDesc[i]) > 3 &&
            TsGetCodecId(ReadBe32(pstDesc[i].pu8Data + 2), kRegisteredFormats, pu32Codec, pu32Kind) == 0) {
            s32Ret = 0;
        }
    }
    return s32Ret;
}

// Descriptors that say what a private stream carries, whether or not it is
// one this library reads: with one of them the descriptors decide alone.
// (Registration, AC-3, E-AC-3, DTS, AAC, subtitling, teletext, VBI data and
// VBI teletext, metadata.)
constexpr uint32_t kNamingTags[] = {0x05, 0x6A, 0x7A, 0x7B, 0x7C, 0x59, 0x56, 0x45, 0x46, 0x26};

// A private stream that no descriptor names: muxers write AAC and MPEG audio
// so in 192-byte files (BDAV streams know no stream type for them), and only
// the bytes can tell what it is.  The same for stream type 0x86 without
// one: its bytes tell DTS from cue messages.
bool IsUnnamedStream(const PmtStream& stStream)
{
    if (stStream.u32StreamType != kStreamTypeByDescriptors &&
        stStream.u32StreamType != TS_STREAM_TYPE_DTS_OR_CUES) {
        return false;
    }
    uint32_t u32Num = 0;
    const DescItem* pstDesc = DescriptorsOf(stStream, &u32Num);
    return std::none_of(std::begin(kNamingTags), std::end(kNamingTags),
                        [&](uint32_t u32Tag) { return HasTag(pstDesc, u32Num, u32Tag); });
}

// ---- the programme records -------------------------------------------------

void ReleaseSubtitleExtra(FmtProgramInfo& stProgram)
{
    for (uint32_t i = 0; i < stProgram.u32SubTitleNum && i < QV_FORMAT_MAX_STREAM_NUM; ++i) {
        std::free(stProgram.astSubTitle[i].pu8ExtraData);
        stProgram.astSubTitle[i].pu8ExtraData = nullptr;
    }
    stProgram.u32SubTitleNum = 0;
}

void StartProgram(FmtProgramInfo& stProgram)
{
    ReleaseSubtitleExtra(stProgram);
    std::memset(&stProgram, 0, sizeof stProgram);
    stProgram.u32VideoPID = kNoPid;
    stProgram.u32VideoFormat = FMT_VIDEO_UNKNOWN;
}

void CopyLanguage(char* pszOut, const uint8_t* pu8Code)
{
    std::memcpy(pszOut, pu8Code, 3);
    pszOut[3] = '\0';
}

int32_t AddVideo(FmtProgramInfo& stProgram, const PmtStream& stStream, uint32_t u32Codec)
{
    if (stStream.u16Pid != kPatNoPid && stProgram.u32VideoPID == kNoPid) {
        stProgram.u32VideoPID = stStream.u16Pid;
        stProgram.u32VideoFormat = u32Codec;
    }
    return 0;
}

int32_t AddAudio(FmtProgramInfo& stProgram, const PmtStream& stStream, uint32_t u32Codec)
{
    if (stProgram.u32AudioStreamNum >= QV_FORMAT_MAX_STREAM_NUM) {
        return 0;
    }
    for (uint32_t i = 0; i < stProgram.u32AudioStreamNum; ++i) {
        if (stProgram.astAudioStream[i].u32PID == stStream.u16Pid) {
            FMT_LOG("find sample audio pid \n");
            return -1;
        }
    }
    FmtAudioInfo& stAudio = stProgram.astAudioStream[stProgram.u32AudioStreamNum];
    std::memset(&stAudio, 0, sizeof stAudio);
    stAudio.u32PID = stStream.u16Pid;
    stAudio.u32Format = u32Codec;
    uint32_t u32Num = 0;
    const DescItem* pstDesc = DescriptorsOf(stStream, &u32Num);
    for (uint32_t i = 0; i < u32Num; ++i) {
        if (pstDesc[i].u32Tag == kTagLanguage && BodyLen(pstDesc[i]) >= 3) {
            CopyLanguage(stAudio.aszLanguage, pstDesc[i].pu8Data + 2);
        }
    }
    ++stProgram.u32AudioStreamNum;
    return 0;
}

// One record per entry of the subtitling descriptors: language, subtitling
// type (not kept), composition and ancillary page ids.
int32_t AddSubtitles(FmtProgramInfo& stProgram, const PmtStream& stStream)
{
    uint32_t u32Num = 0;
    const DescItem* pstDesc = DescriptorsOf(stStream, &u32Num);
    for (uint32_t i = 0; i < u32Num; ++i) {
        if (pstDesc[i].u32Tag != kTagSubtitling || BodyLen(pstDesc[i]) == 0) {
            continue;
        }
        const uint8_t* pu8Entry = pstDesc[i].pu8Data + 2;
        for (uint32_t k = 0; k + kSubtitlingEntryLen <= BodyLen(pstDesc[i]); k += kSubtitlingEntryLen) {
            if (stProgram.u32SubTitleNum >= QV_FORMAT_MAX_STREAM_NUM) {
                FMT_LOG("ts subtitle is larger than QV_FORMAT_MAX_STREAM_NUM");
                return 0;
            }
            fmt::PlayerPtr<uint16_t> pu16Pages(static_cast<uint16_t*>(PLAYER_MALLOCZ(kSubtitleExtraLen)));
            if (!pu16Pages) {
                continue;  // without its page ids the entry cannot be shown
            }
            pu16Pages.get()[0] = static_cast<uint16_t>((pu8Entry[k + 4] << 8) | pu8Entry[k + 5]);
            pu16Pages.get()[1] = static_cast<uint16_t>((pu8Entry[k + 6] << 8) | pu8Entry[k + 7]);
            FmtSubtitleInfo& stSub = stProgram.astSubTitle[stProgram.u32SubTitleNum];
            std::memset(&stSub, 0, sizeof stSub);
            stSub.u32PID = stStream.u16Pid;
            stSub.bExtSubTitle = 0;
            stSub.u32SubType = FMT_SUB_DVB;
            CopyLanguage(stSub.aszLanguage, pu8Entry + k);
            stSub.u32ExtraDataSize = kSubtitleExtraLen;
            stSub.pu8ExtraData = reinterpret_cast<uint8_t*>(pu16Pages.release());
            fmt::CopyText(stSub.aszFormat, "DVB_SUB");
            ++stProgram.u32SubTitleNum;
        }
    }
    return 0;
}

// Adds one PMT stream to the programme; false when discovery must fail.
bool AddPmtStream(TsDemuxerHdl* pstHdl, FmtProgramInfo& stProgram, const PmtStream& stStream)
{
    uint32_t u32Num = 0;
    const DescItem* pstDesc = DescriptorsOf(stStream, &u32Num);
    uint32_t u32Codec = 0;
    uint32_t u32Kind = 0;
    const int32_t s32Known = TsClassifyStream(&stStream, &u32Codec, &u32Kind);
    if (HasTag(pstDesc, u32Num, kTagCa)) {
        return true;  // scrambled: left out
    }
    if (s32Known != 0 && IsUnnamedStream(stStream)) {
        const uint32_t u32Provisional = stStream.u32StreamType == TS_STREAM_TYPE_DTS_OR_CUES
                                            ? TS_AUDIO_DTS_BY_CONTENT
                                            : TS_AUDIO_BY_CONTENT;
        TsAddStream(TS_STREAM_AUDIO, &stProgram, &stStream, u32Provisional);  // decided later
        return true;
    }
    if (s32Known != 0) {
        FMT_LOG("Unsuport stream type %d !!!\n", static_cast<int>(stStream.u32StreamType));
        return true;
    }
    switch (u32Kind) {
    case TS_STREAM_VIDEO: {
        const bool bFirstVideo = stProgram.u32VideoPID == kNoPid;
        TsAddStream(TS_STREAM_VIDEO, &stProgram, &stStream, u32Codec);
        if (u32Codec == FMT_VIDEO_VC1 && bFirstVideo && stProgram.u32VideoPID != kNoPid) {
            pstHdl->au32Vc1ExtraData[0] = 1;
            pstHdl->au32Vc1ExtraData[1] = 8;
            stProgram.u32VideoExtraDataSize = kVc1ExtraDataLen;
            stProgram.pu8VideoExtraData = reinterpret_cast<uint8_t*>(pstHdl->au32Vc1ExtraData);
        }
        return true;
    }
    case TS_STREAM_AUDIO:
        if (u32Codec == TS_AUDIO_UNSUPPORTED) {
            return false;
        }
        if (u32Codec == FMT_AUDIO_MP2 || u32Codec == FMT_AUDIO_MP1) {
            u32Codec = FMT_AUDIO_MP3;
        }
        TsAddStream(TS_STREAM_AUDIO, &stProgram, &stStream, u32Codec);
        return true;
    case TS_STREAM_SUBTITLE:
        TsAddStream(TS_STREAM_SUBTITLE, &stProgram, &stStream, u32Codec);
        return true;
    default:
        FMT_LOG("Unsuport stream type %d !!!\n", static_cast<int>(stStream.u32StreamType));
        return true;
    }
}

// ---- PAT and PMTs -----------------------------------------------------------

// The PAT into stPatInfo.  A copy with a good CRC wins; when none comes, a
// copy whose CRC is wrong is taken, marked in the log (some multiplexers
// write a wrong CRC into every copy).
int32_t TsGetPatInfo(TsDemuxerHdl* pstHdl)
{
    SectionChannel channel(pstHdl->u32DmxId);
    const uint8_t au8Match[] = {0x00};
    const int32_t s32Ret = channel.Open(0, QV_DMX_CRC_BY_SYNTAX_DELIVER, MakeFilter(au8Match, 1));
    if (s32Ret != 0) {
        FMT_DBG("QV_UNF_DMX_CreateChannel Error", s32Ret);
        return -1;
    }
    fmt::PlayerPtr<uint8_t> pu8Section(static_cast<uint8_t*>(PLAYER_MALLOCZ(kSectionBufLen)));
    if (!pu8Section) {
        return -1;
    }
    PatInfo stBadCopy{};
    bool bBadCopy = false;
    int s32BadCopies = 0;
    for (int s32Try = 0; s32Try < kPatTries && s32BadCopies < kBadPatCopies;) {
        if (DiscoveryAborted(pstHdl)) {
            return -1;
        }
        uint32_t u32Len = 0;
        uint32_t u32DataType = QV_DMX_DATA_SECTION;
        const int32_t s32Got = GetSection(pstHdl, channel.Handle(), pu8Section.get(), &u32Len, &u32DataType);
        if (s32Got == -2) {
            break;
        }
        const int32_t s32SectionLen = static_cast<int32_t>(u32Len);
        if (s32Got == 0 && u32DataType == QV_DMX_DATA_CRC_ERROR) {
            ++s32BadCopies;
            bBadCopy = PLUGIN_PAT_Parser(pu8Section.get(), s32SectionLen, &stBadCopy) == 0 || bBadCopy;
            continue;
        }
        if (s32Got == 0 && PLUGIN_PAT_Parser(pu8Section.get(), s32SectionLen, &pstHdl->stPatInfo) == 0) {
            return 0;
        }
        ++s32Try;
    }
    if (!bBadCopy || DiscoveryAborted(pstHdl)) {
        return -1;
    }
    FMT_LOG("PAT CRC wrong in every copy, taken as it is");
    pstHdl->stPatInfo = stBadCopy;
    return 0;
}

// The PMT of one programme into stPmtInfo: 0 / -1 (the programme is skipped).
int32_t TSGetSinglePmtInfo(TsDemuxerHdl* pstHdl, const PatProg& stProg)
{
    TsReleasePmtCopies(&pstHdl->stPmtInfo);
    SectionChannel channel(pstHdl->u32DmxId);
    const uint8_t au8Match[] = {kTableIdPmt, static_cast<uint8_t>(stProg.u16ProgNum >> 8),
                                static_cast<uint8_t>(stProg.u16ProgNum)};
    const int32_t s32Ret = channel.Open(stProg.u16Pid, QV_DMX_CRC_OFF, MakeFilter(au8Match, 3));
    if (s32Ret != 0) {
        FMT_DBG("QV_UNF_DMX_CreateChannel Error", s32Ret);
        return -1;
    }
    const uint8_t au8KeepAll[] = {PSI_FILTER_KEEP_ALL};
    return TakeTable(pstHdl, channel.Handle(), kPmtTries, [&](const uint8_t* pu8Section, int32_t s32Len) {
        const int32_t s32Parsed = PLUGIN_PMT_Parser(pu8Section, s32Len, &pstHdl->stPmtInfo, au8KeepAll);
        // Programme descriptors point into the section buffer, which goes
        // now; only their tags are used.
        for (DescItem& stDesc : pstHdl->stPmtInfo.astDesc) {
            stDesc.pu8Data = nullptr;
        }
        return s32Parsed;
    });
}

// Fills the programme records from the PMTs: 0, or -1 when none was counted
// or a stream makes discovery fail.
int32_t TsGetAllPmtInfo(TsDemuxerHdl* pstHdl)
{
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    const PatInfo& stPat = pstHdl->stPatInfo;
    const uint32_t u32Entries = std::min<uint32_t>(stPat.u32ProgNum, PAT_MAX_PROG_NUM);
    uint32_t u32Count = 0;
    for (uint32_t i = 0; i < u32Entries; ++i) {
        if (u32Count >= QV_FORMAT_MAX_PROGRAM_NUM) {
            FMT_LOG("ts program number is larger than %d !!!\n", QV_FORMAT_MAX_PROGRAM_NUM);
            break;
        }
        const PatProg& stProg = stPat.astProg[i];
        if (stProg.u16ProgNum == 0 || stProg.u16Pid == kPatNoPid) {
            continue;
        }
        if (TSGetSinglePmtInfo(pstHdl, stProg) != 0) {
            continue;
        }
        const PmtInfo& stPmt = pstHdl->stPmtInfo;
        if (HasTag(stPmt.astDesc, std::min<uint32_t>(stPmt.u32DescNum, PMT_MAX_DESC_NUM), kTagCa)) {
            FMT_LOG("find ca description, not support! \n");
            continue;
        }
        FmtProgramInfo& stProgram = stInfo.astProgramInfo[u32Count];
        StartProgram(stProgram);
        for (uint32_t k = 0; k < std::min<uint32_t>(stPmt.u32StreamNum, PMT_MAX_STREAM_NUM); ++k) {
            if (!AddPmtStream(pstHdl, stProgram, stPmt.astStream[k])) {
                ReleaseSubtitleExtra(stProgram);
                return -1;
            }
        }
        if (stProgram.u32VideoPID != kNoPid || stProgram.u32AudioStreamNum > 0) {
            ++u32Count;
            stInfo.u32ProgramNum = u32Count;
        } else {
            ReleaseSubtitleExtra(stProgram);  // the record is used again
        }
    }
    if (u32Count == 0) {
        FMT_DBG("no Program searched", -1);
        return -1;
    }
    return 0;
}

bool HoldsUnnamedContent(const FmtFileInfo& stInfo)
{
    for (uint32_t i = 0; i < std::min<uint32_t>(stInfo.u32ProgramNum, QV_FORMAT_MAX_PROGRAM_NUM); ++i) {
        const FmtProgramInfo& stProgram = stInfo.astProgramInfo[i];
        const FmtAudioInfo* pstAudio = stProgram.astAudioStream;
        const uint32_t u32Num = std::min<uint32_t>(stProgram.u32AudioStreamNum, QV_FORMAT_MAX_STREAM_NUM);
        if (std::any_of(pstAudio, pstAudio + u32Num,
                        [](const FmtAudioInfo& a) { return TsIsByContent(a.u32Format) != 0; })) {
            return true;
        }
    }
    return false;
}

// Programmes counted for a private stream that then proved not to be audio
// hold neither video nor audio: they go, as if never counted.
void DropEmptyPrograms(FmtFileInfo& stInfo)
{
    uint32_t u32Kept = 0;
    const uint32_t u32Num = std::min<uint32_t>(stInfo.u32ProgramNum, QV_FORMAT_MAX_PROGRAM_NUM);
    for (uint32_t i = 0; i < u32Num; ++i) {
        FmtProgramInfo& stProgram = stInfo.astProgramInfo[i];
        if (stProgram.u32VideoPID == kNoPid && stProgram.u32AudioStreamNum == 0) {
            ReleaseSubtitleExtra(stProgram);
            continue;
        }
        if (u32Kept != i) {
            stInfo.astProgramInfo[u32Kept] = stProgram;  // its subtitle pages move along
            std::memset(&stProgram, 0, sizeof stProgram);
        }
        ++u32Kept;
    }
    stInfo.u32ProgramNum = u32Kept;
}

// Private streams that no descriptor names are classified by their bytes
// once the feeder has stopped (it reads the file meanwhile); false when no
// programme is left.
bool ResolveUnnamedStreams(TsDemuxerHdl* pstHdl)
{
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    if (!HoldsUnnamedContent(stInfo)) {
        return true;
    }
    TsResolveAudioByContent(pstHdl);
    DropEmptyPrograms(stInfo);
    if (stInfo.u32ProgramNum == 0) {
        FMT_DBG("no Program searched", -1);
        return false;
    }
    return true;
}

// ---- the TS input -------------------------------------------------------------

// Attaches the port; false when another demux reads it (feeding it would
// mix this file into that input).  Other answers show in the TS buffer.
bool AttachTsPort(TsDemuxerHdl* pstHdl)
{
    uint32_t u32AttachedPort = 0;
    if (QV_UNF_DMX_GetTSPortId(pstHdl->u32DmxId, &u32AttachedPort) != QV_ERR_DMX_NOT_ATTACHED) {
        FMT_LOG("This dmx id already attach Port");
    }
    const int32_t s32Ret = QV_UNF_DMX_AttachTSPort(pstHdl->u32DmxId, pstHdl->u32PortId);
    if (s32Ret == QV_ERR_DMX_PORT_IN_USE) {
        FMT_DBG("TS port read by another demux", s32Ret);
        return false;
    }
    return true;
}

// Gets the TS buffer of the attached port; false when there is none.
bool StartTsInput(TsDemuxerHdl* pstHdl, bool* pbCreated)
{
    int32_t s32Ret = QV_UNF_DMX_CreateTSBuffer(pstHdl->u32PortId, kTsBufferSize, &pstHdl->u32TsBufHandle);
    *pbCreated = s32Ret == 0;
    if (s32Ret == QV_ERR_DMX_TSBUFFER_EXISTS) {
        s32Ret = QV_UNF_DMX_GetTSBufferHandle(pstHdl->u32PortId, &pstHdl->u32TsBufHandle);
    }
    return s32Ret == 0;
}

void StopTsInput(TsDemuxerHdl* pstHdl, bool bCreated)
{
    QV_UNF_DMX_DetachTSPort(pstHdl->u32DmxId);
    if (bCreated) {
        QV_UNF_DMX_DestroyTSBuffer(pstHdl->u32TsBufHandle);
    }
}

void CloseUrl(TsDemuxerHdl* pstHdl)
{
    pstHdl->pstProtocol->url_close(pstHdl->hUrl);
    pstHdl->hUrl = nullptr;
}

void StopFeeder(TsDemuxerHdl* pstHdl)
{
    SetStopWord(pstHdl->bFeederStop, 1);
    SectionDemand().Signal();
    pthread_join(pstHdl->stFeederThread, nullptr);
}

// ---- after the programmes ---------------------------------------------------------

void SetFileName(FmtFileInfo& stInfo, const char* pszUrl)
{
    const char* pszSlash = std::strrchr(pszUrl, '/');
    if (pszSlash != nullptr && std::strlen(pszSlash + 1) < FMT_FILE_NAME_MAX_LEN) {
        fmt::CopyText(stInfo.aszFileName, pszSlash + 1);
    }
}

// Each programme its own picture size: the probe's for the index stream's
// programme, the others' read from their own video; none without video.
void SetPictureSizes(TsDemuxerHdl* pstHdl)
{
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    for (uint32_t i = 0; i < std::min<uint32_t>(stInfo.u32ProgramNum, QV_FORMAT_MAX_PROGRAM_NUM); ++i) {
        FmtProgramInfo& stProgram = stInfo.astProgramInfo[i];
        uint32_t u32Width = 0, u32Height = 0;
        if (stProgram.u32VideoPID == stIdx.u32Pid) {
            u32Width = stIdx.u32ImgWidth;
            u32Height = stIdx.u32ImgHeight;
        } else if (stProgram.u32VideoPID != kNoPid) {
            TsProbeVideoSize(pstHdl, stProgram.u32VideoPID, TsVidStandardOf(stProgram.u32VideoFormat), &u32Width,
                             &u32Height);
        }
        stProgram.u16Width = static_cast<uint16_t>(u32Width);
        stProgram.u16Height = static_cast<uint16_t>(u32Height);
    }
}

// Probes the file on the first programme's video, or its first audio.
void ProbeIndexStream(TsDemuxerHdl* pstHdl)
{
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    const FmtProgramInfo& stFirst = stInfo.astProgramInfo[0];
    uint32_t u32Pid = stFirst.u32VideoPID;
    uint32_t u32Standard = TsVidStandardOf(stFirst.u32VideoFormat);
    if (u32Pid == kNoPid) {
        u32Pid = stFirst.astAudioStream[0].u32PID;
        u32Standard = kAudioOnlyStandard;
    }
    pstHdl->u32CurPid = u32Pid;
    FMT_LOG("stream idx %d, format:%d s32CurStreamIndex:%d ", static_cast<int>(u32Pid),
            static_cast<int>(u32Standard), static_cast<int>(u32Pid));
    if (_TS_Init(pstHdl, u32Pid, u32Standard) != 0) {
        return;
    }
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    FMT_LOG("start time %lld, end time %lld, bps %d ", static_cast<long long>(stIdx.s64StartPts),
            static_cast<long long>(stIdx.s64EndPts), static_cast<int>(stIdx.u32BitRate));
    stInfo.s64StartTime = stIdx.s64StartPts;
    stInfo.u32Bitrate = stIdx.u32BitRate;
    if (stIdx.u32BitRate != 0) {
        stInfo.s64Duration = stIdx.s64DataEnd * 8000 / stIdx.u32BitRate;  // zeros at the end play no time
    }
    SetPictureSizes(pstHdl);
}

void DescribeFile(TsDemuxerHdl* pstHdl)
{
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    const fmt::UrlReader file = fmt::ts::FileOf(pstHdl);
    stInfo.s64FileSize = file.SeekToEnd();
    file.SeekTo(0);
    stInfo.u32SourceType = FMT_SOURCE_TS;
    stInfo.s64StartTime = -1;
    SetFileName(stInfo, pstHdl->aszUrl);
    pstHdl->s32PendingLen = -1;
    pstHdl->s64NextPts = 0;
    ProbeIndexStream(pstHdl);
    file.SeekTo(0);
    TsCheckAudioCodec(pstHdl);
}

// Steps of discovery that need the TS input: the port attached, the file
// fed, the PAT and the PMTs taken, the input given back.  0 / -1 (the URL
// is closed then).
int32_t ReadTables(TsDemuxerHdl* pstHdl)
{
    if (!AttachTsPort(pstHdl)) {
        CloseUrl(pstHdl);
        return -1;
    }
    bool bBufferCreated = false;
    if (!StartTsInput(pstHdl, &bBufferCreated)) {
        FMT_LOG("QV_ADP_DMX_CreateTSBuffer fail");
        CloseUrl(pstHdl);
        QV_UNF_DMX_DetachTSPort(pstHdl->u32DmxId);
        return -1;
    }
    SetStopWord(pstHdl->bFeederStop, 0);
    if (pthread_create(&pstHdl->stFeederThread, nullptr, TsFeedThread, pstHdl) != 0) {
        FMT_LOG("pthread_create fail");
        CloseUrl(pstHdl);
        StopTsInput(pstHdl, bBufferCreated);
        return -1;
    }
    bool bFound = TsGetPatInfo(pstHdl) == 0 && TsGetAllPmtInfo(pstHdl) == 0;
    StopFeeder(pstHdl);
    bFound = bFound && ResolveUnnamedStreams(pstHdl);
    if (!bFound) {
        FMT_LOG("TsGetPatInfo fail");
        CloseUrl(pstHdl);
        StopTsInput(pstHdl, bBufferCreated);
        return -1;
    }
    StopTsInput(pstHdl, bBufferCreated);
    return 0;
}

}  // namespace

int32_t TsGetCodecId(uint32_t u32Key, const TsCodecRow* pstTable, uint32_t* pu32Codec, uint32_t* pu32Kind)
{
    if (pstTable == nullptr || pu32Codec == nullptr || pu32Kind == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    for (const TsCodecRow* pstRow = pstTable; pstRow->u32Key != 0; ++pstRow) {
        if (pstRow->u32Key == u32Key) {
            *pu32Kind = pstRow->u32Kind;
            *pu32Codec = pstRow->u32Codec;
            return 0;
        }
    }
    return -1;
}

int32_t TsClassifyStream(const PmtStream* pstStream, uint32_t* pu32Codec, uint32_t* pu32Kind)
{
    if (pstStream == nullptr || pu32Codec == nullptr || pu32Kind == nullptr) {
        return -1;
    }
    if (pstStream->u32StreamType == kStreamTypeByDescriptors) {
        return ClassifyByDescriptors(*pstStream, pu32Codec, pu32Kind);
    }
    if (pstStream->u32StreamType == TS_STREAM_TYPE_DTS_OR_CUES) {
        // DTS when its descriptors say so; cue messages ("CUEI") and
        // anything else they name are no audio of this library.
        const bool bDts = ClassifyByDescriptors(*pstStream, pu32Codec, pu32Kind) == 0 &&
                          *pu32Kind == TS_STREAM_AUDIO && *pu32Codec == FMT_AUDIO_DTS;
        return bDts ? 0 : -1;
    }
    return TsGetCodecId(pstStream->u32StreamType, kStreamTypes, pu32Codec, pu32Kind);
}

int32_t TsAddStream(uint32_t u32Kind, FmtProgramInfo* pstProgram, const PmtStream* pstStream, uint32_t u32Codec)
{
    if (pstProgram == nullptr || pstStream == nullptr) {
        return -1;
    }
    switch (u32Kind) {
    case TS_STREAM_VIDEO: return AddVideo(*pstProgram, *pstStream, u32Codec);
    case TS_STREAM_AUDIO: return AddAudio(*pstProgram, *pstStream, u32Codec);
    case TS_STREAM_SUBTITLE: return AddSubtitles(*pstProgram, *pstStream);
    default: return -1;
    }
}

int32_t TsGetSection(TsDemuxerHdl* pstHdl, uint32_t hChannel, uint8_t* pu8Buf, uint32_t* pu32Len)
{
    uint32_t u32DataType = QV_DMX_DATA_SECTION;
    return GetSection(pstHdl, hChannel, pu8Buf, pu32Len, &u32DataType);
}

void* TsFeedThread(void* pArg)
{
    TsDemuxerHdl* pstHdl = static_cast<TsDemuxerHdl*>(pArg);
    const auto stop = [&] { return FeederMustStop(pstHdl); };
    // Requests made before a pass over the file began are served by it.
    uint64_t u64Served = SectionDemand().Requests();
    while (!stop()) {
        QvDmxTsData stRoom{};
        if (QV_UNF_DMX_GetTSBuffer(pstHdl->u32TsBufHandle, kFeedBlockLen, &stRoom) == 0 &&
            stRoom.u32Size >= kFeedBlockLen) {
            // Whole blocks however the protocol splits its answers: what goes in per
            // hand-over does not depend on it.
            const int32_t s32Read = fmt::ts::FileOf(pstHdl).ReadAll(stRoom.pu8Data, kFeedBlockLen);
            if (s32Read > 0) {
                const int32_t s32Ret = QV_UNF_DMX_PutTSBuffer(pstHdl->u32TsBufHandle, static_cast<uint32_t>(s32Read));
                if (s32Ret != 0) {
                    FMT_LOG("call QV_UNF_DMX_PutTSBuffer failed, ret = 0x%x, readlen = %d.\n",
                            static_cast<unsigned>(s32Ret), static_cast<int>(s32Read));
                }
                continue;
            }
            fmt::ts::FileOf(pstHdl).SeekTo(0);  // fed again from the top
        }
        u64Served = SectionDemand().WaitPast(u64Served, kFeederIdleMs, stop);
    }
    return nullptr;
}

int32_t TS_DEMUXER_FindStream(void* hDemuxer, uint32_t /*u32Reserved*/, uint32_t /*u32Param*/)
{
    TsDemuxerHdl* pstHdl = static_cast<TsDemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr || pstHdl->pstProtocol == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    const ProtocolOps* pstOps = pstHdl->pstProtocol;
    if (pstOps->url_find == nullptr || pstOps->url_open == nullptr || pstOps->url_close == nullptr ||
        pstOps->url_seek == nullptr || pstOps->url_read == nullptr) {
        FMT_DBG("null", -1);
        return -1;
    }
    if (pstOps->url_open(pstHdl->aszUrl, 0, &pstHdl->hUrl) != 0) {
        return -1;
    }
    pstHdl->bUrlOpened = 1;
    {
        const fmt::ts::TsInputClaim claim(*pstHdl);
        if (!claim.Held()) {
            FMT_LOG("stopped while waiting for the TS input");
            CloseUrl(pstHdl);
            return -1;
        }
        if (ReadTables(pstHdl) != 0) {
            return -1;
        }
    }
    DescribeFile(pstHdl);
    return 0;
}
