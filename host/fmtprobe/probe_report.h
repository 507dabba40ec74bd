// Where fmtprobe's description of each source goes as it is found: one JSON
// document for tools, or a summary for people.  Frames are written as they
// are read, so the memory a run takes does not grow with their number.
#ifndef FMTPROBE_PROBE_REPORT_H
#define FMTPROBE_PROBE_REPORT_H

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "probe_session.h"

namespace fmtprobe {

// The outcome of one seek, without the frames read after it.
struct SeekResult {
    int64_t s64TimeMs = 0;
    int32_t s32Pid = 0;
    int32_t s32Mode = 0;
    int32_t s32Result = -1;
    std::optional<int64_t> pos;
};

// Calls come in this order per source: Failed, or Described, then frames
// (BeginFrames, Frame..., EndFrames) and seeks (BeginSeek, Frame...,
// EndSeek, repeated), then EndSource.  Finish ends the run.
class Report {
public:
    virtual ~Report() = default;
    virtual void Failed(const std::string& url, const std::string& reason) = 0;
    // head: the source's JSON object before its frames; summary: its lines
    // for people.
    virtual void Described(const nlohmann::ordered_json& head, const std::string& summary) = 0;
    virtual void BeginFrames() = 0;
    virtual void Frame(const FrameRecord& record) = 0;
    virtual void EndFrames() = 0;
    virtual void BeginSeek(const SeekResult& seek) = 0;
    virtual void EndSeek() = 0;
    virtual void EndSource() = 0;
    virtual void Finish() = 0;
};

// The JSON document on file descriptor fd, byte for byte what one dump of
// the whole document with an indent of 2 writes.
std::unique_ptr<Report> JsonReport(int fd, const nlohmann::ordered_json& library);

// The summary on standard output.
std::unique_ptr<Report> SummaryReport();

// One frame as its summary line (a failed Read in words), without the line
// feed; the PID only when bShowPid.
std::string FrameSummaryLine(const FrameRecord& record, bool bShowPid);

}  // namespace fmtprobe

#endif
