// The file protocol: buffered, seekable reading of local files, optionally
// restricted to a "::offset=" / "::length=" byte window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "file_buffer.h"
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
// A signal that interrupts the read is no error: the read goes on.
int64_t ReadFully(int32_t s32Fd, uint8_t* pu8Dst, int64_t s64Count)
{
    int64_t s64Done = 0;
    while (s64Done < s64Count) {
        ssize_t got = ::read(s32Fd, pu8Dst + s64Done, static_cast<size_t>(s64Count - s64Done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        s64Done += got;
    }
    return s64Done;
}

// a + b, false when the sum does not fit: positions near the 64-bit limits
// must fail, never wrap.
bool SumFits(int64_t s64A, int64_t s64B, int64_t* ps64Sum) { return !__builtin_add_overflow(s64A, s64B, ps64Sum); }

// Open checked that the window's end fits.
int64_t WindowEnd(const FileProtocolHdl* pstFile) { return pstFile->s64Offset + pstFile->s64Length; }

bool InsideWindow(const FileProtocolHdl* pstFile, int64_t s64FilePos)
{
    return s64FilePos >= pstFile->s64Offset && s64FilePos <= WindowEnd(pstFile);
}

// Bytes a refill may take at the current file position.
int64_t RefillSize(const FileProtocolHdl* pstFile, int64_t s64FilePos)
{
    if (!HasWindow(pstFile)) {
        return kBufferSize;
    }
    int64_t s64Remaining = WindowEnd(pstFile) - s64FilePos;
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

// True for regular files, and for directories, whose first read then fails
// as an empty file's does.  Devices, FIFOs and sockets may never end or may
// block for good: a character device named like a subtitle would make
// stream discovery read forever.
bool ReadableKind(int32_t s32Fd)
{
    struct stat stInfo;
    if (::fstat(s32Fd, &stInfo) != 0 || !(S_ISREG(stInfo.st_mode) || S_ISDIR(stInfo.st_mode))) {
        return false;
    }
    // Reads of what remains block as usual.
    const int flags = ::fcntl(s32Fd, F_GETFL);
    return flags >= 0 && ::fcntl(s32Fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Positions the file at the window's start; false when the window does not
// lie inside the file (or its end does not even fit in 64 bits).
bool PlaceAtWindow(int32_t s32Fd, const FileProtocolHdl* pstFile)
{
    const int64_t s64Size = ::lseek(s32Fd, 0, SEEK_END);
    int64_t s64End = 0;
    return pstFile->s64Offset >= 0 && SumFits(pstFile->s64Offset, pstFile->s64Length, &s64End) &&
           s64End <= s64Size && ::lseek(s32Fd, pstFile->s64Offset, SEEK_SET) >= 0;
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
    // file is not emptied.  Without O_NONBLOCK the open of a FIFO would wait
    // for a writer before it could be refused.
    const int flags = (s32Mode == 1 ? (O_RDWR | O_CREAT) : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    FdCloser fd{::open(path.c_str(), flags, 0666)};
    if (fd.s32Fd < 0) {
        FMT_LOG("file open fail");
        return -1;
    }
    if (!ReadableKind(fd.s32Fd)) {
        FMT_LOG("file is not a regular file");
        return -1;
    }
    if (HasWindow(pstFile.get()) && !PlaceAtWindow(fd.s32Fd, pstFile.get())) {
        FMT_LOG("invalid param");
        return -1;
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
        const int64_t s64Remaining = WindowEnd(pstFile) - s64FilePos;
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

// Moves the file to an absolute position and refills; -1 leaves the handle
// as it was.
int64_t SeekFile(FileProtocolHdl* pstFile, int64_t s64FilePos)
{
    const int64_t s64NewPos = ::lseek(pstFile->s32Fd, s64FilePos, SEEK_SET);
    if (s64NewPos < 0) {
        FMT_DBG("lseek fail", -1);
        return -1;
    }
    pstFile->s64Pos = HasWindow(pstFile) ? s64NewPos - pstFile->s64Offset : s64NewPos;
    Refill(pstFile);
    return pstFile->s64Pos;
}

// Where an offset from base lands in the file; false (with the debug line)
// when the sum leaves the 64-bit range.
bool TargetFits(int64_t s64Base, int64_t s64Offset, int64_t* ps64Target)
{
    if (!SumFits(s64Base, s64Offset, ps64Target)) {
        FMT_DBG("lseek fail", -1);
        return false;
    }
    return true;
}

int64_t SeekFromCurrent(FileProtocolHdl* pstFile, int64_t s64Offset)
{
    const int64_t s64Avail = Buffered(pstFile);
    const int64_t s64Behind = pstFile->pu8Cur - pstFile->au8Buf;
    if ((s64Offset >= 0 && s64Offset <= s64Avail) || (s64Offset < 0 && s64Offset >= -s64Behind)) {
        pstFile->pu8Cur += s64Offset;
        pstFile->s64Pos += s64Offset;
        return pstFile->s64Pos;
    }
    const int64_t s64FilePos = ::lseek(pstFile->s32Fd, 0, SEEK_CUR);
    if (s64FilePos < 0) {
        FMT_DBG("lseek fail", -1);
        return -1;
    }
    // The logical position lies avail bytes before the descriptor's.
    int64_t s64Target = 0;
    if (!TargetFits(s64FilePos - s64Avail, s64Offset, &s64Target)) {
        return -1;
    }
    if (HasWindow(pstFile) && !InsideWindow(pstFile, s64Target)) {
        FMT_DBG("lseek fail", -1);
        return -1;
    }
    return SeekFile(pstFile, s64Target);
}

int64_t SeekFromStart(FileProtocolHdl* pstFile, int64_t s64Offset)
{
    if (s64Offset < 0) {
        FMT_DBG("seek fail", -1);
        return -1;
    }
    // Anywhere inside the buffered bytes, behind the cursor as well as ahead:
    // a demuxer that delivers in time order goes back a little at every cue
    // written out of order, and a refill there would cost a whole buffer.
    const int64_t s64Behind = pstFile->pu8Cur - pstFile->au8Buf;
    if (s64Offset >= pstFile->s64Pos - s64Behind && s64Offset <= pstFile->s64Pos + Buffered(pstFile)) {
        pstFile->pu8Cur += s64Offset - pstFile->s64Pos;
        pstFile->s64Pos = s64Offset;
        return s64Offset;
    }
    int64_t s64Target = 0;
    if (!TargetFits(HasWindow(pstFile) ? pstFile->s64Offset : 0, s64Offset, &s64Target)) {
        return -1;
    }
    return SeekFile(pstFile, s64Target);
}

// The end is taken from fstat, not from a seek, so a refused offset leaves
// the descriptor where the buffer expects it.
int64_t SeekFromEnd(FileProtocolHdl* pstFile, int64_t s64Offset)
{
    int64_t s64End = 0;
    if (HasWindow(pstFile)) {
        s64End = WindowEnd(pstFile);
    } else {
        struct stat stInfo;
        if (::fstat(pstFile->s32Fd, &stInfo) != 0) {
            FMT_DBG("lseek fail", -1);
            return -1;
        }
        s64End = stInfo.st_size;
    }
    int64_t s64Target = 0;
    if (!TargetFits(s64End, s64Offset, &s64Target)) {
        return -1;
    }
    return SeekFile(pstFile, s64Target);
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
    switch (s32Origin) {
    case 1:
        return SeekFromCurrent(pstFile, s64Offset);
    case 0:
        return SeekFromStart(pstFile, s64Offset);
    case 2:
        return SeekFromEnd(pstFile, s64Offset);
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

namespace fmt {

void* OwnFileHandle(void* hUrl, const ProtocolOps* pstProtocol)
{
    if (hUrl == nullptr || pstProtocol == nullptr) {
        return nullptr;
    }
    void* hFile = nullptr;
    if (pstProtocol->url_read == SVR_FILE_Read && pstProtocol->url_seek == SVR_FILE_Seek) {
        hFile = hUrl;
    } else if (pstProtocol->url_read == SVR_URL_Read && pstProtocol->url_seek == SVR_URL_Seek) {
        // The registry's handle: ours only when the protocol it picked reads
        // and seeks with the file protocol's own slots.
        const auto* pstHandle = static_cast<const FmtHandle*>(hUrl);
        const FmtDescriptor* pstPicked = pstHandle->pstDescriptor;
        if (pstPicked != nullptr && pstPicked->stProtocolOps.url_read == SVR_FILE_Read &&
            pstPicked->stProtocolOps.url_seek == SVR_FILE_Seek) {
            hFile = pstHandle->hPrivate;
        }
    }
    const auto* pstFile = static_cast<const FileProtocolHdl*>(hFile);
    return pstFile != nullptr && pstFile->s32Fd != -1 ? hFile : nullptr;
}

BufferedSpan BufferedBytes(void* hFile)
{
    const auto* pstFile = static_cast<const FileProtocolHdl*>(hFile);
    return BufferedSpan{pstFile->pu8Cur, pstFile->pu8End};
}

void TakeBuffered(void* hFile, size_t count)
{
    auto* pstFile = static_cast<FileProtocolHdl*>(hFile);
    pstFile->pu8Cur += count;
    pstFile->s64Pos += static_cast<int64_t>(count);
}

}  // namespace fmt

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
