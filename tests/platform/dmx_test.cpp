// The software demultiplexer through its C interface: section assembly from
// packets, filtering, CRC handling, blocking acquisition, tear-down in any
// order, a feeding thread against a reading thread, and bounded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "dmx_rig.h"
#include "qv_unf_dmx.h"
#include "ts_section_packer.h"

namespace fmt_test {
namespace {

using Clock = std::chrono::steady_clock;

const QvDmxFilterAttr kAcceptAll = MakeFilter({});

// A long section of the given total size whose body bytes tell it apart.
Bytes SectionOfSize(size_t total, uint16_t u16Extension, uint8_t u8TableId = 0x42)
{
    Bytes body(total - 12);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 7 + u16Extension);
    }
    return LongSection({u8TableId, u16Extension}, body);
}

std::vector<Bytes> SectionsOfSizes(const std::vector<size_t>& sizes)
{
    std::vector<Bytes> sections;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sections.push_back(SectionOfSize(sizes[i], static_cast<uint16_t>(i + 1)));
    }
    return sections;
}

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---- section assembly -----------------------------------------------------

struct AssemblyCase {
    const char* name;
    std::vector<size_t> sizes;
    SectionPackOptions options;
    size_t chunk;
    size_t junkBefore;
};

SectionPackOptions Pack(uint32_t packetSize = 188, uint8_t adaptation = 0, bool tight = true)
{
    SectionPackOptions options;
    options.u16Pid = 0x100;
    options.u32PacketSize = packetSize;
    options.u8AdaptationBytes = adaptation;
    options.bPackTight = tight;
    return options;
}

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

// ---- acquisition ------------------------------------------------------------

TEST(Acquire, WaitsForItsTimeoutWhenNothingComes)
{
    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll);
    for (uint32_t timeout : {0u, 60u}) {
        uint32_t count = 7;
        QvDmxSectionData data{};
        const auto start = Clock::now();
        EXPECT_EQ(QV_UNF_DMX_AcquireBuf(channel, 1, &count, &data, timeout), QV_ERR_DMX_TIMEOUT);
        EXPECT_GE(MsSince(start), static_cast<int64_t>(timeout));
        EXPECT_EQ(count, 0u);
    }
}

TEST(Acquire, WakesWhenASectionArrivesFromAnotherThread)
{
    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll);
    Bytes stream;
    SectionPacker packer(Pack());
    packer.Pack({SectionOfSize(300, 1), SectionOfSize(16, 2)}, stream);
    packer.Flush(stream);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        rig.Feed(stream);
    });
    uint32_t count = 0;
    QvDmxSectionData data{};
    const auto start = Clock::now();
    const int32_t result = QV_UNF_DMX_AcquireBuf(channel, 1, &count, &data, 20000);
    const int64_t waited = MsSince(start);
    feeder.join();
    ASSERT_EQ(result, 0);
    ASSERT_EQ(count, 1u);
    EXPECT_LT(waited, 10000);  // woken by the section, not by the timeout
    EXPECT_EQ(Bytes(data.pu8Data, data.pu8Data + data.u32Length), SectionOfSize(300, 1));
    EXPECT_EQ(QV_UNF_DMX_ReleaseBuf(channel, 1, &data), 0);
}

TEST(Acquire, ClosingTheChannelEndsAWait)
{
    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        QV_UNF_DMX_CloseChannel(channel);
    });
    uint32_t count = 0;
    QvDmxSectionData data{};
    const auto start = Clock::now();
    EXPECT_EQ(QV_UNF_DMX_AcquireBuf(channel, 1, &count, &data, 20000), QV_ERR_DMX_NOT_OPEN);
    EXPECT_LT(MsSince(start), 10000);
    closer.join();
    EXPECT_EQ(count, 0u);
}

TEST(Acquire, SeveralAtOnceAndReleaseInAnyOrder)
{
    DmxRig rig;
    const uint32_t channel = rig.OpenChannel(0x100, kAcceptAll);
    const std::vector<Bytes> sections = SectionsOfSizes({20, 30, 40, 50, 60});
    Bytes stream;
    SectionPacker packer(Pack());
    packer.Pack(sections, stream);
    packer.Pack({SectionOfSize(16, 99)}, stream);
    packer.Flush(stream);
    ASSERT_EQ(rig.Feed(stream), 0);

    std::array<QvDmxSectionData, 3> data{};
    uint32_t count = 0;
    ASSERT_EQ(QV_UNF_DMX_AcquireBuf(channel, 3, &count, data.data(), 0), 0);
    ASSERT_EQ(count, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Bytes(data[i].pu8Data, data[i].pu8Data + data[i].u32Length), sections[i]);
    }
    // Release: a record not handed out, or one twice, releases nothing.
    uint8_t stranger = 0;
    const std::array<QvDmxSectionData, 2> withStranger{data[1], QvDmxSectionData{&stranger, 1, 0}};
    EXPECT_EQ(QV_UNF_DMX_ReleaseBuf(channel, 2, withStranger.data()), QV_ERR_DMX_NOT_ACQUIRED);
    const std::array<QvDmxSectionData, 2> twice{data[1], data[1]};
    EXPECT_EQ(QV_UNF_DMX_ReleaseBuf(channel, 2, twice.data()), QV_ERR_DMX_NOT_ACQUIRED);
    EXPECT_EQ(QV_UNF_DMX_ReleaseBuf(channel, 1, &data[1]), 0);
    EXPECT_EQ(QV_UNF_DMX_ReleaseBuf(channel, 1, &data[1]), QV_ERR_DMX_NOT_ACQUIRED);
    const std::array<QvDmxSectionData, 2> rest{data[2], data[0]};
    EXPECT_EQ(QV_UNF_DMX_ReleaseBuf(channel, 2, rest.data()), 0);
    // What was not acquired comes next.
    EXPECT_EQ(rig.Drain(channel), (std::vector<Bytes>{sections[3], sections[4], SectionOfSize(16, 99)}));
}

// ---- input, handles and error codes -----------------------------------------

TEST(TsInput, PortAndBufferCodes)
{
    uint32_t port = 0;
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(3, &port), static_cast<int32_t>(0x80150008u));
    ASSERT_EQ(QV_UNF_DMX_AttachTSPort(3, 5), 0);
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(3, &port), 0);
    EXPECT_EQ(port, 5u);
    ASSERT_EQ(QV_UNF_DMX_AttachTSPort(3, 6), 0);  // moves the demux to another port
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(3, &port), 0);
    EXPECT_EQ(port, 6u);

    uint32_t buffer = 0;
    uint32_t again = 0;
    uint32_t fetched = 0;
    ASSERT_EQ(QV_UNF_DMX_CreateTSBuffer(6, 2097152, &buffer), 0);
    EXPECT_EQ(QV_UNF_DMX_CreateTSBuffer(6, 2097152, &again), static_cast<int32_t>(0x8015000Au));
    ASSERT_EQ(QV_UNF_DMX_GetTSBufferHandle(6, &fetched), 0);
    EXPECT_EQ(fetched, buffer);

    QvDmxTsData room{};
    EXPECT_EQ(QV_UNF_DMX_PutTSBuffer(buffer, 10), QV_ERR_DMX_BAD_STATE);  // nothing reserved
    ASSERT_EQ(QV_UNF_DMX_GetTSBuffer(buffer, 9400, &room), 0);
    EXPECT_GE(room.u32Size, 9400u);
    EXPECT_EQ(QV_UNF_DMX_PutTSBuffer(buffer, 9401), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_PutTSBuffer(buffer, 0), 0);
    EXPECT_EQ(QV_UNF_DMX_GetTSBuffer(buffer, 2097153, &room), QV_ERR_DMX_INVALID_PARA);

    EXPECT_EQ(QV_UNF_DMX_DestroyTSBuffer(buffer), 0);
    EXPECT_EQ(QV_UNF_DMX_DestroyTSBuffer(buffer), QV_ERR_DMX_INVALID_HANDLE);
    EXPECT_EQ(QV_UNF_DMX_GetTSBuffer(buffer, 9400, &room), QV_ERR_DMX_INVALID_HANDLE);
    EXPECT_EQ(QV_UNF_DMX_GetTSBufferHandle(6, &fetched), QV_ERR_DMX_INVALID_HANDLE);
    EXPECT_EQ(QV_UNF_DMX_DetachTSPort(3), 0);
    EXPECT_EQ(QV_UNF_DMX_DetachTSPort(3), static_cast<int32_t>(0x80150008u));
}

// One TS input feeds one demux: a second demux that asks for a port in use
// is refused and the first keeps it; once it is detached the port is free.
TEST(TsInput, APortInUseIsNotAttachedToASecondDemux)
{
    ASSERT_EQ(QV_UNF_DMX_AttachTSPort(1, 4), 0);
    EXPECT_EQ(QV_UNF_DMX_AttachTSPort(1, 4), 0);  // the same attachment again
    EXPECT_EQ(QV_UNF_DMX_AttachTSPort(2, 4), QV_ERR_DMX_PORT_IN_USE);
    uint32_t port = 0;
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(2, &port), QV_ERR_DMX_NOT_ATTACHED);
    ASSERT_EQ(QV_UNF_DMX_GetTSPortId(1, &port), 0);
    EXPECT_EQ(port, 4u);
    // A demux attached elsewhere keeps that attachment when refused.
    ASSERT_EQ(QV_UNF_DMX_AttachTSPort(2, 5), 0);
    EXPECT_EQ(QV_UNF_DMX_AttachTSPort(2, 4), QV_ERR_DMX_PORT_IN_USE);
    ASSERT_EQ(QV_UNF_DMX_GetTSPortId(2, &port), 0);
    EXPECT_EQ(port, 5u);
    EXPECT_EQ(QV_UNF_DMX_DetachTSPort(1), 0);
    EXPECT_EQ(QV_UNF_DMX_AttachTSPort(2, 4), 0);
    EXPECT_EQ(QV_UNF_DMX_DetachTSPort(2), 0);
}

TEST(TsInput, RefusesArgumentsOutOfRange)
{
    uint32_t out = 0;
    const QvDmxChannelAttr good{16384, QV_DMX_CHANNEL_SECTION, 3, QV_DMX_OUTPUT_PLAY};
    const QvDmxFilterAttr filter = MakeFilter({0});
    QvDmxFilterAttr tooDeep = filter;
    tooDeep.u32Depth = 17;
    const std::vector<QvDmxChannelAttr> badAttrs{{16384, 1, 3, 1}, {16384, 0, 5, 1}, {16384, 0, 3, 0},
                                                 {100, 0, 3, 1},   {4194305, 0, 3, 1}};
    for (const QvDmxChannelAttr& attr : badAttrs) {
        EXPECT_EQ(QV_UNF_DMX_CreateChannel(0, &attr, &out), QV_ERR_DMX_INVALID_PARA);
    }
    EXPECT_EQ(QV_UNF_DMX_CreateChannel(QV_DMX_DEMUX_NUM, &good, &out), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_CreateChannel(0, nullptr, &out), QV_ERR_DMX_NULL_PTR);
    EXPECT_EQ(QV_UNF_DMX_CreateFilter(0, &tooDeep, &out), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_CreateTSBuffer(QV_DMX_PORT_NUM, 2097152, &out), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_CreateTSBuffer(0, 100, &out), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_AttachTSPort(QV_DMX_DEMUX_NUM, 0), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_AttachTSPort(0, QV_DMX_PORT_NUM), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_GetTSPortId(0, nullptr), QV_ERR_DMX_NULL_PTR);
    for (uint32_t stale : {0u, 0xFFFFFFFFu, 0x02000001u}) {
        EXPECT_EQ(QV_UNF_DMX_OpenChannel(stale), QV_ERR_DMX_INVALID_HANDLE);
        EXPECT_EQ(QV_UNF_DMX_DestroyFilter(stale), QV_ERR_DMX_INVALID_HANDLE);
        EXPECT_EQ(QV_UNF_DMX_PutTSBuffer(stale, 1), QV_ERR_DMX_INVALID_HANDLE);
    }

    ASSERT_EQ(QV_UNF_DMX_CreateChannel(0, &good, &out), 0);
    EXPECT_EQ(QV_UNF_DMX_OpenChannel(out), QV_ERR_DMX_BAD_STATE);  // no PID yet
    EXPECT_EQ(QV_UNF_DMX_SetChannelPID(out, 0x1FFF), QV_ERR_DMX_INVALID_PARA);
    ASSERT_EQ(QV_UNF_DMX_SetChannelPID(out, 0x10), 0);
    ASSERT_EQ(QV_UNF_DMX_OpenChannel(out), 0);
    EXPECT_EQ(QV_UNF_DMX_SetChannelPID(out, 0x11), QV_ERR_DMX_BAD_STATE);  // open
    uint32_t otherDemuxFilter = 0;
    ASSERT_EQ(QV_UNF_DMX_CreateFilter(1, &filter, &otherDemuxFilter), 0);
    EXPECT_EQ(QV_UNF_DMX_AttachFilter(otherDemuxFilter, out), QV_ERR_DMX_INVALID_PARA);
    EXPECT_EQ(QV_UNF_DMX_DetachFilter(otherDemuxFilter, out), QV_ERR_DMX_BAD_STATE);
    EXPECT_EQ(QV_UNF_DMX_DestroyFilter(otherDemuxFilter), 0);
    EXPECT_EQ(QV_UNF_DMX_DestroyChannel(out), 0);
}

TEST(Handles, AStaleHandleNeverReachesTheNextObjectInItsSlot)
{
    const QvDmxChannelAttr attr{16384, QV_DMX_CHANNEL_SECTION, 3, QV_DMX_OUTPUT_PLAY};
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(QV_UNF_DMX_CreateChannel(0, &attr, &first), 0);
    ASSERT_EQ(QV_UNF_DMX_DestroyChannel(first), 0);
    ASSERT_EQ(QV_UNF_DMX_CreateChannel(0, &attr, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(QV_UNF_DMX_SetChannelPID(first, 0), QV_ERR_DMX_INVALID_HANDLE);
    EXPECT_EQ(QV_UNF_DMX_DestroyChannel(first), QV_ERR_DMX_INVALID_HANDLE);
    EXPECT_EQ(QV_UNF_DMX_SetChannelPID(second, 0), 0);
    EXPECT_EQ(QV_UNF_DMX_DestroyChannel(second), 0);
}

// ---- tear-down --------------------------------------------------------------

enum Step { kClose, kDetachFilter, kDestroyFilter, kDestroyChannel, kDetachPort, kDestroyBuffer };

// Whether a step still has its objects when it runs after `done`.
bool StepHasObjects(Step step, const std::vector<Step>& done)
{
    auto ran = [&](Step s) { return std::find(done.begin(), done.end(), s) != done.end(); };
    switch (step) {
    case kClose: return !ran(kDestroyChannel);
    case kDetachFilter: return !ran(kDestroyChannel) && !ran(kDestroyFilter) && !ran(kDetachFilter);
    case kDestroyFilter: return true;
    case kDestroyChannel: return true;
    case kDetachPort: return true;
    case kDestroyBuffer: return true;
    }
    return false;
}

int32_t RunStep(Step step, uint32_t channel, uint32_t filter, uint32_t buffer)
{
    switch (step) {
    case kClose: return QV_UNF_DMX_CloseChannel(channel);
    case kDetachFilter: return QV_UNF_DMX_DetachFilter(filter, channel);
    case kDestroyFilter: return QV_UNF_DMX_DestroyFilter(filter);
    case kDestroyChannel: return QV_UNF_DMX_DestroyChannel(channel);
    case kDetachPort: return QV_UNF_DMX_DetachTSPort(2);
    case kDestroyBuffer: return QV_UNF_DMX_DestroyTSBuffer(buffer);
    }
    return -1;
}

TEST(TearDown, AnyOrderReleasesEverything)
{
    std::vector<Step> order{kClose, kDetachFilter, kDestroyFilter, kDestroyChannel, kDetachPort, kDestroyBuffer};
    Bytes stream;
    SectionPacker(Pack()).Pack({SectionOfSize(300, 1), SectionOfSize(300, 2), SectionOfSize(16, 3)}, stream);
    // The first half of the second section stays in progress.
    stream.resize(stream.size() - 188 - 100);
    int orders = 0;
    do {
        ++orders;
        QV_UNF_DMX_AttachTSPort(2, 9);
        uint32_t buffer = 0;
        ASSERT_EQ(QV_UNF_DMX_CreateTSBuffer(9, QV_DMX_TSBUFFER_MIN_SIZE, &buffer), 0);
        const QvDmxChannelAttr attr{8192, QV_DMX_CHANNEL_SECTION, 3, QV_DMX_OUTPUT_PLAY};
        const QvDmxFilterAttr filterAttr = MakeFilter({0x42});
        uint32_t channel = 0;
        uint32_t filter = 0;
        ASSERT_EQ(QV_UNF_DMX_CreateChannel(2, &attr, &channel), 0);
        ASSERT_EQ(QV_UNF_DMX_SetChannelPID(channel, 0x100), 0);
        ASSERT_EQ(QV_UNF_DMX_CreateFilter(2, &filterAttr, &filter), 0);
        ASSERT_EQ(QV_UNF_DMX_AttachFilter(filter, channel), 0);
        ASSERT_EQ(QV_UNF_DMX_OpenChannel(channel), 0);
        for (size_t pos = 0; pos < stream.size(); pos += 1000) {
            QvDmxTsData room{};
            const uint32_t len = static_cast<uint32_t>(std::min<size_t>(1000, stream.size() - pos));
            ASSERT_EQ(QV_UNF_DMX_GetTSBuffer(buffer, len, &room), 0);
            std::copy(stream.begin() + pos, stream.begin() + pos + len, room.pu8Data);
            ASSERT_EQ(QV_UNF_DMX_PutTSBuffer(buffer, len), 0);
        }
        uint32_t count = 0;
        QvDmxSectionData held{};
        ASSERT_EQ(QV_UNF_DMX_AcquireBuf(channel, 1, &count, &held, 0), 0);  // never released

        std::vector<Step> done;
        for (Step step : order) {
            const int32_t result = RunStep(step, channel, filter, buffer);
            if (StepHasObjects(step, done)) {
                EXPECT_EQ(result, 0) << "step " << step << " after " << done.size() << " steps";
            } else {
                EXPECT_NE(result, 0) << "step " << step << " after " << done.size() << " steps";
            }
            done.push_back(step);
        }
        EXPECT_EQ(QV_UNF_DMX_CloseChannel(channel), QV_ERR_DMX_INVALID_HANDLE);
        EXPECT_EQ(QV_UNF_DMX_DestroyFilter(filter), QV_ERR_DMX_INVALID_HANDLE);
        EXPECT_EQ(QV_UNF_DMX_DestroyTSBuffer(buffer), QV_ERR_DMX_INVALID_HANDLE);
        EXPECT_EQ(QV_UNF_DMX_ReleaseBuf(channel, 1, &held), QV_ERR_DMX_INVALID_HANDLE);
        if (HasFailure()) {
            break;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 720);

    // No slot was left behind: every channel and filter can still be made.
    const QvDmxChannelAttr attr{8192, QV_DMX_CHANNEL_SECTION, 3, QV_DMX_OUTPUT_PLAY};
    const QvDmxFilterAttr filterAttr = MakeFilter({0});
    std::vector<uint32_t> channels(QV_DMX_CHANNEL_NUM);
    std::vector<uint32_t> filters(QV_DMX_FILTER_NUM);
    for (uint32_t& channel : channels) {
        EXPECT_EQ(QV_UNF_DMX_CreateChannel(0, &attr, &channel), 0);
    }
    for (uint32_t& filter : filters) {
        EXPECT_EQ(QV_UNF_DMX_CreateFilter(0, &filterAttr, &filter), 0);
    }
    uint32_t extra = 0;
    EXPECT_EQ(QV_UNF_DMX_CreateChannel(0, &attr, &extra), QV_ERR_DMX_NO_RESOURCE);
    EXPECT_EQ(QV_UNF_DMX_CreateFilter(0, &filterAttr, &extra), QV_ERR_DMX_NO_RESOURCE);
    for (uint32_t channel : channels) {
        QV_UNF_DMX_DestroyChannel(channel);
    }
    for (uint32_t filter : filters) {
        QV_UNF_DMX_DestroyFilter(filter);
    }
}

// ---- threads and memory -----------------------------------------------------

// Sections numbered in their extension, on PID 0x100, with noise on 0x101.
Bytes NumberedStream(int count, size_t sectionSize)
{
    SectionPacker mine(Pack());
    SectionPackOptions noise = Pack();
    noise.u16Pid = 0x101;
    SectionPacker other(noise);
    Bytes stream;
    for (int i = 0; i < count; ++i) {
        mine.Pack({SectionOfSize(sectionSize, static_cast<uint16_t>(i))}, stream);
        if (i % 7 == 0) {
            other.Pack({SectionOfSize(300, 0xFFFF)}, stream);
        }
    }
    mine.Flush(stream);
    return stream;
}

uint16_t ExtensionOf(const uint8_t* section)
{
    return static_cast<uint16_t>((section[3] << 8) | section[4]);
}

TEST(Threads, FeederAndReaderLoseNothing)
{
    constexpr int kSections = 3000;
    const Bytes stream = NumberedStream(kSections, 400);
    DmxRig rig(1, 1, QV_DMX_TSBUFFER_MIN_SIZE);
    const uint32_t channel = rig.OpenChannel(0x100, MakeFilter({0x42}), 3, QV_DMX_CHANNEL_MIN_BUFFER);
    std::atomic<int> noRoom{0};
    std::thread feeder([&] {
        for (size_t pos = 0; pos < stream.size();) {
            const size_t len = std::min<size_t>(9400, stream.size() - pos);
            QvDmxTsData room{};
            if (QV_UNF_DMX_GetTSBuffer(rig.TsBuffer(), static_cast<uint32_t>(len), &room) != 0) {
                ++noRoom;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::copy(stream.begin() + pos, stream.begin() + pos + len, room.pu8Data);
            QV_UNF_DMX_PutTSBuffer(rig.TsBuffer(), static_cast<uint32_t>(len));
            pos += len;
        }
    });
    int next = 0;
    bool inOrder = true;
    while (next < kSections) {
        uint32_t count = 0;
        std::array<QvDmxSectionData, 4> data{};
        if (QV_UNF_DMX_AcquireBuf(channel, 4, &count, data.data(), 5000) != 0) {
            break;
        }
        for (uint32_t i = 0; i < count; ++i) {
            inOrder = inOrder && data[i].u32Length == 400 && ExtensionOf(data[i].pu8Data) == next;
            ++next;
        }
        QV_UNF_DMX_ReleaseBuf(channel, count, data.data());
    }
    feeder.join();
    EXPECT_EQ(next, kSections);
    EXPECT_TRUE(inOrder);
    EXPECT_GT(noRoom.load(), 0);  // the small buffers did push back
}

TEST(Memory, AnUnreadChannelHoldsBackInputInsteadOfGrowing)
{
    constexpr int kSections = 2000;
    constexpr size_t kSectionSize = 100;
    const Bytes stream = NumberedStream(kSections, kSectionSize);
    DmxRig rig(1, 1, QV_DMX_TSBUFFER_MIN_SIZE);
    const uint32_t channel = rig.OpenChannel(0x100, MakeFilter({0x42}), 3, QV_DMX_CHANNEL_MIN_BUFFER);
    int next = 0;
    int stalls = 0;
    size_t largestBacklog = 0;
    for (size_t pos = 0; pos < stream.size();) {
        const size_t len = std::min<size_t>(940, stream.size() - pos);
        QvDmxTsData room{};
        const int32_t result = QV_UNF_DMX_GetTSBuffer(rig.TsBuffer(), static_cast<uint32_t>(len), &room);
        if (result == QV_ERR_DMX_NO_ROOM) {
            // Everything the channel holds at this moment, all at once.
            ++stalls;
            std::vector<QvDmxSectionData> held(1024);
            uint32_t count = 0;
            ASSERT_EQ(QV_UNF_DMX_AcquireBuf(channel, 1024, &count, held.data(), 0), 0);
            largestBacklog = std::max<size_t>(largestBacklog, count);
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(ExtensionOf(held[i].pu8Data), next);
                ++next;
            }
            ASSERT_EQ(QV_UNF_DMX_ReleaseBuf(channel, count, held.data()), 0);
            continue;
        }
        ASSERT_EQ(result, 0);
        std::copy(stream.begin() + pos, stream.begin() + pos + len, room.pu8Data);
        ASSERT_EQ(QV_UNF_DMX_PutTSBuffer(rig.TsBuffer(), static_cast<uint32_t>(len)), 0);
        pos += len;
    }
    for (const Bytes& section : rig.Drain(channel)) {
        EXPECT_EQ(ExtensionOf(section.data()), next);
        ++next;
    }
    EXPECT_EQ(next, kSections);
    EXPECT_GT(stalls, 0);
    EXPECT_LE(largestBacklog, QV_DMX_CHANNEL_MIN_BUFFER / kSectionSize);
}

}  // namespace
}  // namespace fmt_test
