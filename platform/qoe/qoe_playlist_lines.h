// Reading an HLS playlist's lines, which master and media playlists share:
// tags, decimal values, attribute lists, and the fetch of a playlist as
// lines.  Not installed.
#ifndef QOE_PLAYLIST_LINES_H
#define QOE_PLAYLIST_LINES_H

#include <cstring>
#include <string>
#include <vector>

#include "qoe_decimal.h"
#include "qoe_internal.h"

namespace qoe {

constexpr const char* kStreamInf = "#EXT-X-STREAM-INF:";

inline bool StartsWith(const std::string& sLine, const char* pszTag)
{
    return sLine.compare(0, std::strlen(pszTag), pszTag) == 0;
}

inline std::string AfterTag(const std::string& sLine, const char* pszTag)
{
    return sLine.substr(std::strlen(pszTag));
}

inline bool IsUri(const std::string& sLine) { return !sLine.empty() && sLine[0] != '#'; }

// The value of NAME in an attribute list (NAME=value,NAME="quoted, text"),
// quotes included.
bool FindAttribute(const std::string& sList, const std::string& sName, std::string* psValue);

// A quoted-string attribute without its quotes; false when absent or unquoted.
bool FindQuotedAttribute(const std::string& sList, const std::string& sName, std::string* psValue);

// The playlist's lines and the address it came from after redirects; false
// with a log line when it cannot be read or has no #EXTM3U header.
bool LoadLines(Fetcher& stFetcher, const std::string& sUrl, std::vector<std::string>* pvLines,
               std::string* psFinalUrl);

// True when the lines offer variants (#EXT-X-STREAM-INF).
bool IsMaster(const std::vector<std::string>& vLines);

// A media playlist from its lines; sUrl and stBase say where it came from.
// False with a log line for playlists it cannot play.
bool ParseMedia(const std::vector<std::string>& vLines, const std::string& sUrl, const Base& stBase,
                MediaPlaylist* pstOut);

// A network playlist resolves against the address it was finally fetched
// from; a local one keeps the base it was reached by.
Base BaseAfterFetch(const Base& stReachedBy, const std::string& sFinalUrl);

}  // namespace qoe

#endif
