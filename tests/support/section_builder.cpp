#include "section_builder.h"

#include <algorithm>
#include <stdexcept>

namespace fmt_test {

namespace {

// Writes fields most significant bit first.
class BitWriter {
public:
    void Put(uint32_t u32Value, int s32Bits)
    {
        for (int i = s32Bits - 1; i >= 0; --i) {
            PutBit((u32Value >> i) & 1u);
        }
    }
    void Append(const Bytes& bytes)
    {
        for (uint8_t b : bytes) {
            Put(b, 8);
        }
    }
    const Bytes& Data() const { return bytes_; }

private:
    void PutBit(uint32_t u32Bit)
    {
        if (s32Used_ % 8 == 0) {
            bytes_.push_back(0);
        }
        bytes_.back() |= static_cast<uint8_t>(u32Bit << (7 - s32Used_ % 8));
        ++s32Used_;
    }
    Bytes bytes_;
    int s32Used_ = 0;
};

uint16_t CheckedLength(size_t uLen)
{
    if (uLen > 0xFFF) {
        throw std::length_error("12-bit length field overflows");
    }
    return static_cast<uint16_t>(uLen);
}

// A 12-bit length with its four leading reserved bits, then the bytes.
void PutLoop(BitWriter& w, const Bytes& loop)
{
    w.Put(0xF, 4);
    w.Put(CheckedLength(loop.size()), 12);
    w.Append(loop);
}

void AppendCrc(Bytes& section)
{
    const uint32_t u32Crc = SectionCrc32(section.data(), section.size());
    for (int s32Shift = 24; s32Shift >= 0; s32Shift -= 8) {
        section.push_back(static_cast<uint8_t>(u32Crc >> s32Shift));
    }
}

// Short-form section (TDT, TOT): no extension, version or numbers.
Bytes ShortSection(uint8_t u8TableId, const Bytes& payload, bool bWithCrc)
{
    BitWriter w;
    w.Put(u8TableId, 8);
    w.Put(0, 1);    // section_syntax_indicator
    w.Put(1, 1);    // reserved_future_use
    w.Put(0x3, 2);  // reserved
    w.Put(CheckedLength(payload.size() + (bWithCrc ? 4 : 0)), 12);
    w.Append(payload);
    Bytes section = w.Data();
    if (bWithCrc) {
        AppendCrc(section);
    }
    return section;
}

void PutUtcTime(BitWriter& w, uint16_t u16Mjd, uint32_t u32Utc)
{
    w.Put(u16Mjd, 16);
    w.Put(u32Utc, 24);
}

}  // namespace

uint32_t SectionCrc32(const uint8_t* pu8Data, size_t uLen)
{
    uint32_t u32Crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < uLen; ++i) {
        u32Crc ^= uint32_t{pu8Data[i]} << 24;
        for (int s32Bit = 0; s32Bit < 8; ++s32Bit) {
            u32Crc = (u32Crc & 0x80000000u) ? (u32Crc << 1) ^ 0x04C11DB7u : (u32Crc << 1);
        }
    }
    return u32Crc;
}

Bytes Descriptor(uint8_t u8Tag, const Bytes& body)
{
    if (body.size() > 255) {
        throw std::length_error("descriptor body above 255 bytes");
    }
    Bytes out(body.size() + 2);
    out[0] = u8Tag;
    out[1] = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), out.begin() + 2);
    return out;
}

Bytes Descriptor(uint8_t u8Tag, uint8_t u8BodyLen, uint8_t u8Fill)
{
    return Descriptor(u8Tag, Bytes(u8BodyLen, u8Fill));
}

Bytes LanguageDescriptor(const std::string& language)
{
    Bytes body(language.begin(), language.end());
    body.push_back(0);  // audio_type
    return Descriptor(0x0A, body);
}

Bytes ServiceDescriptor(uint8_t u8ServiceType, const std::string& provider,
                        const std::string& name)
{
    Bytes body;
    body.push_back(u8ServiceType);
    for (const std::string* pText : {&provider, &name}) {
        body.push_back(static_cast<uint8_t>(pText->size()));
        body.insert(body.end(), pText->begin(), pText->end());
    }
    return Descriptor(0x48, body);
}

Bytes Join(const std::vector<Bytes>& descriptors)
{
    Bytes out;
    for (const Bytes& d : descriptors) {
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

Bytes LongSection(const SectionHead& head, const Bytes& payload)
{
    BitWriter w;
    w.Put(head.u8TableId, 8);
    w.Put(1, 1);  // section_syntax_indicator
    // '0' in PSI tables, reserved_future_use (1) in DVB SI tables.
    w.Put(head.u8TableId >= 0x40 ? 1 : 0, 1);
    w.Put(0x3, 2);
    w.Put(CheckedLength(5 + payload.size() + 4), 12);
    w.Put(head.u16Extension, 16);
    w.Put(0x3, 2);
    w.Put(head.u8Version, 5);
    w.Put(1, 1);  // current_next_indicator
    w.Put(head.u8SectionNum, 8);
    w.Put(head.u8LastSectionNum, 8);
    w.Append(payload);
    Bytes section = w.Data();
    AppendCrc(section);
    return section;
}

Bytes BuildPat(uint16_t u16TsId, const std::vector<PatEntry>& programs, uint8_t u8Version)
{
    BitWriter w;
    for (const PatEntry& e : programs) {
        w.Put(e.u16ProgNum, 16);
        w.Put(0x7, 3);
        w.Put(e.u16Pid, 13);
    }
    return LongSection({0x00, u16TsId, u8Version, 0, 0}, w.Data());
}

Bytes BuildPmt(const PmtSpec& spec)
{
    BitWriter w;
    w.Put(0x7, 3);
    w.Put(spec.u16PcrPid, 13);
    PutLoop(w, Join(spec.descriptors));
    for (const PmtStreamSpec& s : spec.streams) {
        w.Put(s.u8StreamType, 8);
        w.Put(0x7, 3);
        w.Put(s.u16Pid, 13);
        PutLoop(w, Join(s.descriptors));
    }
    return LongSection({0x02, spec.u16ProgNum, spec.u8Version, 0, 0}, w.Data());
}

Bytes BuildCat(const std::vector<Bytes>& descriptors, uint8_t u8Version)
{
    return LongSection({0x01, 0xFFFF, u8Version, 0, 0}, Join(descriptors));
}

Bytes BuildNetworkTable(const NetworkTableSpec& spec)
{
    BitWriter entries;
    for (const TsLoopEntry& e : spec.streams) {
        entries.Put(e.u16TsId, 16);
        entries.Put(e.u16OrigNetworkId, 16);
        PutLoop(entries, Join(e.descriptors));
    }
    BitWriter w;
    PutLoop(w, Join(spec.descriptors));
    PutLoop(w, entries.Data());
    return LongSection({spec.u8TableId, spec.u16Id, spec.u8Version, 0, 0}, w.Data());
}

Bytes BuildSdt(const SdtSpec& spec)
{
    BitWriter w;
    w.Put(spec.u16OrigNetworkId, 16);
    w.Put(0xFF, 8);  // reserved_future_use
    for (const SdtServiceSpec& s : spec.services) {
        w.Put(s.u16ServiceId, 16);
        w.Put(0x3F, 6);
        w.Put(s.bEitSchedule, 1);
        w.Put(s.bEitPresentFollowing, 1);
        w.Put(s.u8RunningStatus, 3);
        w.Put(s.bFreeCaMode, 1);
        const Bytes loop = Join(s.descriptors);
        w.Put(CheckedLength(loop.size()), 12);
        w.Append(loop);
    }
    return LongSection({spec.u8TableId, spec.u16TsId, spec.u8Version, 0, 0}, w.Data());
}

Bytes BuildEit(const EitSpec& spec)
{
    BitWriter w;
    w.Put(spec.u16TsId, 16);
    w.Put(spec.u16OrigNetworkId, 16);
    w.Put(spec.u8SegLastSectionNum, 8);
    w.Put(spec.u8LastTableId, 8);
    for (const EitEventSpec& e : spec.events) {
        w.Put(e.u16EventId, 16);
        PutUtcTime(w, e.u16StartMjd, e.u32StartUtc);
        w.Put(e.u32Duration, 24);
        w.Put(e.u8RunningStatus, 3);
        w.Put(e.bFreeCaMode, 1);
        const Bytes loop = Join(e.descriptors);
        w.Put(CheckedLength(loop.size()), 12);
        w.Append(loop);
    }
    return LongSection({spec.u8TableId, spec.u16ServiceId, spec.u8Version, spec.u8SectionNum,
                        spec.u8LastSectionNum},
                       w.Data());
}

Bytes BuildTdt(uint16_t u16Mjd, uint32_t u32Utc)
{
    BitWriter w;
    PutUtcTime(w, u16Mjd, u32Utc);
    return ShortSection(0x70, w.Data(), false);
}

Bytes BuildTot(uint16_t u16Mjd, uint32_t u32Utc, const std::vector<Bytes>& descriptors)
{
    BitWriter w;
    PutUtcTime(w, u16Mjd, u32Utc);
    PutLoop(w, Join(descriptors));
    return ShortSection(0x73, w.Data(), true);
}

uint16_t Mjd(int s32Year, int s32Month, int s32Day)
{
    // EN 300 468 annex C.
    const int l = (s32Month == 1 || s32Month == 2) ? 1 : 0;
    const int y = s32Year - 1900;
    return static_cast<uint16_t>(14956 + s32Day + static_cast<int>((y - l) * 365.25) +
                                 static_cast<int>((s32Month + 1 + l * 12) * 30.6001));
}

uint32_t BcdTime(int s32Hours, int s32Minutes, int s32Seconds)
{
    auto bcd = [](int v) { return static_cast<uint32_t>((v / 10) << 4 | (v % 10)); };
    return bcd(s32Hours) << 16 | bcd(s32Minutes) << 8 | bcd(s32Seconds);
}

void SetSectionLength(Bytes& section, uint16_t u16Length)
{
    section[1] = static_cast<uint8_t>((section[1] & 0xF0) | ((u16Length >> 8) & 0x0F));
    section[2] = static_cast<uint8_t>(u16Length & 0xFF);
}

std::vector<Bytes> SectionsOnPid(const Bytes& ts, uint16_t u16Pid)
{
    constexpr size_t kPacket = 188;
    std::vector<Bytes> sections;
    Bytes pending;
    bool bInSection = false;
    auto drain = [&]() {
        while (pending.size() >= 3 && pending[0] != 0xFF) {
            const size_t uLen = (size_t{pending[1] & 0x0Fu} << 8 | pending[2]) + 3;
            if (pending.size() < uLen) {
                return;
            }
            sections.emplace_back(pending.begin(), pending.begin() + static_cast<long>(uLen));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(uLen));
        }
        if (!pending.empty() && pending[0] == 0xFF) {
            pending.clear();  // stuffing up to the packet's end
            bInSection = false;
        }
    };
    for (size_t uPos = 0; uPos + kPacket <= ts.size(); uPos += kPacket) {
        const uint8_t* p = ts.data() + uPos;
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != u16Pid) {
            continue;
        }
        const bool bStart = (p[1] & 0x40) != 0;
        const uint8_t u8Control = (p[3] >> 4) & 0x3;
        if ((u8Control & 0x1) == 0) {
            continue;
        }
        size_t uPayload = 4 + ((u8Control & 0x2) ? 1u + p[4] : 0u);
        if (uPayload >= kPacket) {
            continue;
        }
        if (bStart) {
            const size_t uPointer = p[uPayload++];
            if (bInSection && uPayload + uPointer <= kPacket) {
                pending.insert(pending.end(), p + uPayload, p + uPayload + uPointer);
                drain();
            }
            pending.clear();
            uPayload += uPointer;
            bInSection = uPayload < kPacket;
        } else if (!bInSection) {
            continue;
        }
        if (uPayload < kPacket) {
            pending.insert(pending.end(), p + uPayload, p + kPacket);
            drain();
        }
    }
    return sections;
}

}  // namespace fmt_test
