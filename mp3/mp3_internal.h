// Shared inside the MP3 subsystem; not installed.
#ifndef FORMAT_MP3_MP3_INTERNAL_H
#define FORMAT_MP3_MP3_INTERNAL_H

#include "format/mp3_header.h"
#include "format/svr_meta.h"
#include "format/tag_id3v2.h"
#include "plugin/fmt_internal.h"
#include "plugin/fmt_url_reader.h"

extern "C" {
// Appends one entry: s32Type 2 or 3 reads an int32_t or int64_t at pValue,
// every type above 3 copies u32ValueLen bytes of text from pValue into the
// pool.  0 on success; -1 leaves the list as it was.
int32_t _SVR_META_Insert(SvrMeta* pstMeta, const char* pszKey, uint32_t u32Type,
                         const void* pValue, uint32_t u32ValueLen);
}

namespace fmt {

// Fills pstInfo from the four header bytes at pu8Head, as MP3_DecodeHeader
// does; answers the frame length, or 0 when a field is out of range or the
// header is free format.
uint32_t DecodeMp3Fields(const uint8_t* pu8Head, Mp3HeaderInfo* pstInfo);

// A user-defined text frame (TXXX, or TXX in version 2 tags): its stored
// text is its description, a zero byte and its value.
inline bool IsId3UserText(const char* pszFrameID)
{
    return std::strcmp(pszFrameID, "TXXX") == 0 || std::strcmp(pszFrameID, "TXX") == 0;
}

// Genre numbers of ID3v1 and of numeric ID3v2 genres.
constexpr uint32_t kId3GenreNum = 127;
constexpr uint32_t kId3GenreNameLen = 32;
// The NUL-padded 32-byte row of a genre number below kId3GenreNum.
const char* Id3GenreRow(uint32_t u32Genre);

// Lengths of the ID3v2 tag header at the start of a file and of the ID3v1
// tag that ends one.
constexpr int32_t kId3v2HeaderLen = 10;
constexpr int64_t kId3v1Len = 128;

// True when the file's last kId3v1Len bytes are an ID3v1 tag; the file is
// left inside the tag.
bool HasId3v1(const UrlReader& in);
// The texts of the file's ID3v1 tag, when it has one, go into pstInfo as
// they stand: title, artist, album, year, comment and the genre's name.
void ReadId3v1(const UrlReader& in, FmtFileInfo* pstInfo);

// Bytes the ID3v2 tag covers from the start of the file (header, frames,
// footer) once TAG_ID3V2_Parse has read its whole frame area, whether or
// not the frame walk then succeeded; 0 when the parse stopped before that.
int64_t Id3v2Extent(const Id3v2Tag* pstTag);

}  // namespace fmt

#endif
