#include "qoe_log.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

namespace qoe {

void Log(const char* pszFormat, ...)
{
    char acLine[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(acLine, sizeof(acLine), pszFormat, args);
    va_end(args);
    __android_log_print(ANDROID_LOG_ERROR, "QoeAdapter", "%s\n", acLine);
}

}  // namespace qoe
