// Drives one demuxer (or the dispatcher) the way the player does, from find
// to close: find, open, the character-set commands, find-stream, get-info,
// reads, seeks by time and position, reads again, a change of code type if
// the plan asks for it, close.  Every result is
// checked against what the operation may answer; the fuzzers and the
// bad-input table share it.
#ifndef FMT_TESTS_DEMUX_DRIVE_H
#define FMT_TESTS_DEMUX_DRIVE_H

#include <cstdint>
#include <functional>
#include <string>

#include "fake_charset.h"
#include "format/fmt_plugin.h"

namespace fmt_test {

struct DrivePlan {
    int s32ReadsBeforeSeek = 16;
    uint8_t u8SeekFraction = 128;   // seek time in 1/255 of the duration; 255: past the end
    int s32SeekStream = 0;          // 0 first subtitle, 1 first audio, 2 video, 3 none
    int32_t s32SeekMode = 0;
    bool bSeekPos = true;           // a byte seek to the middle of the file as well
    bool bSeekMayEnd = false;       // seek by time may answer -2 (end of stream)
    bool bCharset = true;           // hand the scripted character-set service over
    uint32_t u32CodeType = 1;       // what the service detects
    FakeConvert eConvert = FakeConvert::kCopy;
    bool bSeekEverySubtitle = false;  // the seeks by time in each subtitle stream (up to 4) in turn
    uint32_t u32CodeTypeCommand = 0;  // > 0: after the seeks, command 3 with this code type, then reads
    // Called with the handle right after open and right before close: a test
    // may start a thread that invokes the handle meanwhile, and join it.
    std::function<void(void*)> afterOpen;
    std::function<void(void*)> beforeClose;
};

// What a drive got to, for callers that expect a sound file to play.
struct DriveOutcome {
    bool bOpened = false;
    int32_t s32FindStream = -1;
    int32_t s32Frames = 0;  // reads that answered 0
};

// pstProtocol is handed to find and open as it is (null: the demuxer's own
// choice, for the dispatcher the entry descriptor's table).  Answers "" when
// every operation answered as it may, else what went wrong first.  Whether
// close released everything is the caller's to check (open handles, file
// descriptors, the leak checker).
std::string DriveDemuxer(const DemuxerOps& ops, const char* pszUrl, const ProtocolOps* pstProtocol,
                         const DrivePlan& stPlan, DriveOutcome* pstOutcome = nullptr);

}  // namespace fmt_test

#endif
