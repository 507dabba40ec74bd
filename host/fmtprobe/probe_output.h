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

// What the summary says beyond the record: the cues of a subtitle source.
struct CueSpan {
    uint64_t u64Count = 0;
    int64_t s64FirstMs = 0;  // the earliest start
    int64_t s64EndMs = 0;    // the latest end (a cue without an end: its start)
    void Add(const FmtFrame& frame);
};

// ... and what the file and the library show beside the record.
struct SummaryFacts {
    std::optional<int64_t> fileBytes;              // the local file's size
    std::optional<CueSpan> cues;                   // subtitle sources
    std::optional<std::vector<MetaItem>> metadata; // the metadata list, where there is one
};

std::string InfoSummary(const std::string& url, const std::string& demuxer, const FmtFileInfo& info,
                        const SummaryFacts& facts);

// A cue's text on one line: '|' for a line break, a space for other
// control characters.
std::string Printable(std::string text);

}  // namespace fmtprobe

#endif
