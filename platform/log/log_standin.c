#include "android/log.h"
#include "android/log_capture.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* The real log keeps at most about 4 KiB per entry; the library never sends
 * more than a 2048-byte line, so this bound only guards odd callers. */
enum { LOG_LINE_MAX = 4096 };

static pthread_mutex_t g_sink_lock = PTHREAD_MUTEX_INITIALIZER;
static log_standin_sink g_sink;
static void* g_sink_ctx;

void log_standin_set_sink(log_standin_sink sink, void* ctx)
{
    pthread_mutex_lock(&g_sink_lock);
    g_sink = sink;
    g_sink_ctx = ctx;
    pthread_mutex_unlock(&g_sink_lock);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    char line[LOG_LINE_MAX];
    va_list args;
    va_start(args, fmt);
    int len = vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (len < 0) {
        return -1;
    }
    pthread_mutex_lock(&g_sink_lock);
    if (g_sink != NULL) {
        g_sink(prio, tag ? tag : "", line, g_sink_ctx);
    } else {
        fprintf(stderr, "%c/%s: %s", prio == ANDROID_LOG_ERROR ? 'E' : 'I', tag ? tag : "", line);
    }
    pthread_mutex_unlock(&g_sink_lock);
    return len;
}
