// Builders of MPEG audio frames and ID3 tags for tests, fuzz seeds and
// benchmarks.  Frame lengths are given by the caller, never computed here,
// so a test states the length it expects the library to find.
#ifndef FMT_TESTS_MP3_WRITER_H
#define FMT_TESTS_MP3_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace fmt_test {

using Bytes = std::vector<uint8_t>;

// Header fields by their bit values: version 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5,
// 1 reserved; layer bits 3 layer I, 2 layer II, 1 layer III.
struct Mp3HeaderBits {
    uint32_t u32VersionBits = 3;
    uint32_t u32LayerBits = 1;
    uint32_t u32BitRateIndex = 9;
    uint32_t u32RateIndex = 0;
    uint32_t u32Padding = 0;
    uint32_t u32ChannelMode = 0;
};

// MPEG-1 layer III, 128 kbit/s, 44100 Hz, stereo: 417 bytes a frame.
constexpr uint32_t kMp3StdFrameLen = 417;

void PutHeader(Bytes* out, const Mp3HeaderBits& bits);
// One frame: the header and length - 4 payload bytes free of sync patterns.
Bytes Mp3Frame(const Mp3HeaderBits& bits, uint32_t u32Length);
// count frames of the standard kind.
Bytes Mp3StdFrames(uint32_t u32Count);
void Append(Bytes* out, const Bytes& more);

// ID3v2 pieces.  Id3v2Frame writes a version 3 (plain size), 4 (synchsafe)
// or 2 (3-character identifier, 3-byte size) frame header before data.
Bytes MakeId3v2Frame(int version, const std::string& id, const Bytes& data);
// A text frame: encoding byte, then the text bytes as given.
Bytes MakeId3v2Text(int version, const std::string& id, uint8_t encoding, const std::string& text);
// The 10-byte header with a synchsafe size of body.size() (or sizeOverride
// when not negative), then the body.
Bytes MakeId3v2Tag(int version, uint8_t flags, const Bytes& body, int64_t sizeOverride = -1);
// An ID3v1 tag: 128 bytes.
Bytes MakeId3v1Tag(const std::string& title, const std::string& artist, const std::string& album,
               const std::string& year, const std::string& comment, uint8_t genre);

}  // namespace fmt_test

#endif
