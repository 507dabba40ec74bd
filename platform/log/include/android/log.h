/*
 * Stand-in for the box's Android log on machines without it.  Only the part
 * of the interface the library uses: one priority and the printf-style writer.
 * On Android the real log library is linked instead and this header is unused.
 */
#ifndef MOVARA_STANDIN_ANDROID_LOG_H
#define MOVARA_STANDIN_ANDROID_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum { ANDROID_LOG_ERROR = 6 };

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
