// PSI/SI section parsers.  Sections come off the air, so every length field
// is checked against what encloses it (the buffer, the section, the loop)
// before a byte it covers is read, and a record is only written once the
// whole section has parsed.
#include <cstring>

#include "format/ts_bits.h"
#include "format/ts_psi.h"
#include "plugin/fmt_internal.h"

namespace {

constexpr int32_t kCrcBytes = 4;
constexpr uint16_t kReservedProgramNumber = 0xFFFE;
constexpr uint16_t kReservedServiceId = 0xFFFE;

// A run of bytes whose whole extent has been checked.
struct Span {
    const uint8_t* pu8Data;
    int32_t s32Len;

    // Field of a fixed layout; the caller has checked that the bit lies inside.
    uint32_t Field(int32_t s32Bit, int32_t s32Count) const
    {
        return getBits(pu8Data, 0, s32Bit, s32Count);
    }
    // The bytes [s32Offset, s32Offset + s32Bytes), when they lie inside.
    bool Sub(int32_t s32Offset, int32_t s32Bytes, Span& out) const
    {
        if (s32Offset < 0 || s32Bytes < 0 || s32Offset > s32Len || s32Bytes > s32Len - s32Offset) {
            return false;
        }
        out = Span{pu8Data + s32Offset, s32Bytes};
        return true;
    }
};

// The section as its section_length gives it (table_id to CRC), provided the
// buffer holds all of it and it holds at least the table's fixed part.
bool OpenSection(const uint8_t* pu8Section, int32_t s32BufLen, int32_t s32FixedBytes, Span& out)
{
    if (s32BufLen < 3) {
        return false;
    }
    const int32_t s32Size = static_cast<int32_t>(getBits(pu8Section, 0, 12, 12)) + 3;
    if (s32Size > s32BufLen || s32Size < s32FixedBytes + kCrcBytes) {
        return false;
    }
    out = Span{pu8Section, s32Size};
    return true;
}

// The loop body of a table: from its fixed part up to the CRC.
Span LoopBody(const Span& section, int32_t s32FixedBytes)
{
    return Span{section.pu8Data + s32FixedBytes, section.s32Len - s32FixedBytes - kCrcBytes};
}

template <typename Info>
void ReadHeader(const Span& section, Info& info)
{
    info.u8TableId = static_cast<uint8_t>(section.Field(0, 8));
    info.u8Version = static_cast<uint8_t>(section.Field(42, 5));
    info.u8SectionNum = static_cast<uint8_t>(section.Field(48, 8));
    info.u8LastSectionNum = static_cast<uint8_t>(section.Field(56, 8));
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
bool WalkDescriptors(Span loop, const uint8_t* pu8DescFilter, const DescList& list)
{
    while (loop.s32Len > 0) {
        if (*list.pu32Count >= list.u32Capacity) {
            return true;
        }
        if (loop.s32Len < 2) {
            return false;
        }
        const uint32_t u32Tag = loop.pu8Data[0];
        const int32_t s32Size = loop.pu8Data[1] + 2;
        if (s32Size > loop.s32Len) {
            return false;
        }
        if (TagKept(pu8DescFilter, u32Tag)) {
            DescItem& item = list.pstItems[(*list.pu32Count)++];
            item.u32Tag = u32Tag;
            item.u32Len = static_cast<uint32_t>(s32Size);
            // Items outside PMT stream entries point into the caller's buffer.
            item.pu8Data = list.bCopy ? CopyOf(loop.pu8Data, item.u32Len)
                                      : const_cast<uint8_t*>(loop.pu8Data);
        }
        loop.pu8Data += s32Size;
        loop.s32Len -= s32Size;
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

bool ParsePat(const Span& section, PatInfo& pat)
{
    ReadHeader(section, pat);
    pat.u16TsId = static_cast<uint16_t>(section.Field(24, 16));
    Span loop = LoopBody(section, 8);
    while (loop.s32Len >= 4 && pat.u32ProgNum < PAT_MAX_PROG_NUM) {
        const uint16_t u16Prog = static_cast<uint16_t>(loop.Field(0, 16));
        if (u16Prog != kReservedProgramNumber) {
            PatProg& prog = pat.astProg[pat.u32ProgNum++];
            prog.u16ProgNum = u16Prog;
            prog.u16Pid = static_cast<uint16_t>(loop.Field(19, 13));
        }
        loop.pu8Data += 4;
        loop.s32Len -= 4;
    }
    return true;
}

bool ParsePmtStreams(Span loop, const uint8_t* pu8DescFilter, PmtInfo& pmt)
{
    while (loop.s32Len > 4 && pmt.u32StreamNum < PMT_MAX_STREAM_NUM) {
        const int32_t s32EsInfoLen = static_cast<int32_t>(loop.Field(28, 12));
        Span descriptors;
        if (!loop.Sub(5, s32EsInfoLen, descriptors)) {
            return false;
        }
        PmtStream& stream = pmt.astStream[pmt.u32StreamNum++];
        stream.u32StreamType = loop.Field(0, 8);
        stream.u16Pid = static_cast<uint16_t>(loop.Field(11, 13));
        if (!WalkDescriptors(descriptors, pu8DescFilter,
                             DescList{stream.astDesc, PMT_STREAM_MAX_DESC_NUM, &stream.u32DescNum,
                                      true})) {
            return false;
        }
        loop.pu8Data += 5 + s32EsInfoLen;
        loop.s32Len -= 5 + s32EsInfoLen;
    }
    return true;
}

bool ParsePmt(const Span& section, const uint8_t* pu8DescFilter, PmtInfo& pmt)
{
    ReadHeader(section, pmt);
    pmt.u16PcrPid = static_cast<uint16_t>(section.Field(67, 13));
    pmt.u16ProgNum = static_cast<uint16_t>(section.Field(24, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    const int32_t s32ProgInfoLen = static_cast<int32_t>(section.Field(84, 12));
    const Span body = LoopBody(section, 12);
    Span programDescriptors;
    Span streams;
    if (!body.Sub(0, s32ProgInfoLen, programDescriptors) ||
        !body.Sub(s32ProgInfoLen, body.s32Len - s32ProgInfoLen, streams)) {
        return false;
    }
    return WalkDescriptors(programDescriptors, pu8DescFilter,
                           DescList{pmt.astDesc, PMT_MAX_DESC_NUM, &pmt.u32DescNum, false}) &&
           ParsePmtStreams(streams, pu8DescFilter, pmt);
}

bool ParseCat(const Span& section, const uint8_t* pu8DescFilter, CatInfo& cat)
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
bool ParseNetworkTable(const Span& section, const uint8_t* pu8DescFilter, const NetworkLayout& layout,
                       uint16_t& u16Id, Info& info, TsEntry* pstTs)
{
    ReadHeader(section, info);
    u16Id = static_cast<uint16_t>(section.Field(24, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    const int32_t s32DescLen = static_cast<int32_t>(section.Field(68, 12));
    const Span body = LoopBody(section, 10);
    Span descriptors;
    Span tsLoopHeader;
    if (!body.Sub(0, s32DescLen, descriptors) || !body.Sub(s32DescLen, 2, tsLoopHeader)) {
        return false;
    }
    Span tsLoop;
    const int32_t s32TsLoopLen = static_cast<int32_t>(tsLoopHeader.Field(4, 12));
    if (!body.Sub(s32DescLen + 2, s32TsLoopLen, tsLoop) ||
        !WalkDescriptors(descriptors, pu8DescFilter,
                         DescList{info.astDesc, layout.u32DescCapacity, &info.u32DescNum, false})) {
        return false;
    }
    while (tsLoop.s32Len > 5 && info.u32TsNum < layout.u32TsCapacity) {
        const int32_t s32TsDescLen = static_cast<int32_t>(tsLoop.Field(36, 12));
        Span tsDescriptors;
        if (!tsLoop.Sub(6, s32TsDescLen, tsDescriptors)) {
            return false;
        }
        TsEntry& ts = pstTs[info.u32TsNum++];
        ts.u16TsId = static_cast<uint16_t>(tsLoop.Field(0, 16));
        ts.u16OrigNetworkId = static_cast<uint16_t>(tsLoop.Field(16, 16));
        if (!WalkDescriptors(tsDescriptors, pu8DescFilter,
                             DescList{ts.astDesc, layout.u32TsDescCapacity, &ts.u32DescNum, false})) {
            return false;
        }
        tsLoop.pu8Data += 6 + s32TsDescLen;
        tsLoop.s32Len -= 6 + s32TsDescLen;
    }
    return true;
}

bool ParseSdt(const Span& section, const uint8_t* pu8DescFilter, SdtInfo& sdt)
{
    ReadHeader(section, sdt);
    sdt.u16TsId = static_cast<uint16_t>(section.Field(24, 16));
    sdt.u16OrigNetworkId = static_cast<uint16_t>(section.Field(64, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    Span loop = LoopBody(section, 11);
    while (loop.s32Len > 4 && sdt.u32ServiceNum < SDT_MAX_SERVICE_NUM) {
        const int32_t s32DescLen = static_cast<int32_t>(loop.Field(28, 12));
        Span descriptors;
        if (!loop.Sub(5, s32DescLen, descriptors)) {
            return false;
        }
        // Written into the next free entry; a reserved service id leaves it
        // uncounted, for the next service to overwrite.
        SdtService& service = sdt.astService[sdt.u32ServiceNum];
        service.u16ServiceId = static_cast<uint16_t>(loop.Field(0, 16));
        service.u32EitSchedule = loop.Field(22, 1);
        service.u32EitPresentFollowing = loop.Field(23, 1);
        service.u32RunningStatus = loop.Field(24, 3);
        service.u32FreeCaMode = loop.Field(27, 1);
        if (service.u16ServiceId != kReservedServiceId) {
            if (!WalkDescriptors(descriptors, pu8DescFilter,
                                 DescList{service.astDesc, SDT_SERVICE_MAX_DESC_NUM,
                                          &service.u32DescNum, false})) {
                return false;
            }
            ++sdt.u32ServiceNum;
        }
        loop.pu8Data += 5 + s32DescLen;
        loop.s32Len -= 5 + s32DescLen;
    }
    return true;
}

bool ParseEit(const Span& section, const uint8_t* pu8DescFilter, EitInfo& eit)
{
    ReadHeader(section, eit);
    eit.u8SegLastSectionNum = static_cast<uint8_t>(section.Field(96, 8));
    eit.u8LastTableId = static_cast<uint8_t>(section.Field(104, 8));
    eit.u16ServiceId = static_cast<uint16_t>(section.Field(24, 16));
    eit.u16TsId = static_cast<uint16_t>(section.Field(64, 16));
    eit.u16OrigNetworkId = static_cast<uint16_t>(section.Field(80, 16));
    if (HeaderOnly(pu8DescFilter)) {
        return true;
    }
    Span loop = LoopBody(section, 14);
    while (loop.s32Len > 11 && eit.u32EventNum < EIT_MAX_EVENT_NUM) {
        const int32_t s32DescLen = static_cast<int32_t>(loop.Field(84, 12));
        Span descriptors;
        if (!loop.Sub(12, s32DescLen, descriptors)) {
            return false;
        }
        EitEvent& event = eit.astEvent[eit.u32EventNum++];
        event.u16EventId = static_cast<uint16_t>(loop.Field(0, 16));
        event.u32StartMjd = loop.Field(16, 16);
        event.u32StartUtc = loop.Field(32, 24);
        event.u32Duration = loop.Field(56, 24);
        event.u32RunningStatus = loop.Field(80, 3);
        event.u32FreeCaMode = loop.Field(83, 1);
        if (!WalkDescriptors(descriptors, pu8DescFilter,
                             DescList{event.astDesc, EIT_EVENT_MAX_DESC_NUM, &event.u32DescNum,
                                      false})) {
            return false;
        }
        loop.pu8Data += 12 + s32DescLen;
        loop.s32Len -= 12 + s32DescLen;
    }
    return true;
}

template <typename TimeInfo>
void ReadTime(const uint8_t* pu8Section, TimeInfo& info)
{
    info.u16Mjd = static_cast<uint16_t>(getBits(pu8Section, 0, 24, 16));
    info.u32Utc = getBits(pu8Section, 0, 40, 24);
}

// Only the first descriptor is recorded (tag and address, not its size); it
// must lie inside the loop, since the caller reads it through the address.
bool ParseTot(const Span& section, TotInfo& tot)
{
    ReadTime(section.pu8Data, tot);
    const int32_t s32DescLen = static_cast<int32_t>(section.Field(68, 12));
    Span descriptors;
    if (!LoopBody(section, 10).Sub(0, s32DescLen, descriptors)) {
        return false;
    }
    if (s32DescLen == 0) {
        return true;
    }
    if (descriptors.s32Len < 2 || descriptors.pu8Data[1] + 2 > descriptors.s32Len) {
        return false;
    }
    tot.stDesc.u32Tag = descriptors.pu8Data[0];
    tot.stDesc.pu8Data = const_cast<uint8_t*>(descriptors.pu8Data);
    return true;
}

constexpr int32_t kPatFixedBytes = 8;
constexpr int32_t kPmtFixedBytes = 12;
constexpr int32_t kCatFixedBytes = 8;
constexpr int32_t kNetworkFixedBytes = 12;  // up to the transport stream loop, no descriptors
constexpr int32_t kSdtFixedBytes = 11;
constexpr int32_t kEitFixedBytes = 14;
constexpr int32_t kTdtBytes = 8;
constexpr int32_t kTotFixedBytes = 10;

// Opens the section and runs the table's parse into the record.
template <typename Info, typename Parse>
int32_t ParseSection(const uint8_t* pu8Section, int32_t s32Len, int32_t s32FixedBytes,
                     Info* pstOut, Parse parse)
{
    Span section;
    if (!OpenSection(pu8Section, s32Len, s32FixedBytes, section)) {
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
                        [&](const Span& section, PmtInfo& pmt) {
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
                        [&](const Span& section, CatInfo& cat) {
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
                        [&](const Span& section, NitInfo& nit) {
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
                        [&](const Span& section, SdtInfo& sdt) {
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
                        [&](const Span& section, BatInfo& bat) {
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
                        [&](const Span& section, EitInfo& eit) {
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
        ReadTime(pu8Section, tdt);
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
