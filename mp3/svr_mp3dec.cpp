// The MP3 demuxer: indexes every MPEG audio frame of a file once at open,
// then hands out one frame per read and seeks by the index.  Offered through
// g_stMp3_demuxer only; the dispatcher does not register it.
#include <cstdio>

#include "format/mp3_header.h"
#include "format/svr_mp3dec.h"
#include "format/tag_id3v2.h"
#include "mp3/mp3_internal.h"
#include "plugin/fmt_entry_index.h"

namespace {

constexpr int64_t kMaxFileSize = 0x1400000;  // 20 MiB
constexpr int64_t kHeaderChainSpan = 2048;
// Zero bytes passed over before the header chain.  Padding left outside a
// tag runs to a few kilobytes; the bound keeps Find a quick look.
constexpr int64_t kMaxLeadingZeros = 256 * 1024;
constexpr int32_t kIndexBlockSize = 4096;
constexpr uint32_t kNodeStep = 4096;
// A file of this many nodes is audio whatever its first frames look like.
constexpr uint32_t kMinNodeNum = 101;
// Frame headers in a row, each where the frame before it ends, that show a
// file of fewer nodes to be MPEG audio: a false sync in other bytes is
// followed by a second header once in thousands, by a third almost never.
constexpr uint32_t kHeadersInRow = 3;
// Where the tag of a header frame starts: "Xing" or "Info" behind the side
// information, whose size depends on version and channels; "VBRI" at a
// fixed place.
constexpr int32_t kVbriTagOffset = 36;
// Time is counted in ticks of which every MPEG audio sampling rate has a
// whole number per sample (44100 Hz: 320, 48000 Hz: 294, 8000 Hz: 1764), so
// frame times add up without rounding; 14112 ticks make a millisecond.
constexpr uint64_t kTicksPerSecond = 14112000;
constexpr uint64_t kTicksPerMs = kTicksPerSecond / 1000;

// The metadata command reports frame access under its entry point's name.
#define MP3_INVOKE_DBG(msg) PLAYER_DBG_Printf(__FILE__, "MP3_DEMUXER_Invoke", __LINE__, (msg), -1)

struct Mp3IndexNode {
    int64_t s64Pts;       // ms
    int64_t s64Pos;       // where the node's bytes start
    uint32_t u32Size;     // the frame and the bytes passed over in front of it
    uint32_t u32Duration; // ms
};

struct Mp3DemuxerHdl {
    void* hUrl;
    uint32_t bOpened;
    const ProtocolOps* pstProtocol;
    FmtFileInfo stFileInfo;
    uint32_t u32MaxNodeNum;
    uint32_t u32NodeNum;
    uint32_t u32CurNodeIndex;
    Mp3IndexNode* pstMp3IndexNodeList;
    Id3v2Tag* pstTag;
};

bool HasFileOps(const ProtocolOps* pstProtocol)
{
    return pstProtocol != nullptr && pstProtocol->url_open != nullptr &&
           pstProtocol->url_read != nullptr && pstProtocol->url_seek != nullptr &&
           pstProtocol->url_close != nullptr;
}

// Closes a url handle on every path out of Find.
class UrlCloser {
public:
    UrlCloser(const ProtocolOps* pstProtocol, void* hUrl) : pstProtocol_(pstProtocol), hUrl_(hUrl) {}
    ~UrlCloser() { pstProtocol_->url_close(hUrl_); }
    UrlCloser(const UrlCloser&) = delete;
    UrlCloser& operator=(const UrlCloser&) = delete;

private:
    const ProtocolOps* pstProtocol_;
    void* hUrl_;
};

uint32_t BigEndian32(const uint8_t* pu8Bytes)
{
    return (uint32_t(pu8Bytes[0]) << 24) | (uint32_t(pu8Bytes[1]) << 16) |
           (uint32_t(pu8Bytes[2]) << 8) | pu8Bytes[3];
}

// Sync, layer, bit-rate index 15 and sampling-rate index 3: the checks that
// the first-frame search and the header chain share.
bool PlausibleHeader(uint32_t u32Header)
{
    return (u32Header & 0xFFE00000u) == 0xFFE00000u && ((u32Header >> 17) & 3) != 0 &&
           ((u32Header >> 12) & 0xF) != 0xF && ((u32Header >> 10) & 3) != 3;
}

// Frame length from the exported tables, or -1 for a header the chain does
// not accept (free format included).
int32_t ChainFrameLength(uint32_t u32Header)
{
    const uint32_t u32BitRateIndex = (u32Header >> 12) & 0xF;
    if (!PlausibleHeader(u32Header) || u32BitRateIndex == 0) {
        return -1;
    }
    const bool bHighVersionBit = (u32Header >> 20) & 1;
    const bool bLowVersionBit = (u32Header >> 19) & 1;
    const uint32_t u32Lsf = (bHighVersionBit && bLowVersionBit) ? 0 : 1;
    // MPEG-2.5, and the reserved version value with it, quarters the rate.
    const uint32_t u32Shift = u32Lsf + (bHighVersionBit ? 0 : 1);
    const uint32_t u32Layer = 4 - ((u32Header >> 17) & 3);
    const uint32_t u32Padding = (u32Header >> 9) & 1;
    const uint32_t u32Rate = g_au16Mp3_freq_tab[(u32Header >> 10) & 3] >> u32Shift;
    const uint32_t u32Kbps = g_au16Mp3_bitrate_tab[45 * u32Lsf + 15 * (u32Layer - 1) + u32BitRateIndex];
    if (u32Rate == 0) {
        return -1;
    }
    uint32_t u32Length = 0;
    if (u32Layer == 1) {
        u32Length = (12000 * u32Kbps / u32Rate + u32Padding) * 4;
    } else if (u32Layer == 2) {
        u32Length = 144000 * u32Kbps / u32Rate + u32Padding;
    } else {
        u32Length = 144000 * u32Kbps / (u32Rate << u32Lsf) + u32Padding;
    }
    return u32Length >= 1 ? static_cast<int32_t>(u32Length) : -1;
}

// The first byte at or after s64Start that is not zero, within
// kMaxLeadingZeros; s64Start when there is none or the file cannot be read.
int64_t SkipZeros(const fmt::UrlReader& in, int64_t s64Start)
{
    if (in.SeekTo(s64Start) == -1) {
        return s64Start;
    }
    uint8_t au8Block[512];
    for (int64_t s64Offset = s64Start; s64Offset < s64Start + kMaxLeadingZeros;) {
        const int32_t s32Got = in.ReadAll(au8Block, sizeof(au8Block));
        if (s32Got <= 0) {
            break;
        }
        for (int32_t i = 0; i < s32Got; ++i) {
            if (au8Block[i] != 0) {
                return s64Offset + i;
            }
        }
        s64Offset += s32Got;
    }
    return s64Start;
}

// Valid frame headers must follow one another for kHeaderChainSpan bytes
// from the audio start.  A shorter file passes when its frames run to the
// end of the data: exactly to its last byte, or on through kHeadersInRow
// headers into a last frame the end cuts short.  Zero bytes in front of the
// first header are padding (ID3v2 padding left outside the tag's size, or a
// stream cut at a silent gap) and are passed over; any other byte there
// refuses the file.
int32_t _MP3_CHECK_Header(void* hUrl, const ProtocolOps* pstProtocol, int64_t s64AudioStart)
{
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64FileEnd = in.SeekToEnd();
    const int64_t s64Start = SkipZeros(in, s64AudioStart);
    uint8_t au8Head[4] = {0};
    uint32_t u32Headers = 0;
    for (int64_t s64Offset = s64Start;;) {
        const bool bPastTheEnd = s64FileEnd >= 0 && s64Offset >= s64FileEnd;
        if (!bPastTheEnd && in.SeekTo(s64Offset) == -1) {
            FMT_DBG("url_seek failed!", -1);
            return -1;
        }
        if (bPastTheEnd || !in.ReadExactly(au8Head, 4)) {
            const bool bRanToTheEnd = u32Headers > 0 && (s64Offset == s64FileEnd || u32Headers >= kHeadersInRow);
            if (!bRanToTheEnd) {
                FMT_DBG("url_read fail", -1);
                return -1;
            }
            break;
        }
        if (s64Offset >= s64Start + kHeaderChainSpan) {
            break;
        }
        const int32_t s32Length = ChainFrameLength(BigEndian32(au8Head));
        if (s32Length < 0) {
            return -1;
        }
        ++u32Headers;
        s64Offset += s32Length;
    }
    FMT_LOG("ID3 found! use movara mp3 demuxer!");
    return 0;
}

// Parses the ID3v2 tag with pstTag, leaving the file at the audio start; a
// file without a tag the parser accepts is indexed from offset 0.  A tag
// whose frames were all read but whose walk then failed (a broken frame
// behind a large picture) still ends where its header says: the index
// starts there, or the tag's bytes would open the first frame.  -1 only
// when the file cannot be positioned.
int32_t ReadId3v2(Mp3DemuxerHdl* pstHdl, Id3v2Tag* pstTag)
{
    if (pstTag != nullptr && TAG_ID3V2_Parse(pstHdl->hUrl, pstHdl->pstProtocol, pstTag) == 0) {
        pstHdl->pstTag = pstTag;
        return 0;
    }
    const int64_t s64AudioStart = fmt::Id3v2Extent(pstTag);
    if (pstTag != nullptr) {
        FMT_LOG("### TAG_ID3V2_Parse error!");
        TAG_ID3V2_Destroy(&pstTag);
    }
    return fmt::UrlReader(pstHdl->pstProtocol, pstHdl->hUrl).SeekTo(s64AudioStart) == -1 ? -1 : 0;
}

// The first byte position, from the current one on, that looks like a frame
// header; the file is left there.
int64_t FindFirstFrame(const fmt::UrlReader& in)
{
    const int64_t s64Noted = in.Tell();
    uint8_t au8Head[4] = {0};
    for (;;) {
        if (!in.ReadExactly(au8Head, 4)) {
            in.SeekTo(s64Noted);
            return 0;
        }
        if (PlausibleHeader(BigEndian32(au8Head))) {
            in.Skip(-4);
            return in.Tell();
        }
        in.Skip(-3);
    }
}

fmt::EntryIndex<Mp3IndexNode> NodeIndex(Mp3DemuxerHdl* pstHdl)
{
    return fmt::EntryIndex<Mp3IndexNode>(pstHdl->pstMp3IndexNodeList, pstHdl->u32NodeNum,
                                         pstHdl->u32MaxNodeNum, kNodeStep);
}

// Appends a node, growing the array in steps; false when growth failed, in
// which case the whole index is dropped.
bool AppendNode(Mp3DemuxerHdl* pstHdl, const Mp3IndexNode& stNode)
{
    fmt::EntryIndex<Mp3IndexNode> index = NodeIndex(pstHdl);
    if (index.Append(stNode) != 0) {
        FMT_LOG("mp3 index realloc fail");
        index.Release();
        return false;
    }
    return true;
}

// State of the one pass over the audio data.
struct IndexWalk {
    int64_t s64Pending = 0;      // bytes since the end of the last node
    int64_t s64NodeOffset = 0;   // where the next node starts
    uint64_t u64TotalTicks = 0;  // kTicksPerSecond a second
    uint64_t u64FrameBytes = 0;  // the indexed frames, without what lay between them
    bool bVariableRate = false;  // frames of more than one bit rate were indexed
    Mp3HeaderInfo stLast = {};
    // How the frames chain from the first one the decoder accepted: headers
    // in a row of that frame's version, layer and rate, nothing passed over
    // between them; whether the row still runs; whether it ran to the end.
    uint32_t u32Frames = 0;
    uint32_t u32HeadersInRow = 0;
    bool bRowBroken = false;
    bool bRowToTheEnd = false;
    Mp3HeaderInfo stFirst = {};
};

bool SameStream(const Mp3HeaderInfo& stA, const Mp3HeaderInfo& stB)
{
    return stA.u32Version == stB.u32Version && stA.u32Layer == stB.u32Layer &&
           stA.u32SampleRate == stB.u32SampleRate;
}

// Counts a frame the decoder accepted, which the header after it follows:
// the first one brings two headers into the row, each later one that
// follows the row directly one more.
void NoteAcceptedFrame(IndexWalk* pstWalk, const Mp3HeaderInfo& stInfo, bool bPassedOver)
{
    if (pstWalk->u32Frames++ == 0) {
        pstWalk->stFirst = stInfo;
        pstWalk->u32HeadersInRow = 2;
        return;
    }
    if (bPassedOver || !SameStream(stInfo, pstWalk->stFirst)) {
        pstWalk->bRowBroken = true;
    }
    if (!pstWalk->bRowBroken) {
        ++pstWalk->u32HeadersInRow;
    }
}

// The frame encoders put first to describe the file (a Xing or Info tag
// from lame and ffmpeg, a VBRI tag from others): a frame of silence whose
// data holds the tag where the side information ends, or at byte 36.
bool IsHeaderFrame(const uint8_t* pu8Frame, int32_t s32Length, const Mp3HeaderInfo& stInfo)
{
    const bool bMono = stInfo.u32Channels == 1;
    const int32_t s32SideInfo = stInfo.u32Version == 0 ? (bMono ? 17 : 32) : (bMono ? 9 : 17);
    const int32_t s32XingAt = 4 + s32SideInfo;
    const auto TagAt = [&](int32_t s32At, const char* pszTag) {
        return s32At + 4 <= s32Length && std::memcmp(pu8Frame + s32At, pszTag, 4) == 0;
    };
    return TagAt(s32XingAt, "Xing") || TagAt(s32XingAt, "Info") || TagAt(kVbriTagOffset, "VBRI");
}

// Passes over the header frame that opens a file: it is no audio, so it
// gets no node and no time, and the first node starts behind it.  Its bytes
// still count towards the bit rate, which is the stream's bytes over its
// time, as ffprobe and Media3 give it.
void SkipHeaderFrame(IndexWalk* pstWalk, int32_t s32Length)
{
    pstWalk->s64NodeOffset += pstWalk->s64Pending;
    pstWalk->s64Pending = 0;
    pstWalk->u64FrameBytes += static_cast<uint64_t>(s32Length);
}

// Appends the node of one frame of s32Length bytes that ends the node's
// s64Size bytes; false when the index was lost.
bool AddFrameNode(Mp3DemuxerHdl* pstHdl, IndexWalk* pstWalk, const Mp3HeaderInfo& stInfo,
                  int64_t s64Size, int32_t s32Length)
{
    // A frame's time in whole milliseconds would lose 0.12 ms a frame at
    // 44100 Hz, half a second in ten minutes: times are the sum of exact
    // frame times, cut to milliseconds only when a node is written.
    const uint64_t u64FrameTicks = uint64_t(stInfo.u32FrameSamples) * (kTicksPerSecond / stInfo.u32SampleRate);
    const Mp3IndexNode stNode = {static_cast<int64_t>(pstWalk->u64TotalTicks / kTicksPerMs),
                                 pstWalk->s64NodeOffset, static_cast<uint32_t>(s64Size),
                                 static_cast<uint32_t>(u64FrameTicks / kTicksPerMs)};
    if (!AppendNode(pstHdl, stNode)) {
        return false;
    }
    if (pstHdl->u32NodeNum > 1 && stInfo.u32BitRate != pstWalk->stLast.u32BitRate) {
        pstWalk->bVariableRate = true;
    }
    pstWalk->s64NodeOffset += s64Size;
    pstWalk->u64TotalTicks += u64FrameTicks;
    pstWalk->u64FrameBytes += static_cast<uint64_t>(s32Length);
    pstWalk->stLast = stInfo;
    return true;
}

// Turns every frame MP3_DecodeHeader accepts in the buffer into a node;
// false when the index was lost.
bool IndexBuffer(Mp3DemuxerHdl* pstHdl, IndexWalk* pstWalk, uint8_t** ppu8Cur, int32_t* ps32Left)
{
    for (;;) {
        Mp3HeaderInfo stInfo = {};
        const uint8_t* pu8Before = *ppu8Cur;
        const int32_t s32Length = MP3_DecodeHeader(&stInfo, ppu8Cur, ps32Left);
        pstWalk->s64Pending += *ppu8Cur - pu8Before;
        if (s32Length < 0) {
            return true;
        }
        const bool bFirst = pstWalk->u32Frames == 0;
        NoteAcceptedFrame(pstWalk, stInfo, pstWalk->s64Pending != s32Length);
        // The accepted frame lies whole in the buffer, just behind the cursor.
        if (bFirst && IsHeaderFrame(*ppu8Cur - s32Length, s32Length, stInfo)) {
            SkipHeaderFrame(pstWalk, s32Length);
            continue;
        }
        if (!AddFrameNode(pstHdl, pstWalk, stInfo, pstWalk->s64Pending, s32Length)) {
            return false;
        }
        pstWalk->s64Pending = 0;
    }
}

// The decoder accepts a frame only when another header follows it, so the
// last frame of every file is left when the data ends.  It is indexed when
// it starts right where the last node ended and lies whole in the file;
// after it may come nothing or a tag.  A frame cut short stays out.
void IndexLastFrame(Mp3DemuxerHdl* pstHdl, IndexWalk* pstWalk)
{
    if (pstWalk->u32Frames == 0) {
        return;
    }
    const fmt::UrlReader in(pstHdl->pstProtocol, pstHdl->hUrl);
    const int64_t s64FileEnd = in.SeekToEnd();
    uint8_t au8Head[4] = {0};
    if (in.SeekTo(pstWalk->s64NodeOffset) == -1 || !in.ReadExactly(au8Head, 4) ||
        !PlausibleHeader(BigEndian32(au8Head))) {
        return;
    }
    Mp3HeaderInfo stInfo = {};
    const uint32_t u32Length = fmt::DecodeMp3Fields(au8Head, &stInfo);
    const int64_t s64FrameEnd = pstWalk->s64NodeOffset + static_cast<int64_t>(u32Length);
    if (u32Length == 0 || s64FrameEnd > s64FileEnd) {
        return;
    }
    // The row reaches the end of the file when this frame ends it, or ends
    // where an ID3v1 tag begins.
    pstWalk->bRowToTheEnd = !pstWalk->bRowBroken && SameStream(stInfo, pstWalk->stFirst) &&
                            (s64FrameEnd == s64FileEnd || (s64FrameEnd == s64FileEnd - fmt::kId3v1Len && fmt::HasId3v1(in)));
    AddFrameNode(pstHdl, pstWalk, stInfo, u32Length, static_cast<int32_t>(u32Length));
}

// MPEG audio, and not bytes in which the decoder happened on a frame or
// two: many frames, or frames that chain from the first one on, three
// headers in a row or every frame to the end of the file.
bool IsMpegAudio(const Mp3DemuxerHdl* pstHdl, const IndexWalk& stWalk)
{
    return pstHdl->u32NodeNum >= kMinNodeNum ||
           (pstHdl->u32NodeNum > 0 && (stWalk.u32HeadersInRow >= kHeadersInRow || stWalk.bRowToTheEnd));
}

// The bit rate in kbit/s: that of the frames when they all share one, else
// their bytes over their time, since the last frame's rate says little
// about a variable-rate file.  Whole kbit/s cut down, as the shared rate is.
uint32_t StreamKbps(const IndexWalk& stWalk)
{
    if (!stWalk.bVariableRate || stWalk.u64TotalTicks == 0) {
        return stWalk.stLast.u32BitRate / 1000;
    }
    // Bits per millisecond are kbit/s.
    return static_cast<uint32_t>(stWalk.u64FrameBytes * 8 * kTicksPerMs / stWalk.u64TotalTicks);
}

void DescribeAudio(FmtFileInfo* pstInfo, const IndexWalk& stWalk)
{
    pstInfo->s64StartTime = 0;
    pstInfo->s64Duration = static_cast<int64_t>(stWalk.u64TotalTicks / kTicksPerMs);
    FmtProgramInfo& stProgram = pstInfo->astProgramInfo[0];
    stProgram.u32AudioStreamNum = 1;
    FmtAudioInfo& stAudio = stProgram.astAudioStream[0];
    stAudio.u32PID = 0;
    stAudio.u32Format = FMT_AUDIO_MP3;
    stAudio.u32SampleRate = stWalk.stLast.u32SampleRate;
    stAudio.u16BitPerSample = 16;
    stAudio.u16Channels = static_cast<uint16_t>(stWalk.stLast.u32Channels);
    stAudio.u32Bitrate = StreamKbps(stWalk);
}

// One pass over the audio data in fixed blocks, one node per frame; true
// when the frames show the file to be MPEG audio (IsMpegAudio).
bool _MP3_MAKE_Index(Mp3DemuxerHdl* pstHdl)
{
    fmt::PlayerPtr<uint8_t> pu8Block = fmt::MakeZeroed<uint8_t>(kIndexBlockSize);
    if (!pu8Block) {
        FMT_DBG("mp3 make index malloc buffer fail", -1);
        return false;
    }
    const fmt::UrlReader in(pstHdl->pstProtocol, pstHdl->hUrl);
    IndexWalk stWalk;
    stWalk.s64NodeOffset = FindFirstFrame(in);
    if (NodeIndex(pstHdl).Start() != 0) {
        FMT_LOG("mp3 index node malloc fail");
        return false;
    }
    uint8_t* pu8Cur = pu8Block.get();
    int32_t s32Left = 0;
    for (;;) {
        if (s32Left < kIndexBlockSize) {
            std::memmove(pu8Block.get(), pu8Cur, static_cast<size_t>(s32Left));
            pu8Cur = pu8Block.get();
            const int32_t s32Got = in.ReadSome(pu8Cur + s32Left, kIndexBlockSize - s32Left);
            // The file protocol answers -1 at the end; a protocol that answers
            // 0 there must not keep the walk spinning.
            if (s32Got <= 0) {
                IndexLastFrame(pstHdl, &stWalk);
                break;
            }
            std::memset(pu8Cur + s32Left + s32Got, 0, static_cast<size_t>(kIndexBlockSize - s32Left - s32Got));
            s32Left += s32Got;
        }
        if (!IndexBuffer(pstHdl, &stWalk, &pu8Cur, &s32Left)) {
            break;
        }
    }
    DescribeAudio(&pstHdl->stFileInfo, stWalk);
    return IsMpegAudio(pstHdl, stWalk);
}

void CopyFileName(FmtFileInfo* pstInfo, const char* pszUrl)
{
    const char* pszSlash = std::strrchr(pszUrl, '/');
    if (pszSlash != nullptr && std::strlen(pszSlash + 1) < FMT_FILE_NAME_MAX_LEN) {
        fmt::CopyText(pstInfo->aszFileName, pszSlash + 1);
    }
}

// Closes the file and releases everything the handle owns.
void ReleaseHandle(Mp3DemuxerHdl* pstHdl)
{
    pstHdl->pstProtocol->url_close(pstHdl->hUrl);
    std::free(pstHdl->pstMp3IndexNodeList);
    if (pstHdl->pstTag != nullptr) {
        TAG_ID3V2_Destroy(&pstHdl->pstTag);
    }
    std::memset(pstHdl, 0, sizeof(*pstHdl));
    std::free(pstHdl);
}

// A genre frame that holds a number, bare or in brackets, names the genre
// by the table; any other text stays.
void ResolveGenre(const uint8_t** ppu8Text, int32_t* ps32Len)
{
    const char* pszText = reinterpret_cast<const char*>(*ppu8Text);
    char* pszEnd = nullptr;
    long s64Genre = std::strtol(pszText, &pszEnd, 10);
    if (pszEnd == pszText) {
        if (pszText[0] != '(') {
            return;
        }
        s64Genre = std::strtol(pszText + 1, &pszEnd, 10);
        if (pszEnd == pszText + 1) {
            return;
        }
    }
    if (s64Genre < 0 || s64Genre >= static_cast<long>(fmt::kId3GenreNum)) {
        return;
    }
    const char* pszRow = fmt::Id3GenreRow(static_cast<uint32_t>(s64Genre));
    *ppu8Text = reinterpret_cast<const uint8_t*>(pszRow);
    *ps32Len = static_cast<int32_t>(std::strlen(pszRow));
    FMT_LOG("genre:%d", static_cast<int>(s64Genre));
}

// A user-defined text is stored as its description, a zero byte and its
// value: the entry is the value, named by the description when it has one
// (ffmpeg keeps a comment as TXXX "comment" / "hello").  A text without the
// zero byte stays whole under its identifier.
void UserTextEntry(const char** ppszKey, const uint8_t** ppu8Text, int32_t* ps32Len)
{
    const auto* pu8Zero = static_cast<const uint8_t*>(std::memchr(*ppu8Text, 0, static_cast<size_t>(*ps32Len)));
    if (pu8Zero == nullptr) {
        return;
    }
    if (pu8Zero != *ppu8Text) {
        *ppszKey = reinterpret_cast<const char*>(*ppu8Text);
    }
    *ps32Len -= static_cast<int32_t>(pu8Zero + 1 - *ppu8Text);
    *ppu8Text = pu8Zero + 1;
}

// One entry per stored ID3v2 text frame, keyed by its description.
void _MP3_PARSE_Metadata(const Id3v2Tag* pstTag, SvrMeta* pstMeta)
{
    const int32_t s32FrameNum = TAG_ID3V2_GetFrameNum(pstTag);
    for (int32_t i = 0; i < s32FrameNum; ++i) {
        const Id3v2Frame* pstFrame = TAG_ID3V2_GetFrame(pstTag, i);
        if (pstFrame == nullptr) {
            MP3_INVOKE_DBG("### TAG_ID3V2_GetFrame error!");
        }
        const char* pszFrameID = TAG_ID3V2_GetFrame_ID(pstFrame);
        const uint8_t* pu8Text = TAG_ID3V2_GetFrame_Data(pstFrame);
        int32_t s32Len = TAG_ID3V2_GetFrame_DataLen(pstFrame);
        if (pszFrameID == nullptr || pu8Text == nullptr || s32Len == -1) {
            MP3_INVOKE_DBG("### _MP3_PARSE_Metadata error!");
            continue;
        }
        if (strcasecmp(pszFrameID, "TCON") == 0 || strcasecmp(pszFrameID, "TCO") == 0) {
            ResolveGenre(&pu8Text, &s32Len);
        }
        const char* pszDescription = TAG_ID3V2_Convert(pszFrameID);
        const char* pszKey = pszDescription != nullptr ? pszDescription : pszFrameID;
        if (fmt::IsId3UserText(pszFrameID)) {
            UserTextEntry(&pszKey, &pu8Text, &s32Len);
        }
        if (_SVR_META_Insert(pstMeta, pszKey, SVR_META_TYPE_TEXT, pu8Text,
                             static_cast<uint32_t>(s32Len)) != 0) {
            FMT_DBG("Insert metadata failed!", -1);
        }
    }
}

// Repeated ID3v1 keys are numbered: "album", then "album/1", "album/2".
void NumberedKey(const SvrMeta* pstMeta, const char* pszBase, char (&aszKey)[64])
{
    const size_t baseLen = std::strlen(pszBase);
    uint32_t u32Count = 0;
    for (uint32_t i = 0; i < pstMeta->u32EntryNum; ++i) {
        if (std::strncmp(pstMeta->pstEntry[i].pszKey, pszBase, baseLen) == 0) {
            ++u32Count;
        }
    }
    if (u32Count == 0) {
        fmt::CopyText(aszKey, pszBase);
    } else {
        std::snprintf(aszKey, sizeof(aszKey), "%s/%d", pszBase, static_cast<int>(u32Count));
    }
}

// Duration, bit rate and the ID3v1 texts of the file information.
void _MP3_CONV_Metadata(const FmtFileInfo* pstInfo, SvrMeta* pstMeta)
{
    if (pstInfo->s64Duration > 0 &&
        _SVR_META_Insert(pstMeta, "duration", SVR_META_TYPE_INT64, &pstInfo->s64Duration, 1) != 0) {
        FMT_DBG("Insert duration failed!", -1);
    }
    const int32_t s32Bitrate = static_cast<int32_t>(pstInfo->u32Bitrate);
    if (s32Bitrate != 0 && _SVR_META_Insert(pstMeta, "codec-info/audio/bits-per-sample",
                                            SVR_META_TYPE_INT32, &s32Bitrate, 1) != 0) {
        FMT_DBG("Insert bps failed!", -1);
    }
    // Each field goes in at its fixed ID3v1 width, whatever its text's length.
    const struct {
        const char* pszBase;
        const char* pszField;
        uint32_t u32Width;
        const char* pszFailure;
    } kFields[] = {
        {"album", pstInfo->aszAlbum, 30, "Insert album failed!"},
        {"artist", pstInfo->aszArtist, 30, "Insert artist failed"},
        {"title", pstInfo->aszTitle, 30, "Insert title failed!"},
        {"date", pstInfo->aszYear, 8, "Insert date failed!"},
        {"comment", pstInfo->aszComment, 28, "Insert comment failed!"},
    };
    for (const auto& field : kFields) {
        if (field.pszField[0] == '\0') {
            continue;
        }
        char aszKey[64];
        NumberedKey(pstMeta, field.pszBase, aszKey);
        if (_SVR_META_Insert(pstMeta, aszKey, SVR_META_TYPE_TEXT, field.pszField, field.u32Width) != 0) {
            FMT_DBG(field.pszFailure, -1);
        }
    }
}

// The node a seek by time in mode 0, 1 or 3 lands on; -1 when there is none.
int64_t SeekTarget(const Mp3DemuxerHdl* pstHdl, int64_t s64Time, int32_t s32Mode)
{
    const Mp3IndexNode* pstNodes = pstHdl->pstMp3IndexNodeList;
    for (uint32_t n = 0; n + 1 < pstHdl->u32NodeNum; ++n) {
        const int64_t s64Pts = pstNodes[n].s64Pts;
        if (s64Pts == s64Time) {
            return n;
        }
        if (s32Mode == 1) {
            if (s64Pts < s64Time && pstNodes[n + 1].s64Pts > s64Time) {
                return n;
            }
        } else if ((s64Pts < s64Time && s64Pts + pstNodes[n].u32Duration > s64Time) ||
                   s64Pts > s64Time) {
            return n;
        }
    }
    return -1;
}

// Why an operation refuses its handle and record, or null when it need not;
// the operation logs the reason under its own name.
const char* RefusalReason(const Mp3DemuxerHdl* pstHdl, const void* pRecord)
{
    if (pstHdl == nullptr || pRecord == nullptr) {
        return "invalid param";
    }
    return pstHdl->bOpened == 0 ? "file not open" : nullptr;
}

int32_t MP3_DEMUXER_Find(const char* pszUrl, const ProtocolOps* pstProtocol)
{
    if (pszUrl == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    if (!HasFileOps(pstProtocol)) {
        FMT_LOG("protocol invalid!");
        return -1;
    }
    void* hUrl = nullptr;
    if (pstProtocol->url_open(pszUrl, 0, &hUrl) != 0) {
        FMT_DBG("open file fail", -1);
        return -1;
    }
    UrlCloser closer(pstProtocol, hUrl);
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64FileSize = in.SeekToEnd();
    const bool bId3v1 = fmt::HasId3v1(in);
    if (s64FileSize > kMaxFileSize) {
        FMT_DBG("file size is too large", -1);
        return -1;
    }
    if (bId3v1) {
        FMT_DBG("TAG found! use movara mp3 demuxer!", 0);
        return 0;
    }
    uint8_t au8Head[fmt::kId3v2HeaderLen] = {0};
    if (in.SeekTo(0) == -1) {
        FMT_DBG("url_seek failed!", -1);
        return -1;
    }
    if (!in.ReadExactly(au8Head, fmt::kId3v2HeaderLen)) {
        FMT_DBG("url_read fail", -1);
        return -1;
    }
    const int64_t s64Start = _MP3_MATCH_Id3(au8Head) ? _MP3_GET_taglen(au8Head) : 0;
    return _MP3_CHECK_Header(hUrl, pstProtocol, s64Start);
}

int32_t MP3_DEMUXER_Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle)
{
    if (pszUrl == nullptr || phHandle == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    *phHandle = nullptr;
    if (pstProtocol == nullptr) {
        FMT_DBG("not set protocol function", -1);
        return -1;
    }
    if (pstProtocol->url_find == nullptr || !HasFileOps(pstProtocol)) {
        return -1;
    }
    void* hUrl = nullptr;
    if (pstProtocol->url_open(pszUrl, 0, &hUrl) != 0) {
        FMT_DBG("open file fail", -1);
        return -1;
    }
    Mp3DemuxerHdl* pstHdl = fmt::MakeZeroed<Mp3DemuxerHdl>().release();
    if (pstHdl == nullptr) {
        pstProtocol->url_close(hUrl);
        return -1;
    }
    pstHdl->hUrl = hUrl;
    pstHdl->bOpened = 1;
    pstHdl->pstProtocol = pstProtocol;
    fmt::ReadId3v1(fmt::UrlReader(pstProtocol, hUrl), &pstHdl->stFileInfo);
    Id3v2Tag* pstTag = TAG_ID3V2_Create();
    if (pstTag == nullptr) {
        FMT_DBG("### Create ID3V2 Tag Handle Failed!", -1);
    }
    if (ReadId3v2(pstHdl, pstTag) != 0) {
        ReleaseHandle(pstHdl);
        FMT_DBG("url_seek failed!", -1);
        return -1;
    }
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64AudioStart = in.Tell();
    const bool bMpegAudio = _MP3_MAKE_Index(pstHdl);
    FmtFileInfo& stInfo = pstHdl->stFileInfo;
    stInfo.s64FileSize = in.SeekToEnd();
    // Read starts at the first node, so junk between the tag and the first
    // frame does not shift every frame handed out.
    const int64_t s64ReadStart =
        pstHdl->u32NodeNum > 0 ? pstHdl->pstMp3IndexNodeList[0].s64Pos : s64AudioStart;
    const int64_t s64Back = in.SeekTo(s64ReadStart);
    stInfo.u32ProgramNum = 1;
    stInfo.u32SourceType = FMT_SOURCE_ES;
    stInfo.astProgramInfo[0].u32VideoPID = 0xFFFFFFFFu;
    pstHdl->u32CurNodeIndex = 0;
    CopyFileName(&stInfo, pszUrl);
    if (s64Back == -1 || !bMpegAudio) {
        FMT_LOG("mp3 node num is %d, duration = %d", static_cast<int>(pstHdl->u32NodeNum),
                static_cast<int>(stInfo.s64Duration));
        ReleaseHandle(pstHdl);
        return -1;
    }
    *phHandle = pstHdl;
    return 0;
}

int32_t MP3_DEMUXER_GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstInfo)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    std::memcpy(pstInfo, &pstHdl->stFileInfo, sizeof(*pstInfo));
    return 0;
}

int32_t MP3_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstFrame)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    if (pstHdl->u32CurNodeIndex >= pstHdl->u32NodeNum) {
        return -2;
    }
    const Mp3IndexNode& stNode = pstHdl->pstMp3IndexNodeList[pstHdl->u32CurNodeIndex];
    fmt::PlayerPtr<uint8_t> pu8Data = fmt::MakeZeroed<uint8_t>(stNode.u32Size + size_t(1));
    if (!pu8Data) {
        return -1;
    }
    // No seek: frames come in file order from wherever the file stands.
    const int32_t s32Got = fmt::UrlReader(pstHdl->pstProtocol, pstHdl->hUrl)
                               .ReadAll(pu8Data.get(), static_cast<int32_t>(stNode.u32Size));
    if (s32Got <= 0) {
        FMT_DBG("end of mp3 file", -2);
        return -2;
    }
    pstFrame->u32FrameType = FMT_FRAME_AUDIO;
    pstFrame->u32StreamPID = 0;
    pstFrame->u32Flag = 0;
    pstFrame->u32DataLen = static_cast<uint32_t>(s32Got);
    pstFrame->pu8Data = pu8Data.release();
    pstFrame->s64Pts = stNode.s64Pts;
    pstFrame->u32Duration = stNode.u32Duration;
    ++pstHdl->u32CurNodeIndex;
    return 0;
}

int32_t MP3_DEMUXER_Free(void* hDemuxer, FmtFrame* pstFrame)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstFrame)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    std::free(pstFrame->pu8Data);
    std::memset(pstFrame, 0, sizeof(*pstFrame));
    return 0;
}

int32_t MP3_DEMUXER_Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        return -1;
    }
    if (u32Cmd == FMT_INVOKE_GET_METADATA) {
        auto* pstMeta = static_cast<SvrMeta*>(pArg);
        if (pstMeta == nullptr) {
            return -1;
        }
        _MP3_PARSE_Metadata(pstHdl->pstTag, pstMeta);
        _MP3_CONV_Metadata(&pstHdl->stFileInfo, pstMeta);
        return 0;
    }
    if (u32Cmd >= FMT_INVOKE_PROTOCOL_BASE && pstHdl->bOpened && pstHdl->pstProtocol->url_invoke) {
        return pstHdl->pstProtocol->url_invoke(pstHdl->hUrl, u32Cmd, pArg);
    }
    return 0;
}

int32_t MP3_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs, int32_t s32Mode)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (const char* pszReason = RefusalReason(pstHdl, pstHdl)) {
        FMT_DBG(pszReason, -1);
        return -1;
    }
    if (pstHdl->u32NodeNum == 0) {
        FMT_DBG("mp3 node num is 0", -1);
        return -1;
    }
    const Mp3IndexNode* pstNodes = pstHdl->pstMp3IndexNodeList;
    const fmt::UrlReader in(pstHdl->pstProtocol, pstHdl->hUrl);
    if (s64TimeMs == 0) {
        pstHdl->u32CurNodeIndex = 0;
        return in.SeekTo(pstNodes[0].s64Pos) == -1 ? -1 : 0;
    }
    if (s64TimeMs >= pstNodes[pstHdl->u32NodeNum - 1].s64Pts) {
        FMT_LOG("seek to end of file");
        pstHdl->u32CurNodeIndex = pstHdl->u32NodeNum;
        return -2;
    }
    if (s32Mode != 0 && s32Mode != 1 && s32Mode != 3) {
        return -1;
    }
    const int64_t s64Target = SeekTarget(pstHdl, s64TimeMs, s32Mode);
    if (s64Target < 0) {
        return -1;
    }
    in.SeekTo(pstNodes[s64Target].s64Pos);
    pstHdl->u32CurNodeIndex = static_cast<uint32_t>(s64Target);
    return 0;
}

int64_t MP3_DEMUXER_SeekPos(void* hDemuxer, int64_t s64Offset, int32_t s32Origin)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        return -1;
    }
    // The origin is the caller's number, passed on as it came.
    return fmt::UrlReader(pstHdl->pstProtocol, pstHdl->hUrl).Seek(s64Offset, static_cast<fmt::SeekOrigin>(s32Origin));
}

int32_t MP3_DEMUXER_Close(void* hDemuxer)
{
    auto* pstHdl = static_cast<Mp3DemuxerHdl*>(hDemuxer);
    if (pstHdl == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    ReleaseHandle(pstHdl);
    return 0;
}

}  // namespace

extern "C" {

FMT_EXPORT FmtDescriptor g_stMp3_demuxer = fmt::MakeDemuxerDescriptor(
    "mp3", DemuxerOps{
               MP3_DEMUXER_Find,    // fmt_find
               MP3_DEMUXER_Open,    // fmt_open
               nullptr,             // fmt_find_stream: the streams are known at open
               MP3_DEMUXER_GetInfo, // fmt_getinfo
               MP3_DEMUXER_Read,    // fmt_read
               MP3_DEMUXER_Free,    // fmt_free
               MP3_DEMUXER_Invoke,  // fmt_invoke
               MP3_DEMUXER_SeekPts, // fmt_seek_pts
               MP3_DEMUXER_SeekPos, // fmt_seek_pos
               MP3_DEMUXER_Close,   // fmt_close
           });

}  // extern "C"
