// The file protocol: buffered, seekable reading of local files, optionally
// restricted to a "::offset=" / "::length=" byte window.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "fmt_internal.h"

namespace {

constexpr int64_t kBufferSize = 0x100000;
constexpr size_t kMaxWindowMarkerPos = 1024;
constexpr size_t kMaxSchemeLen = 31;
constexpr const char* kOffsetMarker = "::offset=";
constexpr const char* kLengthMarker = "::length=";

struct FileProtocolHdl {
    int32_t s32Fd;
    uint8_t au8Buf[kBufferSize];
    uint8_t* pu8Cur;
    uint8_t* pu8End;
    int64_t s64Pos;
    uint32_t bEof;
    int64_t s64Length;
    int64_t s64Offset;
};

bool HasWindow(const FileProtocolHdl* pstFile) { return pstFile->s64Length > 0; }

int64_t Buffered(const FileProtocolHdl* pstFile) { return pstFile->pu8End - pstFile->pu8Cur; }

// Reads until count bytes came or the file ends; errors count as no bytes.
int64_t ReadFully(int32_t s32Fd, uint8_t* pu8Dst, int64_t s64Count)
{
    int64_t s64Done = 0;
    while (s64Done < s64Count) {
        ssize_t got = ::read(s32Fd, pu8Dst + s64Done, static_cast<size_t>(s64Count - s64Done));
        if (got <= 0) {
            break;
        }
        s64Done += got;
    }
    return s64Done;
}

bool InsideWindow(const FileProtocolHdl* pstFile, int64_t s64FilePos)
{
    return s64FilePos >= pstFile->s64Offset &&
           s64FilePos <= pstFile->s64Offset + pstFile->s64Length;
}

// Bytes a refill may take at the current file position.
int64_t RefillSize(const FileProtocolHdl* pstFile, int64_t s64FilePos)
{
    if (!HasWindow(pstFile)) {
        return kBufferSize;
    }
    int64_t s64Remaining = pstFile->s64Offset + pstFile->s64Length - s64FilePos;
    if (s64Remaining <= 0) {
        return 0;
    }
    return s64Remaining < kBufferSize ? s64Remaining : kBufferSize;
}

// Refills the buffer from the file position; false when that position lies
// outside the window (the buffer is then left empty and at its end).
bool Refill(FileProtocolHdl* pstFile)
{
    pstFile->pu8Cur = pstFile->pu8End = pstFile->au8Buf;
    const int64_t s64FilePos = ::lseek(pstFile->s32Fd, 0, SEEK_CUR);
    if (HasWindow(pstFile) && !InsideWindow(pstFile, s64FilePos)) {
        pstFile->bEof = 1;
        return false;
    }
    const int64_t s64Got = ReadFully(pstFile->s32Fd, pstFile->au8Buf, RefillSize(pstFile, s64FilePos));
    pstFile->pu8End = pstFile->au8Buf + s64Got;
    pstFile->bEof = s64Got < kBufferSize ? 1 : 0;
    return true;
}

bool SchemeIsFile(const char* pszUrl)
{
    const char* pszColon = std::strchr(pszUrl, ':');
    if (pszColon == nullptr || (pszUrl[0] != '\0' && pszUrl[1] == ':')) {
        return true;
    }
    for (const char* p = pszUrl; p < pszColon; ++p) {
        if (!std::isalpha(static_cast<unsigned char>(*p))) {
            return true;
        }
    }
    size_t schemeLen = static_cast<size_t>(pszColon - pszUrl);
    if (schemeLen > kMaxSchemeLen) {
        schemeLen = kMaxSchemeLen;
    }
    const std::string scheme(pszUrl, schemeLen);
    if (strcasecmp(scheme.c_str(), "file") == 0) {
        FMT_LOG("use movara file protocol!");
        return true;
    }
    return false;
}

// "file:" URLs name the same local path as the plain form.
std::string LocalPath(std::string path)
{
    if (strncasecmp(path.c_str(), "file://", 7) == 0) {
        return path.substr(7);
    }
    if (strncasecmp(path.c_str(), "file:", 5) == 0) {
        return path.substr(5);
    }
    return path;
}

int32_t SVR_FILE_Find(const char* pszUrl)
{
    if (pszUrl == nullptr) {
        FMT_DBG("input url is null", -1);
        return -1;
    }
    if (SchemeIsFile(pszUrl)) {
        return 0;
    }
    FMT_DBG("not file protocol", -1);
    return -1;
}

// Splits "path::offset=N::length=M"; false when the URL asks for a window
// that cannot be honoured.
bool ParseWindow(const std::string& url, std::string* pPath, FileProtocolHdl* pstFile)
{
    const size_t markerPos = url.find(kOffsetMarker);
    if (markerPos == std::string::npos) {
        *pPath = url;
        return true;
    }
    if (markerPos >= kMaxWindowMarkerPos) {
        FMT_LOG("file param offset is too long");
        return false;
    }
    const size_t lengthPos = url.find(kLengthMarker, markerPos);
    if (lengthPos == std::string::npos) {
        return false;
    }
    pstFile->s64Offset = std::strtoll(url.c_str() + markerPos + std::strlen(kOffsetMarker), nullptr, 10);
    pstFile->s64Length = std::strtoll(url.c_str() + lengthPos + std::strlen(kLengthMarker), nullptr, 10);
    if (!HasWindow(pstFile)) {
        pstFile->s64Offset = 0;  // a zero length means no window at all
    }
    *pPath = url.substr(0, markerPos);
    return true;
}

struct FdCloser {
    int32_t s32Fd;
    ~FdCloser()
    {
        if (s32Fd >= 0) {
            ::close(s32Fd);
        }
    }
};

int32_t SVR_FILE_Open(const char* pszUrl, int32_t s32Mode, void** phHandle)
{
    if (pszUrl == nullptr || phHandle == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    fmt::PlayerPtr<FileProtocolHdl> pstFile = fmt::MakeZeroed<FileProtocolHdl>();
    if (!pstFile) {
        FMT_DBG("SVR_FILE_Open malloc handle fail", -1);
        return -1;
    }
    pstFile->s32Fd = -1;
    std::string path;
    if (!ParseWindow(pszUrl, &path, pstFile.get())) {
        return -1;
    }
    path = LocalPath(path);
    // Mode 1 asks for write access; the protocol never writes, so an existing
    // file is not emptied.
    const int flags = s32Mode == 1 ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    FdCloser fd{::open(path.c_str(), flags, 0666)};
    if (fd.s32Fd < 0) {
        FMT_LOG("file open fail");
        return -1;
    }
    if (HasWindow(pstFile.get())) {
        const int64_t s64Size = ::lseek(fd.s32Fd, 0, SEEK_END);
        if (pstFile->s64Offset < 0 || pstFile->s64Offset + pstFile->s64Length > s64Size ||
            ::lseek(fd.s32Fd, pstFile->s64Offset, SEEK_SET) < 0) {
            FMT_LOG("invalid param");
            return -1;
        }
    }
    const int64_t s64First = (pstFile->s64Length >= 1 && pstFile->s64Length <= kBufferSize - 1)
                                 ? pstFile->s64Length
                                 : kBufferSize;
    const int64_t s64Got = ReadFully(fd.s32Fd, pstFile->au8Buf, s64First);
    if (s64Got <= 0) {
        FMT_LOG("read file fail");
        return -1;
    }
    pstFile->pu8Cur = pstFile->au8Buf;
    pstFile->pu8End = pstFile->au8Buf + s64Got;
    pstFile->s64Pos = 0;
    pstFile->bEof = s64Got < kBufferSize ? 1 : 0;
    pstFile->s32Fd = fd.s32Fd;
    fd.s32Fd = -1;
    *phHandle = pstFile.release();
    return 0;
}

int32_t SVR_FILE_Read(void* hUrl, uint8_t* pu8Buf, int32_t s32Size)
{
    auto* pstFile = static_cast<FileProtocolHdl*>(hUrl);
    if (pstFile == nullptr || pu8Buf == nullptr || s32Size < 0) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    if (pstFile->s32Fd == -1) {
        FMT_DBG("file not open", -1);
        return -1;
    }
    const int64_t s64Avail = Buffered(pstFile);
    if (s32Size == 1 && s64Avail >= 1) {
        // Text demuxers read lines a byte at a time: no copy call for those.
        *pu8Buf = *pstFile->pu8Cur++;
        ++pstFile->s64Pos;
        return 1;
    }
    if (s64Avail >= s32Size) {
        std::memcpy(pu8Buf, pstFile->pu8Cur, static_cast<size_t>(s32Size));
        pstFile->pu8Cur += s32Size;
        pstFile->s64Pos += s32Size;
        return s32Size;
    }
    if (pstFile->bEof) {
        if (s64Avail == 0) {
            return -1;
        }
        std::memcpy(pu8Buf, pstFile->pu8Cur, static_cast<size_t>(s64Avail));
        pstFile->pu8Cur = pstFile->pu8End;
        pstFile->s64Pos += s64Avail;
        return static_cast<int32_t>(s64Avail);
    }
    // What is buffered first, the rest straight from the file into the caller's memory.
    std::memcpy(pu8Buf, pstFile->pu8Cur, static_cast<size_t>(s64Avail));
    pstFile->pu8Cur = pstFile->pu8End = pstFile->au8Buf;
    pstFile->s64Pos += s64Avail;
    const int64_t s64Need = s32Size - s64Avail;
    const int64_t s64FilePos = ::lseek(pstFile->s32Fd, 0, SEEK_CUR);
    if (HasWindow(pstFile) && !InsideWindow(pstFile, s64FilePos)) {
        FMT_DBG("invalid current position", -1);
        return -1;
    }
    int64_t s64Want = s64Need;
    if (HasWindow(pstFile)) {
        const int64_t s64Remaining = pstFile->s64Offset + pstFile->s64Length - s64FilePos;
        s64Want = s64Remaining < s64Need ? s64Remaining : s64Need;
    }
    const int64_t s64Got = ReadFully(pstFile->s32Fd, pu8Buf + s64Avail, s64Want);
    pstFile->s64Pos += s64Got;
    const int32_t s32Total = static_cast<int32_t>(s64Avail + s64Got);
    if (s64Got < s64Need) {
        pstFile->bEof = 1;
        return s32Total;
    }
    if (!Refill(pstFile)) {
        FMT_DBG("invalid current position", s32Total);
    }
    return s32Total;
}

int64_t SeekFile(FileProtocolHdl* pstFile, int64_t s64Offset, int whence)
{
    const int64_t s64NewPos = ::lseek(pstFile->s32Fd, s64Offset, whence);
    if (s64NewPos < 0) {
        FMT_DBG("lseek fail", -1);
        return -1;
    }
    pstFile->s64Pos = HasWindow(pstFile) ? s64NewPos - pstFile->s64Offset : s64NewPos;
    Refill(pstFile);
    return pstFile->s64Pos;
}

int64_t SVR_FILE_Seek(void* hUrl, int64_t s64Offset, int32_t s32Origin)
{
    auto* pstFile = static_cast<FileProtocolHdl*>(hUrl);
    if (pstFile == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    if (pstFile->s32Fd == -1) {
        FMT_DBG("file not open", -1);
        return -1;
    }
    const int64_t s64Avail = Buffered(pstFile);
    switch (s32Origin) {
    case 1: {
        if ((s64Offset >= 0 && s64Offset <= s64Avail) ||
            (s64Offset < 0 && -s64Offset <= pstFile->pu8Cur - pstFile->au8Buf)) {
            pstFile->pu8Cur += s64Offset;
            pstFile->s64Pos += s64Offset;
            return pstFile->s64Pos;
        }
        const int64_t s64FilePos = ::lseek(pstFile->s32Fd, 0, SEEK_CUR);
        const int64_t s64Target = s64FilePos + s64Offset - s64Avail;
        if (s64FilePos < 0 || (HasWindow(pstFile) && !InsideWindow(pstFile, s64Target))) {
            FMT_DBG("lseek fail", -1);
            return -1;
        }
        return SeekFile(pstFile, s64Offset - s64Avail, SEEK_CUR);
    }
    case 0:
        if (s64Offset < 0) {
            FMT_DBG("seek fail", -1);
            return -1;
        }
        if (s64Offset >= pstFile->s64Pos && s64Offset <= pstFile->s64Pos + s64Avail) {
            pstFile->pu8Cur += s64Offset - pstFile->s64Pos;
            pstFile->s64Pos = s64Offset;
            return s64Offset;
        }
        return SeekFile(pstFile, s64Offset + (HasWindow(pstFile) ? pstFile->s64Offset : 0), SEEK_SET);
    case 2:
        if (HasWindow(pstFile)) {
            return SeekFile(pstFile, pstFile->s64Offset + pstFile->s64Length + s64Offset, SEEK_SET);
        }
        return SeekFile(pstFile, s64Offset, SEEK_END);
    default:
        return -1;
    }
}

int32_t SVR_FILE_Close(void* hUrl)
{
    auto* pstFile = static_cast<FileProtocolHdl*>(hUrl);
    if (pstFile == nullptr) {
        FMT_DBG("invalid param", -1);
        return -1;
    }
    if (pstFile->s32Fd == -1) {
        FMT_DBG("file not open", -1);
        return -1;
    }
    ::close(pstFile->s32Fd);
    std::memset(pstFile, 0, sizeof(*pstFile));
    std::free(pstFile);
    return 0;
}

int32_t SVR_FILE_ReadSeek(void*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return -1; }

}  // namespace

extern "C" {
FMT_EXPORT FmtDescriptor g_stFile_protocol = {
    FMT_LIB_NAME,
    "",
    "file",
    FMT_VERSION,
    FMT_DESCRIPTION,
    0,
    DemuxerOps{},
    ProtocolOps{
        SVR_FILE_Find,     // url_find
        SVR_FILE_Open,     // url_open
        SVR_FILE_Read,     // url_read
        SVR_FILE_Seek,     // url_seek
        SVR_FILE_Close,    // url_close
        SVR_FILE_ReadSeek, // url_read_seek
        nullptr,           // url_invoke
    },
    nullptr,
    0,
    0,
};
}  // extern "C"
