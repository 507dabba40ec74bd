// The MP3 demuxer's frame index: the frame-header checks and the one pass
// over the audio data that gives every frame a node.
#include "mp3/mp3_frame_index.h"

#include "plugin/fmt_entry_index.h"

namespace {

// Zero bytes passed over before the header chain.  Padding left outside a
// tag runs to a few kilobytes; the bound keeps Find a quick look.
constexpr int64_t kMaxLeadingZeros = 256 * 1024;
constexpr int32_t kIndexBlockSize = 4096;
constexpr uint32_t kNodeStep = 4096;
// A file of this many nodes is audio whatever its first frames look like.
constexpr uint32_t kMinNodeNum = 101;
// Where the tag of a header frame starts: "Xing" or "Info" behind the side
// information, whose size depends on version and channels; "VBRI" at a
// fixed place.
constexpr int32_t kVbriTagOffset = 36;
// Time is counted in ticks of which every MPEG audio sampling rate has a
// whole number per sample (44100 Hz: 320, 48000 Hz: 294, 8000 Hz: 1764), so
// frame times add up without rounding; 14112 ticks make a millisecond.
constexpr uint64_t kTicksPerSecond = 14112000;
constexpr uint64_t kTicksPerMs = kTicksPerSecond / 1000;

using fmt::Mp3BigEndian32;
using fmt::Mp3IndexNode;
using fmt::Mp3NodeList;
using IndexWalk = fmt::Mp3IndexWalk;

// Sync, layer, bit-rate index 15 and sampling-rate index 3: the checks that
// the first-frame search and the header chain share.
bool PlausibleHeader(uint32_t u32Header)
{
    return (u32Header & 0xFFE00000u) == 0xFFE00000u && ((u32Header >> 17) & 3) != 0 &&
           ((u32Header >> 12) & 0xF) != 0xF && ((u32Header >> 10) & 3) != 3;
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
        if (PlausibleHeader(Mp3BigEndian32(au8Head))) {
            in.Skip(-4);
            return in.Tell();
        }
        in.Skip(-3);
    }
}

fmt::EntryIndex<Mp3IndexNode> NodeIndex(Mp3NodeList* pstList)
{
    return fmt::EntryIndex<Mp3IndexNode>(pstList->pstNodes, pstList->u32NodeNum,
                                         pstList->u32MaxNodeNum, kNodeStep);
}

// Appends a node, growing the array in steps; false when growth failed, in
// which case the whole index is dropped.
bool AppendNode(Mp3NodeList* pstList, const Mp3IndexNode& stNode)
{
    fmt::EntryIndex<Mp3IndexNode> index = NodeIndex(pstList);
    if (index.Append(stNode) != 0) {
        index.Release();
        return false;
    }
    return true;
}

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
bool AddFrameNode(Mp3NodeList* pstList, IndexWalk* pstWalk, const Mp3HeaderInfo& stInfo,
                  int64_t s64Size, int32_t s32Length)
{
    // A frame's time in whole milliseconds would lose 0.12 ms a frame at
    // 44100 Hz, half a second in ten minutes: times are the sum of exact
    // frame times, cut to milliseconds only when a node is written.
    const uint64_t u64FrameTicks = uint64_t(stInfo.u32FrameSamples) * (kTicksPerSecond / stInfo.u32SampleRate);
    const Mp3IndexNode stNode = {static_cast<int64_t>(pstWalk->u64TotalTicks / kTicksPerMs),
                                 pstWalk->s64NodeOffset, static_cast<uint32_t>(s64Size),
                                 static_cast<uint32_t>(u64FrameTicks / kTicksPerMs)};
    if (!AppendNode(pstList, stNode)) {
        return false;
    }
    if (pstList->u32NodeNum > 1 && stInfo.u32BitRate != pstWalk->stLast.u32BitRate) {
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
bool IndexBuffer(Mp3NodeList* pstList, IndexWalk* pstWalk, uint8_t** ppu8Cur, int32_t* ps32Left)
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
        if (!AddFrameNode(pstList, pstWalk, stInfo, pstWalk->s64Pending, s32Length)) {
            return false;
        }
        pstWalk->s64Pending = 0;
    }
}

// The decoder accepts a frame only when another header follows it, so the
// last frame of every file is left when the data ends.  It is indexed when
// it starts right where the last node ended and lies whole in the file;
// after it may come nothing or a tag.  A frame cut short stays out.  False
// when the index was lost.
bool IndexLastFrame(const fmt::UrlReader& in, Mp3NodeList* pstList, IndexWalk* pstWalk)
{
    if (pstWalk->u32Frames == 0) {
        return true;
    }
    const int64_t s64FileEnd = in.SeekToEnd();
    uint8_t au8Head[4] = {0};
    if (in.SeekTo(pstWalk->s64NodeOffset) == -1 || !in.ReadExactly(au8Head, 4) ||
        !PlausibleHeader(Mp3BigEndian32(au8Head))) {
        return true;
    }
    Mp3HeaderInfo stInfo = {};
    const uint32_t u32Length = fmt::DecodeMp3Fields(au8Head, &stInfo);
    const int64_t s64FrameEnd = pstWalk->s64NodeOffset + static_cast<int64_t>(u32Length);
    if (u32Length == 0 || s64FrameEnd > s64FileEnd) {
        return true;
    }
    // The row reaches the end of the file when this frame ends it, or ends
    // where an ID3v1 tag begins.
    pstWalk->bRowToTheEnd = !pstWalk->bRowBroken && SameStream(stInfo, pstWalk->stFirst) &&
                            (s64FrameEnd == s64FileEnd || (s64FrameEnd == s64FileEnd - fmt::kId3v1Len && fmt::HasId3v1(in)));
    return AddFrameNode(pstList, pstWalk, stInfo, u32Length, static_cast<int32_t>(u32Length));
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

}  // namespace

namespace fmt {

int32_t Mp3ChainFrameLength(uint32_t u32Header)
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

int64_t Mp3SkipZeros(const UrlReader& in, int64_t s64Start)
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

Mp3IndexResult IndexMp3Frames(const UrlReader& in, Mp3NodeList* pstList, Mp3IndexWalk* pstWalk)
{
    PlayerPtr<uint8_t> pu8Block = MakeZeroed<uint8_t>(kIndexBlockSize);
    if (!pu8Block) {
        return Mp3IndexResult::kNoBlock;
    }
    pstWalk->s64NodeOffset = FindFirstFrame(in);
    if (NodeIndex(pstList).Start() != 0) {
        return Mp3IndexResult::kNoNodes;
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
                return IndexLastFrame(in, pstList, pstWalk) ? Mp3IndexResult::kIndexed
                                                            : Mp3IndexResult::kLost;
            }
            std::memset(pu8Cur + s32Left + s32Got, 0, static_cast<size_t>(kIndexBlockSize - s32Left - s32Got));
            s32Left += s32Got;
        }
        if (!IndexBuffer(pstList, pstWalk, &pu8Cur, &s32Left)) {
            return Mp3IndexResult::kLost;
        }
    }
}

bool IsMpegAudio(const Mp3NodeList& stList, const Mp3IndexWalk& stWalk)
{
    return stList.u32NodeNum >= kMinNodeNum ||
           (stList.u32NodeNum > 0 && (stWalk.u32HeadersInRow >= kMp3HeadersInRow || stWalk.bRowToTheEnd));
}

void DescribeMp3Audio(FmtFileInfo* pstInfo, const Mp3IndexWalk& stWalk)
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

}  // namespace fmt
