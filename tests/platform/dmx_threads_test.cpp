// The software demultiplexer under load: a feeding thread against a reading
// thread, and bounded memory while a channel is not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "dmx_rig.h"
#include "qv_unf_dmx.h"
#include "ts_section_packer.h"

namespace fmt_test {
namespace {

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
