#include "probe_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "names.h"

namespace fmtprobe {

namespace {

constexpr int kMaxFailuresInARow = 16;
constexpr uint32_t kUntilFurtherNotice = 0xFFFFFFFFu;
constexpr const char* kNoDemuxer = "no demuxer accepts the URL";

// The local file a URL names, or nothing for the forms served without one.
std::optional<std::string> LocalPathOf(const std::string& url)
{
    if (url.rfind("demux-ts://", 0) == 0 || url.find(".m3u8") != std::string::npos) {
        return std::nullopt;
    }
    std::string path = url;
    for (const char* scheme : {"file://", "file:"}) {
        if (strncasecmp(path.c_str(), scheme, strlen(scheme)) == 0) {
            path = path.substr(strlen(scheme));
            break;
        }
    }
    if (path.find("://") != std::string::npos) {
        return std::nullopt;
    }
    return path.substr(0, path.find("::offset="));
}

// Why the file a URL names cannot be read, or "" when it can.
std::string WhyUnreadable(const std::string& url)
{
    const std::optional<std::string> path = LocalPathOf(url);
    if (!path) {
        return "";
    }
    struct stat info;
    if (stat(path->c_str(), &info) != 0) {
        return strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "is a directory";
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    const int fd = open(path->c_str(), O_RDONLY);
    if (fd < 0) {
        return strerror(errno);
    }
    close(fd);
    return "";
}

// The file-name extension of a local path, in lower case ("" for none).
std::string ExtensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

// The path with its extension replaced, in each of the letter cases the IDX
// demuxer tries, the first that exists; "" for none.
std::string CompanionOf(const std::string& path, const char* ext)
{
    const std::string stem = path.substr(0, path.find_last_of('.') + 1);
    std::string cased = ext;
    for (unsigned mask = 0; mask < (1u << cased.size()); ++mask) {
        for (size_t i = 0; i < cased.size(); ++i) {
            cased[i] = static_cast<char>((mask >> i) & 1u ? toupper(ext[i]) : ext[i]);
        }
        struct stat info;
        if (stat((stem + cased).c_str(), &info) == 0) {
            return stem + cased;
        }
    }
    return "";
}

bool StartsWithPackHeader(const std::string& path)
{
    unsigned char head[4] = {0};
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    return n == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
}

// What the file shows about why the library refused it after the step that
// failed; "" when it shows nothing more.
std::string WhatTheFileShows(const std::string& url, const std::string& failedStep)
{
    const std::optional<std::string> path = LocalPathOf(url);
    if (!path) {
        return "";
    }
    struct stat info;
    if (stat(path->c_str(), &info) == 0 && info.st_size == 0) {
        return "the file is empty";
    }
    const std::string ext = ExtensionOf(*path);
    if (ext == "idx" && CompanionOf(*path, "sub").empty()) {
        return "no .sub file beside the .idx (the .sub holds its pictures)";
    }
    if (ext == "sub" && StartsWithPackHeader(*path)) {
        const std::string idx = CompanionOf(*path, "idx");
        return "a VobSub .sub holds the pictures of an IDX/SUB pair: open its .idx" +
               (idx.empty() ? std::string(" (none lies beside it)") : " (" + idx + ")");
    }
    if (ext == "mp3" && failedStep == kNoDemuxer) {
        return "no MPEG audio frame found";
    }
    return "";
}

}  // namespace

std::optional<int64_t> LocalFileSize(const std::string& url)
{
    const std::optional<std::string> path = LocalPathOf(url);
    struct stat info;
    if (!path || stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(info.st_size);
}

Library::Library(const std::string& path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why ? why : "dlopen failed";
        return;
    }
    entry_ = static_cast<FmtDescriptor*>(lookup("g_stFormat_entry"));
    for (const DemuxerName& demuxer : Demuxers()) {
        auto* descriptor = static_cast<FmtDescriptor*>(demuxer.bOwnSymbol ? lookup(demuxer.pszSymbol) : nullptr);
        if (descriptor != nullptr) {
            ownDescriptors_.push_back(descriptor);
        }
    }
    if (entry_ == nullptr) {
        error_ = "g_stFormat_entry not found in " + path;
    }
}

// The library stays loaded until the process ends, as in a player: the
// platform libraries it pulls in keep process-wide state (the demultiplexer)
// that is not meant to be unloaded.
Library::~Library() = default;

void* Library::lookup(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

std::string Library::loadedPath() const
{
    Dl_info where{};
    if (entry_ == nullptr || dladdr(entry_, &where) == 0 || where.dli_fname == nullptr) {
        return "";
    }
    char resolved[PATH_MAX];
    return realpath(where.dli_fname, resolved) != nullptr ? resolved : where.dli_fname;
}

Session::Session(const Library& library, std::string url)
    : library_(library), url_(std::move(url)), info_(std::make_unique<FmtFileInfo>())
{
    std::memset(info_.get(), 0, sizeof(FmtFileInfo));
}

Session::~Session()
{
    if (handle_ != nullptr && ops().fmt_close != nullptr) {
        ops().fmt_close(handle_);
    }
}

const DemuxerOps& Session::ops() const
{
    return viaEntry_ ? library_.entry()->stDemuxerOps : chosen_->stDemuxerOps;
}

void* Session::handle() const { return handle_; }

std::string Session::demuxerName() const { return DemuxerNameOf(library_, chosen_); }

bool Session::Open(const ProbeOptions& options)
{
    if (OpenAndDescribe(options)) {
        return true;
    }
    // The file itself says more than the step that failed on it.
    const std::string why = WhyUnreadable(url_);
    const std::string shown = why.empty() ? WhatTheFileShows(url_, reason_) : "";
    if (!why.empty()) {
        reason_ = why;
    } else if (!shown.empty()) {
        reason_ = shown;
    } else if (reason_ == kNoDemuxer) {
        reason_ += std::string("; ") + ServedFormats(library_);
    }
    return false;
}

FmtDescriptor* Session::OwnDescriptorFor(const std::string& forced) const
{
    for (FmtDescriptor* own : library_.ownDescriptors()) {
        if (own->stDemuxerOps.fmt_find == nullptr) {
            continue;
        }
        if (!forced.empty() ? DemuxerNameOf(library_, own) == forced
                            : own->stDemuxerOps.fmt_find(url_.c_str(), &library_.entry()->stProtocolOps) == 0) {
            return own;
        }
    }
    return nullptr;
}

bool Session::OpenAndDescribe(const ProbeOptions& options)
{
    FmtDescriptor* entry = library_.entry();
    if (options.hostParam) {
        entry->u32HostParam = *options.hostParam;
    }
    // A player asks the dispatcher first and the demuxers' own descriptors
    // (MP3) after it.
    const bool bForced = !options.forcedDemuxer.empty();
    viaEntry_ = !bForced && entry->stDemuxerOps.fmt_find(url_.c_str(), nullptr) == 0;
    if (viaEntry_) {
        if (entry->stDemuxerOps.fmt_open(url_.c_str(), nullptr, &handle_) != 0) {
            handle_ = nullptr;
            reason_ = "open failed";
            return false;
        }
        chosen_ = static_cast<FmtHandle*>(handle_)->pstDescriptor;
    } else {
        FmtDescriptor* own = OwnDescriptorFor(options.forcedDemuxer);
        if (own == nullptr) {
            reason_ = kNoDemuxer;
            return false;
        }
        own->u32HostParam = entry->u32HostParam;
        if (own->stDemuxerOps.fmt_open == nullptr ||
            own->stDemuxerOps.fmt_open(url_.c_str(), &entry->stProtocolOps, &handle_) != 0) {
            handle_ = nullptr;
            reason_ = "open failed";
            return false;
        }
        chosen_ = own;
    }
    if (options.pstCharset != nullptr) {
        Invoke(FMT_INVOKE_SET_CHARSET, const_cast<CharsetOps*>(options.pstCharset));
    }
    if (options.outCodeType) {
        uint32_t u32Out = *options.outCodeType;
        Invoke(FMT_INVOKE_SET_OUT_CODETYPE, &u32Out);
    }
    if (ops().fmt_find_stream != nullptr && ops().fmt_find_stream(handle_, 0, 0) != 0) {
        reason_ = "stream discovery failed";
        return false;
    }
    if (options.codeType) {
        uint32_t u32Code = *options.codeType;
        Invoke(FMT_INVOKE_SET_CODETYPE, &u32Code);
    }
    if (ops().fmt_getinfo == nullptr || ops().fmt_getinfo(handle_, info_.get()) != 0) {
        reason_ = "getinfo failed";
        return false;
    }
    bLastEntryMarked_ = demuxerName() == "idx";
    return !textFrames() || FindFirstCue();
}

bool Session::FindFirstCue()
{
    if (ops().fmt_read == nullptr) {
        return true;
    }
    FrameRecord first = ReadOne(nullptr);
    if (first.s32Result == -2) {
        reason_ = "no cue was found";
        return false;
    }
    firstCue_ = std::move(first);
    return true;
}

bool Session::textFrames() const
{
    const FmtSubtitleInfo& sub = info_->astProgramInfo[0].astSubTitle[0];
    if (info_->u32SourceType != FMT_SOURCE_SUBTITLE || info_->astProgramInfo[0].u32SubTitleNum == 0) {
        return false;
    }
    return sub.u32SubType == FMT_SUB_TEXT || sub.u32SubType == FMT_SUB_ASS;
}

FrameRecord Session::ReadOne(const FrameVisitor* visit)
{
    FrameRecord record;
    std::memset(&record.stFrame, 0, sizeof(record.stFrame));
    record.s32Result = ops().fmt_read(handle_, &record.stFrame);
    if (record.s32Result != 0) {
        return record;
    }
    FmtFrame frame = record.stFrame;
    const uint8_t* data = frame.u32DataLen > 0 ? frame.pu8Data : nullptr;
    if (data != nullptr) {
        record.u32Crc32 = static_cast<uint32_t>(crc32(0L, data, frame.u32DataLen));
        if (frame.u32FrameType == FMT_FRAME_SUBTITLE && textFrames()) {
            record.text.assign(reinterpret_cast<const char*>(data), frame.u32DataLen);
        }
    }
    // The data pointer is not valid after Free; the record keeps only the numbers.
    record.stFrame.pu8Data = nullptr;
    if (visit != nullptr) {
        (*visit)(record, data);
    }
    if (ops().fmt_free != nullptr) {
        ops().fmt_free(handle_, &frame);
    }
    return record;
}

void Session::ForEachFrame(int64_t maxFrames, const FrameVisitor& visit)
{
    if (ops().fmt_read == nullptr) {
        return;
    }
    int64_t count = 0;
    if (firstCue_ && maxFrames != 0) {
        visit(*firstCue_, nullptr);
        firstCue_.reset();
        ++count;
    }
    int failuresInARow = 0;
    bool bAfterLast = false;
    for (; maxFrames < 0 || count < maxFrames; ++count) {
        const FrameRecord record = ReadOne(&visit);
        if (record.s32Result == -2 || (record.s32Result != 0 && bAfterLast)) {
            break;
        }
        if (record.s32Result != 0) {
            visit(record, nullptr);
            if (++failuresInARow >= kMaxFailuresInARow) {
                break;
            }
            continue;
        }
        failuresInARow = 0;
        bAfterLast = bLastEntryMarked_ && record.stFrame.u32Duration == kUntilFurtherNotice;
    }
}

int32_t Session::SeekPts(int32_t pid, int64_t timeMs, int32_t mode)
{
    firstCue_.reset();
    return ops().fmt_seek_pts ? ops().fmt_seek_pts(handle_, pid, timeMs, mode) : -1;
}

std::optional<int64_t> Session::Position()
{
    if (ops().fmt_seek_pos == nullptr) {
        return std::nullopt;
    }
    const int64_t pos = ops().fmt_seek_pos(handle_, 0, 1);
    if (pos < 0) {
        return std::nullopt;
    }
    return pos;
}

std::optional<std::vector<MetaItem>> Session::Metadata()
{
    auto create = library_.symbol<SvrMeta* (*)()>("QV_SVR_META_Create");
    auto release = library_.symbol<void (*)(SvrMeta**)>("QV_SVR_META_Free");
    if (create == nullptr || release == nullptr) {
        return std::nullopt;
    }
    SvrMeta* meta = create();
    if (meta == nullptr) {
        return std::nullopt;
    }
    std::optional<std::vector<MetaItem>> items;
    if (Invoke(FMT_INVOKE_GET_METADATA, meta) == 0) {
        items.emplace();
        for (uint32_t i = 0; i < meta->u32EntryNum; ++i) {
            const SvrMetaEntry& entry = meta->pstEntry[i];
            MetaItem item{entry.pszKey, entry.u32Type, entry.u32ValueLen, 0, ""};
            if (entry.u32Type == SVR_META_TYPE_INT32) {
                item.s64Value = entry.unValue.s32Value;
            } else if (entry.u32Type == SVR_META_TYPE_INT64) {
                item.s64Value = entry.unValue.s64Value;
            } else if (entry.u32Type > SVR_META_TYPE_INT64) {
                item.text.assign(entry.unValue.pszValue, entry.u32ValueLen);
            }
            items->push_back(std::move(item));
        }
    }
    release(&meta);
    return items;
}

int32_t Session::Invoke(uint32_t cmd, void* arg)
{
    return ops().fmt_invoke ? ops().fmt_invoke(handle_, cmd, arg) : -1;
}

}  // namespace fmtprobe
