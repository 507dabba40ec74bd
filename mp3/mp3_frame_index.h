// The MP3 demuxer's frame index: one pass over the audio data at open that
// gives every MPEG audio frame a node, and the frame-header checks the
// demuxer's Find shares with it.  Private to the demuxer; nothing here logs,
// the demuxer reports what went wrong under its own names.
#ifndef FORMAT_MP3_MP3_FRAME_INDEX_H
#define FORMAT_MP3_MP3_FRAME_INDEX_H

#include "mp3/mp3_internal.h"

namespace fmt {

// Frame headers in a row, each where the frame before it ends, that show a
// file of fewer nodes to be MPEG audio: a false sync in other bytes is
// followed by a second header once in thousands, by a third almost never.
constexpr uint32_t kMp3HeadersInRow = 3;

struct Mp3IndexNode {
    int64_t s64Pts;       // ms
    int64_t s64Pos;       // where the node's bytes start
    uint32_t u32Size;     // the frame and the bytes passed over in front of it
    uint32_t u32Duration; // ms
};

// The nodes of a file in file order, owned by the demuxer's handle.
struct Mp3NodeList {
    uint32_t u32MaxNodeNum;
    uint32_t u32NodeNum;
    Mp3IndexNode* pstNodes;
};

// State of the one pass over the audio data.
struct Mp3IndexWalk {
    int64_t s64Pending = 0;      // bytes since the end of the last node
    int64_t s64NodeOffset = 0;   // where the next node starts
    uint64_t u64TotalTicks = 0;  // 14112000 a second, a whole number per sample at every rate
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

inline uint32_t Mp3BigEndian32(const uint8_t* pu8Bytes)
{
    return (uint32_t(pu8Bytes[0]) << 24) | (uint32_t(pu8Bytes[1]) << 16) |
           (uint32_t(pu8Bytes[2]) << 8) | pu8Bytes[3];
}

// Frame length from the exported tables, or -1 for a header the chain does
// not accept (free format included).
int32_t Mp3ChainFrameLength(uint32_t u32Header);

// The first byte at or after s64Start that is not zero, within a bound that
// keeps Find a quick look; s64Start when there is none or the file cannot be
// read.
int64_t Mp3SkipZeros(const UrlReader& in, int64_t s64Start);

// How a pass over the audio data ended.
enum class Mp3IndexResult {
    kIndexed,    // every frame to the end of the data has its node
    kNoBlock,    // the read buffer could not be had
    kNoNodes,    // the node list could not be started
    kLost,       // the node list could not grow and was dropped
};

// Indexes the audio data from the file's current position on into pstList,
// one node per frame; pstWalk holds what the pass saw.
Mp3IndexResult IndexMp3Frames(const UrlReader& in, Mp3NodeList* pstList, Mp3IndexWalk* pstWalk);

// MPEG audio, and not bytes in which the decoder happened on a frame or
// two: many frames, or frames that chain from the first one on, three
// headers in a row or every frame to the end of the file.
bool IsMpegAudio(const Mp3NodeList& stList, const Mp3IndexWalk& stWalk);

// Duration and the audio stream of the file information, from the pass.
void DescribeMp3Audio(FmtFileInfo* pstInfo, const Mp3IndexWalk& stWalk);

}  // namespace fmt

#endif
