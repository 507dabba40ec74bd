// The start-code prefix searches, each against a plain byte-by-byte scan:
// the memchr-driven one every build has and, where the processor has them,
// the one by lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bits/start_code.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t PlainScan(const Bytes& buf)
{
    for (size_t i = 0; i + 2 < buf.size(); ++i) {
        if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

struct Search {
    const char* pszName;
    int32_t (*pfnSearch)(const uint8_t*, int32_t);
};

const Search kSearches[] = {
    {"memchr", fmt::bits::FirstStartCodePrefixByMemchr},
#if defined(__SSE2__)
    {"lanes", fmt::bits::FirstStartCodePrefixByLanes},
#endif
    {"library", fmt::bits::FirstStartCodePrefix},
};

// Each search on a copy of exactly the buffer's size, so that a read past
// its end is caught by the address sanitizer.
void ExpectAllAgree(const Bytes& buf, const std::string& what)
{
    const int32_t s32Want = PlainScan(buf);
    const Bytes exact(buf);
    for (const Search& search : kSearches) {
        ASSERT_EQ(search.pfnSearch(exact.data(), static_cast<int32_t>(exact.size())), s32Want)
            << search.pszName << ": " << what << ", length " << buf.size();
    }
}

// Lengths around the lane (16 bytes), the step (32), a TS packet's payload
// (184) and a few longer ones.
const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35, 47, 63,
                           64, 65, 66, 97, 183, 184, 185, 200};

// Patterns planted at every place of buffers of filler that holds 01 bytes
// with no 00 in front of them: the first 00 00 01 is found wherever it
// stands (across lane and step boundaries, with its 01 as the last byte),
// also behind a run of zeros, and near misses are not taken.
TEST(StartCodeSearch, PlantedPatternsAtEveryPlace)
{
    const Bytes aPatterns[] = {
        {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x00, 0x01},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
        {0x00, 0x01, 0x00, 0x01},        // one zero only before each 01
        {0x00, 0x00, 0x02, 0x01},        // 01 two bytes late
        {0x01, 0x00, 0x00},              // zeros after the 01
        {0x00, 0x00, 0x01, 0x00, 0x00, 0x01},  // two: the first counts
    };
    for (const size_t len : kLengths) {
        Bytes filler(len);
        for (size_t i = 0; i < len; ++i) {
            filler[i] = i % 7 == 3 ? 0x01 : static_cast<uint8_t>(0x80 + i % 100);
        }
        ExpectAllAgree(filler, "filler");
        for (size_t p = 0; p < sizeof(aPatterns) / sizeof(aPatterns[0]); ++p) {
            const Bytes& pattern = aPatterns[p];
            for (size_t place = 0; place + pattern.size() <= len; ++place) {
                Bytes buf(filler);
                std::copy(pattern.begin(), pattern.end(), buf.begin() + static_cast<ptrdiff_t>(place));
                ExpectAllAgree(buf, "pattern " + std::to_string(p) + " at " + std::to_string(place));
            }
        }
    }
}

// Random buffers from rich in 00 and 01 to coded-picture-like bytes, with
// prefixes planted at lane and step boundaries and at the buffer's end, and
// buffers of zeros only.
TEST(StartCodeSearch, RandomBuffersWithPlantedPrefixes)
{
    struct Density {
        uint32_t u32ZeroIn;  // one byte in this many is 00
        uint32_t u32OneIn;   // one byte in this many is 01
    };
    const Density aDensities[] = {{2, 3}, {8, 8}, {64, 16}, {256, 256}, {100000, 200}};
    std::mt19937 rng(7);
    for (const Density& d : aDensities) {
        for (int round = 0; round < 400; ++round) {
            const size_t len = round % 2 == 0 ? 184 : rng() % 400;
            Bytes buf(len);
            for (auto& b : buf) {
                b = rng() % d.u32ZeroIn == 0 ? 0 : (rng() % d.u32OneIn == 0 ? 1 : static_cast<uint8_t>(2 + rng() % 254));
            }
            if (len >= 3 && round % 4 != 1) {
                const size_t aPlaces[] = {14, 15, 16, 30, 31, 32, len - 3, rng() % (len - 2)};
                const size_t place = std::min(aPlaces[rng() % 8], len - 3);
                buf[place] = 0;
                buf[place + 1] = 0;
                buf[place + 2] = 1;
            }
            ExpectAllAgree(buf, "zeros 1/" + std::to_string(d.u32ZeroIn) + " round " + std::to_string(round));
        }
    }
    for (const size_t len : kLengths) {
        ExpectAllAgree(Bytes(len, 0), "zeros only");
    }
}

}  // namespace
