// Sections out of the software demultiplexer through its C interface:
// assembly from packets, faults in the packet stream, packet sync, CRC
// handling and filtering.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "dmx_rig.h"
#include "qv_unf_dmx.h"
#include "ts_section_packer.h"

namespace fmt_test {
namespace {

// ---- section assembly -----------------------------------------------------

struct AssemblyCase {
    const char* name;
    std::vector<size_t> sizes;
    SectionPackOptions options;
    size_t chunk;
    size_t junkBefore;
};

class SectionAssembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(SectionAssembly, DeliversEverySectionWholeAndInOrder)
{
    const AssemblyCase& c = GetParam();
    const std::vector<Bytes> sections = SectionsOfSizes(c.sizes);
    Bytes stream(c.junkBefore, 0x47);
    SectionPacker packer(c.options);
    packer.Pack(sections, stream);
    packer.Flush(stream);

    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll);
    ASSERT_EQ(rig.Feed(stream, c.chunk), 0);
    EXPECT_EQ(rig.Drain(channel), sections);
}

INSTANTIATE_TEST_SUITE_P(
    Packing, SectionAssembly,
    ::testing::Values(
        AssemblyCase{"OnePerPacket", {20}, Pack(), 9400, 0},
        AssemblyCase{"SpanningPackets", {1000}, Pack(), 9400, 0},
        AssemblyCase{"LargestSection", {4096}, Pack(), 9400, 0},
        AssemblyCase{"SeveralInOnePacket", {20, 30, 40, 25}, Pack(), 9400, 0},
        AssemblyCase{"PointerFieldPastTail", {300, 300, 300}, Pack(), 9400, 0},
        AssemblyCase{"HeaderSplitOneByte", {182, 50}, Pack(), 9400, 0},
        AssemblyCase{"HeaderSplitTwoBytes", {181, 50}, Pack(), 9400, 0},
        AssemblyCase{"AdaptationFields", {300, 20, 20}, Pack(188, 10), 9400, 0},
        AssemblyCase{"Packets204", {500, 20, 20}, Pack(204), 9400, 0},
        AssemblyCase{"EachInOwnPackets", {20, 200, 20}, Pack(188, 0, false), 9400, 0},
        AssemblyCase{"FedByteByByte", {300, 20}, Pack(), 1, 0},
        AssemblyCase{"FedInOddPieces", {300, 20, 700}, Pack(204), 333, 0},
        AssemblyCase{"JunkBeforeFirstPacket", {300, 20}, Pack(), 9400, 5},
        AssemblyCase{"JunkBefore204Packets", {300, 20}, Pack(204), 9400, 3},
        // 192: the 4 bytes behind each 188 are the next packet's time code
        AssemblyCase{"Packets192", {500, 20, 20}, Pack(192), 9400, 4},
        AssemblyCase{"Packets192InOddPieces", {300, 20, 700}, Pack(192), 333, 4}),
    [](const ::testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });

// ---- faults in the packet stream --------------------------------------------

// Sections A (400 bytes), B (400) and C (16) packed tight into five packets:
// 0 and 1 carry A, 2 starts B (pointer_field past A's tail), 3 carries B,
// 4 starts C.  CRCs are not checked, so only the packet layer can keep a
// damaged section out.
struct FaultCase {
    const char* name;
    uint8_t adaptationBytes;
    std::function<void(std::vector<Bytes>&)> spoil;
    const char* arrives;
};

void ShiftCounters(std::vector<Bytes>& packets, size_t from, int by)
{
    for (size_t i = from; i < 5; ++i) {
        packets[i][3] = static_cast<uint8_t>((packets[i][3] & 0xF0) | ((packets[i][3] + by) & 0x0F));
    }
}

class PacketFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PacketFaults, LoseOnlyTheDamagedSections)
{
    const std::map<char, Bytes> named{{'A', SectionOfSize(400, 1)}, {'B', SectionOfSize(400, 2)},
                                      {'C', SectionOfSize(16, 3)}};
    SectionPacker packer(Pack(188, GetParam().adaptationBytes));
    Bytes stream;
    packer.Pack({named.at('A'), named.at('B'), named.at('C')}, stream);
    packer.Flush(stream);
    std::vector<Bytes> packets = SplitPackets(stream, 188);
    ASSERT_EQ(packets.size(), 8u);
    GetParam().spoil(packets);
    stream.clear();
    for (const Bytes& packet : packets) {
        stream.insert(stream.end(), packet.begin(), packet.end());
    }

    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll, QV_DMX_CRC_OFF);
    ASSERT_EQ(rig.Feed(stream), 0);
    std::vector<Bytes> expected;
    for (const char* name = GetParam().arrives; *name != '\0'; ++name) {
        expected.push_back(named.at(*name));
    }
    EXPECT_EQ(rig.Drain(channel), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PacketFaults,
    ::testing::Values(
        FaultCase{"Intact", 0, [](std::vector<Bytes>&) {}, "ABC"},
        FaultCase{"LostContinuationPacket", 0, [](std::vector<Bytes>& p) { p.erase(p.begin() + 1); }, "BC"},
        FaultCase{"LostUnitStartPacket", 0, [](std::vector<Bytes>& p) { p.erase(p.begin() + 2); }, "C"},
        FaultCase{"RepeatedPacket", 0, [](std::vector<Bytes>& p) { p.insert(p.begin() + 1, p[1]); }, "ABC"},
        FaultCase{"CounterJump", 0, [](std::vector<Bytes>& p) { ShiftCounters(p, 1, 5); }, "BC"},
        FaultCase{"CounterJumpAnnounced", 2,
                  [](std::vector<Bytes>& p) {
                      p[1][5] |= 0x80;  // discontinuity_indicator
                      ShiftCounters(p, 1, 5);
                  },
                  "ABC"},
        FaultCase{"UnitStartCutsSectionShort", 0,
                  [](std::vector<Bytes>& p) {
                      p.erase(p.begin() + 1);
                      ShiftCounters(p, 1, -1);
                  },
                  "BC"},
        FaultCase{"TransportError", 0, [](std::vector<Bytes>& p) { p[1][1] |= 0x80; }, "BC"},
        FaultCase{"Scrambled", 0, [](std::vector<Bytes>& p) { p[2][3] |= 0x80; }, "C"},
        FaultCase{"NoPayload", 0, [](std::vector<Bytes>& p) { p[1][3] = (p[1][3] & 0xCF) | 0x20; }, "BC"},
        FaultCase{"PointerFieldBeyondPacket", 0, [](std::vector<Bytes>& p) { p[0][4] = 0xC0; }, "BC"},
        FaultCase{"AdaptationLengthTooLong", 0,
                  [](std::vector<Bytes>& p) {
                      p[0][3] = (p[0][3] & 0x0F) | 0x30;
                      p[0][4] = 183;
                  },
                  "BC"},
        FaultCase{"SectionLengthTooLarge", 0, [](std::vector<Bytes>& p) { p[0][6] = 0xBF; p[0][7] = 0xFF; }, "BC"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(PacketSync, RefedFileWithCutPacketResynchronises)
{
    // The feeding thread starts the file again at its end: a cut packet is
    // followed by the first packet of the file.
    SectionPacker packer(Pack(188, 0, false));
    Bytes file;
    packer.Pack({SectionOfSize(20, 1), SectionOfSize(300, 2), SectionOfSize(20, 3)}, file);
    Bytes cutFile(file.begin(), file.end() - 100);
    Bytes stream = cutFile;
    SectionPacker again(Pack(188, 0, false));
    again.SkipContinuity(4);  // the counters of the file's start
    stream.insert(stream.end(), file.begin(), file.end());
    stream.insert(stream.end(), file.begin(), file.begin() + 188);
    again.Flush(stream);

    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll);
    ASSERT_EQ(rig.Feed(stream), 0);
    const std::vector<Bytes> got = rig.Drain(channel);
    const std::vector<Bytes> expected{SectionOfSize(20, 1), SectionOfSize(300, 2), SectionOfSize(20, 1),
                                      SectionOfSize(300, 2), SectionOfSize(20, 3), SectionOfSize(20, 1)};
    EXPECT_EQ(got, expected);
}

TEST(PacketSync, OnlyTheChannelsPidIsAssembled)
{
    SectionPackOptions other = Pack();
    other.u16Pid = 0x101;
    Bytes stream;
    SectionPacker mine(Pack());
    SectionPacker theirs(other);
    theirs.Pack({SectionOfSize(200, 9)}, stream);
    mine.Pack({SectionOfSize(200, 1)}, stream);
    theirs.Pack({SectionOfSize(20, 9)}, stream);
    mine.Pack({SectionOfSize(20, 2)}, stream);
    mine.Flush(stream);

    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll);
    ASSERT_EQ(rig.Feed(stream), 0);
    EXPECT_EQ(rig.Drain(channel), (std::vector<Bytes>{SectionOfSize(200, 1), SectionOfSize(20, 2)}));
}

// ---- CRC ------------------------------------------------------------------

struct CrcCase {
    uint32_t mode;
    bool badLongArrives;
    bool shortArrives;
    uint32_t badLongType;
};

class CrcModes : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CrcModes, CheckAsTheChannelAsks)
{
    Bytes bad = SectionOfSize(40, 1);
    bad[20] ^= 0x01;
    const Bytes good = SectionOfSize(40, 2);
    const Bytes shortForm = MakeShortSection(0x70, {1, 2, 3, 4, 5});
    SectionPacker packer(Pack());
    Bytes stream;
    packer.Pack({bad, shortForm, good, SectionOfSize(16, 3)}, stream);
    packer.Flush(stream);

    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll, GetParam().mode);
    ASSERT_EQ(rig.Feed(stream), 0);
    std::vector<uint32_t> types;
    const std::vector<Bytes> got = rig.Drain(channel, 0, &types);
    std::vector<Bytes> expected;
    std::vector<uint32_t> expectedTypes;
    if (GetParam().badLongArrives) {
        expected.push_back(bad);
        expectedTypes.push_back(GetParam().badLongType);
    }
    if (GetParam().shortArrives) {
        expected.push_back(shortForm);
        expectedTypes.push_back(GetParam().mode == QV_DMX_CRC_FORCE_DELIVER ? QV_DMX_DATA_CRC_ERROR
                                                                            : QV_DMX_DATA_SECTION);
    }
    expected.push_back(good);
    expected.push_back(SectionOfSize(16, 3));
    expectedTypes.push_back(QV_DMX_DATA_SECTION);
    expectedTypes.push_back(QV_DMX_DATA_SECTION);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(types, expectedTypes);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CrcModes,
    ::testing::Values(CrcCase{QV_DMX_CRC_OFF, true, true, QV_DMX_DATA_SECTION},
                      CrcCase{QV_DMX_CRC_FORCE_DISCARD, false, false, 0},
                      CrcCase{QV_DMX_CRC_FORCE_DELIVER, true, true, QV_DMX_DATA_CRC_ERROR},
                      CrcCase{QV_DMX_CRC_BY_SYNTAX_DISCARD, false, true, 0},
                      CrcCase{QV_DMX_CRC_BY_SYNTAX_DELIVER, true, true, QV_DMX_DATA_CRC_ERROR}));

// ---- filters --------------------------------------------------------------

struct FilterCase {
    const char* name;
    QvDmxFilterAttr filter;
    std::vector<int> expected;  // indexes into the table sections
};

// The sections packed behind what the packer wrote before, counters running on.
Bytes Packed(SectionPacker& packer, const std::vector<Bytes>& sections)
{
    Bytes stream;
    packer.Pack(sections, stream);
    packer.Flush(stream);
    return stream;
}

std::vector<Bytes> TableSections()
{
    return {LongSection({0x00, 0x0001}, {0x00, 0x01, 0xE1, 0x00}),  // 0 PAT
            LongSection({0x02, 0x0001}, {0xE1, 0x01, 0xF0, 0x00}),  // 1 PMT of program 1
            LongSection({0x02, 0x0002}, {0xE1, 0x01, 0xF0, 0x00}),  // 2 PMT of program 2
            LongSection({0x42, 0x0005, 3}, {0x00, 0x01, 0xFF}),     // 3 SDT, version 3
            MakeShortSection(0x70, {0x11, 0x22})};                    // 4 TDT-like, 5 bytes
}

QvDmxFilterAttr WithJunkBeyondDepth(QvDmxFilterAttr filter)
{
    // Bytes past the depth are never compared, whatever they hold.
    filter.au8Match[1] = 0x55;
    filter.au8Mask[1] = 0x00;
    filter.au8Negate[2] = 0xFF;
    return filter;
}

class Filtering : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filtering, PassesExactlyTheMatchingSections)
{
    const std::vector<Bytes> sections = TableSections();
    SectionPacker packer(Pack());
    Bytes stream;
    packer.Pack(sections, stream);
    packer.Pack(sections, stream);
    packer.Flush(stream);

    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, GetParam().filter, QV_DMX_CRC_BY_SYNTAX_DISCARD);
    ASSERT_EQ(rig.Feed(stream), 0);
    std::vector<Bytes> expected;
    for (int pass = 0; pass < 2; ++pass) {
        for (int index : GetParam().expected) {
            expected.push_back(sections[index]);
        }
    }
    EXPECT_EQ(rig.Drain(channel), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, Filtering,
    ::testing::Values(
        FilterCase{"PatFilter", MakeFilter({0x00}), {0}},
        FilterCase{"PmtOfProgram2", MakeFilter({0x02, 0x00, 0x02}), {2}},
        FilterCase{"AnyPmt", MakeFilter({0x02, 0x00, 0x00}, {0x00, 0xFF, 0xFF}), {1, 2}},
        FilterCase{"OneBitOfTableId", MakeFilter({0x40}, {0xBF}), {3, 4}},
        FilterCase{"VersionBits", MakeFilter({0x42, 0, 0, (3 << 1)}, {0, 0xFF, 0xFF, 0xC1}), {3}},
        FilterCase{"NotPmt", MakeFilter({0x02}, {0x00}, {0xFF}), {0, 3, 4}},
        FilterCase{"PmtButNotProgram1", MakeFilter({0x02, 0x00, 0x01}, {}, {0x00, 0xFF, 0xFF}), {2}},
        FilterCase{"DepthZeroTakesAll", MakeFilter({}), {0, 1, 2, 3, 4}},
        FilterCase{"BytesBeyondDepthIgnored", WithJunkBeyondDepth(MakeFilter({0x00})), {0}},
        FilterCase{"ComparedByteBeyondShortSection", MakeFilter({0x70, 0, 0, 0, 0, 0}, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0}),
                   {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(Filtering, TwoFiltersOnAChannelPassEither_NoFilterPassesNothing)
{
    const std::vector<Bytes> sections = TableSections();
    SectionPacker packer(Pack());
    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, MakeFilter({0x00}));
    const QvDmxFilterAttr sdt = MakeFilter({0x42});
    uint32_t second = 0;
    ASSERT_EQ(QV_UNF_DMX_CreateFilter(rig.DmxId(), &sdt, &second), 0);
    ASSERT_EQ(QV_UNF_DMX_AttachFilter(second, channel), 0);
    ASSERT_EQ(rig.Feed(Packed(packer, sections)), 0);
    EXPECT_EQ(rig.Drain(channel), (std::vector<Bytes>{sections[0], sections[3]}));

    ASSERT_EQ(QV_UNF_DMX_DetachFilter(second, channel), 0);
    ASSERT_EQ(QV_UNF_DMX_DetachFilter(rig.LastFilter(), channel), 0);
    ASSERT_EQ(rig.Feed(Packed(packer, sections)), 0);
    EXPECT_TRUE(rig.Drain(channel).empty());
    // The same input with a filter attached again does come through.
    ASSERT_EQ(QV_UNF_DMX_AttachFilter(second, channel), 0);
    ASSERT_EQ(rig.Feed(Packed(packer, sections)), 0);
    EXPECT_EQ(rig.Drain(channel), std::vector<Bytes>{sections[3]});
    EXPECT_EQ(QV_UNF_DMX_DestroyFilter(second), 0);
}

TEST(Filtering, SetFilterAttrChangesWhatComesNext)
{
    const std::vector<Bytes> sections = TableSections();
    SectionPacker packer(Pack());
    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, MakeFilter({0x00}));
    ASSERT_EQ(rig.Feed(Packed(packer, sections)), 0);
    EXPECT_EQ(rig.Drain(channel), std::vector<Bytes>{sections[0]});
    const QvDmxFilterAttr pmt1 = MakeFilter({0x02, 0x00, 0x01});
    ASSERT_EQ(QV_UNF_DMX_SetFilterAttr(rig.LastFilter(), &pmt1), 0);
    ASSERT_EQ(rig.Feed(Packed(packer, sections)), 0);
    EXPECT_EQ(rig.Drain(channel), std::vector<Bytes>{sections[1]});
}

}  // namespace
}  // namespace fmt_test
