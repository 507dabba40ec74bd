// The SAMI demuxer's handle and its block parser, which reads one
// synchronisation block, from one "<sync start=" tag to the next, into a
// frame for delivery or for the index.  The entry points and the index sit
// apart from it, so that how a block is read is one place.  Private to the
// SAMI demuxer.
#ifndef FORMAT_SUBTITLE_SMI_BLOCK_H
#define FORMAT_SUBTITLE_SMI_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "subtitle/smi_lines.h"
#include "subtitle/smi_text.h"
#include "subtitle/sub_text.h"

namespace fmt {
namespace smi {

constexpr size_t kLanguageMaxChars = 31;

struct SmiDemuxerHdl {
    fmt::subtext::SubTextHdl stText;
    char aszTagText[SVR_SUB_STR_IN_MAX_LEN];
    char aszText[SVR_SUB_STR_IN_MAX_LEN];  // a frame's data points here
    char aszLanguage[32];
    int64_t as64BlockTime[2];
    int32_t s32SubBuffSize;
    // The last line met that fills the line buffer, [start, end): a parse
    // that starts inside it (after a sync in a body written on one line)
    // reads only what the buffer holds instead of the whole rest of the line.
    int64_t s64LongLineStart;
    int64_t s64LongLineEnd;
    ChunkState stAhead;
};

inline SmiDemuxerHdl* AsSmi(fmt::subtext::SubTextHdl* pstHdl) { return reinterpret_cast<SmiDemuxerHdl*>(pstHdl); }

// What a block is read for: delivery, or the index, which needs no block's
// text but whether there is some and how much.
enum class BlockUse { kDeliver, kIndex };

constexpr int32_t kBlockEmpty = 0;

// One block from the current position into the frame: its text length,
// kBlockEmpty for a block without text, -2 at the end of the file without
// text, -1 on a failure.  Its lines come from memory, their positions
// counted; from a line that memory cannot give as the line reader would (one
// as long as the line buffer, or inside such a line) to the block's end they
// come from the file through the line reader, and the next block is read
// from memory again.  The sync piece that ended a block starts the next one
// as it was left, its time fields read and its text still in au8Out, where
// its conversion logged nothing and the conversion is still the one it was
// made with: every line is converted on its own, so the same bytes give the
// same text.  From the file a piece is carried only without a converter.
int32_t ParseBlock(fmt::subtext::SubTextHdl* pstHdl, BlockUse eUse, FmtFrame* pstFrame);

// The file was moved to s64Pos, or stayed where it was when the seek answered
// otherwise: the bytes held follow it again.
void FileMovedTo(SmiDemuxerHdl* pstSmi, int64_t s64Pos, int64_t s64SeekAnswer);

}  // namespace smi
}  // namespace fmt

#endif  // FORMAT_SUBTITLE_SMI_BLOCK_H
