// Transport-stream bytes from outside into the probe: the first byte picks
// the frame index standard and the PID; the rest is indexed as two buffers
// that follow each other, searched for a packet start byte by byte, and
// probed as a whole file (audio-sized buffers, so small inputs get far).
// Nothing may be read outside the buffers and everything must be released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mem_protocol.h"
#include "ts/ts_handle.h"

namespace {

constexpr uint32_t kPids[4] = {0x101, 0x102, 0x100, 0x1FFF};

void IndexTwoBuffers(const uint8_t* pu8Data, size_t len, uint32_t u32Standard, uint32_t u32Pid)
{
    void* hDemuxer = nullptr;
    if (TS_DEMUXER_Open("fuzz.ts", fmt_test::MemProtocol(), &hDemuxer) != 0) {
        return;
    }
    auto* pstHdl = static_cast<TsDemuxerHdl*>(hDemuxer);
    TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    SVR_FIDX_Init(&stIdx.u32ImgWidth, &stIdx.u32ImgHeight, &stIdx.u32BitRateValue,
                  &stIdx.u32TimeCode0, &stIdx.u32TimeCode1);
    stIdx.s32FidxInst = SVR_FIDX_OpenInstance(u32Standard, 1, TsFidxCallback, &stIdx);
    stIdx.u32VidStandard = u32Standard;
    const size_t half = len / 2;
    for (int part = 0; part < 2; ++part) {
        const size_t from = part == 0 ? 0 : half;
        const size_t size = part == 0 ? half : len - half;
        // an exactly sized copy, so any read past it is caught
        std::vector<uint8_t> buffer(pu8Data + from, pu8Data + from + size);
        stIdx.s64BufPos = static_cast<int64_t>(from);
        stIdx.u32IdxNum = 0;
        stIdx.astIdx[0].u32Pts = TS_NO_PTS;
        for (uint32_t u32Size : {188u, 204u}) {
            TsGetIdx(&stIdx, buffer.empty() ? nullptr : buffer.data(), static_cast<int32_t>(size),
                     u32Size, u32Pid);
        }
        if (stIdx.u32IdxNum > TS_MAX_IDX_NUM) {
            std::abort();
        }
    }
    TS_DEMUXER_Close(pstHdl);
}

void ProbeAsFile(const uint8_t* pu8Data, size_t len, uint32_t u32Standard, uint32_t u32Pid)
{
    // repeated to past twice the audio read size, so the probe measures
    std::vector<uint8_t> file;
    while (file.size() < 3 * TS_SEEK_BUF_LEN_AUDIO && len > 0) {
        file.insert(file.end(), pu8Data, pu8Data + len);
    }
    fmt_test::MemAddFile("mem://fuzz.ts", file);
    void* hDemuxer = nullptr;
    if (TS_DEMUXER_Open("mem://fuzz.ts", fmt_test::MemProtocol(), &hDemuxer) != 0) {
        return;
    }
    auto* pstHdl = static_cast<TsDemuxerHdl*>(hDemuxer);
    if (fmt_test::MemProtocol()->url_open("mem://fuzz.ts", 0, &pstHdl->hUrl) == 0) {
        pstHdl->bUrlOpened = 1;
        _TS_Init(fmt::ts::ProbeViewOf(pstHdl), u32Pid, u32Standard);
        int64_t s64Sync = 0;
        uint32_t u32Size = 0;
        pstHdl->pstProtocol->url_seek(pstHdl->hUrl, 0, 0);
        TsGetPacketSyncPos(pstHdl->hUrl, pstHdl->pstProtocol, &s64Sync, &u32Size);
    }
    TS_DEMUXER_Close(pstHdl);
    if (fmt_test::MemOpenHandles() != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint32_t u32Standard = data[0] & 7u;
    const uint32_t u32Pid = kPids[(data[0] >> 3) & 3u];
    IndexTwoBuffers(data + 1, size - 1, u32Standard, u32Pid);
    ProbeAsFile(data + 1, size - 1, SVR_FIDX_VID_NONE, u32Pid);
    fmt_test::MemReset();
    return 0;
}
