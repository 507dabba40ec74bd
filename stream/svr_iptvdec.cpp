// The IPTV demuxer: a live transport stream that the host feeds to the
// demultiplexer itself, described entirely by its "demux-ts://demuxid=" URL.
// Nothing is read; the URL becomes the file information.
#include <strings.h>

#include <cstring>
#include <memory>

#include "format/fmt_iptv.h"
#include "plugin/fmt_internal.h"

namespace {

constexpr const char* kVideoPidKey = "vpid=";
constexpr const char* kVideoFormatKey = "vformat=";
constexpr const char* kAudioPidKey = "apid=";
constexpr const char* kAudioFormatKey = "aformat=";
constexpr const char* kSubtitlePidKey = "spid=";
constexpr const char* kPageIdKey = "spageid=";
constexpr const char* kAncillaryIdKey = "saccilaryid=";
constexpr char kParamSeparator = '&';
constexpr char kProgramMark = '#';
constexpr uint32_t kDvbExtraDataSize = 4;

struct FormatWord {
    const char* pszWord;  // matched on its own length only: "h264xyz" is h264
    uint32_t u32Value;
};

constexpr FormatWord kVideoFormats[] = {
    {"h264", FMT_VIDEO_H264},
    {"mpeg2", FMT_VIDEO_MPEG2},
};

constexpr FormatWord kAudioFormats[] = {
    {"mp2", FMT_AUDIO_MP2}, {"mp3", FMT_AUDIO_MP3}, {"aac", FMT_AUDIO_AAC},
    {"ac3", FMT_AUDIO_AC3}, {"mp1", FMT_AUDIO_MP1},
};

bool StartsWithNoCase(const char* pszText, const char* pszKey)
{
    return strncasecmp(pszText, pszKey, std::strlen(pszKey)) == 0;
}

const char* FindNoCase(const char* pszText, const char* pszKey)
{
    for (; *pszText != '\0'; ++pszText) {
        if (StartsWithNoCase(pszText, pszKey)) {
            return pszText;
        }
    }
    return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits up to the first other character; a number too large for
// 32 bits stays at the largest value instead of wrapping onto a valid PID.
uint32_t ReadDecimal(const char* pszDigits)
{
    uint64_t u64Value = 0;
    for (; IsDigit(*pszDigits); ++pszDigits) {
        u64Value = u64Value * 10 + static_cast<uint64_t>(*pszDigits - '0');
        if (u64Value > UINT32_MAX) {
            return UINT32_MAX;
        }
    }
    return static_cast<uint32_t>(u64Value);
}

template <size_t N>
int32_t ParseFormat(const char* pszText, uint32_t* pu32Value, const FormatWord (&astWords)[N],
                    uint32_t u32Unknown, const char* pszUnknownLog)
{
    if (pszText == nullptr || pu32Value == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    const char* pszEqual = std::strchr(pszText, '=');
    if (pszEqual == nullptr) {
        return -1;
    }
    for (const FormatWord& stWord : astWords) {
        if (StartsWithNoCase(pszEqual + 1, stWord.pszWord)) {
            *pu32Value = stWord.u32Value;
            return 0;
        }
    }
    FMT_LOG("%s", pszUnknownLog);
    *pu32Value = u32Unknown;
    return 0;
}

// Where the parse stands inside the current program.
struct ProgramCursor {
    uint32_t u32Index = 0;
    uint32_t u32Videos = 0;
    uint32_t u32Audios = 0;
    uint32_t u32Subtitles = 0;
};

// A PID parameter at the cursor: false when it names no stream and is skipped.
bool ReadPid(const char* pszCursor, uint32_t* pu32Pid)
{
    return _IPTV_PARSE_URL_Id(pszCursor, pu32Pid) == 0 && *pu32Pid != FMT_INVALID_PID;
}

enum class StreamRead { kSkipped, kFailed, kRead };
using FormatParser = int32_t (*)(const char*, uint32_t*);

// A PID parameter at the cursor and the format key that has to follow it;
// on success the cursor stands on the format key.
StreamRead ReadPidAndFormat(const char*& pszCursor, const char* pszFormatKey, FormatParser pfnParse,
                            const char* pszFailure, uint32_t* pu32Pid, uint32_t* pu32Format)
{
    if (!ReadPid(pszCursor, pu32Pid)) {
        return StreamRead::kSkipped;
    }
    const char* pszFormatAt = FindNoCase(pszCursor, pszFormatKey);
    if (pszFormatAt == nullptr || pfnParse(pszFormatAt, pu32Format) != 0) {
        FMT_DBG(pszFailure, -1);
        return StreamRead::kFailed;
    }
    pszCursor = pszFormatAt;
    return StreamRead::kRead;
}

int32_t ParseVideo(const char*& pszCursor, FmtProgramInfo& stProgram, ProgramCursor& stCursor)
{
    if (stCursor.u32Index == 0 && stCursor.u32Videos > 0) {
        FMT_DBG("video num is larger than 1 in first program!", -1);
        return -1;
    }
    uint32_t u32Pid = 0;
    uint32_t u32Format = 0;
    const StreamRead eRead = ReadPidAndFormat(pszCursor, kVideoFormatKey, _IPTV_PARSE_URL_Vformat,
                                              "parse Vformat failed!", &u32Pid, &u32Format);
    if (eRead == StreamRead::kRead) {
        stProgram.u32VideoPID = u32Pid;
        stProgram.u32VideoFormat = u32Format;
        ++stCursor.u32Videos;
    }
    return eRead == StreamRead::kFailed ? -1 : 0;
}

int32_t ParseAudio(const char*& pszCursor, FmtProgramInfo& stProgram, ProgramCursor& stCursor)
{
    if (stCursor.u32Audios >= QV_FORMAT_MAX_STREAM_NUM) {
        FMT_LOG("warning: audio stream number of program[%u] is larger than %d, apid ignored!",
                stCursor.u32Index, QV_FORMAT_MAX_STREAM_NUM);
        return 0;
    }
    uint32_t u32Pid = 0;
    uint32_t u32Format = 0;
    const StreamRead eRead = ReadPidAndFormat(pszCursor, kAudioFormatKey, _IPTV_PARSE_URL_Aformat,
                                              "parse Aformat failed!", &u32Pid, &u32Format);
    if (eRead == StreamRead::kRead) {
        FmtAudioInfo& stAudio = stProgram.astAudioStream[stCursor.u32Audios];
        stAudio.u32PID = u32Pid;
        stAudio.u32Format = u32Format;
        stProgram.u32AudioStreamNum = ++stCursor.u32Audios;
    }
    return eRead == StreamRead::kFailed ? -1 : 0;
}

// A page id key at or after the text; false when missing or naming none.
bool ReadPageId(const char* pszFrom, const char* pszKey, const char** ppszKeyAt, uint32_t* pu32Id)
{
    *ppszKeyAt = FindNoCase(pszFrom, pszKey);
    return *ppszKeyAt != nullptr && _IPTV_PARSE_URL_Id(*ppszKeyAt, pu32Id) == 0 &&
           *pu32Id != FMT_INVALID_PID;
}

int32_t ParseSubtitle(const char*& pszCursor, FmtProgramInfo& stProgram, ProgramCursor& stCursor)
{
    if (stCursor.u32Subtitles >= QV_FORMAT_MAX_STREAM_NUM) {
        FMT_LOG("warning: subtitle number of program[%u] is larger than %d, spid ignored!",
                stCursor.u32Index, QV_FORMAT_MAX_STREAM_NUM);
        return 0;
    }
    uint32_t u32Pid = 0;
    if (!ReadPid(pszCursor, &u32Pid)) {
        return 0;
    }
    const char* pszPageKey = nullptr;
    const char* pszAncillaryKey = nullptr;
    uint32_t u32PageId = 0;
    uint32_t u32AncillaryId = 0;
    if (!ReadPageId(pszCursor, kPageIdKey, &pszPageKey, &u32PageId) ||
        !ReadPageId(pszPageKey, kAncillaryIdKey, &pszAncillaryKey, &u32AncillaryId)) {
        return -1;
    }
    auto* pu16PageIds = static_cast<uint16_t*>(PLAYER_MALLOCZ(kDvbExtraDataSize));
    if (pu16PageIds == nullptr) {
        FMT_DBG("malloc subtitle extra data fail!", -1);
        return -1;
    }
    pu16PageIds[0] = static_cast<uint16_t>(u32PageId);
    pu16PageIds[1] = static_cast<uint16_t>(u32AncillaryId);
    pszCursor = pszAncillaryKey;

    const uint32_t u32Record = stCursor.u32Subtitles;
    FmtSubtitleInfo& stSubtitle = stProgram.astSubTitle[u32Record];
    stSubtitle.u32PID = u32Pid;
    stSubtitle.bExtSubTitle = 0;
    stSubtitle.u32SubType = FMT_SUB_DVB;
    stSubtitle.u32ExtraDataSize = kDvbExtraDataSize;
    stSubtitle.pu8ExtraData = reinterpret_cast<uint8_t*>(pu16PageIds);
    FMT_LOG("Program[%d].SubTitle[%d]: PID:%d, PageID:%d, AncillaryPageID:%d ",
            static_cast<int>(stCursor.u32Index), static_cast<int>(u32Record),
            static_cast<int>(u32Pid), pu16PageIds[0], pu16PageIds[1]);
    stProgram.u32SubTitleNum = ++stCursor.u32Subtitles;
    return 0;
}

// One parameter at the cursor; the cursor ends on the last key it used.
int32_t ParseParameter(const char*& pszCursor, FmtProgramInfo& stProgram, ProgramCursor& stCursor)
{
    if (StartsWithNoCase(pszCursor, kVideoPidKey)) {
        return ParseVideo(pszCursor, stProgram, stCursor);
    }
    if (StartsWithNoCase(pszCursor, kAudioPidKey)) {
        return ParseAudio(pszCursor, stProgram, stCursor);
    }
    if (StartsWithNoCase(pszCursor, kSubtitlePidKey)) {
        return ParseSubtitle(pszCursor, stProgram, stCursor);
    }
    FMT_LOG("warning: couldn't find IPTV_URL_VIDEO_PID/IPTV_URL_AUDIO_PID/IPTV_URL_SUBTITLE_PID "
            "after '&'!");
    return 0;
}

void FreeExtraData(IptvDemuxerHdl* pstHdl)
{
    for (FmtProgramInfo& stProgram : pstHdl->stFileInfo.astProgramInfo) {
        for (FmtSubtitleInfo& stSubtitle : stProgram.astSubTitle) {
            std::free(stSubtitle.pu8ExtraData);
            stSubtitle.pu8ExtraData = nullptr;
        }
    }
}

struct IptvHdlRelease {
    void operator()(IptvDemuxerHdl* pstHdl) const noexcept
    {
        FreeExtraData(pstHdl);
        std::memset(pstHdl, 0, sizeof(*pstHdl));
        std::free(pstHdl);
    }
};
using IptvHdlPtr = std::unique_ptr<IptvDemuxerHdl, IptvHdlRelease>;

int32_t IPTV_DEMUXER_Find(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
{
    if (pszUrl == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    if (std::strstr(pszUrl, IPTV_URL_PREFIX) == nullptr) {
        FMT_DBG("not iptv file!", -1);
        return -1;
    }
    FMT_LOG("use movara iptv demuxer!");
    return 0;
}

int32_t IPTV_DEMUXER_Open(const char* pszUrl, const ProtocolOps* /*pstProtocol*/, void** phHandle)
{
    if (pszUrl == nullptr || phHandle == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    IptvHdlPtr pstHdl(static_cast<IptvDemuxerHdl*>(PLAYER_MALLOCZ(sizeof(IptvDemuxerHdl))));
    if (!pstHdl) {
        FMT_DBG("malloc handle fail!", -1);
        return -1;
    }
    const int32_t s32Ret = _IPTV_PARSE_Url(pszUrl, pstHdl.get());
    if (s32Ret != 0) {
        FMT_DBG("parse url failed!", s32Ret);
        return s32Ret;
    }
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    stInfo.u32SourceType = FMT_SOURCE_TS;
    stInfo.s64FileSize = 0;
    stInfo.s64StartTime = 0;
    stInfo.s64Duration = 0;
    pstHdl->u32Opened = 1;
    *phHandle = pstHdl.release();
    return 0;
}

// The handle of an open channel, when the call's arguments are all set.
IptvDemuxerHdl* OpenChannel(void* hDemuxer, const void* pArg, const char* pszNotOpen)
{
    auto* pstHdl = static_cast<IptvDemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr || pArg == nullptr) {
        FMT_DBG("invalid param!", -1);
        return nullptr;
    }
    if (pstHdl->u32Opened == 0) {
        FMT_DBG(pszNotOpen, -1);
        return nullptr;
    }
    return pstHdl;
}

int32_t IPTV_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    IptvDemuxerHdl* pstHdl = OpenChannel(hDemuxer, pstInfo, "no Channel is open!");
    if (pstHdl == nullptr) {
        return -1;
    }
    std::memcpy(pstInfo, &pstHdl->stFileInfo, sizeof(FmtFileInfo));
    return 0;
}

// A live channel carries no data through the library: the host feeds it.
int32_t IPTV_DEMUXER_Read(void* /*hDemuxer*/, FmtFrame* pstFrame)
{
    if (pstFrame == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    pstFrame->u32DataLen = 0;
    return -1;
}

int32_t IPTV_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    return OpenChannel(hDemuxer, pstFrame, "no channel is open") != nullptr ? 0 : -1;
}

int32_t IPTV_DEMUXER_Invoke(void*, uint32_t, void*) { return -1; }

int32_t IPTV_DEMUXER_SeekPts(void*, int32_t, int64_t, int32_t) { return -1; }

int64_t IPTV_DEMUXER_SeekPos(void*, int64_t, int32_t) { return -1; }

int32_t IPTV_DEMUXER_Close(void* hDemuxer)
{
    if (hDemuxer == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    IptvHdlPtr pstHdl(static_cast<IptvDemuxerHdl*>(hDemuxer));
    return 0;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t _IPTV_PARSE_URL_Id(const char* pszText, uint32_t* pu32Value)
{
    if (pszText == nullptr || pu32Value == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    const char* pszEqual = std::strchr(pszText, '=');
    if (pszEqual == nullptr) {
        return -1;
    }
    *pu32Value = IsDigit(pszEqual[1]) ? ReadDecimal(pszEqual + 1) : FMT_INVALID_PID;
    return 0;
}

FMT_EXPORT int32_t _IPTV_PARSE_URL_Vformat(const char* pszText, uint32_t* pu32Value)
{
    return ParseFormat(pszText, pu32Value, kVideoFormats, FMT_VIDEO_UNKNOWN, "UNKONW VIDEO FORMAT!");
}

FMT_EXPORT int32_t _IPTV_PARSE_URL_Aformat(const char* pszText, uint32_t* pu32Value)
{
    return ParseFormat(pszText, pu32Value, kAudioFormats, FMT_AUDIO_UNKNOWN, "UNKONW AUDIO FORMAT!");
}

FMT_EXPORT int32_t _IPTV_PARSE_Url(const char* pszUrl, IptvDemuxerHdl* pstHdl)
{
    if (pszUrl == nullptr || pstHdl == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    const char* pszCursor = std::strstr(pszUrl, IPTV_URL_PREFIX);
    if (pszCursor == nullptr) {
        FMT_DBG("invalid URL!", -1);
        return -1;
    }
    uint32_t u32DemuxId = 0;
    if (_IPTV_PARSE_URL_Id(pszCursor, &u32DemuxId) != 0 || u32DemuxId == FMT_INVALID_PID) {
        FMT_DBG("Demux id Parse failed!", -1);
        return -1;
    }
    pstHdl->u32DemuxId = u32DemuxId;

    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    ProgramCursor stCursor;
    for (;;) {
        // The cursor never moves past the terminator, so the search starts
        // inside the URL even when it ends in "&" or "&#".
        const char* pszSeparator =
            std::strchr(*pszCursor != '\0' ? pszCursor + 1 : pszCursor, kParamSeparator);
        if (pszSeparator == nullptr) {
            stInfo.u32ProgramNum = stCursor.u32Index + 1;
            return 0;
        }
        pszCursor = pszSeparator + 1;
        if (*pszCursor == kProgramMark) {
            if (stCursor.u32Index + 1 == QV_FORMAT_MAX_PROGRAM_NUM) {
                FMT_LOG("Program number is larger than QV_FORMAT_MAX_PROGRAM_NUM!");
                stInfo.u32ProgramNum = QV_FORMAT_MAX_PROGRAM_NUM;
                return 0;
            }
            stCursor = ProgramCursor{stCursor.u32Index + 1};
            FmtProgramInfo& stProgram = stInfo.astProgramInfo[stCursor.u32Index];
            stProgram.u32AudioStreamNum = 0;
            stProgram.u32SubTitleNum = 0;
            ++pszCursor;
        }
        const int32_t s32Ret =
            ParseParameter(pszCursor, stInfo.astProgramInfo[stCursor.u32Index], stCursor);
        if (s32Ret != 0) {
            return s32Ret;
        }
    }
}

FMT_EXPORT FmtDescriptor g_stIptv_demuxer = fmt::MakeDemuxerDescriptor(
    "iptv", DemuxerOps{
                IPTV_DEMUXER_Find,    // fmt_find
                IPTV_DEMUXER_Open,    // fmt_open
                nullptr,              // fmt_find_stream: the URL is the whole description
                IPTV_DEMUXER_GetInfo, // fmt_getinfo
                IPTV_DEMUXER_Read,    // fmt_read
                IPTV_DEMUXER_Free,    // fmt_free
                IPTV_DEMUXER_Invoke,  // fmt_invoke
                IPTV_DEMUXER_SeekPts, // fmt_seek_pts
                IPTV_DEMUXER_SeekPos, // fmt_seek_pos
                IPTV_DEMUXER_Close,   // fmt_close
            });

}  // extern "C"
