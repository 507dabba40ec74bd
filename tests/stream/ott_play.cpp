#include "ott_play.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qoe_stream_target.h"

namespace fmt_test {

const std::string kHlsFixtureDir = FMT_FIXTURE_DIR "/stream/hls/";
const char* const kHlsSegmentNames[3] = {"seg0.ts", "seg1.ts", "seg2.ts"};

Bytes ReadFileBytes(const std::string& sPath)
{
    std::ifstream stIn(sPath, std::ios::binary);
    EXPECT_TRUE(stIn.good()) << sPath;
    return Bytes(std::istreambuf_iterator<char>(stIn), std::istreambuf_iterator<char>());
}

Bytes FixtureSegment(int i) { return ReadFileBytes(kHlsFixtureDir + kHlsSegmentNames[i]); }

Bytes FixtureStreamFrom(int first, int last)
{
    Bytes vAll;
    for (int i = first; i <= last; ++i) {
        const Bytes vSegment = FixtureSegment(i);
        vAll.insert(vAll.end(), vSegment.begin(), vSegment.end());
    }
    return vAll;
}

Played PlayOut(void* pFmtHandle)
{
    Played stPlayed;
    int failures = 0;
    for (int reads = 0; reads < 10000 && failures < 16; ++reads) {
        FmtFrame stFrame{};
        const int32_t s32Ret = SVR_DEMUXER_Read(pFmtHandle, &stFrame);
        stPlayed.vResults.push_back(s32Ret);
        if (s32Ret == -2) {
            break;
        }
        if (s32Ret != 0) {
            ++failures;
            continue;
        }
        failures = 0;
        EXPECT_LE(stFrame.u32DataLen, static_cast<uint32_t>(QOE_STREAM_BLOCK_SIZE));
        stPlayed.vBytes.insert(stPlayed.vBytes.end(), stFrame.pu8Data, stFrame.pu8Data + stFrame.u32DataLen);
        FmtFrame stKept = stFrame;
        stKept.pu8Data = nullptr;
        stKept.u32DataLen = static_cast<uint32_t>(stPlayed.vBytes.size());  // running total
        stPlayed.vFrames.push_back(stKept);
        EXPECT_EQ(0, SVR_DEMUXER_Free(pFmtHandle, &stFrame));
        EXPECT_EQ(nullptr, stFrame.pu8Data);
    }
    return stPlayed;
}

}  // namespace fmt_test
