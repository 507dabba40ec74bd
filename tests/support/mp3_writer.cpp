#include "mp3_writer.h"

#include <algorithm>

namespace fmt_test {

void PutHeader(Bytes* out, const Mp3HeaderBits& bits)
{
    out->push_back(0xFF);
    out->push_back(static_cast<uint8_t>(0xE0 | (bits.u32VersionBits << 3) | (bits.u32LayerBits << 1) | 1));
    out->push_back(static_cast<uint8_t>((bits.u32BitRateIndex << 4) | (bits.u32RateIndex << 2) |
                                        (bits.u32Padding << 1)));
    out->push_back(static_cast<uint8_t>(bits.u32ChannelMode << 6));
}

Bytes Mp3Frame(const Mp3HeaderBits& bits, uint32_t u32Length)
{
    Bytes frame;
    PutHeader(&frame, bits);
    for (uint32_t i = 4; i < u32Length; ++i) {
        frame.push_back(static_cast<uint8_t>(0x11 + i % 0x60));
    }
    return frame;
}

Bytes Mp3StdFrames(uint32_t u32Count)
{
    const Bytes frame = Mp3Frame(Mp3HeaderBits{}, kMp3StdFrameLen);
    Bytes out;
    out.reserve(frame.size() * u32Count);
    for (uint32_t i = 0; i < u32Count; ++i) {
        Append(&out, frame);
    }
    return out;
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

namespace {
void PutSynchsafe(Bytes* out, uint32_t value)
{
    for (int shift = 21; shift >= 0; shift -= 7) {
        out->push_back(static_cast<uint8_t>((value >> shift) & 0x7F));
    }
}
}  // namespace

Bytes MakeId3v2Frame(int version, const std::string& id, const Bytes& data)
{
    Bytes out(id.begin(), id.end());
    const uint32_t size = static_cast<uint32_t>(data.size());
    if (version == 2) {
        for (int shift = 16; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(size >> shift));
        }
    } else {
        if (version == 4) {
            PutSynchsafe(&out, size);
        } else {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(static_cast<uint8_t>(size >> shift));
            }
        }
        out.push_back(0);
        out.push_back(0);
    }
    Append(&out, data);
    return out;
}

Bytes MakeId3v2Text(int version, const std::string& id, uint8_t encoding, const std::string& text)
{
    Bytes data{encoding};
    data.insert(data.end(), text.begin(), text.end());
    return MakeId3v2Frame(version, id, data);
}

Bytes MakeId3v2Tag(int version, uint8_t flags, const Bytes& body, int64_t sizeOverride)
{
    Bytes out{'I', 'D', '3', static_cast<uint8_t>(version), 0, flags};
    PutSynchsafe(&out, static_cast<uint32_t>(sizeOverride >= 0 ? sizeOverride : int64_t(body.size())));
    Append(&out, body);
    return out;
}

Bytes MakeId3v1Tag(const std::string& title, const std::string& artist, const std::string& album,
               const std::string& year, const std::string& comment, uint8_t genre)
{
    Bytes out(128, 0);
    auto put = [&](size_t at, const std::string& text, size_t width) {
        std::copy_n(text.begin(), std::min(text.size(), width), out.begin() + static_cast<long>(at));
    };
    put(0, "TAG", 3);
    put(3, title, 30);
    put(33, artist, 30);
    put(63, album, 30);
    put(93, year, 4);
    put(97, comment, 28);
    out[127] = genre;
    return out;
}

}  // namespace fmt_test
