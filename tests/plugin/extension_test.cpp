// Extension lists of the demuxers that accept a URL by its name: the item a
// URL's extension matches, whole or by the item's letters, and that the
// list form gives the text subtitle demuxers' own answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/fmt_plugin.h"
#include "plugin/fmt_demuxer_list.h"
#include "plugin/fmt_extension.h"

namespace {

using fmt::ExtensionMatch;
using fmt::ListedExtensionCount;
using fmt::ListedExtensionIndex;
using fmt::UrlExtension;

TEST(Extension, UrlExtensionIsTheTextAfterTheLastDot)
{
    EXPECT_STREQ(UrlExtension("/a/x.b.m2t"), "m2t");
    EXPECT_STREQ(UrlExtension("dir.ts/file"), "ts/file");
    EXPECT_STREQ(UrlExtension("ends."), "");
    EXPECT_EQ(UrlExtension("noext"), nullptr);
    // A byte window's suffix is no part of the name.
    EXPECT_STREQ(UrlExtension("/a/x.ts::offset=0::length=0"), "ts::offset=0::length=0");
    EXPECT_STREQ(UrlExtension("x.srt::offset=1.5::length=2.5"), "srt::offset=1.5::length=2.5");
    EXPECT_EQ(UrlExtension("noext::offset=0::length=0"), nullptr);
}

TEST(Extension, IndexOfTheFirstMatchingItem)
{
    struct Case {
        const char* pszList;
        const char* pszExt;
        ExtensionMatch eMatch;
        int32_t s32Index;
    };
    const Case cases[] = {
        {"ts,mpg,m2t,m2ts", "TS", ExtensionMatch::kWhole, 0},
        {"ts,mpg,m2t,m2ts", "m2t", ExtensionMatch::kWhole, 2},
        {"ts,mpg,m2t,m2ts", "M2TS", ExtensionMatch::kWhole, 3},
        {"ts,mpg,m2t,m2ts", "tsx", ExtensionMatch::kWhole, -1},
        {"ts,mpg,m2t,m2ts", "t", ExtensionMatch::kWhole, -1},
        {"ts,mpg,m2t,m2ts", "", ExtensionMatch::kWhole, -1},
        {"ts,mpg,m2t,m2ts", "ts/file", ExtensionMatch::kWhole, -1},
        {"ts,mpg,m2t,m2ts", "tsx", ExtensionMatch::kItemLetters, 0},
        {"ssa,ass", "SSA2", ExtensionMatch::kItemLetters, 0},
        {"ssa,ass", "ass", ExtensionMatch::kItemLetters, 1},
        {"ssa,ass", "as", ExtensionMatch::kItemLetters, -1},
        {"ssa,ass", "xssa", ExtensionMatch::kItemLetters, -1},
        {"srt", "srt", ExtensionMatch::kWhole, 0},
        {"ts,mpg,m2t,m2ts", "m2ts::offset=0::length=0", ExtensionMatch::kWhole, 3},
        {"ts,mpg,m2t,m2ts", "tsx::offset=0::length=0", ExtensionMatch::kWhole, -1},
        {"ssa,ass", "SSA2::offset=9", ExtensionMatch::kItemLetters, 0},
        {"ssa,ass", "as::offset=9", ExtensionMatch::kItemLetters, -1},
        {"srt", "srt::length=0", ExtensionMatch::kWhole, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListedExtensionIndex(c.pszList, c.pszExt, c.eMatch), c.s32Index)
            << c.pszList << " / " << c.pszExt << " / " << static_cast<int>(c.eMatch);
    }
    EXPECT_EQ(ListedExtensionCount("srt"), 1);
    EXPECT_EQ(ListedExtensionCount("ts,mpg,trp,tp,m4t,m2t,m2ts,mts"), 8);
}

// The Finds of the text subtitle skeleton and of IDX accept exactly the URLs
// whose extension the descriptor's list matches (by the item's letters for
// ASS/SSA, whole for the others).
TEST(Extension, DescriptorListsAcceptWhatTheTextSubtitleFindsAccept)
{
    struct Demuxer {
        const FmtDescriptor* pstDescriptor;
        ExtensionMatch eMatch;
    };
    const Demuxer demuxers[] = {
        {&g_stSrt_demuxer, ExtensionMatch::kWhole},     {&g_stLrc_demuxer, ExtensionMatch::kWhole},
        {&g_stSmi_demuxer, ExtensionMatch::kWhole},     {&g_stSub_demuxer, ExtensionMatch::kWhole},
        {&g_stAss_demuxer, ExtensionMatch::kItemLetters}, {&g_stIdx_demuxer, ExtensionMatch::kWhole},
        {&g_stTs_demuxer, ExtensionMatch::kWhole},
    };
    const char* const urls[] = {"a.srt", "a.SRT", "a.srtx", "a.lrc", "a.smi", "a.SUB", "a.sub2", "a.ass",
                                "a.SSA", "a.ssa2", "a.as", "b.srt.ts", "noext", "dir.srt/file", "ends.",
                                "a.idx", "a.IDX", "a.idx2", "a.id",
                                // byte windows of a file, as the file protocol reads them
                                "a.srt::offset=0::length=0", "a.SSA2::offset=10::length=99", "a.idx::offset=0::length=0",
                                "a.ts::offset=0::length=0", "a.txt::offset=0::length=0.srt"};
    for (const Demuxer& d : demuxers) {
        for (const char* pszUrl : urls) {
            const char* pszExt = UrlExtension(pszUrl);
            const bool bListed =
                pszExt != nullptr && ListedExtensionIndex(d.pstDescriptor->pszFmtList, pszExt, d.eMatch) >= 0;
            EXPECT_EQ(d.pstDescriptor->stDemuxerOps.fmt_find(pszUrl, nullptr) == 0, bListed)
                << d.pstDescriptor->pszFmtList << " / " << pszUrl;
        }
    }
}

// A byte window is served by the demuxer of the file's own extension: the
// dispatcher picks it, as it picks it for the file itself.
TEST(Extension, ByteWindowIsServedByTheDemuxerOfTheFileName)
{
    struct Case {
        const char* pszUrl;
        const FmtDescriptor* pstChosen;
    };
    const Case cases[] = {
        {"/x/clip.ts::offset=0::length=0", &g_stTs_demuxer},
        {"/x/clip.M2TS::offset=188::length=1880", &g_stTs_demuxer},
        {"/x/movie.eng.srt::offset=0::length=0", &g_stSrt_demuxer},
        {"/x/movie.ssa::offset=0::length=0", &g_stAss_demuxer},
        {"/x/pictures.idx::offset=0::length=0", &g_stIdx_demuxer},
        {"/x/clip.ts", &g_stTs_demuxer},
    };
    // The dispatched demuxers that go by the file name, in the dispatcher's order.
    std::vector<const FmtDescriptor*> byName;
#define BY_NAME_ROW(Format, name, reach, found_by, what)                    \
    if (fmt::DemuxerReach::reach == fmt::DemuxerReach::kDispatcher &&       \
        fmt::DemuxerFoundBy::found_by == fmt::DemuxerFoundBy::kExtension) { \
        byName.push_back(&g_st##Format##_demuxer);                          \
    }
    FMT_DEMUXER_LIST(BY_NAME_ROW)
#undef BY_NAME_ROW
    for (const Case& c : cases) {
        const FmtDescriptor* pstFirst = nullptr;
        for (const FmtDescriptor* d : byName) {
            if (pstFirst == nullptr && d->stDemuxerOps.fmt_find(c.pszUrl, nullptr) == 0) {
                pstFirst = d;
            }
        }
        EXPECT_EQ(pstFirst, c.pstChosen) << c.pszUrl;
        EXPECT_EQ(g_stFormat_entry.stDemuxerOps.fmt_find(c.pszUrl, nullptr), 0) << c.pszUrl;
    }
    EXPECT_NE(g_stFormat_entry.stDemuxerOps.fmt_find("/x/notes.txt::offset=0::length=0", nullptr), 0);
}

}  // namespace
