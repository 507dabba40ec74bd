// Every other list of the demuxers held against the library's one list:
// the dispatcher's chain, the public header's declarations, the names of
// fmtprobe's JSON schema and the entry descriptor's extension list.
#include <gtest/gtest.h>

#include <fstream>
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

std::string SourceText(const std::string& relativePath)
{
    std::ifstream file(std::string(FMT_SOURCE_DIR) + "/" + relativePath);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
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

// The public header declares the exported descriptors by hand; it declares
// exactly the listed ones, in the list's order.
TEST(DemuxerList, PublicHeaderDeclaresTheListedDescriptors)
{
    const std::string header = SourceText("include/format/fmt_plugin.h");
    ASSERT_FALSE(header.empty());
    const std::vector<std::string> declared =
        Matches(header, std::regex(R"(extern\s+FmtDescriptor\s+(g_st\w+_demuxer)\s*;)"));
    std::vector<std::string> listed;
    for (const Row& row : Rows()) {
        listed.push_back(row.symbol);
    }
    EXPECT_EQ(declared, listed) << "include/format/fmt_plugin.h";
}

// fmtprobe's names come from the list; its output schema spells them out,
// and "unknown" for a descriptor that is none of them.
TEST(DemuxerList, OutputSchemaNamesTheListedDemuxers)
{
    const std::string schema = SourceText("host/fmtprobe/output.schema.json");
    const std::vector<std::string> enums = Matches(schema, std::regex(R"("demuxer"\s*:\s*\{\s*"enum"\s*:\s*\[([^\]]*)\])"));
    ASSERT_EQ(enums.size(), 1u) << "one \"demuxer\" enum in host/fmtprobe/output.schema.json";
    const std::vector<std::string> named = Matches(enums.front(), std::regex(R"re("([^"]*)")re"));
    std::vector<std::string> expected;
    for (const Row& row : Rows()) {
        expected.push_back(row.name);
    }
    expected.push_back("unknown");
    EXPECT_EQ(named, expected) << "host/fmtprobe/output.schema.json";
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
