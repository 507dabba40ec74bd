// What comes from the library's one list of demuxers held against it: the
// dispatcher's chain, the public headers' declarations, the names of
// fmtprobe's JSON schema, and the entry descriptor's extension list, which
// is fixed text of its own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "format/fmt_plugin.h"
#include "plugin/fmt_demuxer_list.h"
#include "plugin/fmt_extension.h"

namespace {

struct Row {
    const FmtDescriptor* pstDescriptor;
    std::string symbol;
    std::string name;
    fmt::DemuxerReach eReach;
};

const std::vector<Row>& Rows()
{
    static const std::vector<Row> kRows = {
#define LIST_ROW(Format, name, reach, found_by, what) \
    {&g_st##Format##_demuxer, FMT_DEMUXER_SYMBOL(Format), name, fmt::DemuxerReach::reach},
        FMT_DEMUXER_LIST(LIST_ROW)
#undef LIST_ROW
    };
    return kRows;
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The paths of the public headers.
std::vector<std::string> PublicHeaders()
{
    const std::string directory = std::string(FMT_SOURCE_DIR) + "/include/format";
    std::vector<std::string> headers;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    for (const dirent* pstEntry = dir ? readdir(dir.get()) : nullptr; pstEntry != nullptr;
         pstEntry = readdir(dir.get())) {
        const std::string name = pstEntry->d_name;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0) {
            headers.push_back(directory + "/" + name);
        }
    }
    return headers;
}

// Every first group of pattern's matches in text, in order.
std::vector<std::string> Matches(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

// Registration links the descriptors it asks through their pstNext words:
// the chain from the first row holds the dispatched rows in the list's order,
// and nothing else.
TEST(DemuxerList, DispatcherChainsTheDispatchedRowsInOrder)
{
    ASSERT_EQ(SVR_DEMUXER_Find("/nobody/serves.this-extension", nullptr), -1);  // registers
    std::vector<const FmtDescriptor*> expected;
    for (const Row& row : Rows()) {
        if (row.eReach == fmt::DemuxerReach::kDispatcher) {
            expected.push_back(row.pstDescriptor);
        } else {
            EXPECT_EQ(row.pstDescriptor->pstNext, nullptr) << row.symbol << " is not asked";
        }
    }
    ASSERT_FALSE(expected.empty());
    std::vector<const FmtDescriptor*> chained;
    for (const FmtDescriptor* d = expected.front(); d != nullptr && chained.size() <= Rows().size(); d = d->pstNext) {
        chained.push_back(d);
    }
    EXPECT_EQ(chained, expected);
}

// The descriptors are declared by expanding the list (every row's
// g_st<Format>_demuxer above compiles); a declaration written out by hand in
// a public header would be a second list.
TEST(DemuxerList, PublicHeadersDeclareNoDescriptorBesideTheList)
{
    const std::regex handDeclaration(R"(extern\s+FmtDescriptor\s+(g_st\w+_demuxer)\s*;)");
    const std::vector<std::string> headers = PublicHeaders();
    ASSERT_FALSE(headers.empty()) << FMT_SOURCE_DIR "/include/format";
    for (const std::string& header : headers) {
        const std::string text = FileText(header);
        ASSERT_FALSE(text.empty()) << header;
        EXPECT_EQ(Matches(text, handDeclaration), std::vector<std::string>()) << header;
    }
}

// The build writes fmtprobe's output schema with the demuxer names it reads
// from the list's text; they are the rows' names as the compiler expands
// them, and "unknown" for a descriptor that is none of them.
TEST(DemuxerList, OutputSchemaNamesTheListedDemuxers)
{
    const std::string schema = FileText(FMT_OUTPUT_SCHEMA);
    const std::vector<std::string> enums = Matches(schema, std::regex(R"("demuxer"\s*:\s*\{\s*"enum"\s*:\s*\[([^\]]*)\])"));
    ASSERT_EQ(enums.size(), 1u) << "one \"demuxer\" enum in " FMT_OUTPUT_SCHEMA;
    const std::vector<std::string> named = Matches(enums.front(), std::regex(R"re("([^"]*)")re"));
    std::vector<std::string> expected;
    for (const Row& row : Rows()) {
        expected.push_back(row.name);
    }
    expected.push_back("unknown");
    EXPECT_EQ(named, expected) << FMT_OUTPUT_SCHEMA;
}

// The entry descriptor's extension list is its own fixed text; every
// extension it announces is one some listed demuxer serves.
TEST(DemuxerList, EntryExtensionsAreListedDemuxersExtensions)
{
    std::stringstream entryList(g_stFormat_entry.pszFmtList);
    std::string extension;
    int32_t s32Items = 0;
    while (std::getline(entryList, extension, ',')) {
        ++s32Items;
        bool bServed = false;
        for (const Row& row : Rows()) {
            bServed = bServed || fmt::ListedExtensionIndex(row.pstDescriptor->pszFmtList, extension.c_str(),
                                                           fmt::ExtensionMatch::kWhole) >= 0;
        }
        EXPECT_TRUE(bServed) << extension;
    }
    EXPECT_GT(s32Items, 0);
}

}  // namespace
