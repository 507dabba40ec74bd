// Builds PSI/SI sections (PAT, PMT, CAT, NIT, BAT, SDT, EIT, TDT, TOT) from
// readable values, with section_length and CRC_32 filled in, and cuts the
// sections of one PID out of a transport stream.
#ifndef FMT_TESTS_SECTION_BUILDER_H
#define FMT_TESTS_SECTION_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace fmt_test {

using Bytes = std::vector<uint8_t>;

// CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, initial value all ones,
// no reflection); a whole section including its CRC gives 0.
uint32_t SectionCrc32(const uint8_t* pu8Data, size_t uLen);

// One descriptor: tag, length, body.  The body must hold at most 255 bytes.
Bytes Descriptor(uint8_t u8Tag, const Bytes& body);
// A descriptor whose body is `u8BodyLen` bytes of `u8Fill`.
Bytes Descriptor(uint8_t u8Tag, uint8_t u8BodyLen, uint8_t u8Fill);
// ISO_639_language_descriptor (0x0A) with one language and audio type 0.
Bytes LanguageDescriptor(const std::string& language);
// service_descriptor (0x48).
Bytes ServiceDescriptor(uint8_t u8ServiceType, const std::string& provider,
                        const std::string& name);
// Descriptors joined into one loop.
Bytes Join(const std::vector<Bytes>& descriptors);

// Common header of long sections.
struct SectionHead {
    uint8_t u8TableId = 0;
    uint16_t u16Extension = 0;  // transport_stream_id, program_number, ...
    uint8_t u8Version = 0;
    uint8_t u8SectionNum = 0;
    uint8_t u8LastSectionNum = 0;
};

// Header, section_length over payload and CRC, the payload, the CRC.
Bytes LongSection(const SectionHead& head, const Bytes& payload);

struct PatEntry {
    uint16_t u16ProgNum;
    uint16_t u16Pid;
};
Bytes BuildPat(uint16_t u16TsId, const std::vector<PatEntry>& programs, uint8_t u8Version = 0);

struct PmtStreamSpec {
    uint8_t u8StreamType = 0;
    uint16_t u16Pid = 0;
    std::vector<Bytes> descriptors;
};
struct PmtSpec {
    uint16_t u16ProgNum = 1;
    uint16_t u16PcrPid = 0x100;
    uint8_t u8Version = 0;
    std::vector<Bytes> descriptors;
    std::vector<PmtStreamSpec> streams;
};
Bytes BuildPmt(const PmtSpec& spec);

Bytes BuildCat(const std::vector<Bytes>& descriptors, uint8_t u8Version = 0);

struct TsLoopEntry {
    uint16_t u16TsId = 0;
    uint16_t u16OrigNetworkId = 0;
    std::vector<Bytes> descriptors;
};
// NIT (table 0x40 or 0x41) and BAT (0x4A) share one layout.
struct NetworkTableSpec {
    uint8_t u8TableId = 0x40;
    uint16_t u16Id = 0;  // network_id or bouquet_id
    uint8_t u8Version = 0;
    std::vector<Bytes> descriptors;
    std::vector<TsLoopEntry> streams;
};
Bytes BuildNetworkTable(const NetworkTableSpec& spec);

struct SdtServiceSpec {
    uint16_t u16ServiceId = 0;
    bool bEitSchedule = false;
    bool bEitPresentFollowing = false;
    uint8_t u8RunningStatus = 0;
    bool bFreeCaMode = false;
    std::vector<Bytes> descriptors;
};
struct SdtSpec {
    uint8_t u8TableId = 0x42;
    uint16_t u16TsId = 0;
    uint16_t u16OrigNetworkId = 0;
    uint8_t u8Version = 0;
    std::vector<SdtServiceSpec> services;
};
Bytes BuildSdt(const SdtSpec& spec);

struct EitEventSpec {
    uint16_t u16EventId = 0;
    uint16_t u16StartMjd = 0;
    uint32_t u32StartUtc = 0;  // BCD hhmmss, see BcdTime
    uint32_t u32Duration = 0;  // BCD hhmmss
    uint8_t u8RunningStatus = 0;
    bool bFreeCaMode = false;
    std::vector<Bytes> descriptors;
};
struct EitSpec {
    uint8_t u8TableId = 0x4E;
    uint16_t u16ServiceId = 0;
    uint16_t u16TsId = 0;
    uint16_t u16OrigNetworkId = 0;
    uint8_t u8Version = 0;
    uint8_t u8SectionNum = 0;
    uint8_t u8LastSectionNum = 0;
    uint8_t u8SegLastSectionNum = 0;
    uint8_t u8LastTableId = 0x4E;
    std::vector<EitEventSpec> events;
};
Bytes BuildEit(const EitSpec& spec);

Bytes BuildTdt(uint16_t u16Mjd, uint32_t u32Utc);
Bytes BuildTot(uint16_t u16Mjd, uint32_t u32Utc, const std::vector<Bytes>& descriptors);

// Modified Julian Date of a calendar day, and a BCD hhmmss time.
uint16_t Mjd(int s32Year, int s32Month, int s32Day);
uint32_t BcdTime(int s32Hours, int s32Minutes, int s32Seconds);

// Overwrites the 12-bit section_length (bytes 1..2) and leaves the CRC alone.
void SetSectionLength(Bytes& section, uint16_t u16Length);

// The complete sections carried on a PID of a 188-byte-packet stream, in
// order, each cut to its section_length.
std::vector<Bytes> SectionsOnPid(const Bytes& ts, uint16_t u16Pid);

}  // namespace fmt_test

#endif
