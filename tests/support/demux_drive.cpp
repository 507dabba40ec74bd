#include "demux_drive.h"

#include <memory>

namespace fmt_test {
namespace {

class Checker {
public:
    // Records the first answer that is not 0, -1 or (when allowed) -2.
    int32_t Check(const char* pszOp, int32_t s32Result, bool bEndAllowed = false)
    {
        const bool bAllowed =
            s32Result == 0 || s32Result == -1 || (bEndAllowed && s32Result == -2);
        if (!bAllowed && problem_.empty()) {
            problem_ = std::string(pszOp) + " answered " + std::to_string(s32Result);
        }
        return s32Result;
    }
    bool Failed() const { return !problem_.empty(); }
    DriveOutcome stOutcome;
    const std::string& Problem() const { return problem_; }

private:
    std::string problem_;
};

// A failed read may only have stepped past one broken unit, so reading goes
// on until the end or the budget.
void ReadFrames(const DemuxerOps& ops, void* hDemuxer, int s32Budget, Checker* pChecker)
{
    for (int i = 0; i < s32Budget && !pChecker->Failed(); ++i) {
        FmtFrame stFrame{};
        const int32_t s32Result = pChecker->Check("read", ops.fmt_read(hDemuxer, &stFrame), true);
        pChecker->stOutcome.s32Frames += s32Result == 0 ? 1 : 0;
        if (ops.fmt_free != nullptr) {
            pChecker->Check("free", ops.fmt_free(hDemuxer, &stFrame));
        }
        if (s32Result == -2) {
            return;
        }
    }
}

int32_t SeekStreamId(const FmtFileInfo& stInfo, int s32Choice)
{
    const FmtProgramInfo& stProgram = stInfo.astProgramInfo[0];
    switch (s32Choice) {
    case 0:
        return stProgram.u32SubTitleNum > 0 ? static_cast<int32_t>(stProgram.astSubTitle[0].u32PID)
                                            : FMT_INVALID_PID;
    case 1:
        return stProgram.u32AudioStreamNum > 0
                   ? static_cast<int32_t>(stProgram.astAudioStream[0].u32PID)
                   : FMT_INVALID_PID;
    case 2:
        return static_cast<int32_t>(stProgram.u32VideoPID);
    default:
        return FMT_INVALID_PID;
    }
}

void SeekTimesAndRead(const DemuxerOps& ops, void* hDemuxer, const FmtFileInfo& stInfo,
                      const DrivePlan& stPlan, int32_t s32Stream, Checker* pChecker)
{
    const int64_t s64Duration = stInfo.s64Duration > 0 ? stInfo.s64Duration : 60000;
    const int64_t s64Time = stInfo.s64StartTime + s64Duration * stPlan.u8SeekFraction / 255 +
                            (stPlan.u8SeekFraction == 255 ? s64Duration : 0);
    pChecker->Check("seek by time",
                    ops.fmt_seek_pts(hDemuxer, s32Stream, s64Time, stPlan.s32SeekMode),
                    stPlan.bSeekMayEnd);
    ReadFrames(ops, hDemuxer, 8, pChecker);
    pChecker->Check("seek by time to 0",
                    ops.fmt_seek_pts(hDemuxer, s32Stream, 0, stPlan.s32SeekMode),
                    stPlan.bSeekMayEnd);
    ReadFrames(ops, hDemuxer, 4, pChecker);
}

void SeekAndRead(const DemuxerOps& ops, void* hDemuxer, const FmtFileInfo& stInfo,
                 const DrivePlan& stPlan, Checker* pChecker)
{
    constexpr uint32_t kMaxSeekSubtitles = 4;
    if (ops.fmt_seek_pts != nullptr && stPlan.bSeekEverySubtitle) {
        const FmtProgramInfo& stProgram = stInfo.astProgramInfo[0];
        for (uint32_t i = 0; i < stProgram.u32SubTitleNum && i < kMaxSeekSubtitles; ++i) {
            SeekTimesAndRead(ops, hDemuxer, stInfo, stPlan,
                             static_cast<int32_t>(stProgram.astSubTitle[i].u32PID), pChecker);
        }
    } else if (ops.fmt_seek_pts != nullptr) {
        SeekTimesAndRead(ops, hDemuxer, stInfo, stPlan, SeekStreamId(stInfo, stPlan.s32SeekStream),
                         pChecker);
    }
    if (stPlan.bSeekPos && ops.fmt_seek_pos != nullptr) {
        const int64_t s64Pos = ops.fmt_seek_pos(hDemuxer, stInfo.s64FileSize / 2, 0);
        if (s64Pos < -1) {
            pChecker->Check("seek by position", static_cast<int32_t>(s64Pos));
        }
        ReadFrames(ops, hDemuxer, 4, pChecker);
    }
}

void HandCharset(const DemuxerOps& ops, void* hDemuxer, const DrivePlan& stPlan, Checker* pChecker)
{
    if (!stPlan.bCharset || ops.fmt_invoke == nullptr) {
        return;
    }
    FakeCharsetScript stScript;
    stScript.u32CodeType = stPlan.u32CodeType;
    stScript.eConvert = stPlan.eConvert;
    FakeCharsetReset(stScript);
    uint32_t u32Utf8 = 1;
    pChecker->Check("invoke 6", ops.fmt_invoke(hDemuxer, FMT_INVOKE_SET_CHARSET,
                                               const_cast<CharsetOps*>(FakeCharsetOps())));
    pChecker->Check("invoke 7", ops.fmt_invoke(hDemuxer, FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8));
}

// The cues are indexed again in the new code type and read from the start.
void ChangeCodeTypeAndRead(const DemuxerOps& ops, void* hDemuxer, const DrivePlan& stPlan,
                           Checker* pChecker)
{
    if (stPlan.u32CodeTypeCommand == 0 || ops.fmt_invoke == nullptr) {
        return;
    }
    uint32_t u32CodeType = stPlan.u32CodeTypeCommand;
    pChecker->Check("invoke 3", ops.fmt_invoke(hDemuxer, FMT_INVOKE_SET_CODETYPE, &u32CodeType));
    ReadFrames(ops, hDemuxer, 16, pChecker);
}

}  // namespace

std::string DriveDemuxer(const DemuxerOps& ops, const char* pszUrl, const ProtocolOps* pstProtocol,
                         const DrivePlan& stPlan, DriveOutcome* pstOutcome)
{
    Checker checker;
    checker.Check("find", ops.fmt_find(pszUrl, pstProtocol));
    void* hDemuxer = nullptr;
    if (checker.Check("open", ops.fmt_open(pszUrl, pstProtocol, &hDemuxer)) != 0) {
        return checker.Problem();
    }
    checker.stOutcome.bOpened = true;
    if (stPlan.afterOpen) {
        stPlan.afterOpen(hDemuxer);
    }
    HandCharset(ops, hDemuxer, stPlan, &checker);
    if (ops.fmt_find_stream != nullptr) {
        checker.stOutcome.s32FindStream =
            checker.Check("find-stream", ops.fmt_find_stream(hDemuxer, 0, 0));
    } else {
        checker.stOutcome.s32FindStream = 0;
    }
    auto pstInfo = std::make_unique<FmtFileInfo>();
    checker.Check("get-info", ops.fmt_getinfo(hDemuxer, pstInfo.get()));
    ReadFrames(ops, hDemuxer, stPlan.s32ReadsBeforeSeek, &checker);
    SeekAndRead(ops, hDemuxer, *pstInfo, stPlan, &checker);
    ChangeCodeTypeAndRead(ops, hDemuxer, stPlan, &checker);
    if (stPlan.beforeClose) {
        stPlan.beforeClose(hDemuxer);
    }
    checker.Check("close", ops.fmt_close(hDemuxer));
    if (pstOutcome != nullptr) {
        *pstOutcome = checker.stOutcome;
    }
    return checker.Problem();
}

}  // namespace fmt_test
