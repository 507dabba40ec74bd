#include "long_subtitle.h"

#include <cstdio>
#include <memory>

#include "srt_clock.h"

namespace fmt_test {

namespace {

constexpr size_t kPieceBytes = 1 << 20;

struct FileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Writes what make appends to a string, a megabyte at a time, until the file
// holds u64Bytes; the number of make calls, or -1.
template <typename Make>
int64_t WriteInPieces(const std::string& path, uint64_t u64Bytes, const std::string& head,
                      const std::string& tail, Make make)
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return -1;
    }
    std::string piece = head;
    uint64_t u64Written = 0;
    int64_t s64Count = 0;
    while (u64Written + piece.size() < u64Bytes) {
        make(s64Count++, &piece);
        if (piece.size() >= kPieceBytes) {
            u64Written += std::fwrite(piece.data(), 1, piece.size(), file.get());
            piece.clear();
        }
    }
    piece += tail;
    u64Written += std::fwrite(piece.data(), 1, piece.size(), file.get());
    return std::fflush(file.get()) == 0 ? s64Count : -1;
}

}  // namespace

int64_t LongSrtCueStart(int64_t s64Cue)
{
    const int64_t s64Start = s64Cue * kLongCueStepMs;
    // Between the two cues before it, so that no two starts are equal.
    return s64Cue % 100 == 99 ? s64Start - kLongCueStepMs * 3 / 2 : s64Start;
}

int64_t WriteLongSrt(const std::string& path, uint64_t u64Bytes)
{
    return WriteInPieces(path, u64Bytes, "", "", [](int64_t s64Cue, std::string* pText) {
        const int64_t s64Start = LongSrtCueStart(s64Cue);
        *pText += std::to_string(s64Cue + 1) + "\r\n" + SrtClock(s64Start) + " --> " +
                  SrtClock(s64Start + 2000) + "\r\n" +
                  (s64Cue % 3 == 0 ? "<i>Where were you last night?</i>\r\n"
                                   : "I told you, I was at home.\r\n- Alone?\r\n") +
                  "\r\n";
    });
}

int64_t WriteLongSami(const std::string& path, uint64_t u64Bytes)
{
    const std::string head =
        "<SAMI>\n<HEAD>\n<STYLE TYPE=\"text/css\">\n<!--\n.ENCC { Name:English; lang: en-US; }\n-->\n"
        "</STYLE>\n</HEAD>\n<BODY>\n";
    return WriteInPieces(path, u64Bytes, head, "</BODY>\n</SAMI>\n", [](int64_t s64Block, std::string* pText) {
        *pText += "<SYNC Start=" + std::to_string(s64Block * 1000) + "><P Class=ENCC>\nSami line " +
                  std::to_string(s64Block) + "<br>second line of the block\n";
    });
}

}  // namespace fmt_test
