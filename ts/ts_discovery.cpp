// Program discovery: the file is fed through the demultiplexer from a
// feeding thread, the PAT and each PMT come back out of section channels,
// the streams are classified into the file description, and the file is
// probed and its declared audio checked against its content (that check is
// ts_audio_check.cpp).
#include "ts/ts_discovery.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "common/ts_descriptor_tags.h"
#include "plugin/fmt_internal.h"
#include "qv_unf_dmx.h"
#include "ts/ts_input_claim.h"
#include "ts/ts_section_channel.h"
#include "ts/ts_stream_class.h"

namespace {

using fmt::ts::BodyLen;
using fmt::ts::DescriptorsOf;
using fmt::ts::DiscoveryAborted;
using fmt::ts::GetSection;
using fmt::ts::HasTag;
using fmt::ts::IsUnnamedStream;
using fmt::ts::kSectionBufLen;
using fmt::ts::MakeFilter;
using fmt::ts::SectionChannel;
using fmt::ts::SectionDemand;
using fmt::ts::TakeTable;
using fmt::ts::StopRequested;
using fmt::ts::SetStopWord;
namespace ts_tag = fmt::ts_tag;

constexpr uint32_t kTsBufferSize = 2097152;
constexpr uint32_t kFeedBlockLen = 9400;
constexpr uint32_t kFeederIdleMs = 50;
constexpr int kPatTries = 6;
// PAT copies with a wrong CRC looked at before one of them is taken: copies
// with a good CRC are waited for that long (a bad copy costs no try).
constexpr int kBadPatCopies = 10;
constexpr int kPmtTries = 10;
constexpr uint32_t kNoPid = 0xFFFFFFFFu;
constexpr uint16_t kPatNoPid = 0xFFFF;
constexpr uint8_t kTableIdPmt = 0x02;

constexpr uint32_t kSubtitlingEntryLen = 8;
constexpr uint32_t kSubtitleExtraLen = 4;
constexpr uint32_t kVc1ExtraDataLen = 8;
constexpr uint32_t kAudioOnlyStandard = 7;

bool FeederMustStop(const TsDemuxerHdl* pstHdl)
{
    return StopRequested(pstHdl->stDiscovery.bFeederStop) || DiscoveryAborted(pstHdl);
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
        if (pstDesc[i].u32Tag == ts_tag::kLanguage && BodyLen(pstDesc[i]) >= 3) {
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
        if (pstDesc[i].u32Tag != ts_tag::kSubtitling || BodyLen(pstDesc[i]) == 0) {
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
    if (HasTag(pstDesc, u32Num, ts_tag::kCa)) {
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
            pstHdl->stDiscovery.au32Vc1ExtraData[0] = 1;
            pstHdl->stDiscovery.au32Vc1ExtraData[1] = 8;
            stProgram.u32VideoExtraDataSize = kVc1ExtraDataLen;
            stProgram.pu8VideoExtraData = reinterpret_cast<uint8_t*>(pstHdl->stDiscovery.au32Vc1ExtraData);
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
    SectionChannel channel(pstHdl->stDiscovery.u32DmxId);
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
        const int32_t s32Got = GetSection(pstHdl->stDiscovery, channel.Handle(), pu8Section.get(), &u32Len, &u32DataType);
        if (s32Got == -2) {
            break;
        }
        const int32_t s32SectionLen = static_cast<int32_t>(u32Len);
        if (s32Got == 0 && u32DataType == QV_DMX_DATA_CRC_ERROR) {
            ++s32BadCopies;
            bBadCopy = PLUGIN_PAT_Parser(pu8Section.get(), s32SectionLen, &stBadCopy) == 0 || bBadCopy;
            continue;
        }
        if (s32Got == 0 && PLUGIN_PAT_Parser(pu8Section.get(), s32SectionLen, &pstHdl->stDiscovery.stPatInfo) == 0) {
            return 0;
        }
        ++s32Try;
    }
    if (!bBadCopy || DiscoveryAborted(pstHdl)) {
        return -1;
    }
    FMT_LOG("PAT CRC wrong in every copy, taken as it is");
    pstHdl->stDiscovery.stPatInfo = stBadCopy;
    return 0;
}

// The PMT of one programme into stPmtInfo: 0 / -1 (the programme is skipped).
int32_t TSGetSinglePmtInfo(TsDemuxerHdl* pstHdl, const PatProg& stProg)
{
    TsReleasePmtCopies(&pstHdl->stDiscovery.stPmtInfo);
    SectionChannel channel(pstHdl->stDiscovery.u32DmxId);
    const uint8_t au8Match[] = {kTableIdPmt, static_cast<uint8_t>(stProg.u16ProgNum >> 8),
                                static_cast<uint8_t>(stProg.u16ProgNum)};
    const int32_t s32Ret = channel.Open(stProg.u16Pid, QV_DMX_CRC_OFF, MakeFilter(au8Match, 3));
    if (s32Ret != 0) {
        FMT_DBG("QV_UNF_DMX_CreateChannel Error", s32Ret);
        return -1;
    }
    const uint8_t au8KeepAll[] = {PSI_FILTER_KEEP_ALL};
    return TakeTable(pstHdl->stDiscovery, channel.Handle(), kPmtTries, [&](const uint8_t* pu8Section, int32_t s32Len) {
        const int32_t s32Parsed = PLUGIN_PMT_Parser(pu8Section, s32Len, &pstHdl->stDiscovery.stPmtInfo, au8KeepAll);
        // Programme descriptors point into the section buffer, which goes
        // now; only their tags are used.
        for (DescItem& stDesc : pstHdl->stDiscovery.stPmtInfo.astDesc) {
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
    const PatInfo& stPat = pstHdl->stDiscovery.stPatInfo;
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
        const PmtInfo& stPmt = pstHdl->stDiscovery.stPmtInfo;
        if (HasTag(stPmt.astDesc, std::min<uint32_t>(stPmt.u32DescNum, PMT_MAX_DESC_NUM), ts_tag::kCa)) {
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
    if (QV_UNF_DMX_GetTSPortId(pstHdl->stDiscovery.u32DmxId, &u32AttachedPort) != QV_ERR_DMX_NOT_ATTACHED) {
        FMT_LOG("This dmx id already attach Port");
    }
    const int32_t s32Ret = QV_UNF_DMX_AttachTSPort(pstHdl->stDiscovery.u32DmxId, pstHdl->stDiscovery.u32PortId);
    if (s32Ret == QV_ERR_DMX_PORT_IN_USE) {
        FMT_DBG("TS port read by another demux", s32Ret);
        return false;
    }
    return true;
}

// Gets the TS buffer of the attached port; false when there is none.
bool StartTsInput(TsDemuxerHdl* pstHdl, bool* pbCreated)
{
    int32_t s32Ret = QV_UNF_DMX_CreateTSBuffer(pstHdl->stDiscovery.u32PortId, kTsBufferSize, &pstHdl->stDiscovery.u32TsBufHandle);
    *pbCreated = s32Ret == 0;
    if (s32Ret == QV_ERR_DMX_TSBUFFER_EXISTS) {
        s32Ret = QV_UNF_DMX_GetTSBufferHandle(pstHdl->stDiscovery.u32PortId, &pstHdl->stDiscovery.u32TsBufHandle);
    }
    return s32Ret == 0;
}

void StopTsInput(TsDemuxerHdl* pstHdl, bool bCreated)
{
    QV_UNF_DMX_DetachTSPort(pstHdl->stDiscovery.u32DmxId);
    if (bCreated) {
        QV_UNF_DMX_DestroyTSBuffer(pstHdl->stDiscovery.u32TsBufHandle);
    }
}

void CloseUrl(TsDemuxerHdl* pstHdl)
{
    pstHdl->pstProtocol->url_close(pstHdl->hUrl);
    pstHdl->hUrl = nullptr;
}

void StopFeeder(TsDemuxerHdl* pstHdl)
{
    SetStopWord(pstHdl->stDiscovery.bFeederStop, 1);
    SectionDemand().Signal();
    pthread_join(pstHdl->stDiscovery.stFeederThread, nullptr);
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
    if (_TS_Init(fmt::ts::ProbeViewOf(pstHdl), u32Pid, u32Standard) != 0) {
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
    // The probe's result is for read and seek to take over, once FindStream
    // is through with the file.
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
        QV_UNF_DMX_DetachTSPort(pstHdl->stDiscovery.u32DmxId);
        return -1;
    }
    SetStopWord(pstHdl->stDiscovery.bFeederStop, 0);
    if (pthread_create(&pstHdl->stDiscovery.stFeederThread, nullptr, TsFeedThread, pstHdl) != 0) {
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

void* TsFeedThread(void* pArg)
{
    TsDemuxerHdl* pstHdl = static_cast<TsDemuxerHdl*>(pArg);
    const auto stop = [&] { return FeederMustStop(pstHdl); };
    // Requests made before a pass over the file began are served by it.
    uint64_t u64Served = SectionDemand().Requests();
    while (!stop()) {
        QvDmxTsData stRoom{};
        if (QV_UNF_DMX_GetTSBuffer(pstHdl->stDiscovery.u32TsBufHandle, kFeedBlockLen, &stRoom) == 0 &&
            stRoom.u32Size >= kFeedBlockLen) {
            // Whole blocks however the protocol splits its answers: what goes in per
            // hand-over does not depend on it.
            const int32_t s32Read = fmt::ts::FileOf(pstHdl).ReadAll(stRoom.pu8Data, kFeedBlockLen);
            if (s32Read > 0) {
                const int32_t s32Ret = QV_UNF_DMX_PutTSBuffer(pstHdl->stDiscovery.u32TsBufHandle, static_cast<uint32_t>(s32Read));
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

// The debug lines of stream discovery carry the name of the operation that
// runs it, as they always have.
#define TS_FIND_STREAM_DBG(msg) PLAYER_DBG_Printf(__FILE__, "TS_DEMUXER_FindStream", __LINE__, (msg), -1)

int32_t TsFindStreams(TsDemuxerHdl* pstHdl)
{
    if (pstHdl == nullptr || pstHdl->pstProtocol == nullptr) {
        TS_FIND_STREAM_DBG("invalid param");
        return -1;
    }
    const ProtocolOps* pstOps = pstHdl->pstProtocol;
    if (pstOps->url_find == nullptr || pstOps->url_open == nullptr || pstOps->url_close == nullptr ||
        pstOps->url_seek == nullptr || pstOps->url_read == nullptr) {
        TS_FIND_STREAM_DBG("null");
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
