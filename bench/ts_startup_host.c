/*
 * A player's start-up of one file, and nothing else: load libformat.so with
 * dlopen, then find, open, find-stream, get-info, the first Read and its
 * Free, and close, all through g_stFormat_entry.  The process is what
 * bench/ts_startup_vs_ffprobe.py times, dynamic linking included, so it
 * links nothing but the C library and the loader.
 *
 *     ts_startup_host LIBFORMAT URL [--steps]
 *
 * --steps prints the microseconds of each step on standard error (to see
 * where the time goes; the script times the whole process).  Exit status 0
 * when every step succeeded, 1 when one failed (named on standard error),
 * 2 for a usage error.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "format/fmt_plugin.h"

static double NowUs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

static int g_bSteps;
static double g_dLastUs;

static void Step(const char* pszName)
{
    const double dNow = NowUs();
    if (g_bSteps) {
        fprintf(stderr, "%-12s %9.0f us\n", pszName, dNow - g_dLastUs);
    }
    g_dLastUs = dNow;
}

static int Fail(const char* pszStep)
{
    fprintf(stderr, "ts_startup_host: %s failed\n", pszStep);
    return 1;
}

/* The record is 27000 bytes: kept off the stack, as a player keeps it. */
static FmtFileInfo g_stInfo;

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--steps") != 0)) {
        fprintf(stderr, "usage: ts_startup_host LIBFORMAT URL [--steps]\n");
        return 2;
    }
    const char* pszUrl = argv[2];
    g_bSteps = argc == 4;
    g_dLastUs = NowUs();

    void* hLib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (hLib == NULL) {
        fprintf(stderr, "ts_startup_host: %s\n", dlerror());
        return 1;
    }
    FmtDescriptor* pstEntry = (FmtDescriptor*)dlsym(hLib, "g_stFormat_entry");
    if (pstEntry == NULL) {
        return Fail("dlsym g_stFormat_entry");
    }
    Step("dlopen");
    const DemuxerOps* pstOps = &pstEntry->stDemuxerOps;
    void* hDemuxer = NULL;
    if (pstOps->fmt_find(pszUrl, NULL) != 0) {
        return Fail("find");
    }
    Step("find");
    if (pstOps->fmt_open(pszUrl, NULL, &hDemuxer) != 0) {
        return Fail("open");
    }
    Step("open");
    if (pstOps->fmt_find_stream(hDemuxer, 0, 0) != 0) {
        pstOps->fmt_close(hDemuxer);
        return Fail("find-stream");
    }
    Step("find-stream");
    if (pstOps->fmt_getinfo(hDemuxer, &g_stInfo) != 0) {
        pstOps->fmt_close(hDemuxer);
        return Fail("getinfo");
    }
    Step("getinfo");
    FmtFrame stFrame;
    memset(&stFrame, 0, sizeof stFrame);
    const int32_t s32Read = pstOps->fmt_read(hDemuxer, &stFrame);
    if (s32Read != 0) {
        pstOps->fmt_close(hDemuxer);
        return Fail("read");
    }
    pstOps->fmt_free(hDemuxer, &stFrame);
    Step("read");
    pstOps->fmt_close(hDemuxer);
    Step("close");
    /* The library stays loaded until the process ends, as in a player. */
    return 0;
}
