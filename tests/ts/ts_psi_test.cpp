// Section parsers on sections built from readable values, on malformed and
// truncated ones, and on the sections of a real muxer's transport stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "format/ts_psi.h"
#include "section_builder.h"

namespace {

using fmt_test::Bytes;

const uint8_t kKeepAll[1] = {PSI_FILTER_KEEP_ALL};
const uint8_t kHeaderOnly[1] = {PSI_FILTER_HEADER_ONLY};

// A record on the heap, released with its PMT descriptor copies if any.
template <typename Info>
std::unique_ptr<Info> NewRecord(uint8_t u8Fill = 0)
{
    auto info = std::make_unique<Info>();
    std::memset(info.get(), u8Fill, sizeof(Info));
    return info;
}

void ReleaseCopies(PmtInfo& pmt)
{
    for (uint32_t i = 0; i < pmt.u32StreamNum; ++i) {
        for (uint32_t j = 0; j < pmt.astStream[i].u32DescNum; ++j) {
            std::free(pmt.astStream[i].astDesc[j].pu8Data);
        }
    }
    pmt.u32StreamNum = 0;
}

struct PmtHolder {
    std::unique_ptr<PmtInfo> info = NewRecord<PmtInfo>();
    ~PmtHolder() { ReleaseCopies(*info); }
    int32_t Parse(const Bytes& section, const uint8_t* pu8Filter = kKeepAll)
    {
        ReleaseCopies(*info);
        return PLUGIN_PMT_Parser(section.data(), static_cast<int32_t>(section.size()), info.get(),
                                 pu8Filter);
    }
};

Bytes DescriptorBytes(const DescItem& item)
{
    return Bytes(item.pu8Data, item.pu8Data + item.u32Len);
}

int32_t Len(const Bytes& b) { return static_cast<int32_t>(b.size()); }

// ---- PAT -----------------------------------------------------------------------

TEST(PatParser, KeepsNetworkPidAndSkipsReservedProgram)
{
    const Bytes section = fmt_test::BuildPat(0x1234, {{0, 0x10}, {0xFFFE, 0x20}, {1, 0x100}}, 7);
    auto pat = NewRecord<PatInfo>(0xAB);
    ASSERT_EQ(PLUGIN_PAT_Parser(section.data(), Len(section), pat.get()), 0);
    EXPECT_EQ(pat->u8TableId, 0x00);
    EXPECT_EQ(pat->u8Version, 7);
    EXPECT_EQ(pat->u8SectionNum, 0);
    EXPECT_EQ(pat->u8LastSectionNum, 0);
    EXPECT_EQ(pat->u16TsId, 0x1234);
    ASSERT_EQ(pat->u32ProgNum, 2u);
    EXPECT_EQ(pat->astProg[0].u16ProgNum, 0);
    EXPECT_EQ(pat->astProg[0].u16Pid, 0x10);
    EXPECT_EQ(pat->astProg[1].u16ProgNum, 1);
    EXPECT_EQ(pat->astProg[1].u16Pid, 0x100);
    // The rest of the record was cleared.
    EXPECT_EQ(pat->astProg[2].u16ProgNum, 0);
}

TEST(PatParser, StopsAtCapacity)
{
    std::vector<fmt_test::PatEntry> programs;
    for (uint16_t i = 1; i <= 120; ++i) {
        programs.push_back({i, static_cast<uint16_t>(0x100 + i)});
    }
    const Bytes section = fmt_test::BuildPat(1, programs);
    auto pat = NewRecord<PatInfo>();
    ASSERT_EQ(PLUGIN_PAT_Parser(section.data(), Len(section), pat.get()), 0);
    ASSERT_EQ(pat->u32ProgNum, 100u);
    EXPECT_EQ(pat->astProg[99].u16ProgNum, 100);
    EXPECT_EQ(pat->astProg[99].u16Pid, 0x100 + 100);
}

// ---- PMT -----------------------------------------------------------------------

fmt_test::PmtSpec SamplePmt()
{
    fmt_test::PmtSpec spec;
    spec.u16ProgNum = 0x0101;
    spec.u16PcrPid = 0x1FF;
    spec.u8Version = 3;
    spec.descriptors = {fmt_test::Descriptor(0x09, {0x0B, 0x00, 0xE1, 0x23})};
    spec.streams = {
        {0x1B, 0x200, {}},
        {0x06, 0x201, {fmt_test::Descriptor(0x6A, {0x00}), fmt_test::LanguageDescriptor("eng")}},
        {0xEE, 0x202, {fmt_test::Descriptor(0x52, {0x05})}},
    };
    return spec;
}

TEST(PmtParser, StreamsAndDescriptors)
{
    const Bytes section = fmt_test::BuildPmt(SamplePmt());
    PmtHolder pmt;
    ASSERT_EQ(pmt.Parse(section), 0);
    const PmtInfo& info = *pmt.info;
    EXPECT_EQ(info.u8TableId, 0x02);
    EXPECT_EQ(info.u8Version, 3);
    EXPECT_EQ(info.u16ProgNum, 0x0101);
    EXPECT_EQ(info.u16PcrPid, 0x1FF);
    ASSERT_EQ(info.u32DescNum, 1u);
    EXPECT_EQ(info.astDesc[0].u32Tag, 0x09u);
    EXPECT_EQ(info.astDesc[0].u32Len, 6u);
    // Program descriptors point into the section.
    EXPECT_EQ(info.astDesc[0].pu8Data, section.data() + 12);
    ASSERT_EQ(info.u32StreamNum, 3u);
    EXPECT_EQ(info.astStream[0].u32StreamType, 0x1Bu);
    EXPECT_EQ(info.astStream[0].u16Pid, 0x200);
    EXPECT_EQ(info.astStream[0].u32DescNum, 0u);
    // Every stream_type is kept, known or not.
    EXPECT_EQ(info.astStream[2].u32StreamType, 0xEEu);
    const PmtStream& audio = info.astStream[1];
    EXPECT_EQ(audio.u16Pid, 0x201);
    ASSERT_EQ(audio.u32DescNum, 2u);
    EXPECT_EQ(audio.astDesc[1].u32Tag, 0x0Au);
    EXPECT_EQ(DescriptorBytes(audio.astDesc[1]), fmt_test::LanguageDescriptor("eng"));
    // Stream descriptors are copies that outlive the section buffer.
    const uint8_t* pu8Copy = audio.astDesc[1].pu8Data;
    EXPECT_TRUE(pu8Copy < section.data() || pu8Copy >= section.data() + section.size());
}

TEST(PmtParser, HeaderOnlyFilter)
{
    const Bytes section = fmt_test::BuildPmt(SamplePmt());
    PmtHolder pmt;
    ASSERT_EQ(pmt.Parse(section, kHeaderOnly), 0);
    EXPECT_EQ(pmt.info->u16PcrPid, 0x1FF);
    EXPECT_EQ(pmt.info->u16ProgNum, 0x0101);
    EXPECT_EQ(pmt.info->u32DescNum, 0u);
    EXPECT_EQ(pmt.info->u32StreamNum, 0u);
}

TEST(PmtParser, TagFilterAndCapacities)
{
    fmt_test::PmtSpec spec;
    std::vector<Bytes> thirteen;
    for (uint8_t i = 0; i < 13; ++i) {
        thirteen.push_back(fmt_test::Descriptor(static_cast<uint8_t>(0x80 + i), {i}));
    }
    spec.streams.push_back({0x02, 0x100, thirteen});
    spec.streams.push_back({0x06, 0x101, {fmt_test::Descriptor(0x52, {1}),
                                          fmt_test::LanguageDescriptor("deu")}});
    for (uint16_t i = 0; i < 20; ++i) {
        spec.streams.push_back({0x04, static_cast<uint16_t>(0x300 + i), {}});
    }
    const Bytes section = fmt_test::BuildPmt(spec);
    PmtHolder pmt;
    ASSERT_EQ(pmt.Parse(section), 0);
    EXPECT_EQ(pmt.info->u32StreamNum, 20u);
    EXPECT_EQ(pmt.info->astStream[0].u32DescNum, 12u);
    EXPECT_EQ(pmt.info->astStream[0].astDesc[11].u32Tag, 0x8Bu);
    EXPECT_EQ(pmt.info->astStream[19].u16Pid, 0x300 + 17);

    const uint8_t au8OnlyLanguage[2] = {1, 0x0A};
    ASSERT_EQ(pmt.Parse(section, au8OnlyLanguage), 0);
    EXPECT_EQ(pmt.info->astStream[0].u32DescNum, 0u);
    ASSERT_EQ(pmt.info->astStream[1].u32DescNum, 1u);
    EXPECT_EQ(pmt.info->astStream[1].astDesc[0].u32Tag, 0x0Au);
    EXPECT_EQ(DescriptorBytes(pmt.info->astStream[1].astDesc[0]),
              fmt_test::LanguageDescriptor("deu"));
}

TEST(PmtParser, LongestDescriptorIsSteppedOverWhole)
{
    fmt_test::PmtSpec spec;
    spec.descriptors = {fmt_test::Descriptor(0xC0, 255, 0x11), fmt_test::Descriptor(0x0E, {1, 2, 3})};
    spec.streams = {{0x03, 0x110, {}}};
    const Bytes section = fmt_test::BuildPmt(spec);
    PmtHolder pmt;
    ASSERT_EQ(pmt.Parse(section), 0);
    ASSERT_EQ(pmt.info->u32DescNum, 2u);
    EXPECT_EQ(pmt.info->astDesc[0].u32Len, 257u);
    EXPECT_EQ(pmt.info->astDesc[1].u32Tag, 0x0Eu);
    EXPECT_EQ(pmt.info->astDesc[1].pu8Data, section.data() + 12 + 257);
    ASSERT_EQ(pmt.info->u32StreamNum, 1u);
    EXPECT_EQ(pmt.info->astStream[0].u16Pid, 0x110);
}

// Length fields that reach past what encloses them: the parse fails, the
// record keeps what it held, and no descriptor copy leaks.
TEST(PmtParser, RejectsLengthsPastTheirLoop)
{
    const Bytes good = fmt_test::BuildPmt(SamplePmt());
    struct Case {
        const char* pszWhat;
        std::function<void(Bytes&)> corrupt;
    };
    const Case aCases[] = {
        {"program_info_length past the section", [](Bytes& s) { s[11] = 0xF0; }},
        // First stream at byte 18; its ES_info_length is at bytes 21..22.
        {"ES_info_length past the section", [](Bytes& s) { s[21] = 0xF1; s[22] = 0x00; }},
        // The audio stream's first descriptor (at 12 + 6 + 5 + 5) claims 40 bytes.
        {"descriptor past its ES loop", [](Bytes& s) { s[12 + 6 + 5 + 5 + 1] = 40; }},
        {"descriptor header cut by its loop", [](Bytes& s) { s[12 + 6 + 5 + 4] = 0x01; }},
    };
    for (const Case& c : aCases) {
        Bytes bad = good;
        c.corrupt(bad);
        auto pmt = NewRecord<PmtInfo>(0x5C);
        const auto before = *pmt;
        EXPECT_EQ(PLUGIN_PMT_Parser(bad.data(), Len(bad), pmt.get(), kKeepAll), -1) << c.pszWhat;
        EXPECT_EQ(std::memcmp(pmt.get(), &before, sizeof(PmtInfo)), 0) << c.pszWhat;
    }
}

// ---- CAT, NIT, BAT -----------------------------------------------------------

TEST(CatParser, DescriptorsUpToCapacity)
{
    std::vector<Bytes> descriptors;
    for (uint8_t i = 0; i < 6; ++i) {
        descriptors.push_back(fmt_test::Descriptor(0x09, {0x06, i, 0xE0, i}));
    }
    const Bytes section = fmt_test::BuildCat(descriptors, 2);
    auto cat = NewRecord<CatInfo>();
    ASSERT_EQ(PLUGIN_CAT_Parser(section.data(), Len(section), cat.get(), kKeepAll), 0);
    EXPECT_EQ(cat->u8TableId, 0x01);
    EXPECT_EQ(cat->u8Version, 2);
    ASSERT_EQ(cat->u32DescNum, 5u);
    EXPECT_EQ(cat->astDesc[4].pu8Data, section.data() + 8 + 4 * 6);
    EXPECT_EQ(PLUGIN_CAT_Parser(section.data(), Len(section), cat.get(), kHeaderOnly), 0);
    EXPECT_EQ(cat->u32DescNum, 0u);
}

fmt_test::NetworkTableSpec SampleNetwork(uint8_t u8TableId)
{
    fmt_test::NetworkTableSpec spec;
    spec.u8TableId = u8TableId;
    spec.u16Id = 0x3001;
    spec.u8Version = 9;
    spec.descriptors = {fmt_test::Descriptor(0x40, {'N', 'e', 't'})};
    spec.streams = {
        {0x0042, 0x2233, {fmt_test::Descriptor(0x41, {0x01, 0x01, 0x01})}},
        {0x0043, 0x2233, {}},
    };
    return spec;
}

template <typename Info, typename Parser>
void ExpectNetworkTable(Parser parser, uint8_t u8TableId, uint16_t Info::*pId)
{
    const Bytes section = fmt_test::BuildNetworkTable(SampleNetwork(u8TableId));
    auto info = NewRecord<Info>();
    ASSERT_EQ(parser(section.data(), Len(section), info.get(), kKeepAll), 0);
    EXPECT_EQ(info->u8TableId, u8TableId);
    EXPECT_EQ(info->u8Version, 9);
    EXPECT_EQ((*info).*pId, 0x3001);
    ASSERT_EQ(info->u32DescNum, 1u);
    EXPECT_EQ(info->astDesc[0].u32Tag, 0x40u);
    EXPECT_EQ(info->astDesc[0].pu8Data, section.data() + 10);
    ASSERT_EQ(info->u32TsNum, 2u);
    EXPECT_EQ(info->astTs[0].u16TsId, 0x0042);
    EXPECT_EQ(info->astTs[0].u16OrigNetworkId, 0x2233);
    ASSERT_EQ(info->astTs[0].u32DescNum, 1u);
    EXPECT_EQ(info->astTs[0].astDesc[0].u32Tag, 0x41u);
    EXPECT_EQ(info->astTs[1].u16TsId, 0x0043);
    EXPECT_EQ(info->astTs[1].u32DescNum, 0u);

    // A transport stream loop longer than the section is refused.
    Bytes bad = section;
    bad[10 + 5] = 0xF0 | 0x0F;
    auto untouched = NewRecord<Info>(0x33);
    EXPECT_EQ(parser(bad.data(), Len(bad), untouched.get(), kKeepAll), -1);
    EXPECT_EQ(untouched->u8TableId, 0x33);
}

TEST(NitParser, ActualAndOtherNetwork)
{
    ExpectNetworkTable<NitInfo>(PLUGIN_NIT_Parser, 0x40, &NitInfo::u16NetworkId);
    ExpectNetworkTable<NitInfo>(PLUGIN_NIT_Parser, 0x41, &NitInfo::u16NetworkId);
}

TEST(BatParser, BouquetAndCapacities)
{
    ExpectNetworkTable<BatInfo>(PLUGIN_BAT_Parser, 0x4A, &BatInfo::u16BouquetId);
    fmt_test::NetworkTableSpec spec = SampleNetwork(0x4A);
    spec.descriptors.assign(9, fmt_test::Descriptor(0x47, {'B'}));
    spec.streams[0].descriptors.assign(9, fmt_test::Descriptor(0x41, {0}));
    const Bytes section = fmt_test::BuildNetworkTable(spec);
    auto bat = NewRecord<BatInfo>();
    ASSERT_EQ(PLUGIN_BAT_Parser(section.data(), Len(section), bat.get(), kKeepAll), 0);
    EXPECT_EQ(bat->u32DescNum, 8u);
    EXPECT_EQ(bat->astTs[0].u32DescNum, 8u);
    EXPECT_EQ(bat->u32TsNum, 2u);
}

// ---- SDT, EIT ------------------------------------------------------------------

TEST(SdtParser, ServicesFlagsAndReservedId)
{
    fmt_test::SdtSpec spec;
    spec.u8TableId = 0x46;
    spec.u16TsId = 0x0042;
    spec.u16OrigNetworkId = 0x2233;
    spec.services = {
        {0x0101, true, false, 4, true, {fmt_test::ServiceDescriptor(1, "Prov", "One")}},
        {0xFFFE, true, true, 1, false, {fmt_test::Descriptor(0x48, 3, 0)}},
        {0x0102, false, true, 2, false, {}},
    };
    const Bytes section = fmt_test::BuildSdt(spec);
    auto sdt = NewRecord<SdtInfo>();
    ASSERT_EQ(PLUGIN_SDT_Parser(section.data(), Len(section), sdt.get(), kKeepAll), 0);
    EXPECT_EQ(sdt->u8TableId, 0x46);
    EXPECT_EQ(sdt->u16TsId, 0x0042);
    EXPECT_EQ(sdt->u16OrigNetworkId, 0x2233);
    ASSERT_EQ(sdt->u32ServiceNum, 2u);
    const SdtService& first = sdt->astService[0];
    EXPECT_EQ(first.u16ServiceId, 0x0101);
    EXPECT_EQ(first.u32EitSchedule, 1u);
    EXPECT_EQ(first.u32EitPresentFollowing, 0u);
    EXPECT_EQ(first.u32RunningStatus, 4u);
    EXPECT_EQ(first.u32FreeCaMode, 1u);
    ASSERT_EQ(first.u32DescNum, 1u);
    EXPECT_EQ(DescriptorBytes(first.astDesc[0]), fmt_test::ServiceDescriptor(1, "Prov", "One"));
    const SdtService& second = sdt->astService[1];
    EXPECT_EQ(second.u16ServiceId, 0x0102);
    EXPECT_EQ(second.u32EitPresentFollowing, 1u);
    EXPECT_EQ(second.u32RunningStatus, 2u);
    EXPECT_EQ(second.u32DescNum, 0u);
}

TEST(EitParser, EventsTimesAndHeader)
{
    fmt_test::EitSpec spec;
    spec.u8TableId = 0x50;
    spec.u16ServiceId = 0x0101;
    spec.u16TsId = 0x0042;
    spec.u16OrigNetworkId = 0x2233;
    spec.u8SectionNum = 8;
    spec.u8LastSectionNum = 0x18;
    spec.u8SegLastSectionNum = 0x0F;
    spec.u8LastTableId = 0x51;
    spec.events = {
        {0x1001, fmt_test::Mjd(1993, 10, 13), fmt_test::BcdTime(12, 45, 0),
         fmt_test::BcdTime(1, 45, 30), 4, true, {fmt_test::Descriptor(0x4D, 8, 'x')}},
        {0x1002, fmt_test::Mjd(2026, 12, 24), fmt_test::BcdTime(23, 59, 59),
         fmt_test::BcdTime(0, 0, 1), 1, false, {}},
    };
    const Bytes section = fmt_test::BuildEit(spec);
    auto eit = NewRecord<EitInfo>();
    ASSERT_EQ(PLUGIN_EIT_Parser(section.data(), Len(section), eit.get(), kKeepAll), 0);
    EXPECT_EQ(eit->u8TableId, 0x50);
    EXPECT_EQ(eit->u8SectionNum, 8);
    EXPECT_EQ(eit->u8LastSectionNum, 0x18);
    EXPECT_EQ(eit->u8SegLastSectionNum, 0x0F);
    EXPECT_EQ(eit->u8LastTableId, 0x51);
    EXPECT_EQ(eit->u16ServiceId, 0x0101);
    EXPECT_EQ(eit->u16TsId, 0x0042);
    EXPECT_EQ(eit->u16OrigNetworkId, 0x2233);
    ASSERT_EQ(eit->u32EventNum, 2u);
    const EitEvent& e = eit->astEvent[0];
    EXPECT_EQ(e.u16EventId, 0x1001);
    EXPECT_EQ(e.u32StartMjd, 0xC079u);  // the standard's own example date
    EXPECT_EQ(e.u32StartUtc, 0x124500u);
    EXPECT_EQ(e.u32Duration, 0x014530u);
    EXPECT_EQ(e.u32RunningStatus, 4u);
    EXPECT_EQ(e.u32FreeCaMode, 1u);
    ASSERT_EQ(e.u32DescNum, 1u);
    EXPECT_EQ(e.astDesc[0].u32Len, 10u);
    EXPECT_EQ(eit->astEvent[1].u32StartUtc, 0x235959u);

    for (uint8_t u8Id : {0x4E, 0x6F}) {
        Bytes other = section;
        other[0] = u8Id;
        EXPECT_EQ(PLUGIN_EIT_Parser(other.data(), Len(other), eit.get(), kKeepAll), 0);
    }
}

// ---- TDT, TOT ------------------------------------------------------------------

TEST(TimeTables, TdtAndTot)
{
    const uint16_t u16Mjd = fmt_test::Mjd(2026, 12, 24);
    const Bytes tdt = fmt_test::BuildTdt(u16Mjd, fmt_test::BcdTime(4, 5, 6));
    auto tdtInfo = NewRecord<TdtInfo>(0xEE);
    ASSERT_EQ(PLUGIN_TDT_Parser(tdt.data(), Len(tdt), tdtInfo.get()), 0);
    EXPECT_EQ(tdtInfo->u16Mjd, u16Mjd);
    EXPECT_EQ(tdtInfo->u32Utc, 0x040506u);
    EXPECT_EQ(PLUGIN_TDT_Parser(tdt.data(), Len(tdt) - 1, tdtInfo.get()), -1);

    const Bytes emptyTot = fmt_test::BuildTot(u16Mjd, fmt_test::BcdTime(4, 5, 6), {});
    auto tot = NewRecord<TotInfo>(0xEE);
    ASSERT_EQ(PLUGIN_TOT_Parser(emptyTot.data(), Len(emptyTot), tot.get()), 0);
    EXPECT_EQ(tot->u16Mjd, u16Mjd);
    EXPECT_EQ(tot->u32Utc, 0x040506u);
    EXPECT_EQ(tot->stDesc.u32Tag, 0u);
    EXPECT_EQ(tot->stDesc.u32Len, 0u);
    EXPECT_EQ(tot->stDesc.pu8Data, nullptr);

    // local_time_offset_descriptor first, then another: only the first is kept.
    const Bytes tot2 = fmt_test::BuildTot(u16Mjd, 0, {fmt_test::Descriptor(0x58, 13, 0),
                                                      fmt_test::Descriptor(0x4A, 2, 0)});
    ASSERT_EQ(PLUGIN_TOT_Parser(tot2.data(), Len(tot2), tot.get()), 0);
    EXPECT_EQ(tot->stDesc.u32Tag, 0x58u);
    EXPECT_EQ(tot->stDesc.u32Len, 0u);
    EXPECT_EQ(tot->stDesc.pu8Data, tot2.data() + 10);

    // A first descriptor running past the loop is refused.
    Bytes bad = tot2;
    bad[11] = 40;
    EXPECT_EQ(PLUGIN_TOT_Parser(bad.data(), Len(bad), tot.get()), -1);
}

// ---- every parser -------------------------------------------------------------

using ParseFn = std::function<int32_t(const uint8_t*, int32_t)>;

struct Table {
    const char* pszName;
    Bytes section;
    ParseFn parse;  // into a scratch record, copies released
};

template <typename Info, typename Parser>
ParseFn WithFilter(Parser parser)
{
    return [parser](const uint8_t* pu8Data, int32_t s32Len) {
        auto info = NewRecord<Info>();
        return parser(pu8Data, s32Len, info.get(), kKeepAll);
    };
}

template <typename Info, typename Parser>
ParseFn WithoutFilter(Parser parser)
{
    return [parser](const uint8_t* pu8Data, int32_t s32Len) {
        auto info = NewRecord<Info>();
        return parser(pu8Data, s32Len, info.get());
    };
}

std::vector<Table> AllTables()
{
    fmt_test::SdtSpec sdt;
    sdt.services = {{0x10, true, true, 4, false, {fmt_test::ServiceDescriptor(1, "P", "S")}}};
    fmt_test::EitSpec eit;
    eit.events = {{1, 0xC079, 0x124500, 0x014500, 4, false, {fmt_test::Descriptor(0x4D, 5, 'a')}}};
    return {
        {"PAT", fmt_test::BuildPat(1, {{1, 0x100}, {2, 0x200}}), WithoutFilter<PatInfo>(PLUGIN_PAT_Parser)},
        {"PMT", fmt_test::BuildPmt(SamplePmt()),
         [](const uint8_t* pu8Data, int32_t s32Len) {
             PmtHolder pmt;
             return PLUGIN_PMT_Parser(pu8Data, s32Len, pmt.info.get(), kKeepAll);
         }},
        {"CAT", fmt_test::BuildCat({fmt_test::Descriptor(0x09, 4, 1)}), WithFilter<CatInfo>(PLUGIN_CAT_Parser)},
        {"NIT", fmt_test::BuildNetworkTable(SampleNetwork(0x40)), WithFilter<NitInfo>(PLUGIN_NIT_Parser)},
        {"BAT", fmt_test::BuildNetworkTable(SampleNetwork(0x4A)), WithFilter<BatInfo>(PLUGIN_BAT_Parser)},
        {"SDT", fmt_test::BuildSdt(sdt), WithFilter<SdtInfo>(PLUGIN_SDT_Parser)},
        {"EIT", fmt_test::BuildEit(eit), WithFilter<EitInfo>(PLUGIN_EIT_Parser)},
        {"TDT", fmt_test::BuildTdt(0xC079, 0x124500), WithoutFilter<TdtInfo>(PLUGIN_TDT_Parser)},
        {"TOT", fmt_test::BuildTot(0xC079, 0x124500, {fmt_test::Descriptor(0x58, 13, 0)}),
         WithoutFilter<TotInfo>(PLUGIN_TOT_Parser)},
    };
}

// Each section in an exact-size buffer of every shorter length: refused, and
// nothing past the buffer is read (the sanitizer build watches).
TEST(AllParsers, TruncatedBuffersAreRefused)
{
    for (const Table& t : AllTables()) {
        ASSERT_EQ(t.parse(t.section.data(), Len(t.section)), 0) << t.pszName;
        for (size_t uLen = 0; uLen < t.section.size(); ++uLen) {
            const Bytes cut(t.section.begin(), t.section.begin() + static_cast<long>(uLen));
            EXPECT_EQ(t.parse(cut.empty() ? nullptr : cut.data(), static_cast<int32_t>(uLen)), -1)
                << t.pszName << " cut to " << uLen;
        }
        // Room to spare after the section changes nothing.
        Bytes padded = t.section;
        padded.resize(padded.size() + 100, 0xFF);
        EXPECT_EQ(t.parse(padded.data(), Len(padded)), 0) << t.pszName;
    }
}

TEST(AllParsers, SectionLengthBeyondTheBufferIsRefused)
{
    for (const Table& t : AllTables()) {
        if (std::string(t.pszName) == "TDT") {
            continue;  // the TDT's fields stand at fixed places
        }
        Bytes longer = t.section;
        fmt_test::SetSectionLength(longer, static_cast<uint16_t>(longer.size() - 3 + 1));
        EXPECT_EQ(t.parse(longer.data(), Len(longer)), -1) << t.pszName;
        fmt_test::SetSectionLength(longer, 0xFFF);
        EXPECT_EQ(t.parse(longer.data(), Len(longer)), -1) << t.pszName;
        // Too short for the table's fixed fields.
        fmt_test::SetSectionLength(longer, 4);
        EXPECT_EQ(t.parse(longer.data(), Len(longer)), -1) << t.pszName;
    }
}

TEST(AllParsers, NullArgumentsAndForeignTableIds)
{
    const Bytes pat = fmt_test::BuildPat(1, {{1, 0x100}});
    auto patInfo = NewRecord<PatInfo>(0x77);
    EXPECT_EQ(PLUGIN_PAT_Parser(nullptr, Len(pat), patInfo.get()), -1);
    EXPECT_EQ(PLUGIN_PAT_Parser(pat.data(), Len(pat), nullptr), -1);

    // A PAT handed to every other parser: -1 and the record as it was.
    auto pmt = NewRecord<PmtInfo>(0x77);
    EXPECT_EQ(PLUGIN_PMT_Parser(pat.data(), Len(pat), pmt.get(), kKeepAll), -1);
    EXPECT_EQ(pmt->u8TableId, 0x77);
    auto sdt = NewRecord<SdtInfo>(0x77);
    EXPECT_EQ(PLUGIN_SDT_Parser(pat.data(), Len(pat), sdt.get(), kKeepAll), -1);
    EXPECT_EQ(sdt->u8TableId, 0x77);
    auto tot = NewRecord<TotInfo>(0x77);
    EXPECT_EQ(PLUGIN_TOT_Parser(pat.data(), Len(pat), tot.get()), -1);
    EXPECT_EQ(tot->u16Mjd, 0x7777);
    for (const Table& t : AllTables()) {
        if (std::string(t.pszName) != "PAT") {
            EXPECT_EQ(t.parse(pat.data(), Len(pat)), -1) << t.pszName;
        }
    }

    // Parsers that take a filter refuse to run without one.
    const Bytes cat = fmt_test::BuildCat({});
    auto catInfo = NewRecord<CatInfo>();
    EXPECT_EQ(PLUGIN_CAT_Parser(cat.data(), Len(cat), catInfo.get(), nullptr), -1);
    EXPECT_EQ(PLUGIN_CAT_Parser(cat.data(), Len(cat), catInfo.get(), kKeepAll), 0);
}

// ---- a real muxer's sections ------------------------------------------------

Bytes ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(FMT_FIXTURE_DIR) + "/ts/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RealSections, PatPmtSdtOfAMuxedFile)
{
    const Bytes ts = ReadFixture("psi_ac3.ts");
    ASSERT_FALSE(ts.empty());

    const auto pats = fmt_test::SectionsOnPid(ts, 0x0000);
    ASSERT_FALSE(pats.empty());
    // The builder's CRC agrees with the muxer's: a whole section sums to 0.
    EXPECT_EQ(fmt_test::SectionCrc32(pats[0].data(), pats[0].size()), 0u);
    EXPECT_EQ(pats[0], fmt_test::BuildPat(0x0042, {{0x0101, 0x0100}}));
    auto pat = NewRecord<PatInfo>();
    ASSERT_EQ(PLUGIN_PAT_Parser(pats[0].data(), Len(pats[0]), pat.get()), 0);
    EXPECT_EQ(pat->u16TsId, 0x0042);
    ASSERT_EQ(pat->u32ProgNum, 1u);
    EXPECT_EQ(pat->astProg[0].u16ProgNum, 0x0101);
    EXPECT_EQ(pat->astProg[0].u16Pid, 0x0100);

    const auto pmts = fmt_test::SectionsOnPid(ts, 0x0100);
    ASSERT_FALSE(pmts.empty());
    PmtHolder pmt;
    ASSERT_EQ(pmt.Parse(pmts[0]), 0);
    EXPECT_EQ(pmt.info->u16ProgNum, 0x0101);
    EXPECT_EQ(pmt.info->u16PcrPid, 0x0200);
    ASSERT_EQ(pmt.info->u32StreamNum, 2u);
    EXPECT_EQ(pmt.info->astStream[0].u32StreamType, 0x02u);
    EXPECT_EQ(pmt.info->astStream[0].u16Pid, 0x0200);
    const PmtStream& audio = pmt.info->astStream[1];
    EXPECT_EQ(audio.u32StreamType, 0x06u);
    EXPECT_EQ(audio.u16Pid, 0x0201);
    ASSERT_EQ(audio.u32DescNum, 3u);
    EXPECT_EQ(audio.astDesc[0].u32Tag, 0x05u);
    EXPECT_EQ(Bytes(audio.astDesc[0].pu8Data + 2, audio.astDesc[0].pu8Data + 6),
              Bytes({'A', 'C', '-', '3'}));
    EXPECT_EQ(audio.astDesc[1].u32Tag, 0x6Au);
    EXPECT_EQ(DescriptorBytes(audio.astDesc[2]), fmt_test::LanguageDescriptor("eng"));

    const auto sdts = fmt_test::SectionsOnPid(ts, 0x0011);
    ASSERT_FALSE(sdts.empty());
    auto sdt = NewRecord<SdtInfo>();
    ASSERT_EQ(PLUGIN_SDT_Parser(sdts[0].data(), Len(sdts[0]), sdt.get(), kKeepAll), 0);
    EXPECT_EQ(sdt->u16TsId, 0x0042);
    EXPECT_EQ(sdt->u16OrigNetworkId, 0x2233);
    ASSERT_EQ(sdt->u32ServiceNum, 1u);
    EXPECT_EQ(sdt->astService[0].u16ServiceId, 0x0101);
    ASSERT_EQ(sdt->astService[0].u32DescNum, 1u);
    EXPECT_EQ(DescriptorBytes(sdt->astService[0].astDesc[0]),
              fmt_test::ServiceDescriptor(1, "Movara", "PsiFixture"));
}

}  // namespace
