// fmtprobe: the reference host.  Loads libformat.so as a player does, opens a
// URL through the entry descriptor and prints what the library describes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "options.h"
#include "probe_output.h"
#include "probe_session.h"
#include "timeline.h"

namespace fmtprobe {
namespace {

// Under --json nothing but the JSON may reach standard output, yet the
// library's frame index writes its messages there: while this lives, file
// descriptor 1 is standard error, and the JSON goes to the real one.
class JsonStdout {
public:
    JsonStdout()
    {
        std::fflush(stdout);
        std::cout.flush();
        saved_ = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~JsonStdout()
    {
        std::fflush(stdout);
        std::cout.flush();
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    JsonStdout(const JsonStdout&) = delete;
    JsonStdout& operator=(const JsonStdout&) = delete;

    void Write(const std::string& text) const
    {
        size_t done = 0;
        while (saved_ >= 0 && done < text.size()) {
            const ssize_t n = write(saved_, text.data() + done, text.size() - done);
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    int saved_ = -1;
};

// The stream a --seek without a PID follows: the one a player would show
// first (an audio-only transport stream seeks on its first audio).
int32_t DefaultSeekPid(const FmtFileInfo& info)
{
    const FmtProgramInfo& program = info.astProgramInfo[0];
    if (program.u32VideoPID != 0xFFFFFFFFu) {
        return static_cast<int32_t>(program.u32VideoPID);
    }
    if (program.u32AudioStreamNum > 0) {
        return static_cast<int32_t>(program.astAudioStream[0].u32PID);
    }
    if (program.u32SubTitleNum > 0) {
        return static_cast<int32_t>(program.astSubTitle[0].u32PID);
    }
    return 0;
}

// A player hands the library full paths; a bare file name of the current
// directory gets its "./" so the file name (and a subtitle's language) is
// found in it as it would be in a player's path.
std::string PlayerUrl(const std::string& url)
{
    return url.find('/') == std::string::npos && url.find(':') == std::string::npos ? "./" + url
                                                                                      : url;
}

void AddSeeks(Session& session, const Settings& settings, nlohmann::ordered_json* out, std::string* summary)
{
    std::vector<SeekResult> results;
    const int64_t perSeek = settings.bFrames ? settings.s64FrameCount : 1;
    for (const SeekRequest& request : settings.seeks) {
        SeekResult result;
        result.s64TimeMs = request.s64TimeMs;
        result.s32Pid = request.pid.value_or(DefaultSeekPid(session.info()));
        result.s32Mode = request.s32Mode;
        result.s32Result = session.SeekPts(result.s32Pid, request.s64TimeMs, request.s32Mode);
        result.pos = session.Position();
        result.frames = session.ReadFrames(perSeek);
        results.push_back(std::move(result));
    }
    (*out)["seeks"] = SeeksJson(results);
    *summary += SeeksSummary(results);
}

// Probes one URL; returns its exit code and appends its JSON, or prints its
// summary.
int ProbeOne(const Library& library, const Settings& settings, const std::string& url,
             nlohmann::ordered_json* json)
{
    Session session(library, PlayerUrl(url));
    if (!session.Open(settings.probe)) {
        std::cerr << "fmtprobe: " << url << ": " << session.reason() << "\n";
        *json = nlohmann::ordered_json{{"url", url}, {"error", session.reason()}};
        return kNotDescribed;
    }
    auto out = InfoJson(url, session.demuxerName(), session.info());
    std::string summary = InfoSummary(url, session.demuxerName(), session.info());
    if (settings.bMetadata) {
        const auto items = session.Metadata();
        out["metadata"] = MetadataJson(items);
        summary += MetadataSummary(items);
    }
    if (settings.bFrames && settings.seeks.empty()) {
        const std::vector<FrameRecord> frames = session.ReadFrames(settings.s64FrameCount);
        out["frames"] = FramesJson(frames);
        summary += FramesSummary(frames);
    }
    if (!settings.seeks.empty()) {
        AddSeeks(session, settings, &out, &summary);
    }
    if (!settings.bJson) {
        std::cout << summary;
    }
    *json = std::move(out);
    return kDescribed;
}

int Run(int argc, char** argv)
{
    Settings settings;
    if (const std::optional<int> status = ParseCommandLine(argc, argv, &settings)) {
        return *status;
    }
    const std::string libraryPath = LibraryToLoad(settings);
    Library library(libraryPath);
    if (library.entry() == nullptr) {
        std::cerr << "fmtprobe: cannot load the library " << libraryPath << ": " << library.error() << "\n";
        return kNotDescribed;
    }
    if (settings.bVersion) {
        std::cout << VersionText(library);
        return kDescribed;
    }
    if (settings.bLog) {
        if (auto enable = library.symbol<void (*)(uint32_t)>("PLAYER_DBG_Enable")) {
            enable(1);
        }
    }
    std::optional<JsonStdout> jsonOut;
    if (settings.bJson) {
        jsonOut.emplace();
    }
    int status = kDescribed;
    nlohmann::ordered_json sources = nlohmann::ordered_json::array();
    for (const std::string& url : settings.urls) {
        nlohmann::ordered_json one;
        status = std::max(status, ProbeOne(library, settings, url, &one));
        sources.push_back(std::move(one));
    }
    // The picture reads the source again, in a session of its own.
    if (!settings.timelinePath.empty() && status == kDescribed) {
        std::string why;
        if (!WriteTimeline(library, settings.probe, PlayerUrl(settings.urls[0]), settings.timelinePath, &why)) {
            std::cerr << "fmtprobe: " << settings.timelinePath << ": " << why << "\n";
            status = kNotDescribed;
        }
    }
    if (jsonOut) {
        const nlohmann::ordered_json all{{"library", LibraryJson(*library.entry())}, {"sources", sources}};
        jsonOut->Write(all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    }
    return status;
}

}  // namespace
}  // namespace fmtprobe

int main(int argc, char** argv)
{
    try {
        return fmtprobe::Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "fmtprobe: " << error.what() << "\n";
        return 1;
    }
}
