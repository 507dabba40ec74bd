// Subtitle files of any size for benchmarks and tests that need more bytes
// than a fixture should hold.  They are written to disk in pieces, so a
// gigabyte costs no gigabyte of memory.
#ifndef FMT_TESTS_LONG_SUBTITLE_H
#define FMT_TESTS_LONG_SUBTITLE_H

#include <cstdint>
#include <string>

namespace fmt_test {

// Cue k of a long SubRip file starts k * kLongCueStepMs after the first; a
// file of a few hundred megabytes thus passes 2^31 and 2^32 ms.
constexpr int64_t kLongCueStepMs = 2500;

// The start of cue k (from 0) in WriteLongSrt's file: in steps of
// kLongCueStepMs, except that every hundredth cue is written before its
// predecessor in time, as films re-timed by hand have them.
int64_t LongSrtCueStart(int64_t s64Cue);

// A SubRip file of at least u64Bytes bytes (whole cues, CR LF line ends, one
// or two text lines, some in italics), cue numbers in file order.  The number
// of cues, or -1 when the file could not be written.
int64_t WriteLongSrt(const std::string& path, uint64_t u64Bytes);

// A SAMI file of at least u64Bytes bytes: a header with a language, then one
// sync block a second, each with a paragraph tag and two lines of text.  The
// number of blocks, or -1.
int64_t WriteLongSami(const std::string& path, uint64_t u64Bytes);

}  // namespace fmt_test

#endif
