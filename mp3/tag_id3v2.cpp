// ID3 tags: the ID3v2 tag header match and size, the ID3v2 parser, which
// reads the tag at the start of a file through a protocol table and keeps
// its text frames as UTF-8, and the ID3v1 tag at the end of a file with the
// genre table that both versions name genres by.
#include "format/tag_id3v2.h"

#include <strings.h>

#include <algorithm>

#include "byte_cursor.h"
#include "mp3/mp3_internal.h"

namespace {

constexpr int32_t kTagHeaderLen = fmt::kId3v2HeaderLen;
constexpr int32_t kFooterLen = 10;
constexpr int32_t kFrameTableStep = 32;
constexpr uint8_t kFlagUnsync = 0x80;
constexpr uint8_t kFlagExtendedOrCompressed = 0x40;
constexpr uint8_t kFlagFooter = 0x10;

enum TextEncoding : uint8_t { kLatin1 = 0, kUtf16Bom = 1, kUtf16Be = 2, kUtf8 = 3 };

// Format flags of a version 4 frame (its second flag byte) and the bytes
// each adds in front of the frame's data, in this order.
constexpr size_t kFormatFlagsAt = 9;
constexpr uint8_t kFrameGrouped = 0x40;        // group identifier, 1 byte
constexpr uint8_t kFrameCompressed = 0x08;
constexpr uint8_t kFrameEncrypted = 0x04;      // method, 1 byte
constexpr uint8_t kFrameUnsynchronised = 0x02;
constexpr uint8_t kFrameHasDataLength = 0x01;  // synchsafe length, 4 bytes

struct FrameDescription {
    const char* pszFrameID;
    const char* pszDescription;
};

// Searched in order; two-letter-shorter identifiers are the version 2 names.
constexpr FrameDescription kFrameDescriptions[] = {
    {"TALB", "Album"},        {"TAL", "Album"},          {"TCOM", "Composer"},
    {"TCON", "Content type"}, {"TCO", "Content type"},   {"TCOP", "Copyright"},
    {"TENC", "Encoded by"},   {"TEN", "Encoded by"},     {"TIT2", "Title"},
    {"TT2", "Title"},         {"TLAN", "Language"},      {"TPE1", "Lead artist"},
    {"TP1", "Lead artist"},   {"TPE2", "Band"},          {"TP2", "Band"},
    {"TPE3", "Conductor"},    {"TP3", "Conductor"},      {"TPOS", "CD"},
    {"TPUB", "Publisher"},    {"TRCK", "Track"},         {"TRK", "Track"},
    {"TSSE", "Encoding"},     {"TDAT", "Date"},          {"TDA", "Date"},
    {"TDRL", "Release time"}, {"TDRC", "Recording time"}, {"TDEN", "Encoding time"},
    {"TSOA", "Album sort"},   {"TSOP", "Performer sort"}, {"TSOT", "Title sort"},
    {"TYER", "Year"},         {"TYE", "Year"},           {"TMED", "Media type"},
};
static_assert(sizeof(kFrameDescriptions) / sizeof(kFrameDescriptions[0]) == 33,
              "33 descriptions");

// The ID3v1 genres and their extension, names cut as the box shows them;
// the last row is empty.
constexpr char kGenreNames[fmt::kId3GenreNum][fmt::kId3GenreNameLen] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock",
    "Techno", "Industrial", "Alternati", "Ska", "Death Met", "Pranks", "Soundtrac",
    "Euro-Tech", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumen", "Acid", "House", "Game", "Sound Cli", "Gospel", "Noise",
    "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic",
    "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk",
    "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk/Rock", "National Folk", "Swing", "Fast-Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Advantgarde", "Gothic Rock", "Progressive Rock",
    "Psychadelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
    "",
};

uint32_t SynchsafeValue(const uint8_t* pu8Bytes)
{
    return (uint32_t(pu8Bytes[0] & 0x7F) << 21) | (uint32_t(pu8Bytes[1] & 0x7F) << 14) |
           (uint32_t(pu8Bytes[2] & 0x7F) << 7) | uint32_t(pu8Bytes[3] & 0x7F);
}

// UTF-8 output into the scratch buffer of 4n + 1 bytes; characters are added
// only while fewer than 4n - 3 bytes are written, so the widest character
// and the terminator always fit.  n input bytes never make more than 2n
// bytes of UTF-8, so the bound guards the buffer and cuts no text: a
// tighter one dropped one-letter Latin-1 texts (a title "A", a track "3").
class Utf8Writer {
public:
    Utf8Writer(uint8_t* pu8Out, int64_t s64InLen) : pu8Out_(pu8Out), s64Limit_(4 * s64InLen - 3) {}
    bool Full() const { return s64Used_ >= s64Limit_; }
    uint32_t Length() const { return static_cast<uint32_t>(s64Used_); }
    void Put(uint32_t u32Code)
    {
        if (Full()) {
            return;
        }
        if (u32Code < 0x80) {
            Byte(u32Code);
        } else if (u32Code < 0x800) {
            Byte(0xC0 | (u32Code >> 6));
            Byte(0x80 | (u32Code & 0x3F));
        } else if (u32Code < 0x10000) {
            Byte(0xE0 | (u32Code >> 12));
            Byte(0x80 | ((u32Code >> 6) & 0x3F));
            Byte(0x80 | (u32Code & 0x3F));
        } else {
            Byte(0xF0 | (u32Code >> 18));
            Byte(0x80 | ((u32Code >> 12) & 0x3F));
            Byte(0x80 | ((u32Code >> 6) & 0x3F));
            Byte(0x80 | (u32Code & 0x3F));
        }
    }

private:
    void Byte(uint32_t u32Value) { pu8Out_[s64Used_++] = static_cast<uint8_t>(u32Value); }
    uint8_t* pu8Out_;
    int64_t s64Limit_;
    int64_t s64Used_ = 0;
};

// The text ends at its first zero character.
void ConvertLatin1(const uint8_t* pu8In, int64_t s64Len, Utf8Writer* pWriter)
{
    for (int64_t i = 0; i < s64Len && pu8In[i] != 0 && !pWriter->Full(); ++i) {
        pWriter->Put(pu8In[i]);
    }
}

// Units come in pairs of bytes; a broken surrogate ends the text.
void ConvertUtf16(const uint8_t* pu8In, int64_t s64Len, bool bLittleEndian, Utf8Writer* pWriter)
{
    auto unitAt = [&](int64_t i) -> uint32_t {
        return bLittleEndian ? (pu8In[i] | (pu8In[i + 1] << 8)) : fmt::LoadBe16(pu8In + i);
    };
    int64_t i = 0;
    while (s64Len - i >= 2 && !pWriter->Full()) {
        uint32_t u32Code = unitAt(i);
        i += 2;
        if (u32Code >= 0xD800 && u32Code <= 0xDFFF) {
            if (u32Code > 0xDBFF || s64Len - i < 2) {
                return;
            }
            const uint32_t u32Low = unitAt(i);
            if (u32Low < 0xDC00 || u32Low > 0xDFFF) {
                return;
            }
            i += 2;
            u32Code = 0x10000 + (u32Code - 0xD800) * 0x400 + (u32Low - 0xDC00);
        }
        if (u32Code == 0) {
            return;
        }
        pWriter->Put(u32Code);
    }
}

// Appends one frame to the table; false when memory runs out.
bool StoreFrame(Id3v2Tag* pstTag, const char* pszFrameID, const uint8_t* pu8Text, uint32_t u32Len)
{
    if (pstTag->s32FrameNum == pstTag->s32MaxFrameNum) {
        const int32_t s32NewMax = pstTag->s32MaxFrameNum + kFrameTableStep;
        auto* pstGrown = static_cast<Id3v2Frame*>(
            PLAYER_REALLOC(pstTag->pstFrame, static_cast<uint32_t>(s32NewMax * sizeof(Id3v2Frame))));
        if (pstGrown == nullptr) {
            return false;
        }
        std::memset(pstGrown + pstTag->s32MaxFrameNum, 0, kFrameTableStep * sizeof(Id3v2Frame));
        pstTag->pstFrame = pstGrown;
        pstTag->s32MaxFrameNum = s32NewMax;
    }
    auto* pu8Data = static_cast<uint8_t*>(PLAYER_MALLOCZ(u32Len + 1));
    if (pu8Data == nullptr) {
        FMT_DBG("### Malloc error!", -1);
        return false;
    }
    if (u32Len != 0) {
        std::memcpy(pu8Data, pu8Text, u32Len);
    }
    Id3v2Frame* pstFrame = &pstTag->pstFrame[pstTag->s32FrameNum];
    fmt::CopyText(pstFrame->szFrameID, pszFrameID);
    pstFrame->u32DataLen = u32Len;
    pstFrame->pu8Data = pu8Data;
    ++pstTag->s32FrameNum;
    return true;
}

bool IsUtf16(uint8_t u8Encoding) { return u8Encoding == kUtf16Bom || u8Encoding == kUtf16Be; }

// The UTF-8 form of one string of a text frame into pu8Out, which holds
// 4n + 1 bytes for the n bytes at pu8In (n + 1 for a text kept byte for
// byte); answers its length.
uint32_t ConvertString(const Id3v2Tag* pstTag, uint8_t u8Encoding, const uint8_t* pu8In, int64_t s64InLen,
                       uint8_t* pu8Out)
{
    if (!IsUtf16(u8Encoding) && u8Encoding != kLatin1) {
        // UTF-8 and unknown encodings are kept byte for byte; UTF-8 is an
        // encoding of version 4 only, whose strings end with a zero that is
        // no part of the text.
        if (u8Encoding == kUtf8 && pstTag->s32Version == 4) {
            while (s64InLen > 0 && pu8In[s64InLen - 1] == 0) {
                --s64InLen;
            }
        }
        if (s64InLen > 0) {
            std::memcpy(pu8Out, pu8In, static_cast<size_t>(s64InLen));
        }
        return static_cast<uint32_t>(s64InLen);
    }
    Utf8Writer writer(pu8Out, s64InLen);
    if (u8Encoding == kLatin1) {
        ConvertLatin1(pu8In, s64InLen, &writer);
    } else if (u8Encoding == kUtf16Be) {
        ConvertUtf16(pu8In, s64InLen, false, &writer);
    } else if (s64InLen >= 2) {
        // Whatever the two bytes are, they are taken as the byte-order mark.
        const bool bLittleEndian = pu8In[0] == 0xFF && pu8In[1] == 0xFE;
        ConvertUtf16(pu8In + 2, s64InLen - 2, bLittleEndian, &writer);
    }
    return writer.Length();
}

// A user-defined text frame holds a description, a zero character and a
// value.  The offset of that zero character in the n bytes
// after the encoding byte, or -1 when there is none.
int64_t DescriptionEnd(uint8_t u8Encoding, const uint8_t* pu8In, int64_t s64InLen)
{
    if (IsUtf16(u8Encoding)) {
        for (int64_t i = 0; i + 1 < s64InLen; i += 2) {
            if (pu8In[i] == 0 && pu8In[i + 1] == 0) {
                return i;
            }
        }
        return -1;
    }
    const auto* pu8Zero = static_cast<const uint8_t*>(std::memchr(pu8In, 0, static_cast<size_t>(s64InLen)));
    return pu8Zero == nullptr ? -1 : pu8Zero - pu8In;
}

// Reads one text frame (encoding byte, then the text) into the table.  A
// user-defined text is kept as its description, a zero byte and its value,
// each converted on its own: read as one string it would end at the
// description, and the value, which is what the frame says, would be lost.
int32_t _TAG_ID3V2_ReadTFrame(Id3v2Tag* pstTag, const uint8_t* pu8Frame, int64_t s64Size,
                                     const char* pszFrameID)
{
    if (s64Size <= 0) {
        return -1;
    }
    const uint8_t u8Encoding = pu8Frame[0];
    const uint8_t* pu8In = pu8Frame + 1;
    const int64_t s64InLen = s64Size - 1;
    // Texts kept byte for byte need no room to grow.
    const bool bConverts = u8Encoding == kLatin1 || IsUtf16(u8Encoding);
    fmt::PlayerPtr<uint8_t> pu8Scratch =
        fmt::MakeZeroed<uint8_t>(static_cast<size_t>((bConverts ? 4 : 1) * s64InLen + 1));
    if (!pu8Scratch) {
        return -1;
    }
    const int64_t s64Split = fmt::IsId3UserText(pszFrameID) ? DescriptionEnd(u8Encoding, pu8In, s64InLen) : -1;
    if (s64Split < 0) {
        const uint32_t u32Len = ConvertString(pstTag, u8Encoding, pu8In, s64InLen, pu8Scratch.get());
        return StoreFrame(pstTag, pszFrameID, pu8Scratch.get(), u32Len) ? 0 : -1;
    }
    // Each part takes at most as many bytes of output per byte of input as
    // the whole, and the zero between them was at least one byte of input:
    // both fit.
    const int64_t s64ValueAt = s64Split + (IsUtf16(u8Encoding) ? 2 : 1);
    const uint32_t u32DescLen = ConvertString(pstTag, u8Encoding, pu8In, s64Split, pu8Scratch.get());
    uint8_t* pu8Value = pu8Scratch.get() + u32DescLen + 1;
    const uint32_t u32ValueLen = ConvertString(pstTag, u8Encoding, pu8In + s64ValueAt, s64InLen - s64ValueAt, pu8Value);
    return StoreFrame(pstTag, pszFrameID, pu8Scratch.get(), u32DescLen + 1 + u32ValueLen) ? 0 : -1;
}

// A version 4 frame's data as the text reader needs it: the bytes its
// format flags add in front are passed over and unsynchronisation (a zero
// after every 0xFF) is undone into pu8Undone, which holds s64Size bytes.
// False for a compressed or encrypted frame, whose text cannot be read.
bool Version4FrameData(uint8_t u8FormatFlags, const uint8_t* pu8Data, int64_t s64Size, uint8_t* pu8Undone,
                       const uint8_t** ppu8Text, int64_t* ps64TextLen)
{
    if (u8FormatFlags & (kFrameCompressed | kFrameEncrypted)) {
        return false;
    }
    const int64_t s64Added = ((u8FormatFlags & kFrameGrouped) ? 1 : 0) + ((u8FormatFlags & kFrameHasDataLength) ? 4 : 0);
    const int64_t s64Left = std::max<int64_t>(s64Size - s64Added, 0);
    const uint8_t* pu8From = pu8Data + (s64Size - s64Left);
    if (!(u8FormatFlags & kFrameUnsynchronised)) {
        *ppu8Text = pu8From;
        *ps64TextLen = s64Left;
        return true;
    }
    int64_t s64Out = 0;
    for (int64_t i = 0; i < s64Left; ++i) {
        pu8Undone[s64Out++] = pu8From[i];
        if (pu8From[i] == 0xFF && i + 1 < s64Left && pu8From[i + 1] == 0) {
            ++i;
        }
    }
    *ppu8Text = pu8Undone;
    *ps64TextLen = s64Out;
    return true;
}

// One text frame of the walk; false when it cannot be stored.
bool ReadTextFrame(Id3v2Tag* pstTag, const uint8_t* pu8Head, int64_t s64Size, const char* pszFrameID)
{
    const uint8_t* pu8Data = pu8Head + pstTag->s32FrameHeadLen;
    const uint8_t u8FormatFlags = pstTag->s32Version == 4 ? pu8Head[kFormatFlagsAt] : 0;
    if (u8FormatFlags == 0 || s64Size <= 0) {
        return _TAG_ID3V2_ReadTFrame(pstTag, pu8Data, s64Size, pszFrameID) == 0;
    }
    fmt::PlayerPtr<uint8_t> pu8Undone = fmt::MakeZeroed<uint8_t>(static_cast<size_t>(s64Size));
    if (!pu8Undone) {
        return false;
    }
    const uint8_t* pu8Text = nullptr;
    int64_t s64TextLen = 0;
    if (!Version4FrameData(u8FormatFlags, pu8Data, s64Size, pu8Undone.get(), &pu8Text, &s64TextLen)) {
        return true;  // passed over like any frame that is not text
    }
    return _TAG_ID3V2_ReadTFrame(pstTag, pu8Text, s64TextLen, pszFrameID) == 0;
}

// Walks the frame area; frames that run past it end the walk quietly, a
// zero identifier byte is the padding.
int32_t _TAG_ID3V2_ParseFrame(Id3v2Tag* pstTag)
{
    const int32_t s32IdLen = pstTag->s32Version == 2 ? 3 : 4;
    const int32_t s32HeadLen = pstTag->s32FrameHeadLen;
    // A negative length holds no frames.
    fmt::ByteCursor cursor(pstTag->pu8FrameBuf, static_cast<size_t>(std::max<int32_t>(pstTag->s32FrameBufLen, 0)));
    while (static_cast<int64_t>(cursor.Left()) >= s32HeadLen) {
        const uint8_t* pu8Head = cursor.Here();
        char szFrameID[8] = {0};
        std::memcpy(szFrameID, pu8Head, static_cast<size_t>(s32IdLen));
        int64_t s64Size = 0;
        if (pstTag->s32Version == 2) {
            s64Size = fmt::LoadBe24(pu8Head + 3);
        } else if (pstTag->s32Version == 3) {
            s64Size = fmt::LoadBe32(pu8Head + 4);
        } else {
            s64Size = SynchsafeValue(pu8Head + 4);
        }
        if (s32HeadLen + s64Size > static_cast<int64_t>(cursor.Left())) {
            break;
        }
        if (szFrameID[0] == 'T') {
            if (!ReadTextFrame(pstTag, pu8Head, s64Size, szFrameID)) {
                FMT_DBG("### Read frame error!", -1);
                return -1;
            }
        } else if (pu8Head[0] == 0) {
            break;
        }
        cursor.Skip(static_cast<size_t>(s32HeadLen + s64Size));
    }
    return 0;
}

// Checks the 10-byte tag header and takes size, flags and version from it.
int32_t _TAG_ID3V2_ParseHead(Id3v2Tag* pstTag, const uint8_t* pu8Head)
{
    if (_MP3_MATCH_Id3(pu8Head) != 1) {
        FMT_DBG("### Match ID3 tag failed!", -1);
        return -1;
    }
    const int32_t s32Version = pu8Head[3];
    const uint8_t u8Flags = pu8Head[5];
    if (u8Flags & kFlagUnsync) {
        FMT_LOG("### 'unsynchronization' is unsupported!");
        return -1;
    }
    if (s32Version == 2 && (u8Flags & kFlagExtendedOrCompressed)) {
        FMT_LOG("### 'compression' is unsupported");
        return -1;
    }
    if (s32Version < 2 || s32Version > 4) {
        FMT_LOG("### unsupported ID3 version!");
        return -1;
    }
    pstTag->s32TagSize = static_cast<int32_t>(SynchsafeValue(pu8Head + 6));
    pstTag->u8Flags = u8Flags;
    pstTag->s32Version = s32Version;
    pstTag->s32FrameHeadLen = s32Version == 2 ? 6 : 10;
    FMT_LOG("### ID3V2 head parsed, version: id3v2.%d, len: %d, frame head len: %d",
            pstTag->s32Version, pstTag->s32TagSize, pstTag->s32FrameHeadLen);
    return 0;
}

// Reads s64Len bytes into a zero-filled block that grows with what arrives,
// so a tag size beyond the end of the file costs no more memory than the
// file holds; null when the data ends first or memory runs out.
fmt::PlayerPtr<uint8_t> ReadArea(const fmt::UrlReader& in, int64_t s64Len)
{
    constexpr int64_t kFirstStep = 0x10000;
    fmt::PlayerPtr<uint8_t> pu8Area;
    int64_t s64Have = 0;
    int64_t s64Capacity = 0;
    while (s64Have < s64Len) {
        if (s64Have == s64Capacity) {
            const int64_t s64Grown = std::min(s64Len, s64Capacity == 0 ? kFirstStep : 2 * s64Capacity);
            auto* pu8Grown = static_cast<uint8_t*>(
                PLAYER_REALLOC(pu8Area.get(), static_cast<uint32_t>(s64Grown)));
            if (pu8Grown == nullptr) {
                return nullptr;
            }
            pu8Area.release();
            pu8Area.reset(pu8Grown);
            std::memset(pu8Grown + s64Capacity, 0, static_cast<size_t>(s64Grown - s64Capacity));
            s64Capacity = s64Grown;
        }
        const int32_t s32Want = static_cast<int32_t>(s64Capacity - s64Have);
        if (!in.ReadExactly(pu8Area.get() + s64Have, s32Want)) {
            return nullptr;
        }
        s64Have += s32Want;
    }
    return pu8Area;
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t _MP3_MATCH_Id3(const uint8_t* pu8Head)
{
    if (pu8Head == nullptr || std::memcmp(pu8Head, "ID3", 3) != 0 || pu8Head[3] == 0xFF ||
        pu8Head[4] == 0xFF) {
        return 0;
    }
    for (int i = 6; i < kTagHeaderLen; ++i) {
        if (pu8Head[i] >= 0x80) {
            return 0;
        }
    }
    return 1;
}

FMT_EXPORT int32_t _MP3_GET_taglen(const uint8_t* pu8Head)
{
    if (pu8Head == nullptr) {
        return 0;
    }
    const int32_t s32Size = static_cast<int32_t>(SynchsafeValue(pu8Head + 6));
    return s32Size + kTagHeaderLen + ((pu8Head[5] & kFlagFooter) ? kFooterLen : 0);
}

FMT_EXPORT Id3v2Tag* TAG_ID3V2_Create(void)
{
    fmt::PlayerPtr<Id3v2Tag> pstTag = fmt::MakeZeroed<Id3v2Tag>();
    fmt::PlayerPtr<Id3v2Frame> pstFrames = fmt::MakeZeroed<Id3v2Frame>(kFrameTableStep);
    if (!pstTag || !pstFrames) {
        FMT_LOG("### Malloc error!");
        return nullptr;
    }
    pstTag->s32MaxFrameNum = kFrameTableStep;
    pstTag->pstFrame = pstFrames.release();
    return pstTag.release();
}

FMT_EXPORT int32_t TAG_ID3V2_Parse(void* hUrl, const ProtocolOps* pstProtocol, Id3v2Tag* pstTag)
{
    if (hUrl == nullptr || pstProtocol == nullptr || pstTag == nullptr ||
        pstProtocol->url_seek == nullptr || pstProtocol->url_read == nullptr) {
        return -1;
    }
    const fmt::UrlReader in(pstProtocol, hUrl);
    const int64_t s64Pos = in.Tell();
    if (s64Pos == -1) {
        return -1;
    }
    if (s64Pos != 0 && in.SeekTo(0) == -1) {
        FMT_LOG("### Seek 0 failed!");
        return -1;
    }
    uint8_t au8Head[kTagHeaderLen] = {0};
    if (!in.ReadExactly(au8Head, kTagHeaderLen)) {
        FMT_LOG("### Read ID3V2 header error!");
        return -1;
    }
    if (_TAG_ID3V2_ParseHead(pstTag, au8Head) != 0) {
        FMT_DBG("### Parse ID3V2 tag failed!", -1);
        return -1;
    }
    // The extended header is skipped; version 3 does not count its size
    // field, version 4 does.
    int64_t s64Extended = 0;
    if (pstTag->s32Version != 2 && (pstTag->u8Flags & kFlagExtendedOrCompressed)) {
        uint8_t au8Size[4] = {0};
        if (!in.ReadExactly(au8Size, 4)) {
            FMT_DBG("### Read extend header size failed!", -1);
            return -1;
        }
        const int64_t s64Size = SynchsafeValue(au8Size);
        s64Extended = pstTag->s32Version == 3 ? s64Size + 4 : s64Size;
        if (in.Skip(s64Extended - 4) == -1) {
            FMT_DBG("### Skip extend header failed!", -1);
            return -1;
        }
    }
    const int64_t s64AreaLen = pstTag->s32TagSize - s64Extended;
    if (s64AreaLen <= 0) {
        return -1;
    }
    // The frame area lives only for the walk.
    fmt::PlayerPtr<uint8_t> pu8Area = ReadArea(in, s64AreaLen);
    if (!pu8Area) {
        FMT_DBG("### Read frames error!", -1);
        return -1;
    }
    pstTag->pu8FrameBuf = pu8Area.get();
    pstTag->s32FrameBufLen = static_cast<int32_t>(s64AreaLen);
    const int32_t s32Walk = _TAG_ID3V2_ParseFrame(pstTag);
    pstTag->pu8FrameBuf = nullptr;
    pu8Area.reset();
    if (s32Walk != 0) {
        FMT_DBG("### Parse frames error!", -1);
        return -1;
    }
    if (pstTag->s32Version == 4 && (pstTag->u8Flags & kFlagFooter) &&
        in.Skip(kFooterLen) == -1) {
        FMT_DBG("### Skip footer failed!", -1);
        return -1;
    }
    return 0;
}

FMT_EXPORT int32_t TAG_ID3V2_Destroy(Id3v2Tag** ppstTag)
{
    if (ppstTag == nullptr || *ppstTag == nullptr) {
        return -1;
    }
    Id3v2Tag* pstTag = *ppstTag;
    for (int32_t i = 0; i < pstTag->s32FrameNum; ++i) {
        std::free(pstTag->pstFrame[i].pu8Data);
    }
    std::free(pstTag->pstFrame);
    std::free(pstTag->pu8FrameBuf);
    std::memset(pstTag, 0, sizeof(*pstTag));
    std::free(pstTag);
    *ppstTag = nullptr;
    return 0;
}

FMT_EXPORT int32_t TAG_ID3V2_GetFrameNum(const Id3v2Tag* pstTag)
{
    return pstTag != nullptr ? pstTag->s32FrameNum : -1;
}

FMT_EXPORT Id3v2Frame* TAG_ID3V2_GetFrame(const Id3v2Tag* pstTag, int32_t s32Index)
{
    if (pstTag == nullptr || s32Index < 0 || s32Index >= pstTag->s32FrameNum) {
        return nullptr;
    }
    return &pstTag->pstFrame[s32Index];
}

FMT_EXPORT const char* TAG_ID3V2_GetFrame_ID(const Id3v2Frame* pstFrame)
{
    return pstFrame != nullptr ? pstFrame->szFrameID : nullptr;
}

FMT_EXPORT uint8_t* TAG_ID3V2_GetFrame_Data(const Id3v2Frame* pstFrame)
{
    return pstFrame != nullptr ? pstFrame->pu8Data : nullptr;
}

FMT_EXPORT int32_t TAG_ID3V2_GetFrame_DataLen(const Id3v2Frame* pstFrame)
{
    return pstFrame != nullptr ? static_cast<int32_t>(pstFrame->u32DataLen) : -1;
}

FMT_EXPORT const char* TAG_ID3V2_Convert(const char* pszFrameID)
{
    if (pszFrameID == nullptr) {
        return nullptr;
    }
    for (const FrameDescription& row : kFrameDescriptions) {
        if (strcasecmp(row.pszFrameID, pszFrameID) == 0) {
            return row.pszDescription;
        }
    }
    return nullptr;
}

}  // extern "C"

namespace fmt {

int64_t Id3v2Extent(const Id3v2Tag* pstTag)
{
    if (pstTag == nullptr || pstTag->s32FrameBufLen <= 0) {
        return 0;
    }
    const bool bFooter = pstTag->s32Version == 4 && (pstTag->u8Flags & kFlagFooter);
    return kTagHeaderLen + int64_t{pstTag->s32TagSize} + (bFooter ? kFooterLen : 0);
}

const char* Id3GenreRow(uint32_t u32Genre)
{
    return u32Genre < kId3GenreNum ? kGenreNames[u32Genre] : nullptr;
}

bool HasId3v1(const UrlReader& in)
{
    // A file shorter than the tag fails the seek and has none: what the
    // file's position would give there is not its tag.
    char aszMagic[3] = {0};
    return in.SeekFromEnd(-kId3v1Len) >= 0 && in.ReadExactly(reinterpret_cast<uint8_t*>(aszMagic), 3) &&
           std::memcmp(aszMagic, "TAG", 3) == 0;
}

void ReadId3v1(const UrlReader& in, FmtFileInfo* pstInfo)
{
    if (!HasId3v1(in)) {
        return;
    }
    const struct {
        int64_t s64FromEnd;
        int32_t s32Len;
        char* pszField;
    } kFields[] = {
        {-125, 30, pstInfo->aszTitle}, {-95, 30, pstInfo->aszArtist}, {-65, 30, pstInfo->aszAlbum},
        {-35, 4, pstInfo->aszYear},    {-31, 28, pstInfo->aszComment},
    };
    for (const auto& field : kFields) {
        in.SeekFromEnd(field.s64FromEnd);
        in.ReadAll(reinterpret_cast<uint8_t*>(field.pszField), field.s32Len);
    }
    uint8_t u8Genre = 0xFF;
    in.SeekFromEnd(-1);
    in.ReadSome(&u8Genre, 1);
    // The last row of the genre table is empty; ID3v1 names stop before it.
    if (u8Genre < kId3GenreNum - 1) {
        std::memcpy(pstInfo->aszGenre, Id3GenreRow(u8Genre), kId3GenreNameLen);
    }
}

}  // namespace fmt
