// An in-memory protocol table: tests and fuzzers register byte buffers under
// URLs and hand MemProtocol() to a demuxer's open instead of the file table.
#ifndef FMT_TESTS_MEM_PROTOCOL_H
#define FMT_TESTS_MEM_PROTOCOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"

namespace fmt_test {

// Fault injection applied to every handle opened after it is set.
struct MemFaults {
    int32_t s32MaxChunk = 0;       // > 0: no read delivers more than this (short reads)
    int64_t s64FailReadsFrom = -1; // >= 0: reads starting at or after this offset fail
    bool bFailSeeks = false;       // every url_seek answers -1
};

// Registers (or replaces) the bytes served under url.
void MemAddFile(const std::string& url, std::vector<uint8_t> bytes);
void MemAddFile(const std::string& url, const std::string& text);
void MemRemoveFile(const std::string& url);
// Forgets every file and fault and resets the counters.
void MemReset();
void MemSetFaults(const MemFaults& faults);

// The table handed to demuxers.  url_invoke records commands (see below).
const ProtocolOps* MemProtocol();

// Handles opened and not yet closed: 0 after a demuxer's close means nothing leaked.
int32_t MemOpenHandles();
// The last command url_invoke received and how often it was called.
uint32_t MemLastInvokeCmd();
int32_t MemInvokeCount();

}  // namespace fmt_test

#endif
