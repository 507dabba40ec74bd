// The SAMI demuxer: every Read parses the next synchronisation block straight
// from the file, from one "<sync start=" tag to the next; the block index
// built at stream discovery serves only seeking.  Lines are taken in pieces
// that begin at each sync tag, so that a body written on one line reads like
// one written a sync per line.
//
// Here are its entry points, the block index and the format's description;
// how one block is read is the block parser's (smi_block.cpp), over the line
// pieces and read-ahead of smi_lines.cpp.
#include <cstdlib>
#include <cstring>

#include "format/svr_smi.h"
#include "subtitle/smi_block.h"
#include "subtitle/sub_text.h"

extern "C" {
const char SMI_INFOMATCH[SMI_INFOMATCH_ROWS][SMI_INFOMATCH_SLOT] = {
    "<SAMI>", "<HEAD>", "</HEAD>", "<BODY>", "</BODY>", "</SAMI>", "&nbsp", "<P CLASS", "<sync start=",
};
}

namespace {

using fmt::subtext::SubTextFormat;
using fmt::subtext::SubTextHdl;
using fmt::smi::SmiDemuxerHdl;
using fmt::smi::AsSmi;
using fmt::smi::BlockUse;
using fmt::smi::kBlockEmpty;
using fmt::smi::kChunkLen;
using fmt::smi::kLanguageMaxChars;
using fmt::smi::ParseBlock;
using fmt::smi::FileMovedTo;

struct SmiIndexNode {
    int64_t s64StartPts;  // ms
    int64_t s64Pos;       // where the block's parse starts
    int32_t s32Duration;  // ms
};

// The next block with text into the frame: its text length, -2 at the end of
// the file, -1 on a failure.  A block without text (a clearing sync such as
// an empty paragraph) is no cue: the block after it follows.
int32_t _SMI_NODE_Parse(SubTextHdl* pstHdl, BlockUse eUse, FmtFrame* pstFrame)
{
    for (;;) {
        // Each empty block ends at a later sync than it began, so this ends.
        const int32_t s32Ret = ParseBlock(pstHdl, eUse, pstFrame);
        if (s32Ret != kBlockEmpty) {
            return s32Ret;
        }
    }
}

void BuildIndex(SubTextHdl* pstHdl)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    if (pstSmi->stAhead.pu8Bytes == nullptr) {
        // Without the memory every line is read through the line reader.
        pstSmi->stAhead.pu8Bytes = static_cast<uint8_t*>(std::malloc(kChunkLen));
    }
    FileMovedTo(pstSmi, pstHdl->s64StartPos, pstHdl->s64StartPos);
    for (;;) {
        FmtFrame stScratch{};
        if (_SMI_NODE_Parse(pstHdl, BlockUse::kIndex, &stScratch) < 0) {
            return;  // the end of the file, or a failure, ends the index
        }
        auto* pstNode = static_cast<SmiIndexNode*>(fmt::subtext::AppendNode(pstHdl));
        if (pstNode == nullptr) {
            return;  // growth failed and emptied the index; discovery still succeeds
        }
        pstNode->s64StartPts = stScratch.s64Pts;
        pstNode->s64Pos = stScratch.u32FrameRate;
        pstNode->s32Duration = static_cast<int32_t>(stScratch.u32Duration);
    }
}

int32_t _SMI_PARSE(SubTextHdl* pstHdl)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    if (pstHdl->stIndex.pu8Nodes == nullptr) {
        return -1;
    }
    fmt::subtext::ResetIndex(pstHdl);
    if (!fmt::subtext::SkipMarks(pstHdl)) {
        return -1;
    }
    std::memset(pstSmi->aszLanguage, 0, sizeof(pstSmi->aszLanguage));
    pstSmi->as64BlockTime[0] = pstSmi->as64BlockTime[1] = 0;
    // Another code type reads other lines.
    pstSmi->s64LongLineStart = pstSmi->s64LongLineEnd = 0;
    BuildIndex(pstHdl);
    // Delivery starts again at the file's start, after a new code type (command
    // 3) as after stream discovery.
    FileMovedTo(pstSmi, 0, fmt::subtext::Input(pstHdl).SeekTo(0));
    return 0;
}

void SmiRelease(SubTextHdl* pstHdl)
{
    std::free(AsSmi(pstHdl)->stAhead.pu8Bytes);
    AsSmi(pstHdl)->stAhead.pu8Bytes = nullptr;
}

int32_t SmiParsed(SubTextHdl* pstHdl)
{
    SmiDemuxerHdl* pstSmi = AsSmi(pstHdl);
    FmtSubtitleInfo& stSub = pstHdl->stFileInfo.astProgramInfo[0].astSubTitle[0];
    std::memset(stSub.aszLanguage, 0, sizeof(stSub.aszLanguage));
    std::memcpy(stSub.aszLanguage, pstSmi->aszLanguage, strnlen(pstSmi->aszLanguage, kLanguageMaxChars));
    if (stSub.aszLanguage[0] == '\0' || PLAYER_FindLang(stSub.aszLanguage) != 0) {
        std::memset(stSub.aszLanguage, 0, sizeof(stSub.aszLanguage));
    }
    return 0;
}

const SubTextFormat kSmiFormat = {
    fmt::ExtensionMatch::kWhole,     // eExtensionMatch
    {"invalid param", false},        // stNoUrl
    "use movara smi demuxer!",       // pszFoundLog
    nullptr,                         // pszOtherExtDbg
    "invalid param",                 // pszInvalidParam
    "file not open",                 // pszNotOpen
    "not support demuxer!",          // pszOpenFailed
    sizeof(SmiDemuxerHdl),           // u32HandleSize
    sizeof(SmiIndexNode),            // u32NodeSize
    fmt::subtext::kIndexGrowStep,    // u32IndexStep
    FMT_SUB_TEXT,                    // u32SubType
    "SMI",                           // pszFormatName
    true,                            // bNameFromWholeUrl
    &g_stSmi_demuxer,                // pstDescriptor
    nullptr,                         // pfnOpen: the language comes from the header
    _SMI_PARSE,                      // pfnParse
    SmiParsed,                       // pfnParsed
    SmiRelease,                      // pfnRelease
    {"_SMI_PARSE failed!", true},    // stParseFailed
    {"SMI:reparse index failed!", true},  // stReparseFailed
};

int32_t SMI_DEMUXER_Read(void* hDemuxer, FmtFrame* pstFrame)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, pstFrame, kSmiFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    const int32_t s32Ret = _SMI_NODE_Parse(pstHdl, BlockUse::kDeliver, pstFrame);
    return s32Ret > 0 ? 0 : (s32Ret == -2 ? -2 : -1);
}

// Positions the file at a block: the one that covers the time, or the one
// before a gap the time falls into.
int32_t SMI_DEMUXER_SeekPts(void* hDemuxer, int32_t /*s32StreamId*/, int64_t s64TimeMs,
                            int32_t /*s32Mode*/)
{
    SubTextHdl* pstHdl = fmt::subtext::UsableHandle(hDemuxer, kSmiFormat);
    if (pstHdl == nullptr) {
        return -1;
    }
    const fmt::subtext::NodeIndex& stIndex = pstHdl->stIndex;
    if (stIndex.u32NodeNum == 0) {
        FMT_DBG("smi node num is 0", -1);
        return -1;
    }
    const SmiIndexNode* pstNodes = fmt::subtext::Nodes<SmiIndexNode>(pstHdl);
    auto seekTo = [pstHdl](const SmiIndexNode& stNode) {
        FileMovedTo(AsSmi(pstHdl), stNode.s64Pos, fmt::subtext::Input(pstHdl).SeekTo(stNode.s64Pos));
        return 0;
    };
    if (s64TimeMs == 0) {
        return seekTo(pstNodes[0]);
    }
    const SmiIndexNode* pstPrevious = &pstNodes[0];
    for (uint32_t i = 0; i < stIndex.u32NodeNum; ++i) {
        const SmiIndexNode& stNode = pstNodes[i];
        if (stNode.s64StartPts > s64TimeMs) {
            return seekTo(*pstPrevious);
        }
        if (stNode.s64StartPts + static_cast<int64_t>(static_cast<uint32_t>(stNode.s32Duration)) >=
            s64TimeMs) {
            return seekTo(stNode);
        }
        pstPrevious = &stNode;
    }
    return -1;
}

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stSmi_demuxer = fmt::MakeDemuxerDescriptor(
    "smi", fmt::subtext::TextDemuxerOps<kSmiFormat>(SMI_DEMUXER_Read, SMI_DEMUXER_SeekPts));
}  // extern "C"
