// Channels of the software demultiplexer through its C interface: blocking
// acquisition, TS input, handles and error codes, and tear-down in any
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "dmx_rig.h"
#include "qv_unf_dmx.h"
#include "ts_section_packer.h"

namespace fmt_test {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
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

}  // namespace
}  // namespace fmt_test
