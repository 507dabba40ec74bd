/* A plain C host built against an installed tree: it includes the installed
 * header, links the installed library (with pkg-config's flags or through
 * the CMake package), and plays the first frame of an MP3 file through the
 * MP3 descriptor, as a player does. */
#include <format/fmt_plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: c_host FILE.mp3\n");
        return 2;
    }
    const DemuxerOps* ops = &g_stMp3_demuxer.stDemuxerOps;
    const ProtocolOps* protocol = &g_stFormat_entry.stProtocolOps;
    void* handle = NULL;
    if (ops->fmt_find(argv[1], protocol) != 0 || ops->fmt_open(argv[1], protocol, &handle) != 0) {
        fprintf(stderr, "c_host: %s not opened\n", argv[1]);
        return 1;
    }
    FmtFileInfo* info = calloc(1, sizeof *info);
    int status = 1;
    /* The MP3 descriptor has no find-stream: its streams are known at open. */
    const int found = ops->fmt_find_stream == NULL || ops->fmt_find_stream(handle, 0, 0) == 0;
    if (info != NULL && found && ops->fmt_getinfo(handle, info) == 0) {
        printf("package %s, version 0x%08x, duration %lld ms, %u Hz\n", FMT_PACKAGE_VERSION,
               g_stFormat_entry.u32Version,
               (long long)info->s64Duration, info->astProgramInfo[0].astAudioStream[0].u32SampleRate);
        FmtFrame frame;
        memset(&frame, 0, sizeof frame);
        if (ops->fmt_read(handle, &frame) == 0) {
            printf("first frame %u bytes at %lld ms\n", frame.u32DataLen, (long long)frame.s64Pts);
            ops->fmt_free(handle, &frame);
            status = 0;
        }
    }
    free(info);
    ops->fmt_close(handle);
    return status;
}
