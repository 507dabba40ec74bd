// Every sample of every format, cut short at many lengths and with bytes
// flipped, plus an empty file, a directory, a missing file and a path over
// 1024 bytes, opened through the entry descriptor and the real file
// protocol: every operation answers as it may, nothing crashes, and close
// leaves no file descriptor open (the leak checker sees the memory).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "demux_drive.h"
#include "format/fmt_plugin.h"
#include "mem_protocol.h"

namespace fmt_test {
namespace {

using Bytes = std::string;

Bytes ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

std::string ExtensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

std::string StemOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Lengths to cut a file of `size` bytes at: every length up to 16, then
// about 40 spread over the rest, and one short of whole.
std::vector<size_t> CutLengths(size_t size)
{
    std::set<size_t> lengths;
    for (size_t n = 0; n <= std::min<size_t>(size, 16); ++n) {
        lengths.insert(n);
    }
    for (size_t k = 1; k < 40; ++k) {
        lengths.insert(size * k / 40);
    }
    if (size > 0) {
        lengths.insert(size - 1);
    }
    return {lengths.begin(), lengths.end()};
}

// Positions to flip: the first eight bytes (magic and headers) and about 48
// spread over the file.
std::vector<size_t> FlipPositions(size_t size)
{
    std::set<size_t> positions;
    for (size_t n = 0; n < std::min<size_t>(size, 8); ++n) {
        positions.insert(n);
    }
    for (size_t k = 0; k < 48 && size > 0; ++k) {
        positions.insert(size * k / 48 + (k * 7) % 5 % std::max<size_t>(size / 48, 1));
    }
    std::vector<size_t> out;
    for (size_t at : positions) {
        if (at < size) {
            out.push_back(at);
        }
    }
    return out;
}

// What the host's character-set service would detect in a sample: UTF-16
// by its byte-order mark or by zero bytes at every other place, else 8-bit.
uint32_t CodeTypeOf(const Bytes& bytes)
{
    constexpr uint32_t kEightBit = 1, kUtf16Le = 2, kUtf16Be = 3;
    if (bytes.size() < 2) {
        return kEightBit;
    }
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
        return kUtf16Le;
    }
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
        return kUtf16Be;
    }
    size_t zeroOdd = 0, zeroEven = 0;
    const size_t probe = std::min<size_t>(bytes.size(), 64);
    for (size_t i = 0; i < probe; ++i) {
        (i % 2 ? zeroOdd : zeroEven) += bytes[i] == '\0' ? 1 : 0;
    }
    return zeroOdd * 4 > probe ? kUtf16Le : zeroEven * 4 > probe ? kUtf16Be : kEightBit;
}

// How a format is reached: through the dispatcher unless the player calls
// its descriptor directly.
struct Route {
    const DemuxerOps* pstOps;
    const ProtocolOps* pstProtocol;
    bool bSeekMayEnd;
};

Route RouteFor(const std::string& extension)
{
    // MP3 files are reached through their own descriptor, as a player does;
    // a seek at or past the last frame ends the stream.
    if (extension == ".mp3") {
        return Route{&g_stMp3_demuxer.stDemuxerOps, &g_stFile_protocol.stProtocolOps, true};
    }
    return Route{&g_stFormat_entry.stDemuxerOps, nullptr, false};
}

// One sample: the file and, for an index, the companion it names.
struct Sample {
    std::string source;     // the folder it is in
    std::string name;       // its file name there
    std::string companion;  // "" or the companion's file name
    std::string folder;     // "" or a folder of the same stem the file refers to
};

std::vector<Sample> AllSamples()
{
    const std::string dir = std::string(FMT_SOURCE_DIR) + "/samples";
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            struct stat st {};
            if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ExtensionOf(name) != ".md") {
                names.insert(name);
            }
        }
        closedir(d);
    }
    std::vector<Sample> samples;
    for (const std::string& name : names) {
        const std::string ext = ExtensionOf(name);
        if (ext == ".sub" && names.count(StemOf(name) + ".idx")) {
            continue;  // the bitmap half of an index pair
        }
        struct stat st {};
        const std::string folder = StemOf(name);
        const bool bFolder = stat((dir + "/" + folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        samples.push_back(
            Sample{dir, name, ext == ".idx" ? StemOf(name) + ".sub" : "", bFolder ? folder : ""});
    }
    // No transport stream among the samples is small enough: a real encoder's
    // file from the fixtures stands in.
    samples.push_back(Sample{std::string(FMT_FIXTURE_DIR) + "/ts", "probe_h264_bframes.ts", "", ""});
    return samples;
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/fmt_bad_input_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        MemReset();
    }
    void TearDown() override
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (unlink(it->c_str()) != 0) {
                rmdir(it->c_str());
            }
        }
        rmdir(dir_.c_str());
    }

    std::string Place(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir_ + "/" + name;
        WriteWhole(path, bytes);
        made_.push_back(path);
        return path;
    }
    std::string MakeDir(const std::string& path)
    {
        mkdir(path.c_str(), 0700);
        made_.push_back(path);
        return path;
    }

    // Drives path through its route and checks the answers and the
    // descriptors; `what` names the copy in a failure.
    // Copies the files of a sample's folder next to where its copies go.
    void PlaceFolder(const std::string& where, const Sample& sample)
    {
        if (sample.folder.empty()) {
            return;
        }
        const std::string from = sample.source + "/" + sample.folder;
        const std::string to = MakeDir(where + "/" + sample.folder);
        if (DIR* d = opendir(from.c_str())) {
            while (dirent* entry = readdir(d)) {
                if (entry->d_name[0] != '.') {
                    WriteWhole(to + "/" + entry->d_name, ReadWhole(from + "/" + entry->d_name));
                    made_.push_back(to + "/" + entry->d_name);
                }
            }
            closedir(d);
        }
    }

    DriveOutcome Drive(const std::string& path, const std::string& what, uint32_t u32CodeType = 1)
    {
        const Route route = RouteFor(ExtensionOf(path));
        DrivePlan plan;
        plan.u32CodeType = u32CodeType;
        plan.eConvert = u32CodeType == 1 ? FakeConvert::kCopy : FakeConvert::kUtf16Narrow;
        plan.s32ReadsBeforeSeek = 64;
        plan.bSeekMayEnd = route.bSeekMayEnd;
        const int before = OpenDescriptors();
        DriveOutcome outcome;
        const std::string problem =
            DriveDemuxer(*route.pstOps, path.c_str(), route.pstProtocol, plan, &outcome);
        EXPECT_EQ(problem, "") << what;
        EXPECT_EQ(OpenDescriptors(), before) << what << ": a descriptor stayed open";
        ++driven_;
        return outcome;
    }

    std::string dir_;
    std::vector<std::string> made_;
    int driven_ = 0;
};

TEST_F(BadInput, CutAndFlippedCopiesOfEverySample)
{
    const std::vector<Sample> samples = AllSamples();
    ASSERT_FALSE(samples.empty());
    for (const Sample& sample : samples) {
        const std::string src = sample.source + "/";
        const Bytes whole = ReadWhole(src + sample.name);
        const Bytes companion = sample.companion.empty() ? "" : ReadWhole(src + sample.companion);
        const uint32_t u32CodeType = CodeTypeOf(whole);
        PlaceFolder(dir_, sample);
        // Each file of a pair is damaged while the other stays whole.
        std::vector<std::pair<std::string, Bytes>> parts = {{sample.name, whole}};
        if (!sample.companion.empty()) {
            parts.push_back({sample.companion, companion});
        }
        for (size_t damaged = 0; damaged < parts.size(); ++damaged) {
            const Bytes& original = parts[damaged].second;
            auto copyWith = [&](const Bytes& bytes, const std::string& what) {
                std::string main;
                for (size_t i = 0; i < parts.size(); ++i) {
                    const std::string path = Place(parts[i].first, i == damaged ? bytes : parts[i].second);
                    if (i == 0) {
                        main = path;
                    }
                }
                return Drive(main, parts[damaged].first + " " + what, u32CodeType);
            };
            // The sample itself must play, or the damaged copies prove nothing.
            const DriveOutcome whole = copyWith(original, "whole");
            EXPECT_TRUE(whole.bOpened && whole.s32FindStream == 0 && whole.s32Frames > 0)
                << sample.name << " does not play whole";
            for (size_t cut : CutLengths(original.size())) {
                copyWith(original.substr(0, cut), "cut at " + std::to_string(cut));
            }
            for (size_t at : FlipPositions(original.size())) {
                Bytes flipped = original;
                flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
                copyWith(flipped, "flipped at " + std::to_string(at));
            }
        }
    }
    EXPECT_GT(driven_, 100);
}

TEST_F(BadInput, EmptyDirectoryMissingAndLongPaths)
{
    std::set<std::string> extensions;
    for (const Sample& sample : AllSamples()) {
        extensions.insert(ExtensionOf(sample.name));
    }
    for (const std::string& ext : extensions) {
        Drive(Place("empty" + ext, ""), "empty " + ext);
        Drive(MakeDir(dir_ + "/folder" + ext), "directory " + ext);
        Drive(dir_ + "/missing" + ext, "missing " + ext);
        // An index whose companion is empty, a directory or missing.
        if (ext == ".idx") {
            const Bytes index =
                ReadWhole(std::string(FMT_SOURCE_DIR) + "/samples/sintel-opening.idx");
            Place("lonely.sub", "");
            Drive(Place("lonely.idx", index), "index with an empty companion");
            MakeDir(dir_ + "/foldered.sub");
            Drive(Place("foldered.idx", index), "index with a directory for its companion");
            Drive(Place("alone.idx", index), "index without its companion");
        }
    }
    // A real file behind a path of more than 1024 bytes, for each format.
    std::string deep = dir_;
    while (deep.size() < 1100) {
        deep = MakeDir(deep + "/" + std::string(200, 'd'));
    }
    for (const Sample& sample : AllSamples()) {
        const std::string src = sample.source + "/";
        const std::string path = deep + "/" + sample.name;
        WriteWhole(path, ReadWhole(src + sample.name));
        made_.push_back(path);
        if (!sample.companion.empty()) {
            WriteWhole(deep + "/" + sample.companion, ReadWhole(src + sample.companion));
            made_.push_back(deep + "/" + sample.companion);
        }
        PlaceFolder(deep, sample);
        ASSERT_GT(path.size(), 1024u);
        Drive(path, "long path to " + sample.name, CodeTypeOf(ReadWhole(path)));
    }
}

}  // namespace
}  // namespace fmt_test
