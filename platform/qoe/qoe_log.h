// The adapter's own lines in the platform log (the network stack library
// writes through the same code).  Not installed.
#ifndef QOE_LOG_H
#define QOE_LOG_H

namespace qoe {

void Log(const char* pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace qoe

#endif
