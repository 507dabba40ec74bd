// Shared by the IDX/SUB tests: pairs served from memory, opened through the
// dispatcher, and units read into plain values.
#ifndef FMT_TESTS_IDX_TEST_UTIL_H
#define FMT_TESTS_IDX_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/fmt_plugin.h"
#include "format/svr_idx.h"
#include "mem_protocol.h"
#include "ps_writer.h"

namespace fmt_test {

// Every test starts with an empty in-memory file set and must leave no file open.
class IdxTest : public ::testing::Test {
protected:
    void SetUp() override { MemReset(); }
    void TearDown() override
    {
        EXPECT_EQ(MemOpenHandles(), 0) << "a file stayed open";
        MemReset();
    }
};

// Closes a dispatcher handle at the end of a test.
struct IdxSession {
    void* hFmt = nullptr;
    IdxSession() = default;
    IdxSession(const IdxSession&) = delete;
    IdxSession& operator=(const IdxSession&) = delete;
    ~IdxSession()
    {
        if (hFmt != nullptr) {
            SVR_DEMUXER_Close(hFmt);
        }
    }
    IdxDemuxerHdl* Demuxer() const { return static_cast<IdxDemuxerHdl*>(static_cast<FmtHandle*>(hFmt)->hPrivate); }
};

inline int32_t OpenMemPair(IdxSession& session, const std::string& idxText, const std::vector<uint8_t>& sub,
                           const std::string& stem = "mem/movie")
{
    MemAddFile(stem + ".idx", idxText);
    MemAddFile(stem + ".sub", sub);
    return SVR_DEMUXER_Open((stem + ".idx").c_str(), MemProtocol(), &session.hFmt);
}

inline int32_t OpenMemPair(IdxSession& session, const VobSubWriter& pair, const std::string& stem = "mem/movie")
{
    return OpenMemPair(session, pair.IdxText(), pair.SubBytes(), stem);
}

inline std::unique_ptr<FmtFileInfo> InfoOf(void* hFmt)
{
    auto info = std::make_unique<FmtFileInfo>();
    std::memset(info.get(), 0xA5, sizeof(FmtFileInfo));
    if (SVR_DEMUXER_GetInfo(hFmt, info.get()) != 0) {
        return nullptr;
    }
    return info;
}

// One Read, its frame copied out and freed.
struct ReadUnit {
    int32_t s32Result = 0;
    FmtFrame stFrame{};  // as Read left it (pu8Data no longer valid)
    std::vector<uint8_t> data;
};

inline ReadUnit ReadOne(void* hFmt)
{
    ReadUnit unit;
    FmtFrame stFrame{};
    unit.s32Result = SVR_DEMUXER_Read(hFmt, &stFrame);
    unit.stFrame = stFrame;
    if (stFrame.pu8Data != nullptr) {
        unit.data.assign(stFrame.pu8Data, stFrame.pu8Data + stFrame.u32DataLen);
    }
    SVR_DEMUXER_Free(hFmt, &stFrame);
    return unit;
}

// Reads until the first failure; the successful units in order.
inline std::vector<ReadUnit> ReadAll(void* hFmt)
{
    std::vector<ReadUnit> units;
    for (ReadUnit unit = ReadOne(hFmt); unit.s32Result == 0; unit = ReadOne(hFmt)) {
        units.push_back(unit);
    }
    return units;
}

}  // namespace fmt_test

#endif
