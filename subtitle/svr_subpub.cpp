// Text services of the text subtitle demuxers: code-type identification over
// the whole file, byte-order marks, line reading in single-byte text, UTF-16
// and UTF-32 (out of the library's own file protocol's buffer a run at a time,
// from any other protocol a byte at a time), and transcoding of a line
// through the host's converter.
#include <cstring>

#include "format/fmt_subtitle.h"
#include "plugin/file_buffer.h"
#include "plugin/fmt_internal.h"
#include "plugin/fmt_url_reader.h"
#include "subtitle/sub_text.h"

namespace {

constexpr int32_t kLineMax = SVR_SUB_STR_IN_MAX_LEN;
constexpr uint32_t kIdentifySlack = 256;
constexpr uint32_t kIdentifyScale = 4;
constexpr uint32_t kStreamTypeUnset = 6;
constexpr uint32_t kCodeTypeUnset = 0xFFFFFFFFu;

bool CanReadAndSeek(void* hUrl, const ProtocolOps* pstProtocol)
{
    return hUrl != nullptr && pstProtocol != nullptr && pstProtocol->url_read != nullptr &&
           pstProtocol->url_seek != nullptr;
}

bool HasStreamTypes(uint32_t u32Converter, const CharsetOps* pstCharset)
{
    return u32Converter != 0 && pstCharset != nullptr && pstCharset->getStreamType != nullptr;
}

// A line that ran out of file: what was gathered, or the end.
int32_t EndOfFile(int32_t s32Count) { return s32Count > 0 ? s32Count : -1; }

// The byte source of one line: url_read one byte at a time, as the protocol
// buffers the file; from the library's own file protocol the buffered bytes
// are taken straight out of its buffer, which leaves the handle as those
// reads would.
class ByteSource {
public:
    ByteSource(void* hUrl, const ProtocolOps* pstProtocol)
        : in_(pstProtocol, hUrl), hFile_(fmt::OwnFileHandle(hUrl, pstProtocol))
    {
    }

    bool Next(uint8_t* pu8Byte) const
    {
        if (hFile_ != nullptr) {
            const fmt::BufferedSpan stAhead = fmt::BufferedBytes(hFile_);
            if (stAhead.pu8Begin < stAhead.pu8End) {
                *pu8Byte = *stAhead.pu8Begin;
                fmt::TakeBuffered(hFile_, 1);
                return true;
            }
        }
        return in_.ReadByte(*pu8Byte);
    }

    // The bytes that can be taken without a read: empty for other protocols.
    fmt::BufferedSpan Ahead() const
    {
        return hFile_ != nullptr ? fmt::BufferedBytes(hFile_) : fmt::BufferedSpan{nullptr, nullptr};
    }

    void Take(size_t count) const { fmt::TakeBuffered(hFile_, count); }

    // Gives the last byte back, so the next line starts with it.
    bool StepBack() const { return in_.Skip(-1) >= 0; }

private:
    fmt::UrlReader in_;
    void* hFile_;
};

// The first CR or LF in [pu8Begin, pu8End), or pu8End.
const uint8_t* FindLineBreak(const uint8_t* pu8Begin, const uint8_t* pu8End)
{
    const size_t len = static_cast<size_t>(pu8End - pu8Begin);
    const auto* pu8Lf = static_cast<const uint8_t*>(std::memchr(pu8Begin, '\n', len));
    const uint8_t* pu8Stop = pu8Lf != nullptr ? pu8Lf : pu8End;
    const auto* pu8Cr =
        static_cast<const uint8_t*>(std::memchr(pu8Begin, '\r', static_cast<size_t>(pu8Stop - pu8Begin)));
    return pu8Cr != nullptr ? pu8Cr : pu8Stop;
}

// Stores the bytes of a line as far as the line buffer holds them: the rest
// of a longer line is dropped.
void KeepLineBytes(uint8_t* pu8Line, int32_t* ps32Count, const uint8_t* pu8Bytes, size_t len)
{
    const size_t room = *ps32Count < kLineMax ? static_cast<size_t>(kLineMax - *ps32Count) : 0;
    const size_t kept = len < room ? len : room;
    std::memcpy(pu8Line + *ps32Count, pu8Bytes, kept);
    *ps32Count += static_cast<int32_t>(kept);
}

// A line end stands in the line as one line feed, where the line has text
// and room for it.
void EndLine(uint8_t* pu8Line, int32_t* ps32Count)
{
    if (*ps32Count >= 1 && *ps32Count <= kLineMax - 1) {
        pu8Line[(*ps32Count)++] = '\n';
    }
}

// Takes the buffered bytes up to the next CR or LF at once, and the LF or
// CR LF that ends the line when the buffer holds it: true when the line is
// complete.  A lone CR, or one at the end of the buffer, is left to the
// byte-wise step.
bool TakeLineRun(const ByteSource& source, uint8_t* pu8Line, int32_t* ps32Count)
{
    const fmt::BufferedSpan stAhead = source.Ahead();
    if (stAhead.pu8Begin == stAhead.pu8End) {
        return false;
    }
    const uint8_t* pu8Stop = FindLineBreak(stAhead.pu8Begin, stAhead.pu8End);
    const size_t len = static_cast<size_t>(pu8Stop - stAhead.pu8Begin);
    KeepLineBytes(pu8Line, ps32Count, stAhead.pu8Begin, len);
    size_t ending = 0;
    if (pu8Stop < stAhead.pu8End && *pu8Stop == '\n') {
        ending = 1;
    } else if (stAhead.pu8End - pu8Stop >= 2 && pu8Stop[0] == '\r' && pu8Stop[1] == '\n') {
        ending = 2;
    }
    source.Take(len + ending);
    if (ending == 0) {
        return false;
    }
    EndLine(pu8Line, ps32Count);
    return true;
}

int32_t ReadSingleByteLine(uint8_t* pu8Line, void* hUrl, const ProtocolOps* pstProtocol)
{
    const ByteSource source(hUrl, pstProtocol);
    int32_t s32Count = 0;
    uint8_t u8Byte = 0;
    for (;;) {
        if (TakeLineRun(source, pu8Line, &s32Count)) {
            return s32Count;
        }
        if (!source.Next(&u8Byte)) {
            return EndOfFile(s32Count);
        }
        if (u8Byte == '\r') {
            if (!source.Next(&u8Byte)) {
                return EndOfFile(s32Count);
            }
            if (u8Byte != '\n') {
                // A lone CR ends the line; the byte after it starts the next one.
                EndLine(pu8Line, &s32Count);
                if (!source.StepBack()) {
                    return -1;
                }
                return s32Count;
            }
        }
        if (u8Byte == '\n') {
            EndLine(pu8Line, &s32Count);
            return s32Count;
        }
        KeepLineBytes(pu8Line, &s32Count, &u8Byte, 1);
    }
}

// Code units of UTF-16 (two bytes) or UTF-32 (four), read in the file's
// byte order and stored the same way.
struct UnitSource {
    ByteSource stBytes;
    int32_t s32Width;
    bool bBigEndian;

    bool Next(uint8_t au8Unit[4], uint32_t* pu32Unit) const
    {
        uint32_t u32Unit = 0;
        for (int32_t i = 0; i < s32Width; ++i) {
            if (!stBytes.Next(&au8Unit[i])) {
                return false;
            }
            const int32_t s32Shift = 8 * (bBigEndian ? s32Width - 1 - i : i);
            u32Unit |= static_cast<uint32_t>(au8Unit[i]) << s32Shift;
        }
        *pu32Unit = u32Unit;
        return true;
    }
};

void AppendUnit(uint8_t* pu8Line, int32_t* ps32Count, const uint8_t au8Unit[4], int32_t s32Width)
{
    std::memcpy(pu8Line + *ps32Count, au8Unit, static_cast<size_t>(s32Width));
    *ps32Count += s32Width;
}

// A line of UTF-16 or UTF-32 text: its line end stays in it in its own
// form, and a lone CR stays inside the line.
int32_t ReadWideLine(uint8_t* pu8Line, void* hUrl, const ProtocolOps* pstProtocol, int32_t s32Width,
                     bool bBigEndian)
{
    const UnitSource source{ByteSource(hUrl, pstProtocol), s32Width, bBigEndian};
    int32_t s32Count = 0;
    uint8_t au8Unit[4] = {0, 0, 0, 0};
    uint32_t u32Unit = 0;
    for (;;) {
        if (!source.Next(au8Unit, &u32Unit)) {
            return EndOfFile(s32Count);
        }
        if (u32Unit == 0x000A) {
            if (s32Count >= 1 && s32Count <= kLineMax - s32Width) {
                AppendUnit(pu8Line, &s32Count, au8Unit, s32Width);
            }
            return s32Count;
        }
        if (u32Unit != 0x000D) {
            if (s32Count <= kLineMax - s32Width) {
                AppendUnit(pu8Line, &s32Count, au8Unit, s32Width);
            }
            continue;
        }
        uint8_t au8Next[4] = {0, 0, 0, 0};
        uint32_t u32Next = 0;
        if (!source.Next(au8Next, &u32Next)) {
            return EndOfFile(s32Count);
        }
        const bool bLineEnd = u32Next == 0x000A;
        const int32_t s32Room = kLineMax - 2 * s32Width;
        if (bLineEnd ? (s32Count >= 1 && s32Count <= s32Room) : s32Count <= s32Room) {
            AppendUnit(pu8Line, &s32Count, au8Unit, s32Width);
            AppendUnit(pu8Line, &s32Count, au8Next, s32Width);
        }
        if (bLineEnd) {
            return s32Count;
        }
    }
}

// Counts the marks at the start: groups of the mark's size while they match.
// Each group is one read, so a short read ends the count.
int32_t CountMarks(const fmt::UrlReader& in, const uint8_t* pu8Mark, int32_t s32MarkLen)
{
    int32_t s32Total = 0;
    uint8_t au8Group[4] = {0, 0, 0, 0};
    while (in.ReadSome(au8Group, s32MarkLen) == s32MarkLen &&
           std::memcmp(au8Group, pu8Mark, static_cast<size_t>(s32MarkLen)) == 0) {
        s32Total += s32MarkLen;
    }
    return s32Total;
}

// The length of a sample cut from a longer file, shortened to end after its
// last line feed, so that no character is cut in two: in UTF-16
// little-endian the line feed's second byte (0) stays with it.  The whole
// sample when it holds no line feed.
int32_t UpToLastLineEnd(const uint8_t* pu8Sample, int32_t s32Len)
{
    for (int32_t i = s32Len - 1; i >= 0; --i) {
        if (pu8Sample[i] == '\n') {
            return i + 1 < s32Len && pu8Sample[i + 1] == 0 ? i + 2 : i + 1;
        }
    }
    return s32Len;
}

// The untranslated line in place of a transcoded one; false when it does not fit.
bool CopyUnconverted(uint8_t* pu8Out, int32_t s32Capacity, const uint8_t* pu8In, int32_t s32InLen,
                     int32_t* ps32OutLen)
{
    if (s32InLen > s32Capacity) {
        return false;
    }
    std::memcpy(pu8Out, pu8In, static_cast<size_t>(s32InLen));
    *ps32OutLen = s32InLen;
    return true;
}

}  // namespace

int32_t fmt::subtext::TranscodeLineNoting(uint32_t u32Converter, const CharsetOps* pstCharset, uint8_t* pu8Out,
                                          int32_t* ps32OutLen, const uint8_t* pu8In, int32_t s32InLen,
                                          uint32_t u32SrcCodeType, uint32_t u32DstCodeType, int32_t* ps32Consumed,
                                          bool* pbNoted)
{
    *pbNoted = false;
    if (pu8Out == nullptr || ps32OutLen == nullptr || pu8In == nullptr || s32InLen <= 0 ||
        ps32Consumed == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    const int32_t s32Capacity = *ps32OutLen;
    if (u32Converter == 0 || pstCharset == nullptr || pstCharset->convert == nullptr) {
        if (!CopyUnconverted(pu8Out, s32Capacity, pu8In, s32InLen, ps32OutLen)) {
            FMT_DBG("invalid param!", -1);
            return -1;
        }
        *ps32Consumed = s32InLen;
        return s32InLen;
    }
    int32_t s32OutLen = s32Capacity;
    if (pstCharset->convert(u32Converter, pu8Out, &s32OutLen, pu8In, s32InLen, u32SrcCodeType,
                            u32DstCodeType, ps32Consumed) != 0) {
        FMT_LOG("Transcode a line failed!");
        *pbNoted = true;
        if (!CopyUnconverted(pu8Out, s32Capacity, pu8In, s32InLen, &s32OutLen)) {
            return -1;
        }
        *ps32Consumed = s32InLen;
    }
    *ps32OutLen = s32OutLen;
    // A converter that reports more than the buffer holds has written past it
    // or lies; either way the text is not usable.
    if (s32OutLen >= SVR_SUB_STR_OUT_MAX_LEN || s32OutLen > s32Capacity || s32OutLen < 0) {
        FMT_LOG("transcode SVR_SUB_STR_OUT_MAX_LEN <= ps32LineOutSize!");
        return -1;
    }
    if (*ps32Consumed != s32InLen) {
        FMT_LOG("WARNING! a line transcoded uncomplete!");
        *pbNoted = true;
    }
    return s32OutLen;
}

extern "C" {

FMT_EXPORT int32_t SVR_SUB_IDENTIFY_CodeType(void* hUrl, const ProtocolOps* pstProtocol,
                                             uint32_t u32Converter, const CharsetOps* pstCharset,
                                             uint32_t u32HostParam, uint32_t* pu32CodeType)
{
    if (!CanReadAndSeek(hUrl, pstProtocol) || u32Converter == 0 || pstCharset == nullptr ||
        pstCharset->getCodeType == nullptr || pu32CodeType == nullptr) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64End = in.SeekToEnd();
    if (s64End <= 0) {
        FMT_DBG("subtitle file is larger than 5M or empty file! not identify!", -1);
        return -1;
    }
    // A longer file is identified from its first 5 MiB, which tell its text
    // as well as the whole would.
    const bool bSampled = s64End > static_cast<int64_t>(SVR_SUB_IDENTIFY_MAX_SIZE);
    const uint32_t u32Size = bSampled ? SVR_SUB_IDENTIFY_MAX_SIZE : static_cast<uint32_t>(s64End);
    if (in.SeekTo(0) < 0) {
        FMT_DBG("seek to 0 failed!", -1);
        return -1;
    }
    // The converter may work in place on wider units, hence the room.
    fmt::PlayerPtr<uint8_t> pu8Whole(
        static_cast<uint8_t*>(PLAYER_MALLOCZ((u32Size + kIdentifySlack) * kIdentifyScale)));
    if (!pu8Whole) {
        FMT_DBG("Mallocz failed!", -1);
        return -1;
    }
    int32_t s32Got = in.ReadAll(pu8Whole.get(), static_cast<int32_t>(u32Size));
    in.SeekTo(0);
    if (bSampled) {
        s32Got = UpToLastLineEnd(pu8Whole.get(), s32Got);
    }
    uint32_t u32CodeType = kCodeTypeUnset;
    const int32_t s32Ret =
        pstCharset->getCodeType(u32Converter, pu8Whole.get(), s32Got, u32HostParam, &u32CodeType);
    pu8Whole.reset();
    if (s32Ret != 0) {
        FMT_DBG("QV_CHARSET_getCodeType failed!", -1);
        return -1;
    }
    *pu32CodeType = u32CodeType;
    return 0;
}

FMT_EXPORT int32_t SVR_SUB_SKIP_Header(void* hUrl, const ProtocolOps* pstProtocol,
                                       uint32_t u32Converter, const CharsetOps* pstCharset,
                                       uint32_t u32CodeType)
{
    if (!CanReadAndSeek(hUrl, pstProtocol)) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    if (!HasStreamTypes(u32Converter, pstCharset)) {
        FMT_DBG("invalid param!", 0);
        return 0;
    }
    const fmt::UrlReader in(pstProtocol, hUrl);
    if (in.SeekTo(0) < 0) {
        FMT_DBG("seek 0 failed!", -1);
        return -1;
    }
    uint32_t u32StreamType = kStreamTypeUnset;
    if (pstCharset->getStreamType(u32CodeType, &u32StreamType) != 0) {
        FMT_DBG("get stream type failed!", -1);
        return -1;
    }
    static const uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
    static const uint8_t kUtf16LeMark[] = {0xFF, 0xFE};
    static const uint8_t kUtf16BeMark[] = {0xFE, 0xFF};
    static const uint8_t kUtf32LeMark[] = {0xFF, 0xFE, 0x00, 0x00};
    static const uint8_t kUtf32BeMark[] = {0x00, 0x00, 0xFE, 0xFF};
    switch (u32StreamType) {
    case SVR_SUB_STREAM_UTF8:
        return CountMarks(in, kUtf8Mark, 3);
    case SVR_SUB_STREAM_UTF16LE:
        return CountMarks(in, kUtf16LeMark, 2);
    case SVR_SUB_STREAM_UTF16BE:
        return CountMarks(in, kUtf16BeMark, 2);
    case SVR_SUB_STREAM_UTF32LE:
        return CountMarks(in, kUtf32LeMark, 4);
    case SVR_SUB_STREAM_UTF32BE:
        return CountMarks(in, kUtf32BeMark, 4);
    default:
        return 0;
    }
}

FMT_EXPORT int32_t SVR_SUB_READ_Line(uint8_t* pu8Line, void* hUrl, const ProtocolOps* pstProtocol,
                                     uint32_t u32Converter, const CharsetOps* pstCharset,
                                     uint32_t u32CodeType)
{
    if (pu8Line == nullptr || !CanReadAndSeek(hUrl, pstProtocol)) {
        FMT_DBG("invalid param!", -1);
        return -1;
    }
    if (!HasStreamTypes(u32Converter, pstCharset)) {
        return ReadSingleByteLine(pu8Line, hUrl, pstProtocol);
    }
    uint32_t u32StreamType = kStreamTypeUnset;
    if (pstCharset->getStreamType(u32CodeType, &u32StreamType) != 0) {
        FMT_DBG("get stream type failed!", -1);
        return -1;
    }
    int32_t s32Count = 0;
    switch (u32StreamType) {
    case SVR_SUB_STREAM_UTF16LE:
        s32Count = ReadWideLine(pu8Line, hUrl, pstProtocol, 2, false);
        break;
    case SVR_SUB_STREAM_UTF16BE:
        s32Count = ReadWideLine(pu8Line, hUrl, pstProtocol, 2, true);
        break;
    case SVR_SUB_STREAM_UTF32LE:
        s32Count = ReadWideLine(pu8Line, hUrl, pstProtocol, 4, false);
        break;
    case SVR_SUB_STREAM_UTF32BE:
        s32Count = ReadWideLine(pu8Line, hUrl, pstProtocol, 4, true);
        break;
    default:
        s32Count = ReadSingleByteLine(pu8Line, hUrl, pstProtocol);
        break;
    }
    if (s32Count >= kLineMax) {
        FMT_LOG("WARNING! line is too long, the rest of it is dropped!");
    }
    return s32Count;
}

FMT_EXPORT int32_t SVR_SUB_TRANSCODE_Line(uint32_t u32Converter, const CharsetOps* pstCharset,
                                          uint8_t* pu8Out, int32_t* ps32OutLen,
                                          const uint8_t* pu8In, int32_t s32InLen,
                                          uint32_t u32SrcCodeType, uint32_t u32DstCodeType,
                                          int32_t* ps32Consumed)
{
    bool bNoted = false;
    return fmt::subtext::TranscodeLineNoting(u32Converter, pstCharset, pu8Out, ps32OutLen, pu8In, s32InLen,
                                             u32SrcCodeType, u32DstCodeType, ps32Consumed, &bNoted);
}

}  // extern "C"
