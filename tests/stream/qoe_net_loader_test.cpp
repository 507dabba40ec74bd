// Opening the network stack library: every step that fails says why, with
// the file it was about, and a later candidate still loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qoe_internal.h"

namespace {

TEST(QoeNetLoader, EveryFailedStepGivesItsReason)
{
    const std::string sMissing = "/nonexistent/libqoenet.so";
    const struct {
        const char* pszName;
        std::vector<std::string> vCandidates;
        bool bLoads;
        std::vector<std::string> vReasons;  // each in the text
    } kCases[] = {
        {"not found", {sMissing}, false, {sMissing + ": cannot open shared object file"}},
        {"not found, then no entry",
         {sMissing, "libz.so.1"},
         false,
         {sMissing + ": cannot open shared object file", "libz.so.1: undefined symbol: " QOE_NET_ENTRY}},
        {"entry gives no stack", {FMT_QOE_NULL_ENTRY_LIBRARY}, false,
         {FMT_QOE_NULL_ENTRY_LIBRARY ": " QOE_NET_ENTRY " gave no network stack"}},
        {"not found, then the stack", {sMissing, FMT_QOE_NET_LIBRARY}, true, {}},
    };
    for (const auto& stCase : kCases) {
        std::string sReasons;
        EXPECT_EQ(stCase.bLoads, qoe::OpenNetStack(stCase.vCandidates, &sReasons) != nullptr) << stCase.pszName;
        for (const std::string& sReason : stCase.vReasons) {
            EXPECT_NE(std::string::npos, sReasons.find(sReason)) << stCase.pszName << ": " << sReasons;
        }
    }
}

}  // namespace
