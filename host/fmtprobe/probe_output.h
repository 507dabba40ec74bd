// Renders what a probe found: JSON for tools, a short summary for people.
#ifndef FMTPROBE_PROBE_OUTPUT_H
#define FMTPROBE_PROBE_OUTPUT_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "probe_session.h"

namespace fmtprobe {

// The entry descriptor's version word and description.
nlohmann::ordered_json LibraryJson(const FmtDescriptor& entry);
std::string VersionText(const Library& library);

nlohmann::ordered_json InfoJson(const std::string& url, const std::string& demuxer, const FmtFileInfo& info);

nlohmann::ordered_json MetadataJson(const std::optional<std::vector<MetaItem>>& items);
std::string MetadataSummary(const std::optional<std::vector<MetaItem>>& items);

std::string InfoSummary(const std::string& url, const std::string& demuxer, const FmtFileInfo& info);

// A cue's text on one line: '|' for a line break, a space for other
// control characters.
std::string Printable(std::string text);

}  // namespace fmtprobe

#endif
