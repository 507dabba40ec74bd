// Log writers, zero-filled allocation, the millisecond clock and the two
// in-place tag removers shared by every module.
#include <android/log.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmt_internal.h"

namespace {

constexpr const char* kLogTag = "Movara";
constexpr size_t kLogBufferSize = 2048;

// The host flips this at run time; nothing inside the library writes it.
volatile uint32_t g_u32LogSwitch = 0;

const char* BaseName(const char* pszPath)
{
    const char* pszSlash = std::strrchr(pszPath, '/');
    return pszSlash ? pszSlash + 1 : pszPath;
}

}  // namespace

extern "C" {

FMT_EXPORT void PLAYER_DBG_Enable(uint32_t u32Value) { g_u32LogSwitch = u32Value; }

FMT_EXPORT int PLAYER_Printf(const char* pszFile, int32_t s32Line, const char* pszFormat, ...)
{
    if (g_u32LogSwitch != 1) {
        return 0;
    }
    char aszBuf[kLogBufferSize] = {0};
    int s32Len = std::snprintf(aszBuf, kLogBufferSize, "[Movara][%s:%d], ",
                               pszFile ? BaseName(pszFile) : "", s32Line);
    if (s32Len < 0) {
        s32Len = 0;
    }
    if (static_cast<size_t>(s32Len) <= kLogBufferSize - 2 && pszFormat != nullptr) {
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(aszBuf + s32Len, kLogBufferSize - static_cast<size_t>(s32Len), pszFormat,
                       args);
        va_end(args);
    }
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s \n", aszBuf);
    std::fflush(stdout);
    return 0;
}

FMT_EXPORT void PLAYER_DBG_Printf(const char* pszFile, const char* pszFunc, int32_t s32Line,
                                  const char* pszMsg, int32_t s32Value)
{
    if (pszFile == nullptr || g_u32LogSwitch == 0 || pszMsg == nullptr ||
        std::strcmp(pszMsg, "null") == 0) {
        return;
    }
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "[Movara]: [%s:%s:%d], %s, ret 0x%x \n",
                        BaseName(pszFile), pszFunc ? pszFunc : "", s32Line, pszMsg,
                        static_cast<unsigned>(s32Value));
}

FMT_EXPORT void* PLAYER_MALLOCZ(uint32_t u32Size)
{
    return std::calloc(1, u32Size);
}

FMT_EXPORT void* PLAYER_REALLOC(void* pPtr, uint32_t u32Size) { return std::realloc(pPtr, u32Size); }

FMT_EXPORT uint32_t PLAYER_GetSysTime(void)
{
    struct timeval stNow;
    gettimeofday(&stNow, nullptr);
    return fmt::SysTimeMs(static_cast<uint64_t>(stNow.tv_sec), static_cast<uint64_t>(stNow.tv_usec));
}

FMT_EXPORT int32_t PLAYER_FindLang(const char* /*pszLang*/) { return 0; }

FMT_EXPORT int32_t PLAYER_DEL_Brace(char* pszText, int32_t s32Len, int32_t* ps32OutLen,
                                    const char* pszOpen, const char* pszClose)
{
    if (pszText == nullptr || pszOpen == nullptr || pszClose == nullptr || *pszOpen == '\0' ||
        *pszClose == '\0') {
        if (ps32OutLen) {
            *ps32OutLen = s32Len;
        }
        return 0;
    }
    const size_t closeLen = std::strlen(pszClose);
    char* pszCursor = pszText;
    for (;;) {
        char* pszSpan = std::strstr(pszCursor, pszOpen);
        if (pszSpan == nullptr) {
            break;
        }
        char* pszEnd = std::strstr(pszSpan + 1, pszClose);
        if (pszEnd == nullptr) {
            break;
        }
        char* pszLineFeed = std::strchr(pszSpan + 1, '\n');
        char* pszAfter = pszEnd + closeLen;
        if (pszAfter > pszText + s32Len || (pszLineFeed != nullptr && pszLineFeed < pszEnd)) {
            if (*pszCursor != '\0') {
                ++pszCursor;
            }
            continue;
        }
        const int32_t s32SpanLen = static_cast<int32_t>(pszAfter - pszSpan);
        const int32_t s32Tail = static_cast<int32_t>((pszText + s32Len) - pszAfter);
        std::memmove(pszSpan, pszAfter, static_cast<size_t>(s32Tail));
        s32Len -= s32SpanLen;
        if (s32Len < 0) {
            s32Len = 0;
        }
        pszText[s32Len] = '\0';
    }
    if (ps32OutLen) {
        *ps32OutLen = s32Len;
    }
    return 0;
}

FMT_EXPORT int32_t PLAYER_DEL_Format(char* pszText, int32_t s32Len, int32_t* ps32OutLen,
                                     const char* pszOpen, const char* pszClose)
{
    if (pszText == nullptr || pszOpen == nullptr || *pszOpen == '\0') {
        return -1;
    }
    char* pszTag = std::strstr(pszText, pszOpen);
    if (pszTag == nullptr) {
        return -1;
    }
    char* pszGt = std::strchr(pszTag + 1, '>');
    if (pszGt != nullptr && pszGt < pszText + s32Len) {
        const int32_t s32TagLen = static_cast<int32_t>(pszGt + 1 - pszTag);
        std::memmove(pszTag, pszGt + 1, static_cast<size_t>((pszText + s32Len) - (pszGt + 1)));
        s32Len -= s32TagLen;
    }
    if (pszClose != nullptr && *pszClose != '\0') {
        char* pszEnd = std::strstr(pszText, pszClose);
        const size_t closeLen = std::strlen(pszClose);
        if (pszEnd != nullptr && pszEnd + closeLen <= pszText + s32Len) {
            std::memmove(pszEnd, pszEnd + closeLen,
                         static_cast<size_t>((pszText + s32Len) - (pszEnd + closeLen)));
            s32Len -= static_cast<int32_t>(closeLen);
        }
    }
    if (ps32OutLen) {
        *ps32OutLen = s32Len;
    }
    return 0;
}

}  // extern "C"
