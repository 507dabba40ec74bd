#include "text_subtitle_source.h"

#include <cstring>
#include <memory>

#include "fake_charset.h"
#include "mem_protocol.h"

namespace fmt_test {

std::ostream& operator<<(std::ostream& os, const TextCue& cue)
{
    return os << "{" << cue.s64Pts << ", " << cue.u32Duration << ", \"" << cue.text << "\"}";
}

TextSubtitleSource::TextSubtitleSource(const std::string& url, const std::string& bytes, bool bCharset)
    : url_(url)
{
    MemAddFile(url, bytes);
    if (SVR_DEMUXER_Open(url.c_str(), MemProtocol(), &handle_) != 0) {
        handle_ = nullptr;
        return;
    }
    if (bCharset) {
        SVR_DEMUXER_Invoke(handle_, FMT_INVOKE_SET_CHARSET, const_cast<CharsetOps*>(FakeCharsetOps()));
        uint32_t u32Utf8 = 1;
        SVR_DEMUXER_Invoke(handle_, FMT_INVOKE_SET_OUT_CODETYPE, &u32Utf8);
    }
}

TextSubtitleSource::~TextSubtitleSource()
{
    if (handle_ != nullptr) {
        SVR_DEMUXER_Close(handle_);
    }
    MemRemoveFile(url_);
}

int32_t TextSubtitleSource::Discover() { return SVR_DEMUXER_FindStream(handle_, 0, 0); }

FmtFileInfo TextSubtitleSource::Info()
{
    auto info = std::make_unique<FmtFileInfo>();
    std::memset(info.get(), 0, sizeof(FmtFileInfo));
    SVR_DEMUXER_GetInfo(handle_, info.get());
    return *info;
}

int32_t TextSubtitleSource::ReadOne(TextCue* pCue, uint32_t u32FrameRate)
{
    FmtFrame stFrame;
    std::memset(&stFrame, 0, sizeof stFrame);
    stFrame.u32FrameRate = u32FrameRate;
    const int32_t s32Ret = SVR_DEMUXER_Read(handle_, &stFrame);
    if (s32Ret == 0 && pCue != nullptr) {
        pCue->s64Pts = stFrame.s64Pts;
        pCue->u32Duration = stFrame.u32Duration;
        pCue->s64Pos = stFrame.s64Pos;
        pCue->text.assign(reinterpret_cast<const char*>(stFrame.pu8Data), stFrame.u32DataLen);
    }
    if (s32Ret == 0) {
        SVR_DEMUXER_Free(handle_, &stFrame);
    }
    return s32Ret;
}

std::vector<TextCue> TextSubtitleSource::ReadAll(int32_t* ps32Failed, uint32_t u32FrameRate)
{
    std::vector<TextCue> cues;
    int32_t s32Failed = 0;
    int32_t s32FailedInARow = 0;
    // As a player: up to the end, or until 16 Reads in a row fail.  Bounded,
    // so a demuxer that never ends shows as a long list, not a hang.
    for (int guard = 0; guard < 200000 && s32FailedInARow < 16; ++guard) {
        TextCue cue;
        const int32_t s32Ret = ReadOne(&cue, u32FrameRate);
        if (s32Ret == -2) {
            break;
        }
        if (s32Ret != 0) {
            ++s32Failed;
            ++s32FailedInARow;
            continue;
        }
        s32FailedInARow = 0;
        cues.push_back(cue);
    }
    if (ps32Failed != nullptr) {
        *ps32Failed = s32Failed;
    }
    return cues;
}

int32_t TextSubtitleSource::Seek(int64_t s64TimeMs) { return SVR_DEMUXER_SeekPts(handle_, 0, s64TimeMs, 0); }

}  // namespace fmt_test
