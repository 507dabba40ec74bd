// One source opened through the plug-in library exactly as a player opens it.
#ifndef FMTPROBE_PROBE_SESSION_H
#define FMTPROBE_PROBE_SESSION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"
#include "format/svr_meta.h"

namespace fmtprobe {

// The loaded library, its entry descriptor and the demuxers' own
// descriptors a player looks up.
class Library {
public:
    // Loads the library; on failure error() says why and entry() is null.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    FmtDescriptor* entry() const { return entry_; }
    // The descriptors of the demuxers a host reaches by their own symbol, in
    // the order of the list of demuxers; those the library lacks are left out.
    const std::vector<FmtDescriptor*>& ownDescriptors() const { return ownDescriptors_; }
    template <typename T>
    T symbol(const char* name) const { return reinterpret_cast<T>(lookup(name)); }
    const std::string& error() const { return error_; }
    // Where the loaded library lies, as the loader found it.
    std::string loadedPath() const;

private:
    void* lookup(const char* name) const;
    void* handle_ = nullptr;
    FmtDescriptor* entry_ = nullptr;
    std::vector<FmtDescriptor*> ownDescriptors_;
    std::string error_;
};

struct ProbeOptions {
    std::string forcedDemuxer;             // a demuxer reached by its own descriptor; empty: none
    std::optional<uint32_t> hostParam;
    std::optional<uint32_t> codeType;      // command 3 after stream discovery
    const CharsetOps* pstCharset = nullptr; // command 6 before stream discovery
    std::optional<uint32_t> outCodeType;   // command 7 before stream discovery
};

struct FrameRecord {
    int32_t s32Result = 0;
    FmtFrame stFrame{};
    uint32_t u32Crc32 = 0;
    std::string text;  // text subtitle frames only
};

// One entry of the metadata list, copied out before the list is released.
struct MetaItem {
    std::string key;
    uint32_t u32Type = 0;
    uint32_t u32Len = 0;
    int64_t s64Value = 0;  // integer types
    std::string text;      // pool types: u32Len bytes as stored
};

// The size of the local file a URL names; nothing for the other forms and a
// file that cannot be read.
std::optional<int64_t> LocalFileSize(const std::string& url);

// An open source: the descriptor that accepted it and its handle.  Calls go
// through the entry descriptor unless the MP3 descriptor had to be asked.
class Session {
public:
    Session(const Library& library, std::string url);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // find, open, the commands a player sends first, find-stream, getinfo.
    // false with reason() set when the source cannot be described.
    bool Open(const ProbeOptions& options);
    const std::string& reason() const { return reason_; }
    const std::string& url() const { return url_; }
    const FmtFileInfo& info() const { return *info_; }
    std::string demuxerName() const;

    // Reads up to maxFrames frames (-1: until the end, or 16 failures in a
    // row), handing each with its bytes (null after a failed Read) to visit
    // before the library frees them.
    using FrameVisitor = std::function<void(const FrameRecord&, const uint8_t* data)>;
    void ForEachFrame(int64_t maxFrames, const FrameVisitor& visit);
    // Moves to the time; the frames read after it start there.
    int32_t SeekPts(int32_t pid, int64_t timeMs, int32_t mode);
    std::optional<int64_t> Position();
    int32_t Invoke(uint32_t cmd, void* arg);
    // Command 4 with a fresh list from the library; nullopt when the library
    // has no list or the demuxer refuses the command.
    std::optional<std::vector<MetaItem>> Metadata();

private:
    bool OpenAndDescribe(const ProbeOptions& options);
    // The first own descriptor (in the list's order) whose Find accepts the
    // URL, or the one named forced without asking it; null for none.
    FmtDescriptor* OwnDescriptorFor(const std::string& forced) const;
    // A text subtitle source must hold a cue: its first is read here and
    // handed out first by ForEachFrame.
    bool FindFirstCue();
    // One Read: a frame is handed to visit (when given) with its bytes, its
    // numbers, text and checksum kept in the record, then freed.
    FrameRecord ReadOne(const FrameVisitor* visit);
    const DemuxerOps& ops() const;
    void* handle() const;
    bool textFrames() const;

    const Library& library_;
    std::string url_;
    std::string reason_;
    bool viaEntry_ = true;
    FmtDescriptor* chosen_ = nullptr;
    void* handle_ = nullptr;
    std::unique_ptr<FmtFileInfo> info_;
    std::optional<FrameRecord> firstCue_;
    // The IDX demuxer marks its stream's last entry "until further notice"
    // and answers -1 to every Read after it: the end, not a failure.
    bool bLastEntryMarked_ = false;
};

}  // namespace fmtprobe

#endif
