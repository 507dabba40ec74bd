#include "options.h"

#include <CLI/CLI.hpp>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "charset_service.h"
#include "names.h"

namespace fmtprobe {

namespace {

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

// "all", or a count of frames: digits only, so "-3" and a file name are
// option errors rather than a count or a URL.
bool ParseFrameCount(const std::string& text, int64_t* count)
{
    if (text.empty() || text == "all") {
        *count = -1;
        return true;
    }
    if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *count = std::stoll(text);
    return true;
}

// The word after a bare --frames is its count only when it reads as one
// ("all", or digits with or without a sign, so that "-3" is refused as a
// count); any other word is a URL.
bool IsCountWord(const std::string& word)
{
    const size_t digits = word.find_first_not_of("+-") == 1 ? 1 : 0;
    return word == "all" ||
           (word.size() > digits && word.find_first_not_of("0123456789", digits) == std::string::npos);
}

// The command line with every "--frames" bound to its value ("--frames=N",
// "--frames=all"), so that the option never takes a URL for its count.
std::vector<std::string> WithFramesBound(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] != "--frames") {
            continue;
        }
        if (i + 1 < args.size() && IsCountWord(args[i + 1])) {
            args[i] += "=" + args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            args[i] += "=all";
        }
    }
    return args;
}

std::string ExecutableDir()
{
    char exe[PATH_MAX] = {0};
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path = len > 0 ? std::string(exe, static_cast<size_t>(len)) : std::string();
    return path.substr(0, path.find_last_of('/'));
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

bool RunsFromBuildTree() { return RealPath(ExecutableDir()) == RealPath(FMT_BUILD_HOST_DIR); }

namespace {

// Samples of the repository, minus the .sub halves of IDX/SUB pairs, which
// are reached through their .idx, and directories (a sample's parts, such as
// the segments of a playlist).  None for an installed fmtprobe.
std::vector<std::string> BundledSamples()
{
    std::vector<std::string> names;
    DIR* dir = RunsFromBuildTree() ? opendir(FMT_SAMPLES_DIR) : nullptr;
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] == '.' || name.size() < 4 || name.substr(name.size() - 3) == ".md") {
            continue;
        }
        struct stat info;
        if (stat((std::string(FMT_SAMPLES_DIR) + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        names.push_back(name);
    }
    closedir(dir);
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

// Kept short: the formats come from the library when it can be loaded.
const char* const kHelpTail =
    "URL forms:\n"
    "  PATH, file:PATH            a local file\n"
    "  PATH::offset=N::length=M   a byte window of a local file (length 0: the whole file)\n"
    "  demux-ts://demuxid=...     an IPTV live stream described entirely by its URL\n"
    "  any URL containing .m3u8   a network playlist, handed to the stream adapter\n"
    "\n"
    "Cue text: a line break inside a cue is shown as '|' in the summary (JSON keeps\n"
    "the text as the library delivers it).\n"
    "\n"
    "Exit codes: 0 every source described, 1 a source not described (the reason on\n"
    "standard error), 2 usage error.  With no URL a build-tree fmtprobe probes the\n"
    "bundled samples; an installed one prints this help.\n";

}  // namespace

std::string LibraryToLoad(const Settings& settings)
{
    if (!settings.libraryPath.empty()) {
        return settings.libraryPath;
    }
    if (RunsFromBuildTree()) {
        return FMT_DEFAULT_LIBRARY;
    }
    return ExecutableDir() + "/" FMT_LIBDIR_FROM_BINDIR "/libformat.so";
}

std::optional<int> ParseCommandLine(int argc, char** argv, Settings* settings)
{
    CLI::App app{"fmtprobe: describe a media source with the format plug-in library, as the player does"};
    app.add_option("url", settings->urls, "URLs to probe");
    app.add_option("--lib", settings->libraryPath,
                   "path of libformat.so (default: the one this fmtprobe was built or installed with)");
    app.add_flag("--json", settings->bJson, "print JSON, and nothing else, on standard output");
    std::string frameCount;
    CLI::Option* framesOption =
        app.add_option("--frames", frameCount, "read frames: all (default), or N (a word after it that is not a count is a URL)")
            ->expected(0, 1);
    std::vector<std::string> seekTexts;
    // One value per --seek, so that a URL after it stays a URL.
    app.add_option("--seek", seekTexts, "seek MS[,PID[,MODE]] then read frames (repeatable); PID defaults to "
                   "programme 0's video, else its first audio, else its first subtitle")
        ->type_size(1)
        ->allow_extra_args(false);
    app.add_flag("--metadata", settings->bMetadata, "send command 4 and print the metadata list");
    app.add_option("--timeline", settings->timelinePath,
                   "draw the source's time line as SVG into this file (one URL)");
    app.add_flag("--log", settings->bLog, "turn the library's log on (stderr)");
    app.add_flag("--version", settings->bVersion, "print the library's version word and description");
    uint32_t hostParam = 0;
    CLI::Option* hostOption = app.add_option("--host-param", hostParam, "host parameter word 25");
    std::string demuxer;
    std::vector<std::string> forcible;
    for (const DemuxerName& own : Demuxers()) {
        if (own.bOwnSymbol) {
            forcible.push_back(own.pszName);
        }
    }
    app.add_option("--demuxer", demuxer, "force a demuxer (" + OwnDescriptorNames() + ")")
        ->check(CLI::IsMember(forcible));
    uint32_t codeType = 0;
    CLI::Option* codeOption = app.add_option("--code-type", codeType, "send command 3 with this code type");
    std::string charsetName;
    CLI::Option* charsetOption =
        app.add_option("--charset", charsetName, "force the source character set (command 3), e.g. GBK");
    app.footer([settings] {
        Library library(LibraryToLoad(*settings));
        return FormatsHelp(library) + "\n" + kHelpTail;
    });
    std::vector<std::string> args = WithFramesBound(argc, argv);
    std::vector<char*> words;
    for (std::string& arg : args) {
        words.push_back(arg.data());
    }
    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : kUsage;
    }
    if (settings->urls.empty() && !settings->bVersion) {
        settings->urls = BundledSamples();
        if (settings->urls.empty()) {
            std::cerr << app.help();
            return kUsage;
        }
    }
    if (framesOption->count() > 0) {
        settings->bFrames = true;
        if (!ParseFrameCount(frameCount, &settings->s64FrameCount)) {
            std::cerr << "fmtprobe: --frames takes all or a count, not '" << frameCount << "'\n";
            return kUsage;
        }
    }
    for (const std::string& text : seekTexts) {
        SeekRequest request;
        if (!ParseSeek(text, &request)) {
            std::cerr << "fmtprobe: --seek takes MS[,PID[,MODE]], not '" << text << "'\n";
            return kUsage;
        }
        settings->seeks.push_back(request);
    }
    if (!settings->timelinePath.empty() && settings->urls.size() != 1) {
        std::cerr << "fmtprobe: --timeline draws one source: give one URL\n";
        return kUsage;
    }
    if (hostOption->count() > 0) {
        settings->probe.hostParam = hostParam;
    }
    if (codeOption->count() > 0) {
        settings->probe.codeType = codeType;
    }
    // Text subtitles get the host's character-set service and come out in UTF-8.
    settings->probe.pstCharset = HOST_CHARSET_Ops();
    settings->probe.outCodeType = HOST_CODETYPE_UTF8;
    if (charsetOption->count() > 0) {
        const uint32_t u32Forced = HOST_CHARSET_CodeTypeOf(charsetName.c_str());
        if (u32Forced == HOST_CODETYPE_UNKNOWN) {
            std::cerr << "fmtprobe: unknown character set '" << charsetName << "'\n";
            return kUsage;
        }
        settings->probe.codeType = u32Forced;
    }
    settings->probe.forcedDemuxer = demuxer;
    return std::nullopt;
}

}  // namespace fmtprobe
