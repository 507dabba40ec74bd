// fmtprobe: the reference host.  Loads libformat.so as a player does, opens a
// URL through the entry descriptor and prints what the library describes.
#include <CLI/CLI.hpp>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "charset_service.h"
#include "probe_output.h"
#include "probe_session.h"

namespace fmtprobe {
namespace {

enum ExitCode { kDescribed = 0, kNotDescribed = 1, kUsage = 2 };

struct SeekRequest {
    int64_t s64TimeMs = 0;
    std::optional<int32_t> pid;
    int32_t s32Mode = 0;
};

struct Settings {
    std::vector<std::string> urls;
    std::string libraryPath = FMT_DEFAULT_LIBRARY;
    bool bJson = false;
    bool bLog = false;
    bool bFrames = false;
    bool bMetadata = false;
    int64_t s64FrameCount = -1;  // -1: all
    std::vector<SeekRequest> seeks;
    ProbeOptions probe;
};

bool ParseSeek(const std::string& text, SeekRequest* request)
{
    try {
        size_t used = 0;
        const size_t firstComma = text.find(',');
        request->s64TimeMs = std::stoll(text.substr(0, firstComma), &used);
        if (firstComma == std::string::npos) {
            return used == text.size();
        }
        const std::string rest = text.substr(firstComma + 1);
        const size_t secondComma = rest.find(',');
        request->pid = static_cast<int32_t>(std::stol(rest.substr(0, secondComma), nullptr, 0));
        if (secondComma != std::string::npos) {
            request->s32Mode = static_cast<int32_t>(std::stol(rest.substr(secondComma + 1)));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Samples of the repository, minus the .sub halves of IDX/SUB pairs, which
// are reached through their .idx, and directories.
std::vector<std::string> SampleFiles()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(FMT_SAMPLES_DIR)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name[0] == '.' || name.size() < 4 || name.substr(name.size() - 3) == ".md") {
                continue;
            }
            // A directory holds a sample's parts (the segments of a playlist).
            struct stat info;
            if (stat((std::string(FMT_SAMPLES_DIR) + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;
            }
            names.push_back(name);
        }
        closedir(dir);
    }
    std::set<std::string> stems;
    for (const std::string& name : names) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".idx") == 0) {
            stems.insert(name.substr(0, name.size() - 4));
        }
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        const bool companion = name.size() > 4 && name.compare(name.size() - 4, 4, ".sub") == 0 &&
                               stems.count(name.substr(0, name.size() - 4));
        if (!companion) {
            paths.push_back(std::string(FMT_SAMPLES_DIR) + "/" + name);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// libformat.so in the lib directory beside the one fmtprobe runs from.
std::string InstalledLibrary()
{
    char exe[4096] = {0};
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = len > 0 ? std::string(exe, static_cast<size_t>(len)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir + "/../lib/libformat.so";
}

int32_t DefaultSeekPid(const FmtFileInfo& info)
{
    const FmtProgramInfo& program = info.astProgramInfo[0];
    if (program.u32VideoPID != 0xFFFFFFFFu) {
        return static_cast<int32_t>(program.u32VideoPID);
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

// Probes one URL; returns its exit code and appends its JSON when asked.
int ProbeOne(const Library& library, const Settings& settings, const std::string& url,
             nlohmann::ordered_json* json)
{
    Session session(library, PlayerUrl(url));
    if (!session.Open(settings.probe)) {
        std::cerr << "fmtprobe: " << url << ": " << session.reason() << "\n";
        if (json != nullptr) {
            *json = nlohmann::ordered_json{{"url", url}, {"error", session.reason()}};
        }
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
        out["seeks"] = SeeksJson(results);
        summary += SeeksSummary(results);
    }
    if (json != nullptr) {
        *json = std::move(out);
    } else {
        std::cout << summary;
    }
    return kDescribed;
}

int Run(int argc, char** argv)
{
    Settings settings;
    CLI::App app{"Describe a media source with the format plug-in library"};
    app.add_option("url", settings.urls, "URLs to probe (default: every file in samples/)");
    CLI::Option* libOption = app.add_option("--lib", settings.libraryPath, "path of libformat.so");
    app.add_flag("--json", settings.bJson, "print JSON");
    std::string frameCount;
    CLI::Option* framesOption =
        app.add_option("--frames", frameCount, "read frames: all, or N")->expected(0, 1);
    std::vector<std::string> seekTexts;
    // One value per --seek, so that a URL after it stays a URL.
    app.add_option("--seek", seekTexts, "seek MS[,PID[,MODE]] then read frames (repeatable)")
        ->type_size(1)
        ->allow_extra_args(false);
    app.add_flag("--metadata", settings.bMetadata, "send command 4 and print the metadata list");
    app.add_flag("--log", settings.bLog, "turn the library's log on (stderr)");
    uint32_t hostParam = 0;
    CLI::Option* hostOption = app.add_option("--host-param", hostParam, "host parameter word 25");
    std::string demuxer;
    app.add_option("--demuxer", demuxer, "force a demuxer (mp3)")->check(CLI::IsMember({"mp3"}));
    uint32_t codeType = 0;
    CLI::Option* codeOption = app.add_option("--code-type", codeType, "send command 3 with this code type");
    std::string charsetName;
    CLI::Option* charsetOption =
        app.add_option("--charset", charsetName, "force the source character set (command 3), e.g. GBK");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : kUsage;
    }
    if (framesOption->count() > 0) {
        settings.bFrames = true;
        if (!frameCount.empty() && frameCount != "all") {
            try {
                settings.s64FrameCount = std::stoll(frameCount);
            } catch (const std::exception&) {
                // "--frames FILE": the option took the first URL as its value.
                settings.urls.insert(settings.urls.begin(), frameCount);
            }
        }
    }
    for (const std::string& text : seekTexts) {
        SeekRequest request;
        if (!ParseSeek(text, &request)) {
            std::cerr << "fmtprobe: --seek takes MS[,PID[,MODE]], not '" << text << "'\n";
            return kUsage;
        }
        settings.seeks.push_back(request);
    }
    if (hostOption->count() > 0) {
        settings.probe.hostParam = hostParam;
    }
    if (codeOption->count() > 0) {
        settings.probe.codeType = codeType;
    }
    // Text subtitles get the host's character-set service and come out in UTF-8.
    settings.probe.pstCharset = HOST_CHARSET_Ops();
    settings.probe.outCodeType = HOST_CODETYPE_UTF8;
    if (charsetOption->count() > 0) {
        const uint32_t u32Forced = HOST_CHARSET_CodeTypeOf(charsetName.c_str());
        if (u32Forced == HOST_CODETYPE_UNKNOWN) {
            std::cerr << "fmtprobe: unknown character set '" << charsetName << "'\n";
            return kUsage;
        }
        settings.probe.codeType = u32Forced;
    }
    settings.probe.bForceMp3 = demuxer == "mp3";

    // An installed fmtprobe no longer has its build tree: without --lib it then
    // takes the library the loader finds beside it.
    if (libOption->count() == 0 && access(settings.libraryPath.c_str(), R_OK) != 0) {
        settings.libraryPath = InstalledLibrary();
    }
    Library library(settings.libraryPath);
    if (library.entry() == nullptr) {
        std::cerr << "fmtprobe: cannot load the library: " << library.error() << "\n";
        return kNotDescribed;
    }
    if (settings.bLog) {
        if (auto enable = library.symbol<void (*)(uint32_t)>("PLAYER_DBG_Enable")) {
            enable(1);
        }
    }
    const bool bSamples = settings.urls.empty();
    const std::vector<std::string> urls = bSamples ? SampleFiles() : settings.urls;
    int status = kDescribed;
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const std::string& url : urls) {
        nlohmann::ordered_json one;
        status = std::max(status, ProbeOne(library, settings, url, settings.bJson ? &one : nullptr));
        if (settings.bJson) {
            all.push_back(std::move(one));
        }
    }
    if (settings.bJson) {
        const auto& shown = (urls.size() == 1 && !bSamples) ? all[0] : all;
        std::cout << shown.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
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
