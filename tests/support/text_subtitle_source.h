// A text subtitle source opened through the entry descriptor over the
// in-memory protocol, with the scripted character-set service handed over as
// a player does (commands 6 and 7 before stream discovery).
#ifndef FMT_TESTS_TEXT_SUBTITLE_SOURCE_H
#define FMT_TESTS_TEXT_SUBTITLE_SOURCE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"

namespace fmt_test {

struct TextCue {
    int64_t s64Pts = 0;
    uint32_t u32Duration = 0;
    std::string text;
    int64_t s64Pos = 0;

    bool operator==(const TextCue& o) const
    {
        return s64Pts == o.s64Pts && u32Duration == o.u32Duration && text == o.text;
    }
};
std::ostream& operator<<(std::ostream& os, const TextCue& cue);

class TextSubtitleSource {
public:
    // Registers the bytes under url and opens them; ok() tells whether Open worked.
    TextSubtitleSource(const std::string& url, const std::string& bytes, bool bCharset = true);
    ~TextSubtitleSource();
    TextSubtitleSource(const TextSubtitleSource&) = delete;
    TextSubtitleSource& operator=(const TextSubtitleSource&) = delete;

    bool ok() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    int32_t Discover();
    FmtFileInfo Info();
    // One Read (and Free); the result of the Read.
    int32_t ReadOne(TextCue* pCue, uint32_t u32FrameRate = 0);
    // Reads to the end (-2) or until 16 Reads in a row fail; failed Reads
    // are counted, not returned.
    std::vector<TextCue> ReadAll(int32_t* ps32Failed = nullptr, uint32_t u32FrameRate = 0);
    int32_t Seek(int64_t s64TimeMs);

private:
    std::string url_;
    void* handle_ = nullptr;
};

}  // namespace fmt_test

#endif
