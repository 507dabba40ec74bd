// The shared frame of the text subtitle demuxers (SRT, LRC, ASS/SSA, SAMI,
// SUB family).  Every one of them opens its file the same way, keeps the same
// leading handle fields, discovers its stream in the same steps (converter,
// code type, parse, rewind), answers commands 3, 6 and 7 alike and grows its
// index in fixed steps; a format file adds only its parser, its Read and what
// is its own (seek rule, extra members).
//
// A format describes itself once in a SubTextFormat and takes its
// descriptor's ten slots from TextDemuxerOps, giving only its Read and its
// SeekPts.  Its handle starts with a SubTextHdl; members of its own follow it
// and are released by pfnRelease.
#ifndef FORMAT_SUBTITLE_SUB_TEXT_H
#define FORMAT_SUBTITLE_SUB_TEXT_H

#include <cstdint>
#include <limits>
#include <type_traits>

#include "format/fmt_subtitle.h"
#include "plugin/fmt_extension.h"
#include "plugin/fmt_internal.h"
#include "plugin/fmt_url_reader.h"

namespace fmt {
namespace subtext {

constexpr uint32_t kIndexGrowStep = 4096;

// Results of ReadTextLine besides a length.
constexpr int32_t kLineEmpty = 0;
constexpr int32_t kLineEnd = -1;
constexpr int32_t kLineFailed = -2;

// An index of the format's own node type, grown in fixed steps; new entries
// are zero.  A small index is a heap block; past kMappedIndexBytes it moves
// into pages mapped for it alone (see AppendNode).
struct NodeIndex {
    uint8_t* pu8Nodes;
    uint32_t u32NodeSize;
    uint32_t u32GrowStep;
    uint32_t u32MaxNodeNum;
    uint32_t u32NodeNum;
    uint32_t u32CurNodeIndex;
    uint32_t bMapped;  // pu8Nodes lies in a mapping of its own, not in the heap
};

// The size from which an index lives in a mapping of its own.
constexpr uint32_t kMappedIndexBytes = 1u << 20;

// The leading fields of every text subtitle handle.
struct SubTextHdl {
    void* hUrl;
    uint32_t bOpened;
    const ProtocolOps* pstProtocol;
    FmtFileInfo stFileInfo;
    uint32_t u32Converter;
    const CharsetOps* pstCharsetOps;
    int32_t s32DstCodeType;
    NodeIndex stIndex;
    int32_t s32CodeType;
    int64_t s64StartPos;
    // Bytes of each buffer that may be non-zero, so clearing costs only what
    // was written.
    uint32_t u32LineDirty;
    uint32_t u32OutDirty;
    uint8_t au8Line[SVR_SUB_STR_IN_MAX_LEN + 4];  // spare zeros end a full line
    uint8_t au8Out[SVR_SUB_STR_OUT_MAX_LEN];
};

// One cue of the formats that re-read their text from the file at Read
// (SRT, ASS/SSA, SUB family).
struct SubTextCueNode {
    int64_t s64StartPts;  // ms
    int64_t s64Pos;       // first byte of the cue's text
    int32_t s32Size;      // bytes of the cue's text in the file
    uint32_t u32Duration; // ms; 0xFFFFFFFF: until further notice
};

// A message of the format, written as a debug line or logged.
struct Note {
    const char* pszText;
    bool bLog;
};

struct SubTextFormat {
    // Find: how the URL's last extension is held against the items of the
    // descriptor's list (pstDescriptor's pszFmtList), ignoring case.
    ExtensionMatch eExtensionMatch;
    Note stNoUrl;                   // Find without a URL
    const char* pszFoundLog;        // logged when the extension matches
    const char* pszOtherExtDbg;     // debug line for another extension; may be null
    // Refusals.
    const char* pszInvalidParam;    // null handle, table or argument
    const char* pszNotOpen;         // the opened flag is 0
    const char* pszOpenFailed;      // url_open refused the URL
    // Handle and index.
    uint32_t u32HandleSize;         // the format's handle, starting with SubTextHdl
    uint32_t u32NodeSize;
    uint32_t u32IndexStep;          // first capacity and growth step, in entries
    // The stream record.
    uint32_t u32SubType;            // FmtSubtitleType
    const char* pszFormatName;      // "SRT", ...
    bool bNameFromWholeUrl;         // a URL without "/" still names the file
    FmtDescriptor* pstDescriptor;   // its u32HostParam goes to code-type detection
    // Hooks; only pfnParse is required.
    int32_t (*pfnOpen)(SubTextHdl* pstHdl, const char* pszUrl);  // format's own open steps
    int32_t (*pfnParse)(SubTextHdl* pstHdl);                     // builds the index
    int32_t (*pfnParsed)(SubTextHdl* pstHdl);  // after a good parse at stream discovery
    void (*pfnRelease)(SubTextHdl* pstHdl);    // frees the format's own members
    Note stParseFailed;             // stream discovery's parse failed
    Note stReparseFailed;           // command 3's parse failed (value: its result)
};

// ---- descriptor slots ----------------------------------------------------
int32_t Find(const char* pszUrl, const SubTextFormat& stFormat);
int32_t Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle,
             const SubTextFormat& stFormat);
int32_t FindStream(void* hDemuxer, const SubTextFormat& stFormat);
int32_t GetInfo(void* hDemuxer, FmtFileInfo* pstInfo, const SubTextFormat& stFormat);
int32_t Free(void* hDemuxer, FmtFrame* pstFrame, const SubTextFormat& stFormat);
int32_t Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg, const SubTextFormat& stFormat);
int32_t Close(void* hDemuxer, const SubTextFormat& stFormat);

// The ten slots of a format's descriptor: the shared ones above, with its own
// Read and SeekPts; SeekPos is refused, as a text file has no byte seek.
template <const SubTextFormat& kFormat>
struct SharedSlots {
    static int32_t Find(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
    {
        return subtext::Find(pszUrl, kFormat);
    }
    static int32_t Open(const char* pszUrl, const ProtocolOps* pstProtocol, void** phHandle)
    {
        return subtext::Open(pszUrl, pstProtocol, phHandle, kFormat);
    }
    static int32_t FindStream(void* hDemuxer, uint32_t /*u32Reserved*/, uint32_t /*u32Param*/)
    {
        return subtext::FindStream(hDemuxer, kFormat);
    }
    static int32_t GetInfo(void* hDemuxer, FmtFileInfo* pstInfo)
    {
        return subtext::GetInfo(hDemuxer, pstInfo, kFormat);
    }
    static int32_t Free(void* hDemuxer, FmtFrame* pstFrame)
    {
        return subtext::Free(hDemuxer, pstFrame, kFormat);
    }
    static int32_t Invoke(void* hDemuxer, uint32_t u32Cmd, void* pArg)
    {
        return subtext::Invoke(hDemuxer, u32Cmd, pArg, kFormat);
    }
    static int64_t SeekPos(void* /*hDemuxer*/, int64_t /*s64Offset*/, int32_t /*s32Origin*/)
    {
        return -1;
    }
    static int32_t Close(void* hDemuxer) { return subtext::Close(hDemuxer, kFormat); }
};

template <const SubTextFormat& kFormat>
constexpr DemuxerOps TextDemuxerOps(int32_t (*pfnRead)(void*, FmtFrame*),
                                    int32_t (*pfnSeekPts)(void*, int32_t, int64_t, int32_t))
{
    using Slots = SharedSlots<kFormat>;
    return DemuxerOps{
        Slots::Find,        // fmt_find
        Slots::Open,        // fmt_open
        Slots::FindStream,  // fmt_find_stream
        Slots::GetInfo,     // fmt_getinfo
        pfnRead,            // fmt_read
        Slots::Free,        // fmt_free
        Slots::Invoke,      // fmt_invoke
        pfnSeekPts,         // fmt_seek_pts
        Slots::SeekPos,     // fmt_seek_pos
        Slots::Close,       // fmt_close
    };
}

// The handle of Read, SeekPts and the like after the null checks (of the
// handle and of pArg, the frame or record) and the opened check; null after
// the refusal's debug line.
SubTextHdl* UsableHandle(void* hDemuxer, const void* pArg, const SubTextFormat& stFormat);
SubTextHdl* UsableHandle(void* hDemuxer, const SubTextFormat& stFormat);

// ---- steps of parsers and Reads ------------------------------------------
template <typename Node>
Node* Nodes(SubTextHdl* pstHdl)
{
    return reinterpret_cast<Node*>(pstHdl->stIndex.pu8Nodes);
}

// Empties the index and restarts delivery at entry 0.
void ResetIndex(SubTextHdl* pstHdl);

// The next free entry, zeroed, counted as used; grows the index by one step
// when it is full.  Null when there is no index or growth failed, which
// frees it: capacity and count are then 0.
//
// Growth never holds two copies of a large index: past kMappedIndexBytes
// the index is moved once into a mapping of its own, which then grows by
// remapping its pages instead of copying them.  A heap block of that size
// would be copied at each step (the allocator may keep such blocks in its
// heap, after a large block was freed), and the freed copies would stay in
// the process, since the heap gives back only its top.
void* AppendNode(SubTextHdl* pstHdl);

// Frees the index, heap block or mapping: list null, capacity, count and
// current entry 0.
void DropIndex(NodeIndex& stIndex);

// Skips the byte-order marks and seeks after them; s64StartPos holds their
// count.  False when either step failed.
bool SkipMarks(SubTextHdl* pstHdl);

// The stream type the character-set service gives for the file's code type,
// which decides how its lines are read; kSingleByteStream without a service
// or an answer.
constexpr uint32_t kSingleByteStream = 0;
uint32_t StreamType(const SubTextHdl* pstHdl);

// One raw line into au8Line: its length, kLineEmpty or kLineEnd.
int32_t ReadRawLine(SubTextHdl* pstHdl);

// Transcodes bytes into au8Out, NUL-terminated: the length, or -1.  Where
// pbNoted is given it tells whether the conversion logged anything about the
// text (a failed conversion, or one that did not take it whole).
int32_t TranscodeText(SubTextHdl* pstHdl, const uint8_t* pu8In, int32_t s32InLen, bool* pbNoted = nullptr);

// SVR_SUB_TRANSCODE_Line, telling in *pbNoted whether it logged anything
// about the line.
int32_t TranscodeLineNoting(uint32_t u32Converter, const CharsetOps* pstCharset, uint8_t* pu8Out,
                            int32_t* ps32OutLen, const uint8_t* pu8In, int32_t s32InLen, uint32_t u32SrcCodeType,
                            uint32_t u32DstCodeType, int32_t* ps32Consumed, bool* pbNoted);

// ReadRawLine then TranscodeText: the transcoded length, kLineEmpty, kLineEnd,
// or kLineFailed when the transcoding refused the line.
int32_t ReadTextLine(SubTextHdl* pstHdl);

// Reads s32Size bytes from the current position into au8Line (which must
// hold them): the count that came.
int32_t ReadRawBytes(SubTextHdl* pstHdl, int32_t s32Size);

// Zeroes au8Out from s32Len on, as far as it was written.
void ClearOutFrom(SubTextHdl* pstHdl, int32_t s32Len);

// The current file position, or -1.
int64_t Tell(const SubTextHdl* pstHdl);

// The handle's file, read through its protocol.
inline UrlReader Input(const SubTextHdl* pstHdl) { return UrlReader(pstHdl->pstProtocol, pstHdl->hUrl); }

// Sorts cues by start time, in place; cues of equal start keep their order.
// The cues must come in file order, their positions ascending: equal starts
// are ordered by position.
void SortCuesByStart(SubTextCueNode* pstNodes, uint32_t u32Count);

// The first cue, in index order, whose end (start + duration, unsigned) is at
// or after the time; u32Count when there is none.
uint32_t FirstCueEndingFrom(const SubTextCueNode* pstNodes, uint32_t u32Count, int64_t s64TimeMs);

// The language token of a file name: the dot-separated segment right before
// the final extension (an item of the comma-separated pszFinalExts, whole,
// ignoring case); nothing when the name has no such segment or it is longer
// than 30 characters.
void TakeLanguage(FmtSubtitleInfo* pstSub, const char* pszUrl, const char* pszFinalExts);

// The first place the needle stands in the text, ignoring case; null when
// it does not.
const char* FindNoCase(const char* pszText, const char* pszNeedle);

// Letter case folding of the ASCII letters only: the markup words that the
// formats look for are ASCII, and a C library call per byte is what the
// line scans cannot afford.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text begins with the first len characters of pszWord,
// ignoring the case of ASCII letters (the text's end fails the test).
inline bool StartsWithNoCase(const char* pszText, const char* pszWord, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (LowerAscii(pszText[i]) != LowerAscii(pszWord[i])) {
            return false;
        }
    }
    return true;
}

// ---- time fields read as sscanf reads them, without its cost --------------
// Each moves *ppsz past what it took; false where sscanf's conversion fails.

// The C library's %d (Wide long) or %lld (Wide long long) at *ppsz: blanks,
// an optional sign, at least one digit; a value beyond Wide's range is the
// range's end, as strtol and strtoll give it.  *ppsz moves past the digits.
template <typename Wide>
bool ScanDecimal(const char** ppsz, Wide* pValue)
{
    using Unsigned = std::make_unsigned_t<Wide>;
    const char* p = *ppsz;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    const bool bNegative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    const Unsigned uMax = static_cast<Unsigned>(std::numeric_limits<Wide>::max());
    const Unsigned uLimit = bNegative ? uMax + 1 : uMax;
    Unsigned uValue = 0;
    bool bOutOfRange = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto uDigit = static_cast<Unsigned>(*p - '0');
        if (bOutOfRange || uValue > (uLimit - uDigit) / 10) {
            bOutOfRange = true;
        } else {
            uValue = uValue * 10 + uDigit;
        }
    }
    if (bOutOfRange) {
        *pValue = bNegative ? std::numeric_limits<Wide>::min() : std::numeric_limits<Wide>::max();
    } else {
        *pValue = static_cast<Wide>(bNegative ? Unsigned{0} - uValue : uValue);
    }
    *ppsz = p;
    return true;
}

// %d into an int: the low bits of the long that %d converts.
inline bool ScanInt(const char** ppsz, int32_t* ps32Value)
{
    long lValue = 0;
    if (!ScanDecimal(ppsz, &lValue)) {
        return false;
    }
    *ps32Value = static_cast<int32_t>(lValue);
    return true;
}

inline bool ScanChar(const char** ppsz, char c)
{
    if (**ppsz != c) {
        return false;
    }
    ++*ppsz;
    return true;
}

// %*c: any one character but the end of the text.
inline bool ScanAnyChar(const char** ppsz)
{
    if (**ppsz == '\0') {
        return false;
    }
    ++*ppsz;
    return true;
}

// Hands every non-empty transcoded line (in au8Out) to takeLine until the
// file ends or takeLine answers false: 0 then, -1 when a line could not be
// transcoded.
template <typename TakeLine>
int32_t ForEachTextLine(SubTextHdl* pstHdl, TakeLine takeLine)
{
    for (;;) {
        const int32_t s32Len = ReadTextLine(pstHdl);
        if (s32Len == kLineEnd) {
            return 0;
        }
        if (s32Len == kLineFailed) {
            return -1;
        }
        if (s32Len > 0 && !takeLine(reinterpret_cast<const char*>(pstHdl->au8Out))) {
            return 0;
        }
    }
}

}  // namespace subtext
}  // namespace fmt

#endif
