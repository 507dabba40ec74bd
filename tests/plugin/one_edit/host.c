/* A C89 host of a scratch build whose list of demuxers starts with the
 * added row Scratch7: it names the added descriptor as the public header
 * declares it, opens a "scratch7:" URL through the entry descriptor, and
 * prints the names of the dispatcher's chain from the first row on. */
#include <format/fmt_plugin.h>

#include <stdio.h>

struct Row {
    FmtDescriptor* pstDescriptor;
    const char* pszName;
};

#define HOST_ROW(Format, name, reach, found_by, what) {&g_st##Format##_demuxer, name},
static const struct Row kRows[] = {FMT_DEMUXER_LIST(HOST_ROW)};
#undef HOST_ROW

static const char* NameOf(const FmtDescriptor* pstDescriptor)
{
    size_t i;
    for (i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        if (kRows[i].pstDescriptor == pstDescriptor) {
            return kRows[i].pszName;
        }
    }
    return "?";
}

int main(void)
{
    void* hHandle = NULL;
    const FmtDescriptor* pstAt;
    size_t links = 0;
    if (g_stFormat_entry.stDemuxerOps.fmt_open("scratch7:x", NULL, &hHandle) != 0) {
        printf("scratch7: not opened\n");
        return 1;
    }
    printf("opened by %s, declared %s\n", NameOf(((FmtHandle*)hHandle)->pstDescriptor),
           NameOf(&g_stScratch7_demuxer));
    g_stFormat_entry.stDemuxerOps.fmt_close(hHandle);
    printf("chain");
    /* Asked or not, no descriptor is in the chain twice. */
    for (pstAt = kRows[0].pstDescriptor; pstAt != NULL && links <= sizeof kRows / sizeof kRows[0];
         pstAt = pstAt->pstNext, ++links) {
        printf(" %s", NameOf(pstAt));
    }
    printf("\n");
    return 0;
}
