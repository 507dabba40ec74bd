#include "srt_clock.h"

#include <cstdio>

namespace fmt_test {

std::string SrtClock(int64_t s64Ms)
{
    char aszText[32];
    std::snprintf(aszText, sizeof(aszText), "%02d:%02d:%02d,%03d", static_cast<int>(s64Ms / 3600000),
                  static_cast<int>(s64Ms / 60000 % 60), static_cast<int>(s64Ms / 1000 % 60),
                  static_cast<int>(s64Ms % 1000));
    return aszText;
}

}  // namespace fmt_test
