// The IPTV URL comes from outside: whatever its length or content, the
// parse reads nothing past its terminator and writes nothing past the
// record's arrays, and a failed open leaves nothing behind.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "format/fmt_iptv.h"

namespace {

void ParseOnce(const std::string& sUrl)
{
    // An exact-size copy, so a read past the terminator leaves the block.
    std::unique_ptr<char[]> pszUrl(new char[sUrl.size() + 1]);
    std::memcpy(pszUrl.get(), sUrl.c_str(), sUrl.size() + 1);
    const DemuxerOps& stOps = g_stIptv_demuxer.stDemuxerOps;
    void* hDemuxer = nullptr;
    if (stOps.fmt_open(pszUrl.get(), nullptr, &hDemuxer) != 0) {
        return;
    }
    FmtFileInfo stInfo;
    if (stOps.fmt_getinfo(hDemuxer, &stInfo) != 0 || stInfo.u32ProgramNum < 1 ||
        stInfo.u32ProgramNum > QV_FORMAT_MAX_PROGRAM_NUM) {
        std::abort();
    }
    for (uint32_t i = 0; i < stInfo.u32ProgramNum; ++i) {
        const FmtProgramInfo& stProgram = stInfo.astProgramInfo[i];
        if (stProgram.u32AudioStreamNum > QV_FORMAT_MAX_STREAM_NUM ||
            stProgram.u32SubTitleNum > QV_FORMAT_MAX_STREAM_NUM) {
            std::abort();
        }
        for (uint32_t s = 0; s < stProgram.u32SubTitleNum; ++s) {
            if (stProgram.astSubTitle[s].pu8ExtraData == nullptr) {
                std::abort();
            }
        }
    }
    stOps.fmt_close(hDemuxer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t uSize)
{
    const std::string sInput(reinterpret_cast<const char*>(pu8Data), uSize);
    const std::string sText = sInput.substr(0, sInput.find('\0'));
    ParseOnce(sText);
    // Behind a valid start the parse reaches the parameters at once.
    ParseOnce(IPTV_URL_PREFIX "0&" + sText);
    return 0;
}
