// PSI/SI section parsers.  Sections come off the air, so every length field
// is checked against what encloses it (the buffer, the section, the loop)
// before a byte it covers is read, and a record is only written once the
// whole section has parsed.  The byte cursor holds those bounds: each loop
// and each entry is a cursor of its own, and fields are read from an entry
// whose fixed part has been taken whole.
#include <cstring>

#include "byte_cursor.h"
#include "format/ts_bits.h"
#include "format/ts_psi.h"
#include "plugin/fmt_internal.h"

namespace {

using fmt::ByteCursor;

constexpr size_t kCrcBytes = 4;
constexpr uint16_t kReservedProgramNumber = 0xFFFE;
constexpr uint16_t kReservedServiceId = 0xFFFE;

// Field of a fixed layout, counted in bits from the cursor's next byte; the
// caller has checked that the field lies inside what is left.
uint32_t Field(const ByteCursor& bytes, int32_t s32Bit, int32_t s32Count)
{
    return getBits(bytes.Here(), 0, s32Bit, s32Count);
}

// The section as its section_length gives it (table_id to CRC), provided the
// buffer holds all of it and it holds at least the table's fixed part.
bool OpenSection(const uint8_t* pu8Section, int32_t s32BufLen, size_t uFixedBytes, ByteCursor& out)
{
    if (s32BufLen < 3) {
        return false;
    }
    const size_t uSize = getBits(pu8Section, 0, 12, 12) + 3u;
    if (uSize > static_cast<size_t>(s32BufLen) || uSize < uFixedBytes + kCrcBytes) {
        return false;
    }
    out = ByteCursor(pu8Section, uSize);
    return true;
}

// The loop body of a table: from its fixed part up to the CRC (OpenSection
// has checked that the section holds both).
ByteCursor LoopBody(const ByteCursor& section, size_t uFixedBytes)
{
    return section.Window(uFixedBytes, section.Left() - uFixedBytes - kCrcBytes);
}

template <typename Info>
void ReadHeader(const ByteCursor& section, Info& info)
{
    info.u8TableId = static_cast<uint8_t>(Field(section, 0, 8));
    info.u8Version = static_cast<uint8_t>(Field(section, 42, 5));
    info.u8SectionNum = static_cast<uint8_t>(Field(section, 48, 8));
    info.u8LastSectionNum = static_cast<uint8_t>(Field(section, 56, 8));
}

bool HeaderOnly(const uint8_t* pu8DescFilter) { return pu8DescFilter[0] == PSI_FILTER_HEADER_ONLY; }

bool TagKept(const uint8_t* pu8DescFilter, uint32_t u32Tag)
{
    const uint8_t u8Count = pu8DescFilter[0];
    if (u8Count == PSI_FILTER_KEEP_ALL) {
        return true;
    }
    for (uint8_t i = 1; i <= u8Count && i != 0; ++i) {
        if (pu8DescFilter[i] == u32Tag) {
            return true;
        }
    }
    return false;
}

// Where the kept descriptors of one loop go.
struct DescList {
    DescItem* pstItems;
    uint32_t u32Capacity;
    uint32_t* pu32Count;
    bool bCopy;  // PMT stream entries keep heap copies of their descriptors
};

uint8_t* CopyOf(const uint8_t* pu8Src, uint32_t u32Len)
{
    auto* pu8Copy = static_cast<uint8_t*>(PLAYER_MALLOCZ(u32Len));
    if (pu8Copy != nullptr) {
        std::memcpy(pu8Copy, pu8Src, u32Len);
    }
    return pu8Copy;
}

// Walks a descriptor loop into the list until the loop or the list is full.
// False when a descriptor runs past the end of its loop.
bool WalkDescriptors(ByteCursor loop, const uint8_t* pu8DescFilter, const DescList& list)
{
    while (loop.Left() > 0) {
        if (*list.pu32Count >= list.u32Capacity) {
            return true;
        }
        const uint8_t* pu8Descriptor = loop.Here();
        const uint32_t u32Tag = loop.U8();
        const uint32_t u32BodyLen = loop.U8();
        if (!loop.Skip(u32BodyLen)) {
            return false;
        }
        if (TagKept(pu8DescFilter, u32Tag)) {
            DescItem& item = list.pstItems[(*list.pu32Count)++];
            item.u32Tag = u32Tag;
            item.u32Len = u32BodyLen + 2;
            // Items outside PMT stream entries point into the caller's buffer.
            item.pu8Data = list.bCopy ? CopyOf(pu8Descriptor, item.u32Len)
                                      : const_cast<uint8_t*>(pu8Descriptor);
        }
    }
    return true;
}

void ReleaseStreamCopies(PmtInfo& pmt)
{
    for (uint32_t i = 0; i < pmt.u32StreamNum && i < PMT_MAX_STREAM_NUM; ++i) {
        PmtStream& stream = pmt.astStream[i];
        for (uint32_t j = 0; j < stream.u32DescNum && j < PMT_STREAM_MAX_DESC_NUM; ++j) {
            std::free(stream.astDesc[j].pu8Data);
            stream.astDesc[j].pu8Data = nullptr;
        }
    }
}

// Parses into a cleared scratch record and hands it over only when the whole
// section parsed, so a malformed section leaves the caller's record as it was.
template <typename Info, typename Parse>
int32_t ParseInto(Info* pstOut, Parse parse)
{
    Info scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    if (!parse(scratch)) {
        return -1;
    }
    std::memcpy(pstOut, &scratch, sizeof(scratch));
    return 0;
}

bool IsNitId(uint8_t u8Id) { return u8Id == 0x40 || u8Id == 0x41; }
bool IsSdtId(uint8_t u8Id) { return u8Id == 0x42 || u8Id == 0x46; }
bool IsEitId(uint8_t u8Id) { return u8Id >= 0x4E && u8Id <= 0x6F; }

// Common entry checks: arguments present, a first byte, and the table's id.
template <typename IdTest>
bool Accepts(const uint8_t* pu8Section, int32_t s32Len, const void* pRecord, IdTest isTableId)
{
    return pu8Section != nullptr && pRecord != nullptr && s32Len >= 1 && isTableId(pu8Section[0]);
}

// ---- the tables ------------------------------------------------------------

bool ParsePat(const ByteCursor& section, PatInfo& pat)
{
    ReadHeader(section, pat);
    pat.u16TsId = static_cast<uint16_t>(Field(section, 24, 16));
    ByteCursor loop = LoopBody(section, 8);
    while (loop.Left() >= 4 && pat.u32ProgNum < PAT_MAX_PROG_NUM) {
        const ByteCursor entry = loop.Sub(4);
        const uint16_t u16Prog = static_cast<uint16_t>(Field(entry, 0, 16));
        if (u16Prog != kReservedProgramNumber) {
            PatProg& prog = pat.astProg[pat.u32ProgNum++];
            prog.u16ProgNum = u16Prog;
            prog.u16Pid = static_cast<uint16_t>(Field(entry, 19, 13));
        }
    }
    return true;
}

bool ParsePmtStreams(ByteCursor loop, const uint8_t* pu8DescFilter, PmtInfo& pmt)
{
    while (loop.Left() > 4 && pmt.u32StreamNum < PMT_MAX_STREAM_NUM) {
        const ByteCursor entry = loop.Sub(5);
        const ByteCursor descriptors = loop.Sub(Field(entry, 28, 12));  // ES_info_length
        if (!loop.Ok()) {
            return false;
        }
        PmtStream& stream = pmt.astStream[pmt.u32StreamNum++];
        stream.u32StreamType = Field(entry, 0, 8);
        stream.u16Pid = static_cast<uint16_t>(Field(entry, 11, 13));
        if (!WalkDescriptors(descriptors, pu8DescFilter,
                             DescList{stream.astDesc, PMT_STREAM_MAX_DESC_NUM, &stream.u32DescNum,
                                      true})) {
            return false;
        }
    }
    return true;
}

bool ParsePmt(const ByteCursor& section, const uint8_t* pu8DescFilter, PmtInfo& pmt)
{
    ReadHeader(section, pmt);
    pmt.u16PcrPid = static_cast<uint16_t>(Field(section, 67, 13));
    pmt.u16ProgNum = static_cast<uint16_t>(Field(section, 24, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    // The stream loop is what follows the program descriptors.
    ByteCursor streams = LoopBody(section, 12);
    const ByteCursor programDescriptors = streams.Sub(Field(section, 84, 12));  // program_info_length
    if (!streams.Ok()) {
        return false;
    }
    return WalkDescriptors(programDescriptors, pu8DescFilter,
                           DescList{pmt.astDesc, PMT_MAX_DESC_NUM, &pmt.u32DescNum, false}) &&
           ParsePmtStreams(streams, pu8DescFilter, pmt);
}

bool ParseCat(const ByteCursor& section, const uint8_t* pu8DescFilter, CatInfo& cat)
{
    ReadHeader(section, cat);
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    return WalkDescriptors(LoopBody(section, 8), pu8DescFilter,
                           DescList{cat.astDesc, CAT_MAX_DESC_NUM, &cat.u32DescNum, false});
}

// The NIT and the BAT share one layout: an id, a descriptor loop, and a loop
// of transport streams that each carry a descriptor loop.
struct NetworkLayout {
    uint32_t u32DescCapacity;
    uint32_t u32TsCapacity;
    uint32_t u32TsDescCapacity;
};

template <typename Info, typename TsEntry>
bool ParseNetworkTable(const ByteCursor& section, const uint8_t* pu8DescFilter,
                       const NetworkLayout& layout, uint16_t& u16Id, Info& info, TsEntry* pstTs)
{
    ReadHeader(section, info);
    u16Id = static_cast<uint16_t>(Field(section, 24, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    ByteCursor body = LoopBody(section, 10);
    const ByteCursor descriptors = body.Sub(Field(section, 68, 12));  // descriptors_length
    const ByteCursor tsLoopHeader = body.Sub(2);
    if (!body.Ok()) {
        return false;
    }
    ByteCursor tsLoop = body.Sub(Field(tsLoopHeader, 4, 12));  // transport_stream_loop_length
    if (!body.Ok() ||
        !WalkDescriptors(descriptors, pu8DescFilter,
                         DescList{info.astDesc, layout.u32DescCapacity, &info.u32DescNum, false})) {
        return false;
    }
    while (tsLoop.Left() > 5 && info.u32TsNum < layout.u32TsCapacity) {
        const ByteCursor entry = tsLoop.Sub(6);
        const ByteCursor tsDescriptors = tsLoop.Sub(Field(entry, 36, 12));
        if (!tsLoop.Ok()) {
            return false;
        }
        TsEntry& ts = pstTs[info.u32TsNum++];
        ts.u16TsId = static_cast<uint16_t>(Field(entry, 0, 16));
        ts.u16OrigNetworkId = static_cast<uint16_t>(Field(entry, 16, 16));
        if (!WalkDescriptors(tsDescriptors, pu8DescFilter,
                             DescList{ts.astDesc, layout.u32TsDescCapacity, &ts.u32DescNum, false})) {
            return false;
        }
    }
    return true;
}

bool ParseSdt(const ByteCursor& section, const uint8_t* pu8DescFilter, SdtInfo& sdt)
{
    ReadHeader(section, sdt);
    sdt.u16TsId = static_cast<uint16_t>(Field(section, 24, 16));
    sdt.u16OrigNetworkId = static_cast<uint16_t>(Field(section, 64, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    ByteCursor loop = LoopBody(section, 11);
    while (loop.Left() > 4 && sdt.u32ServiceNum < SDT_MAX_SERVICE_NUM) {
        const ByteCursor entry = loop.Sub(5);
        const ByteCursor descriptors = loop.Sub(Field(entry, 28, 12));  // descriptors_loop_length
        if (!loop.Ok()) {
            return false;
        }
        // Written into the next free entry; a reserved service id leaves it
        // uncounted, for the next service to overwrite.
        SdtService& service = sdt.astService[sdt.u32ServiceNum];
        service.u16ServiceId = static_cast<uint16_t>(Field(entry, 0, 16));
        service.u32EitSchedule = Field(entry, 22, 1);
        service.u32EitPresentFollowing = Field(entry, 23, 1);
        service.u32RunningStatus = Field(entry, 24, 3);
        service.u32FreeCaMode = Field(entry, 27, 1);
        if (service.u16ServiceId != kReservedServiceId) {
            if (!WalkDescriptors(descriptors, pu8DescFilter,
                                 DescList{service.astDesc, SDT_SERVICE_MAX_DESC_NUM,
                                          &service.u32DescNum, false})) {
                return false;
            }
            ++sdt.u32ServiceNum;
        }
    }
    return true;
}

bool ParseEit(const ByteCursor& section, const uint8_t* pu8DescFilter, EitInfo& eit)
{
    ReadHeader(section, eit);
    eit.u8SegLastSectionNum = static_cast<uint8_t>(Field(section, 96, 8));
    eit.u8LastTableId = static_cast<uint8_t>(Field(section, 104, 8));
    eit.u16ServiceId = static_cast<uint16_t>(Field(section, 24, 16));
    eit.u16TsId = static_cast<uint16_t>(Field(section, 64, 16));
    eit.u16OrigNetworkId = static_cast<uint16_t>(Field(section, 80, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    ByteCursor loop = LoopBody(section, 14);
    while (loop.Left() > 11 && eit.u32EventNum < EIT_MAX_EVENT_NUM) {
        const ByteCursor entry = loop.Sub(12);
        const ByteCursor descriptors = loop.Sub(Field(entry, 84, 12));  // descriptors_loop_length
        if (!loop.Ok()) {
            return false;
        }
        EitEvent& event = eit.astEvent[eit.u32EventNum++];
        event.u16EventId = static_cast<uint16_t>(Field(entry, 0, 16));
        event.u32StartMjd = Field(entry, 16, 16);
        event.u32StartUtc = Field(entry, 32, 24);
        event.u32Duration = Field(entry, 56, 24);
        event.u32RunningStatus = Field(entry, 80, 3);
        event.u32FreeCaMode = Field(entry, 83, 1);
        if (!WalkDescriptors(descriptors, pu8DescFilter,
                             DescList{event.astDesc, EIT_EVENT_MAX_DESC_NUM, &event.u32DescNum,
                                      false})) {
            return false;
        }
    }
    return true;
}

template <typename TimeInfo>
void ReadTime(const ByteCursor& section, TimeInfo& info)
{
    info.u16Mjd = static_cast<uint16_t>(Field(section, 24, 16));
    info.u32Utc = Field(section, 40, 24);
}

// Only the first descriptor is recorded (tag and address, not its size); it
// must lie inside the loop, since the caller reads it through the address.
bool ParseTot(const ByteCursor& section, TotInfo& tot)
{
    ReadTime(section, tot);
    ByteCursor body = LoopBody(section, 10);
    ByteCursor descriptors = body.Sub(Field(section, 68, 12));  // descriptors_loop_length
    if (!body.Ok()) {
        return false;
    }
    if (descriptors.Left() == 0) {
        return true;
    }
    const uint8_t* pu8First = descriptors.Here();
    const uint32_t u32Tag = descriptors.U8();
    if (!descriptors.Skip(descriptors.U8())) {
        return false;
    }
    tot.stDesc.u32Tag = u32Tag;
    tot.stDesc.pu8Data = const_cast<uint8_t*>(pu8First);
    return true;
}

constexpr size_t kPatFixedBytes = 8;
constexpr size_t kPmtFixedBytes = 12;
constexpr size_t kCatFixedBytes = 8;
constexpr size_t kNetworkFixedBytes = 12;  // up to the transport stream loop, no descriptors
constexpr size_t kSdtFixedBytes = 11;
constexpr size_t kEitFixedBytes = 14;
constexpr int32_t kTdtBytes = 8;
constexpr size_t kTotFixedBytes = 10;

// Opens the section and runs the table's parse into the record.
template <typename Info, typename Parse>
int32_t ParseSection(const uint8_t* pu8Section, int32_t s32Len, size_t uFixedBytes, Info* pstOut,
                     Parse parse)
{
    ByteCursor section;
    if (!OpenSection(pu8Section, s32Len, uFixedBytes, section)) {
        return -1;
    }
    return ParseInto(pstOut, [&](Info& info) { return parse(section, info); });
}

}  // namespace

extern "C" {

FMT_EXPORT int32_t PLUGIN_PAT_Parser(const uint8_t* pu8Section, int32_t s32Len, PatInfo* pstPat)
{
    if (!Accepts(pu8Section, s32Len, pstPat, [](uint8_t u8Id) { return u8Id == 0x00; })) {
        return -1;
    }
    return ParseSection(pu8Section, s32Len, kPatFixedBytes, pstPat, ParsePat);
}

FMT_EXPORT int32_t PLUGIN_PMT_Parser(const uint8_t* pu8Section, int32_t s32Len, PmtInfo* pstPmt,
                                     const uint8_t* pu8DescFilter)
{
    if (pu8DescFilter == nullptr ||
        !Accepts(pu8Section, s32Len, pstPmt, [](uint8_t u8Id) { return u8Id == 0x02; })) {
        return -1;
    }
    return ParseSection(pu8Section, s32Len, kPmtFixedBytes, pstPmt,
                        [&](const ByteCursor& section, PmtInfo& pmt) {
                            if (ParsePmt(section, pu8DescFilter, pmt)) {
                                return true;
                            }
                            ReleaseStreamCopies(pmt);
                            return false;
                        });
}

FMT_EXPORT int32_t PLUGIN_CAT_Parser(const uint8_t* pu8Section, int32_t s32Len, CatInfo* pstCat,
                                     const uint8_t* pu8DescFilter)
{
    if (pu8DescFilter == nullptr ||
        !Accepts(pu8Section, s32Len, pstCat, [](uint8_t u8Id) { return u8Id == 0x01; })) {
        return -1;
    }
    return ParseSection(pu8Section, s32Len, kCatFixedBytes, pstCat,
                        [&](const ByteCursor& section, CatInfo& cat) {
                            return ParseCat(section, pu8DescFilter, cat);
                        });
}

FMT_EXPORT int32_t PLUGIN_NIT_Parser(const uint8_t* pu8Section, int32_t s32Len, NitInfo* pstNit,
                                     const uint8_t* pu8DescFilter)
{
    if (pu8DescFilter == nullptr || !Accepts(pu8Section, s32Len, pstNit, IsNitId)) {
        return -1;
    }
    constexpr NetworkLayout kNitLayout{NIT_MAX_DESC_NUM, NIT_MAX_TS_NUM, NIT_TS_MAX_DESC_NUM};
    return ParseSection(pu8Section, s32Len, kNetworkFixedBytes, pstNit,
                        [&](const ByteCursor& section, NitInfo& nit) {
                            return ParseNetworkTable(section, pu8DescFilter, kNitLayout,
                                                     nit.u16NetworkId, nit, nit.astTs);
                        });
}

FMT_EXPORT int32_t PLUGIN_SDT_Parser(const uint8_t* pu8Section, int32_t s32Len, SdtInfo* pstSdt,
                                     const uint8_t* pu8DescFilter)
{
    if (pu8DescFilter == nullptr || !Accepts(pu8Section, s32Len, pstSdt, IsSdtId)) {
        return -1;
    }
    return ParseSection(pu8Section, s32Len, kSdtFixedBytes, pstSdt,
                        [&](const ByteCursor& section, SdtInfo& sdt) {
                            return ParseSdt(section, pu8DescFilter, sdt);
                        });
}

FMT_EXPORT int32_t PLUGIN_BAT_Parser(const uint8_t* pu8Section, int32_t s32Len, BatInfo* pstBat,
                                     const uint8_t* pu8DescFilter)
{
    if (pu8DescFilter == nullptr ||
        !Accepts(pu8Section, s32Len, pstBat, [](uint8_t u8Id) { return u8Id == 0x4A; })) {
        return -1;
    }
    constexpr NetworkLayout kBatLayout{BAT_MAX_DESC_NUM, BAT_MAX_TS_NUM, BAT_TS_MAX_DESC_NUM};
    return ParseSection(pu8Section, s32Len, kNetworkFixedBytes, pstBat,
                        [&](const ByteCursor& section, BatInfo& bat) {
                            return ParseNetworkTable(section, pu8DescFilter, kBatLayout,
                                                     bat.u16BouquetId, bat, bat.astTs);
                        });
}

FMT_EXPORT int32_t PLUGIN_EIT_Parser(const uint8_t* pu8Section, int32_t s32Len, EitInfo* pstEit,
                                     const uint8_t* pu8DescFilter)
{
    if (pu8DescFilter == nullptr || !Accepts(pu8Section, s32Len, pstEit, IsEitId)) {
        return -1;
    }
    return ParseSection(pu8Section, s32Len, kEitFixedBytes, pstEit,
                        [&](const ByteCursor& section, EitInfo& eit) {
                            return ParseEit(section, pu8DescFilter, eit);
                        });
}

FMT_EXPORT int32_t PLUGIN_TDT_Parser(const uint8_t* pu8Section, int32_t s32Len, TdtInfo* pstTdt)
{
    if (!Accepts(pu8Section, s32Len, pstTdt, [](uint8_t u8Id) { return u8Id == 0x70; }) ||
        s32Len < kTdtBytes) {
        return -1;
    }
    return ParseInto(pstTdt, [&](TdtInfo& tdt) {
        ReadTime(ByteCursor(pu8Section, static_cast<size_t>(s32Len)), tdt);
        return true;
    });
}

FMT_EXPORT int32_t PLUGIN_TOT_Parser(const uint8_t* pu8Section, int32_t s32Len, TotInfo* pstTot)
{
    if (!Accepts(pu8Section, s32Len, pstTot, [](uint8_t u8Id) { return u8Id == 0x73; })) {
        return -1;
    }
    return ParseSection(pu8Section, s32Len, kTotFixedBytes, pstTot, ParseTot);
}

}  // extern "C"
