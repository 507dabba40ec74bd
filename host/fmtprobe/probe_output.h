// Renders what a probe found: JSON for tools, a short summary for people.
#ifndef FMTPROBE_PROBE_OUTPUT_H
#define FMTPROBE_PROBE_OUTPUT_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "probe_session.h"

namespace fmtprobe {

struct SeekResult {
    int64_t s64TimeMs = 0;
    int32_t s32Pid = 0;
    int32_t s32Mode = 0;
    int32_t s32Result = -1;
    std::optional<int64_t> pos;
    std::vector<FrameRecord> frames;
};

// The entry descriptor's version word and description.
nlohmann::ordered_json LibraryJson(const FmtDescriptor& entry);
std::string VersionText(const Library& library);

nlohmann::ordered_json InfoJson(const std::string& url, const std::string& demuxer, const FmtFileInfo& info);
nlohmann::ordered_json FramesJson(const std::vector<FrameRecord>& frames);
nlohmann::ordered_json SeeksJson(const std::vector<SeekResult>& seeks);

nlohmann::ordered_json MetadataJson(const std::optional<std::vector<MetaItem>>& items);
std::string MetadataSummary(const std::optional<std::vector<MetaItem>>& items);

std::string InfoSummary(const std::string& url, const std::string& demuxer, const FmtFileInfo& info);
std::string FramesSummary(const std::vector<FrameRecord>& frames);
std::string SeeksSummary(const std::vector<SeekResult>& seeks);

}  // namespace fmtprobe

#endif
