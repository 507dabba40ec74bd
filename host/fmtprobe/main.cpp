// fmtprobe: the reference host.  Loads libformat.so as a player does, opens a
// URL through the entry descriptor and prints what the library describes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "options.h"
#include "probe_output.h"
#include "probe_report.h"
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

    // The real standard output.
    int fd() const { return saved_; }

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
// directory (or a byte window of one) gets its "./" so the file name (and a
// subtitle's language) is found in it as it would be in a player's path.
std::string PlayerUrl(const std::string& url)
{
    const std::string name = url.substr(0, url.find("::offset="));
    return name.find('/') == std::string::npos && name.find(':') == std::string::npos ? "./" + url : url;
}

// What the summary tells beside the record: the file's size, a subtitle
// source's cues (read in a session of their own, as a player would read them
// to show them) and an audio file's tags.
SummaryFacts FactsOf(const Library& library, const Settings& settings, Session& session)
{
    SummaryFacts facts;
    facts.fileBytes = LocalFileSize(session.url());
    if (session.info().u32SourceType == FMT_SOURCE_SUBTITLE) {
        Session cues(library, session.url());
        if (cues.Open(settings.probe)) {
            CueSpan span;
            cues.ForEachFrame(-1, [&span](const FrameRecord& record, const uint8_t*) {
                if (record.s32Result == 0) {
                    span.Add(record.stFrame);
                }
            });
            facts.cues = span;
        }
    }
    if (session.info().u32SourceType == FMT_SOURCE_ES && !settings.bMetadata) {
        facts.metadata = session.Metadata();
    }
    return facts;
}

// Each seek, then the frames after it (--frames of them, else one).
void ReportSeeks(Session& session, const Settings& settings, Report* report)
{
    const int64_t perSeek = settings.bFrames ? settings.s64FrameCount : 1;
    for (const SeekRequest& request : settings.seeks) {
        SeekResult result;
        result.s64TimeMs = request.s64TimeMs;
        result.s32Pid = request.pid.value_or(DefaultSeekPid(session.info()));
        result.s32Mode = request.s32Mode;
        result.s32Result = session.SeekPts(result.s32Pid, request.s64TimeMs, request.s32Mode);
        result.pos = session.Position();
        report->BeginSeek(result);
        session.ForEachFrame(perSeek, [report](const FrameRecord& record, const uint8_t*) { report->Frame(record); });
        report->EndSeek();
    }
}

// Probes one URL into the report; returns its exit code.
int ProbeOne(const Library& library, const Settings& settings, const std::string& url, Report* report)
{
    Session session(library, PlayerUrl(url));
    if (!session.Open(settings.probe)) {
        std::cerr << "fmtprobe: " << url << ": " << session.reason() << "\n";
        report->Failed(url, session.reason());
        return kNotDescribed;
    }
    auto head = InfoJson(url, session.demuxerName(), session.info());
    std::optional<std::vector<MetaItem>> items;
    if (settings.bMetadata) {
        items = session.Metadata();
        head["metadata"] = MetadataJson(items);
    }
    std::string summary;
    if (!settings.bJson) {
        SummaryFacts facts = FactsOf(library, settings, session);
        if (!facts.metadata) {
            facts.metadata = items;
        }
        summary = InfoSummary(url, session.demuxerName(), session.info(), facts);
        if (settings.bMetadata) {
            summary += MetadataSummary(items);
        }
    }
    report->Described(head, summary);
    if (settings.bFrames && settings.seeks.empty()) {
        report->BeginFrames();
        session.ForEachFrame(settings.s64FrameCount,
                             [report](const FrameRecord& record, const uint8_t*) { report->Frame(record); });
        report->EndFrames();
    }
    ReportSeeks(session, settings, report);
    report->EndSource();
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
    std::unique_ptr<Report> report;
    if (settings.bJson) {
        jsonOut.emplace();
        report = JsonReport(jsonOut->fd(), LibraryJson(*library.entry()));
    } else {
        report = SummaryReport();
    }
    int status = kDescribed;
    for (const std::string& url : settings.urls) {
        status = std::max(status, ProbeOne(library, settings, url, report.get()));
    }
    // The picture reads the source again, in a session of its own.
    if (!settings.timelinePath.empty() && status == kDescribed) {
        std::string why;
        if (!WriteTimeline(library, settings.probe, PlayerUrl(settings.urls[0]), settings.timelinePath, &why)) {
            std::cerr << "fmtprobe: " << settings.timelinePath << ": " << why << "\n";
            status = kNotDescribed;
        }
    }
    report->Finish();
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
