// SubRip clock text for generated subtitle files of tests and benchmarks.
#ifndef FMT_TESTS_SRT_CLOCK_H
#define FMT_TESTS_SRT_CLOCK_H

#include <cstdint>
#include <string>

namespace fmt_test {

// "hh:mm:ss,mmm" of a time in milliseconds.
std::string SrtClock(int64_t s64Ms);

}  // namespace fmt_test

#endif
