/*
 * Test hook of the log stand-in: a sink receives every formatted line instead
 * of standard error.  Passing a null sink restores standard error.
 */
#ifndef MOVARA_STANDIN_LOG_CAPTURE_H
#define MOVARA_STANDIN_LOG_CAPTURE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*log_standin_sink)(int prio, const char* tag, const char* text, void* ctx);

void log_standin_set_sink(log_standin_sink sink, void* ctx);

#ifdef __cplusplus
}
#endif

#endif
