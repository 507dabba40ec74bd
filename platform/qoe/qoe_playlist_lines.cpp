// The lines of an HLS playlist: fetched whole, split, and read as tags and
// attribute lists.
#include "qoe_playlist_lines.h"

#include <algorithm>

namespace qoe {
namespace {

constexpr size_t kMaxPlaylistBytes = 1 << 20;
constexpr const char* kHeader = "#EXTM3U";

std::vector<std::string> SplitLines(const std::string& sText)
{
    std::vector<std::string> vLines;
    size_t uStart = 0;
    // A byte-order mark may stand in front of the header.
    if (sText.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        uStart = 3;
    }
    while (uStart <= sText.size()) {
        size_t uEnd = sText.find('\n', uStart);
        if (uEnd == std::string::npos) {
            uEnd = sText.size();
        }
        std::string sLine = sText.substr(uStart, uEnd - uStart);
        while (!sLine.empty() && (sLine.back() == '\r' || sLine.back() == ' ' || sLine.back() == '\t')) {
            sLine.pop_back();
        }
        vLines.push_back(std::move(sLine));
        uStart = uEnd + 1;
    }
    return vLines;
}

}  // namespace

bool FindAttribute(const std::string& sList, const std::string& sName, std::string* psValue)
{
    size_t uPos = 0;
    while (uPos < sList.size()) {
        const size_t uEqual = sList.find('=', uPos);
        if (uEqual == std::string::npos) {
            return false;
        }
        const std::string sKey = sList.substr(uPos, uEqual - uPos);
        size_t uEnd = uEqual + 1;
        if (uEnd < sList.size() && sList[uEnd] == '"') {
            uEnd = sList.find('"', uEnd + 1);
            uEnd = uEnd == std::string::npos ? sList.size() : uEnd + 1;
        } else {
            uEnd = std::min(sList.find(',', uEnd), sList.size());
        }
        if (sKey == sName) {
            *psValue = sList.substr(uEqual + 1, uEnd - uEqual - 1);
            return true;
        }
        uPos = uEnd + 1;
    }
    return false;
}

bool FindQuotedAttribute(const std::string& sList, const std::string& sName, std::string* psValue)
{
    std::string sValue;
    if (!FindAttribute(sList, sName, &sValue) || sValue.size() < 2 || sValue.front() != '"' ||
        sValue.back() != '"') {
        return false;
    }
    *psValue = sValue.substr(1, sValue.size() - 2);
    return true;
}

bool LoadLines(Fetcher& stFetcher, const std::string& sUrl, std::vector<std::string>* pvLines,
               std::string* psFinalUrl)
{
    std::string sText;
    if (!stFetcher.ReadAll(sUrl, Fetcher::Kind::kPlaylist, kMaxPlaylistBytes, &sText, psFinalUrl)) {
        Log("cannot open playlist %s", sUrl.c_str());
        return false;
    }
    *pvLines = SplitLines(sText);
    if (pvLines->empty() || (*pvLines)[0] != kHeader) {
        Log("%s is not a playlist: no #EXTM3U header", sUrl.c_str());
        return false;
    }
    return true;
}

bool IsMaster(const std::vector<std::string>& vLines)
{
    for (const std::string& sLine : vLines) {
        if (StartsWith(sLine, kStreamInf)) {
            return true;
        }
    }
    return false;
}

}  // namespace qoe
