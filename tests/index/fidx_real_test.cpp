// Streams from real encoders: the I-frame records are the key frames the
// encoder wrote, at their positions, in chunks of any size.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fidx_harness.h"
#include "format/pvr_index.h"

namespace fmt_test {
namespace {

struct Fixture {
    const char* pszFile;
    uint32_t u32Standard;
};

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Truth {
    uint32_t u32Width = 0, u32Height = 0;
    std::vector<uint64_t> keys;
};

// The sidecar lists packet positions; the record points at the start-code
// prefix, after any leading zero byte of the packet.
Truth ReadTruth(const std::string& path, const Bytes& data)
{
    Truth truth;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "size") {
            words >> truth.u32Width >> truth.u32Height;
        } else if (kind == "key") {
            uint64_t u64Pos = 0;
            words >> u64Pos;
            while (u64Pos + 3 < data.size() && data[u64Pos] == 0 && data[u64Pos + 1] == 0 &&
                   data[u64Pos + 2] == 0) {
                ++u64Pos;
            }
            truth.keys.push_back(u64Pos);
        }
    }
    return truth;
}

class FidxRealStreams : public testing::TestWithParam<Fixture> {};

TEST_P(FidxRealStreams, KeyFramesAreTheEncodersAtEveryChunkSize)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/index/" + GetParam().pszFile;
    const Bytes data = ReadFile(path);
    ASSERT_GT(data.size(), 1000u) << path;
    const Truth truth = ReadTruth(path + ".keys", data);
    ASSERT_GE(truth.keys.size(), 3u);

    for (size_t size : {data.size(), size_t{184}, size_t{1}, size_t{2}, size_t{3}, size_t{17},
                        size_t{4096}}) {
        IndexHarness h(GetParam().u32Standard);
        h.FeedInChunksOf(data, size);
        std::vector<uint64_t> keys;
        uint64_t u64Covered = 0;
        for (const Record& r : h.records) {
            if (r.u32Type == SVR_FIDX_FRAME_I) {
                keys.push_back(r.u64Offset);
            }
            if (r.u32Type != SVR_FIDX_FRAME_PES) {
                u64Covered += r.u32Size;
            }
        }
        // The last key frame is still open when the data ends.
        std::vector<uint64_t> expected = truth.keys;
        if (!keys.empty() && keys.size() + 1 == expected.size()) {
            expected.pop_back();
        }
        EXPECT_EQ(keys, expected) << GetParam().pszFile << " in chunks of " << size;
        EXPECT_GT(u64Covered, data.size() / 2);  // the frames cover the stream
        EXPECT_EQ(h.u32Width, truth.u32Width);
        EXPECT_EQ(h.u32Height, truth.u32Height);
        EXPECT_EQ(h.BadChunkPositions(), 0);
    }
}

TEST_P(FidxRealStreams, AcceptAllHandsOverEveryKeyFrame)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/index/" + GetParam().pszFile;
    const Bytes data = ReadFile(path);
    const Truth truth = ReadTruth(path + ".keys", data);
    IndexHarness h(GetParam().u32Standard, 1);
    h.FeedInChunksOf(data, 184);
    std::vector<uint64_t> keys;
    for (const Record& r : h.Of(SVR_FIDX_FRAME_I)) {
        keys.push_back(r.u64Offset);
        EXPECT_EQ(r.u32Size, 0u);
    }
    EXPECT_EQ(keys, truth.keys) << GetParam().pszFile;
}

INSTANTIATE_TEST_SUITE_P(Encoders, FidxRealStreams,
                         testing::Values(Fixture{"h264_nob.h264", SVR_FIDX_VID_H264},
                                         Fixture{"h264_bf_crop.h264", SVR_FIDX_VID_H264},
                                         Fixture{"mpeg2.m2v", SVR_FIDX_VID_MPEG2},
                                         Fixture{"mpeg4.m4v", SVR_FIDX_VID_MPEG4},
                                         Fixture{"h264_hi10_crop.h264", SVR_FIDX_VID_H264},
                                         Fixture{"h264_422_crop.h264", SVR_FIDX_VID_H264},
                                         Fixture{"h264_444_crop.h264", SVR_FIDX_VID_H264},
                                         Fixture{"h264_gray_crop.h264", SVR_FIDX_VID_H264},
                                         Fixture{"hevc_nob_crop.hevc", SVR_FIDX_VID_HEVC},
                                         Fixture{"hevc_bf_crop.hevc", SVR_FIDX_VID_HEVC},
                                         Fixture{"hevc_main10_crop.hevc", SVR_FIDX_VID_HEVC}),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.pszFile;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// An H.265 stream whose VPS, SPS and PPS come once, in front of its first
// picture (libx265 repeats them before every IRAP picture; they go here):
// every IRAP picture is still a key frame, also when the reading begins
// after the parameter sets, and the later pictures keep their kinds.
TEST(FidxHevc, ParameterSetsThatArriveOnce)
{
    const std::string path = std::string(FMT_FIXTURE_DIR) + "/index/hevc_bf_crop.hevc";
    const Bytes data = ReadFile(path);
    const Truth truth = ReadTruth(path + ".keys", data);
    ASSERT_GE(truth.keys.size(), 4u);
    const es::HevcOnceStream once = es::KeepFirstHevcParameterSets(data);
    ASSERT_LT(once.data.size(), data.size());
    std::vector<uint64_t> expected;
    for (uint64_t u64Key : truth.keys) {
        expected.push_back(once.NewOffset(u64Key));
    }
    const std::vector<Record> whole = RecordsOf(SVR_FIDX_VID_HEVC, data);

    for (size_t size : {size_t{184}, size_t{5}}) {
        IndexHarness h(SVR_FIDX_VID_HEVC, 1);
        h.FeedInChunksOf(once.data, size);
        std::vector<uint64_t> keys;
        for (const Record& r : h.Of(SVR_FIDX_FRAME_I)) {
            keys.push_back(r.u64Offset);
        }
        EXPECT_EQ(keys, expected) << "chunks of " << size;
        EXPECT_EQ(h.u32Width, truth.u32Width);
        EXPECT_EQ(h.u32Height, truth.u32Height);
    }
    // Read from the second key frame on, after the only parameter sets: an
    // instance that saw them before finds every later key frame and tells B
    // pictures from P pictures as on the whole stream.
    IndexHarness h(SVR_FIDX_VID_HEVC);
    h.FeedWhole(Bytes(once.data.begin(), once.data.begin() + static_cast<std::ptrdiff_t>(expected[1])));
    SVR_FIDX_ResetInstance(h.s32Inst);
    const size_t before = h.records.size();
    h.FeedWhole(Bytes(once.data.begin() + static_cast<std::ptrdiff_t>(expected[1]), once.data.end()));
    std::vector<uint64_t> keys;
    size_t bFrames = 0;
    for (size_t i = before; i < h.records.size(); ++i) {
        if (h.records[i].u32Type == SVR_FIDX_FRAME_I) {
            keys.push_back(h.records[i].u64Offset);
        }
        bFrames += h.records[i].u32Type == SVR_FIDX_FRAME_B ? 1 : 0;
    }
    EXPECT_EQ(keys, std::vector<uint64_t>(expected.begin() + 1, expected.end()));
    size_t wholeBFrames = 0;
    for (const Record& r : whole) {
        wholeBFrames += r.u32Type == SVR_FIDX_FRAME_B && r.u64Offset >= truth.keys[1] ? 1 : 0;
    }
    EXPECT_GT(bFrames, 0u);
    EXPECT_EQ(bFrames, wholeBFrames);
}

}  // namespace
}  // namespace fmt_test
