// The demuxers' own files of a scratch build, as stubs: every listed
// descriptor, the row added to the scratch list among them, serves the URLs
// that begin with its name and ":"; and the few library functions the
// dispatcher calls besides.
#include <cstdlib>
#include <cstring>

#include "plugin/fmt_demuxer_list.h"
#include "plugin/fmt_internal.h"

namespace {

template <const char* kName>
int32_t FindByName(const char* pszUrl, const ProtocolOps* /*pstProtocol*/)
{
    const size_t nameLen = std::strlen(kName);
    return std::strncmp(pszUrl, kName, nameLen) == 0 && pszUrl[nameLen] == ':' ? 0 : -1;
}

int32_t OpenStub(const char* /*pszUrl*/, const ProtocolOps* /*pstProtocol*/, void** phHandle)
{
    static int s32Handle;
    *phHandle = &s32Handle;
    return 0;
}

int32_t CloseStub(void* /*hDemuxer*/) { return 0; }

template <const char* kName>
constexpr DemuxerOps StubOps()
{
    DemuxerOps ops{};
    ops.fmt_find = FindByName<kName>;
    ops.fmt_open = OpenStub;
    ops.fmt_close = CloseStub;
    return ops;
}

#define STUB_NAME(Format, name, reach, found_by, what) constexpr char k##Format##Name[] = name;
FMT_DEMUXER_LIST(STUB_NAME)
#undef STUB_NAME

}  // namespace

extern "C" {

#define STUB_DESCRIPTOR(Format, name, reach, found_by, what) \
    FmtDescriptor g_st##Format##_demuxer = fmt::MakeDemuxerDescriptor(name, StubOps<k##Format##Name>());
FMT_DEMUXER_LIST(STUB_DESCRIPTOR)
#undef STUB_DESCRIPTOR

void* PLAYER_MALLOCZ(uint32_t u32Size) { return std::calloc(1, u32Size); }
int PLAYER_Printf(const char* /*pszFile*/, int32_t /*s32Line*/, const char* /*pszFormat*/, ...) { return 0; }
void PLAYER_DBG_Printf(const char*, const char*, int32_t, const char*, int32_t) {}
int32_t SVR_URL_Find(const char*) { return -1; }
int32_t SVR_URL_Open(const char*, int32_t, void**) { return -1; }
int32_t SVR_URL_Read(void*, uint8_t*, int32_t) { return -1; }
int64_t SVR_URL_Seek(void*, int64_t, int32_t) { return -1; }
int32_t SVR_URL_Close(void*) { return -1; }
int32_t SVR_URL_ReadSeek(void*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return -1; }

}  // extern "C"
