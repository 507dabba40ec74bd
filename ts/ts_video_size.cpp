// Picture size of a programme's own video: the frame index reads the first
// sequence header or SPS of that PID from the start of the file, in an
// instance of its own, so that the index stream's instance and its outputs
// stay as the probe left them.
#include "ts/ts_discovery.h"

#include "plugin/fmt_internal.h"
#include "ts/ts_fidx_lock.h"

namespace {

// A programme's headers come within the first MiBs of any file that is worth
// describing; the scan stops at the first picture size.
constexpr int64_t kSizeScanBytes = int64_t{4} << 20;

int32_t IgnoreFrames(int32_t /*InstIdx*/, FidxFrameInfo* /*pstFrameInfo*/, void* /*pUserData*/) { return 0; }

// A frame index instance for the scan, closed on every path.
class ScanInstance {
public:
    explicit ScanInstance(uint32_t u32Standard)
        : s32Inst_(SVR_FIDX_OpenInstance(u32Standard, 1, IgnoreFrames, nullptr))
    {
    }
    ~ScanInstance()
    {
        if (s32Inst_ >= 0) {
            SVR_FIDX_CloseInstance(s32Inst_);
        }
    }
    ScanInstance(const ScanInstance&) = delete;
    ScanInstance& operator=(const ScanInstance&) = delete;
    int32_t Index() const { return s32Inst_; }

private:
    int32_t s32Inst_;
};

// The probe's read buffer, there only for the scan.
class ScanBuffer {
public:
    explicit ScanBuffer(TsIdxInfo* pstIdx) : pstIdx_(pstIdx), bOk_(TsMallocBsBuf(pstIdx) == 0) {}
    ~ScanBuffer() { TsFreeBsBuf(pstIdx_); }
    ScanBuffer(const ScanBuffer&) = delete;
    ScanBuffer& operator=(const ScanBuffer&) = delete;
    bool Ok() const { return bOk_; }

private:
    TsIdxInfo* pstIdx_;
    bool bOk_;
};

}  // namespace

int32_t TsProbeVideoSize(TsDemuxerHdl* pstHdl, uint32_t u32Pid, uint32_t u32Standard, uint32_t* pu32Width,
                         uint32_t* pu32Height)
{
    const TsIdxInfo& stIdx = pstHdl->stIdxInfo;
    fmt::PlayerPtr<TsIdxInfo> pstScan = fmt::MakeZeroed<TsIdxInfo>();
    ScanBuffer buffer(&pstHdl->stIdxInfo);
    if (!pstScan || !buffer.Ok()) {
        return -1;
    }
    // The frame index publishes into the scratch state while the scan holds
    // it; a stop request on the handle ends the wait for it.
    const fmt::ts::FidxSession stSession(stIdx, *pstScan);
    if (!stSession.Held()) {
        return -1;
    }
    const uint32_t& u32Width = pstScan->u32ImgWidth;
    const uint32_t& u32Height = pstScan->u32ImgHeight;
    ScanInstance instance(u32Standard);
    if (instance.Index() < 0) {
        return -1;
    }
    pstScan->s32FidxInst = instance.Index();
    pstScan->s64IndexedEnd = -1;
    pstScan->astIdx[0].u32Pts = TS_NO_PTS;
    const int64_t s64Step = stIdx.u32TsSeekBufLen;
    for (int64_t s64Pos = 0; s64Pos < kSizeScanBytes && (u32Width == 0 || u32Height == 0); s64Pos += s64Step) {
        int32_t s32Got = 0;
        if (TsReadIdxBuffer(fmt::ts::ProbeViewOf(pstHdl), s64Pos, &s32Got, 1) != 0) {
            break;
        }
        pstScan->s64BufPos = s64Pos;
        TsGetIdx(pstScan.get(), stIdx.pu8TsBuf, s32Got, stIdx.u32PacketSize, u32Pid);
    }
    if (u32Width == 0 || u32Height == 0) {
        return -1;
    }
    *pu32Width = u32Width;
    *pu32Height = u32Height;
    return 0;
}
