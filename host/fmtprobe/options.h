// fmtprobe's command line: what the user asked for, parsed and checked
// before anything is loaded or opened.
#ifndef FMTPROBE_OPTIONS_H
#define FMTPROBE_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe_session.h"

namespace fmtprobe {

enum ExitCode { kDescribed = 0, kNotDescribed = 1, kUsage = 2 };

struct SeekRequest {
    int64_t s64TimeMs = 0;
    std::optional<int32_t> pid;
    int32_t s32Mode = 0;
};

struct Settings {
    std::vector<std::string> urls;
    std::string libraryPath;  // empty: the library fmtprobe belongs with
    bool bJson = false;
    bool bLog = false;
    bool bFrames = false;
    bool bMetadata = false;
    bool bVersion = false;
    int64_t s64FrameCount = -1;  // -1: all
    std::vector<SeekRequest> seeks;
    std::string timelinePath;  // empty: no picture
    ProbeOptions probe;
};

// Fills settings from the command line; without a URL, urls are the bundled
// samples of a build-tree fmtprobe.  An exit code when the run ends here: 0
// after --help, kUsage after an option error or with nothing to probe (the
// message or the help written to standard error).
std::optional<int> ParseCommandLine(int argc, char** argv, Settings* settings);

// The library to load: --lib, else the one beside an installed fmtprobe,
// else the build tree's.
std::string LibraryToLoad(const Settings& settings);

// true when this fmtprobe runs from its build tree (not installed).
bool RunsFromBuildTree();

}  // namespace fmtprobe

#endif
