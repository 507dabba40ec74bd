#include "ts_truth.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace fmt_test {
namespace {

constexpr size_t kTsBody = 188;

// The PES payload of one PID with the file position of every packet's share.
struct EsStream {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, int64_t>> chunks;  // ES offset -> file position
    std::vector<std::pair<size_t, int64_t>> pts;     // ES offset of a PES -> its PTS
    std::vector<TsKeyFrameTruth> pesHeaders;          // file position of a PES header with a PTS
    int64_t FilePos(size_t esOffset) const
    {
        auto it = std::upper_bound(chunks.begin(), chunks.end(), std::make_pair(esOffset, INT64_MAX));
        --it;
        return it->second + static_cast<int64_t>(esOffset - it->first);
    }
};

int64_t PesPts(const uint8_t* p)
{
    return (static_cast<int64_t>((p[0] >> 1) & 7) << 30) | (static_cast<int64_t>(p[1]) << 22) |
           (static_cast<int64_t>(p[2] >> 1) << 15) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

size_t FirstSync(const std::vector<uint8_t>& file, uint32_t u32PacketSize)
{
    for (size_t i = 0; i + 2 * u32PacketSize < file.size(); ++i) {
        if (file[i] == 0x47 && file[i + u32PacketSize] == 0x47 && file[i + 2 * u32PacketSize] == 0x47) {
            return i;
        }
    }
    return file.size();
}

EsStream Demux(const std::vector<uint8_t>& file, uint16_t u16Pid, uint32_t u32PacketSize)
{
    EsStream es;
    for (size_t at = FirstSync(file, u32PacketSize); at + kTsBody <= file.size(); at += u32PacketSize) {
        const uint8_t* p = &file[at];
        if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != u16Pid) {
            continue;
        }
        const uint32_t afc = (p[3] >> 4) & 3;
        size_t off = afc == 3 ? 5u + p[4] : afc == 1 ? 4u : kTsBody;
        if (off >= kTsBody) {
            continue;
        }
        if ((p[1] & 0x40) && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1) {
            if (p[off + 7] & 0x80) {
                es.pts.emplace_back(es.bytes.size(), PesPts(p + off + 9));
                const int64_t s64Header = static_cast<int64_t>(at + off);
                es.pesHeaders.push_back({PesPts(p + off + 9), s64Header, s64Header});
            }
            off += 9u + p[off + 8];
        }
        es.chunks.emplace_back(es.bytes.size(), static_cast<int64_t>(at + off));
        es.bytes.insert(es.bytes.end(), p + off, p + kTsBody);
    }
    return es;
}

// Exp-Golomb reads over the first bytes of a NAL unit, without emulation bytes.
class NalBits {
public:
    NalBits(const std::vector<uint8_t>& bytes, size_t from)
    {
        int zeros = 0;
        for (size_t i = from; i < bytes.size() && raw_.size() < 16; ++i) {
            if (zeros >= 2 && bytes[i] == 3) {
                zeros = 0;
                continue;
            }
            raw_.push_back(bytes[i]);
            zeros = bytes[i] == 0 ? zeros + 1 : 0;
        }
    }
    uint32_t Bit()
    {
        const size_t byte = pos_ / 8;
        const uint32_t bit = byte < raw_.size() ? (raw_[byte] >> (7 - pos_ % 8)) & 1 : 0;
        ++pos_;
        return bit;
    }
    uint32_t Ue()
    {
        int zeros = 0;
        while (Bit() == 0 && zeros < 32) {
            ++zeros;
        }
        uint32_t value = 0;
        for (int i = 0; i < zeros; ++i) {
            value = (value << 1) | Bit();
        }
        return (1u << zeros) - 1 + value;
    }

private:
    std::vector<uint8_t> raw_;
    size_t pos_ = 0;
};

struct OpenFrame {
    int type = 0;  // 0 none, 1 I, 2 P, 3 B
    int64_t begin = 0;
    int64_t pts = -1;
};

class KeyFrameRules {
public:
    KeyFrameRules(const EsStream& es, TsTruthCodec codec) : es_(es), codec_(codec) {}

    std::vector<TsKeyFrameTruth> Run()
    {
        const std::vector<uint8_t>& b = es_.bytes;
        size_t nextPts = 0;
        for (size_t i = 0; i + 4 < b.size(); ++i) {
            if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
                continue;
            }
            while (nextPts < es_.pts.size() && es_.pts[nextPts].first <= i) {
                pending_ = es_.pts[nextPts++].second;
            }
            const int64_t pos = es_.FilePos(i);
            if (codec_ == TsTruthCodec::Mpeg2) {
                Mpeg2(i, pos);
            } else if (codec_ == TsTruthCodec::H264) {
                H264(i, pos);
            } else if (codec_ == TsTruthCodec::Hevc) {
                Hevc(i, pos);
            } else {
                Mpeg4(i, pos);
            }
        }
        return keys_;
    }

private:
    void End(int64_t endPos)
    {
        if (frame_.type == 1 && frame_.pts >= 0) {
            keys_.push_back({frame_.pts, frame_.begin, endPos});
        }
        frame_ = OpenFrame{};
    }
    void Open(int type, int64_t begin)
    {
        frame_ = OpenFrame{type, begin, pending_};
        pending_ = -1;
    }

    void Mpeg2(size_t i, int64_t pos)
    {
        const uint8_t v = es_.bytes[i + 3];
        if (frame_.type != 0 && (v == 0x00 || v == 0xB3)) {
            End(pos);
        }
        if (v == 0xB3) {
            seqHdr_ = pos;
        } else if (v == 0x00 && seqHdr_ >= 0 && i + 5 < es_.bytes.size()) {
            const int type = (es_.bytes[i + 5] >> 3) & 7;
            if (type >= 1 && type <= 3) {
                Open(type, type == 1 ? seqHdr_ : pos);
            }
        }
    }

    void H264End(int64_t pos)
    {
        const int64_t endPos = firstNonPic_ >= 0 ? firstNonPic_ : pos;
        if (frame_.type == 1) {
            if (spsFlag_) {
                frame_.begin = spsPos_;
                spsFlag_ = false;
            } else {
                frame_.type = 2;
            }
        }
        End(endPos);
    }

    void H264(size_t i, int64_t pos)
    {
        const uint8_t header = es_.bytes[i + 3];
        const int type = header & 0x1F;
        if (header & 0x80) {
            return;
        }
        if (type != 1 && type != 5 && firstNonPic_ < 0) {
            firstNonPic_ = pos;
        }
        if (type == 7) {
            if (frame_.type != 0) {
                H264End(pos);
            }
            spsPos_ = pos;
            spsFlag_ = true;
            return;
        }
        if (type != 1 && type != 5) {
            return;
        }
        NalBits bits(es_.bytes, i + 4);
        const uint32_t firstMb = bits.Ue();
        const uint32_t sliceType = bits.Ue() % 5;
        const int frameType = sliceType == 2 || sliceType == 4 ? 1 : sliceType == 1 ? 3 : 2;
        if (frame_.type != 0 && firstMb != 0) {
            frame_.type = std::max(frame_.type, frameType);
        } else {
            if (frame_.type != 0) {
                H264End(pos);
            }
            Open(frameType, firstNonPic_ >= 0 ? firstNonPic_ : pos);
        }
        firstNonPic_ = -1;
    }

    // H.265: a picture begins at its first slice segment, or at the first
    // unit in front of it that begins an access unit; IRAP pictures are the
    // key frames.
    void Hevc(size_t i, int64_t pos)
    {
        const std::vector<uint8_t>& b = es_.bytes;
        if (i + 5 >= b.size() || (b[i + 3] & 0x80) || (b[i + 3] & 1) || (b[i + 4] >> 3) != 0) {
            return;
        }
        const int type = (b[i + 3] >> 1) & 0x3F;
        const bool beginsUnit = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                                (type >= 48 && type <= 55);
        if (beginsUnit && firstNonPic_ < 0) {
            firstNonPic_ = pos;
        }
        if (type > 31) {
            return;
        }
        if (b[i + 5] & 0x80) {  // first_slice_segment_in_pic_flag
            const int64_t begin = firstNonPic_ >= 0 ? firstNonPic_ : pos;
            if (frame_.type != 0) {
                End(begin);
            }
            Open(type >= 16 && type <= 23 ? 1 : 2, begin);
        }
        firstNonPic_ = -1;
    }

    void Mpeg4(size_t i, int64_t pos)
    {
        const uint8_t v = es_.bytes[i + 3];
        if (frame_.type != 0 && v != 0xB2) {
            End(pos);
        }
        if (v == 0xB0) {
            chain_[0] = pos;
        } else if (v == 0xB5) {
            chain_[1] = pos;
        } else if (v <= 0x1F) {
            chain_[2] = pos;
        } else if (v >= 0x20 && v <= 0x2F) {
            chain_[3] = pos;
            volFlag_ = true;
        } else if (v == 0xB6 && chain_[3] >= 0 && i + 4 < es_.bytes.size()) {
            const int coding = es_.bytes[i + 4] >> 6;
            if (coding == 0 && volFlag_) {
                volFlag_ = false;
                int64_t begin = chain_[3];
                for (int k = 2; k >= 0; --k) {
                    if (chain_[k] >= 0 && chain_[k] < begin && begin - chain_[k] <= 64) {
                        begin = chain_[k];
                    }
                }
                Open(1, begin);
            } else if (coding <= 2) {
                Open(coding == 2 ? 3 : 2, pos);
            }
        }
    }

    const EsStream& es_;
    TsTruthCodec codec_;
    std::vector<TsKeyFrameTruth> keys_;
    OpenFrame frame_;
    int64_t pending_ = -1;
    int64_t seqHdr_ = -1;
    int64_t spsPos_ = -1;
    bool spsFlag_ = false;
    int64_t firstNonPic_ = -1;
    int64_t chain_[4] = {-1, -1, -1, -1};
    bool volFlag_ = false;
};

}  // namespace

std::vector<TsKeyFrameTruth> ScanKeyFrames(const std::vector<uint8_t>& file, uint16_t u16Pid,
                                           TsTruthCodec codec, uint32_t u32PacketSize)
{
    const EsStream es = Demux(file, u16Pid, u32PacketSize);
    if (es.chunks.empty()) {
        return {};
    }
    return KeyFrameRules(es, codec).Run();
}

std::vector<TsKeyFrameTruth> ScanPesHeaders(const std::vector<uint8_t>& file, uint16_t u16Pid,
                                            uint32_t u32PacketSize)
{
    return Demux(file, u16Pid, u32PacketSize).pesHeaders;
}

int64_t ScanPesEnd(const std::vector<uint8_t>& file, uint16_t u16Pid, int64_t s64FrameTicks,
                   uint32_t u32PacketSize)
{
    const std::vector<TsKeyFrameTruth> headers = ScanPesHeaders(file, u16Pid, u32PacketSize);
    if (headers.empty()) {
        return -1;
    }
    int64_t s64Latest = headers.front().s64Pts;
    for (const TsKeyFrameTruth& pes : headers) {
        const int64_t s64Pts = pes.s64Pts < headers.front().s64Pts ? pes.s64Pts + (int64_t{1} << 33) : pes.s64Pts;
        s64Latest = std::max(s64Latest, s64Pts);
    }
    return s64Latest + s64FrameTicks;
}

uint16_t FindVideoPid(const std::vector<uint8_t>& file, uint8_t* pu8StreamType)
{
    for (size_t at = FirstSync(file, 188); at + kTsBody <= file.size(); at += 188) {
        const uint8_t* p = &file[at];
        // a PMT section begins right after the pointer field of its first packet
        if (!(p[1] & 0x40) || (p[3] & 0x30) != 0x10 || p[5 + p[4]] != 0x02) {
            continue;
        }
        const uint8_t* s = p + 5 + p[4];
        const size_t sectionLen = ((s[1] & 0x0F) << 8) | s[2];
        const size_t infoLen = ((s[10] & 0x0F) << 8) | s[11];
        for (size_t e = 12 + infoLen; e + 5 <= 3 + sectionLen - 4 && e + 5 < kTsBody - 5; ) {
            const uint8_t type = s[e];
            const uint16_t pid = static_cast<uint16_t>(((s[e + 1] & 0x1F) << 8) | s[e + 2]);
            if (type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B || type == 0x24) {
                if (pu8StreamType != nullptr) {
                    *pu8StreamType = type;
                }
                return pid;
            }
            e += 5 + (((s[e + 3] & 0x0F) << 8) | s[e + 4]);
        }
    }
    return 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fmt_test
