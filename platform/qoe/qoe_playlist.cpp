// HLS playlists on local storage: master playlists pick a variant, media
// playlists become a list of segments with their times.  Every address in a
// playlist is resolved inside the directory of the playlist the caller named.
#include <algorithm>
#include <cstring>

#include "qoe_internal.h"

namespace qoe {
namespace {

constexpr size_t kMaxPlaylistBytes = 1 << 20;
constexpr int32_t kReadChunk = 16384;
constexpr int64_t kMaxWholeSeconds = 10000000;  // far beyond any real segment

constexpr const char* kHeader = "#EXTM3U";
constexpr const char* kStreamInf = "#EXT-X-STREAM-INF:";
constexpr const char* kExtInf = "#EXTINF:";
constexpr const char* kTargetDuration = "#EXT-X-TARGETDURATION:";
constexpr const char* kMediaSequence = "#EXT-X-MEDIA-SEQUENCE:";
constexpr const char* kDiscontinuity = "#EXT-X-DISCONTINUITY";
constexpr const char* kEndList = "#EXT-X-ENDLIST";
constexpr const char* kKey = "#EXT-X-KEY:";
// Segment forms this reader cannot deliver as plain transport-stream files.
constexpr const char* kUnsupportedTags[] = {"#EXT-X-BYTERANGE:", "#EXT-X-MAP:"};

bool StartsWith(const std::string& sLine, const char* pszTag)
{
    return sLine.compare(0, std::strlen(pszTag), pszTag) == 0;
}

std::string AfterTag(const std::string& sLine, const char* pszTag)
{
    return sLine.substr(std::strlen(pszTag));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal-integer attribute or tag value; false on anything else or overflow.
bool ParseUnsigned(const std::string& sText, uint64_t u64Max, uint64_t* pu64Value)
{
    if (sText.empty()) {
        return false;
    }
    uint64_t u64Value = 0;
    for (char c : sText) {
        if (!IsDigit(c)) {
            return false;
        }
        const uint64_t u64Digit = static_cast<uint64_t>(c - '0');
        if (u64Value > (u64Max - u64Digit) / 10) {
            return false;
        }
        u64Value = u64Value * 10 + u64Digit;
    }
    *pu64Value = u64Value;
    return true;
}

// The duration of #EXTINF ("9.97" or "10," with a title after the comma) in ms.
bool ParseDurationMs(const std::string& sValue, int64_t* ps64Ms)
{
    const std::string sNumber = sValue.substr(0, sValue.find(','));
    const size_t uDot = sNumber.find('.');
    uint64_t u64Whole = 0;
    if (!ParseUnsigned(sNumber.substr(0, uDot), kMaxWholeSeconds, &u64Whole)) {
        return false;
    }
    int64_t s64Fraction = 0;
    if (uDot != std::string::npos) {
        const std::string sDigits = sNumber.substr(uDot + 1);
        int64_t s64Scale = 100;
        for (char c : sDigits) {
            if (!IsDigit(c)) {
                return false;
            }
            s64Fraction += (c - '0') * s64Scale;
            s64Scale /= 10;
        }
    }
    *ps64Ms = static_cast<int64_t>(u64Whole) * 1000 + s64Fraction;
    return true;
}

// The value of NAME in an attribute list (NAME=value,NAME="quoted, text").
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

bool ReadWhole(const ProtocolOps* pstProtocol, const std::string& sUrl, std::string* psText)
{
    void* hUrl = nullptr;
    if (pstProtocol->url_open(sUrl.c_str(), 0, &hUrl) != 0) {
        Log("cannot open playlist %s", sUrl.c_str());
        return false;
    }
    std::string sText;
    char acChunk[kReadChunk];
    int32_t s32Got = 0;
    while ((s32Got = pstProtocol->url_read(hUrl, reinterpret_cast<uint8_t*>(acChunk), kReadChunk)) > 0) {
        if (sText.size() + static_cast<size_t>(s32Got) > kMaxPlaylistBytes) {
            pstProtocol->url_close(hUrl);
            Log("playlist %s is larger than %zu bytes", sUrl.c_str(), kMaxPlaylistBytes);
            return false;
        }
        sText.append(acChunk, static_cast<size_t>(s32Got));
    }
    pstProtocol->url_close(hUrl);
    *psText = std::move(sText);
    return true;
}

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

bool LoadLines(const ProtocolOps* pstProtocol, const std::string& sUrl, std::vector<std::string>* pvLines)
{
    std::string sText;
    if (!ReadWhole(pstProtocol, sUrl, &sText)) {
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

bool IsUri(const std::string& sLine) { return !sLine.empty() && sLine[0] != '#'; }

struct Variant {
    std::string sUri;
    uint32_t u32Bandwidth = 0;
};

// The variant with the highest BANDWIDTH; the first one of equals.
bool PickVariant(const std::vector<std::string>& vLines, Variant* pstBest)
{
    bool bFound = false;
    for (size_t i = 0; i < vLines.size(); ++i) {
        if (!StartsWith(vLines[i], kStreamInf)) {
            continue;
        }
        std::string sBandwidth;
        uint64_t u64Bandwidth = 0;
        if (!FindAttribute(AfterTag(vLines[i], kStreamInf), "BANDWIDTH", &sBandwidth) ||
            !ParseUnsigned(sBandwidth, UINT32_MAX, &u64Bandwidth)) {
            Log("variant without a valid BANDWIDTH skipped: %s", vLines[i].c_str());
            continue;
        }
        size_t uUri = i + 1;
        while (uUri < vLines.size() && !IsUri(vLines[uUri]) && !StartsWith(vLines[uUri], kStreamInf)) {
            ++uUri;
        }
        if (uUri == vLines.size() || !IsUri(vLines[uUri])) {
            continue;
        }
        if (!bFound || u64Bandwidth > pstBest->u32Bandwidth) {
            pstBest->sUri = vLines[uUri];
            pstBest->u32Bandwidth = static_cast<uint32_t>(u64Bandwidth);
            bFound = true;
        }
    }
    if (!bFound) {
        Log("master playlist names no usable variant");
    }
    return bFound;
}

// Builds the segment list; false with a log line for playlists it cannot play.
class MediaParser {
public:
    MediaParser(const Directory& stDir, MediaPlaylist* pstOut) : stDir_(stDir), pstOut_(pstOut) {}

    bool Parse(const std::vector<std::string>& vLines)
    {
        for (size_t i = 1; i < vLines.size(); ++i) {
            if (!Line(vLines[i])) {
                return false;
            }
        }
        return Complete();
    }

private:
    bool Line(const std::string& sLine)
    {
        if (sLine.empty() || (sLine[0] == '#' && !StartsWith(sLine, "#EXT"))) {
            return true;
        }
        if (IsUri(sLine)) {
            return AddSegment(sLine);
        }
        if (StartsWith(sLine, kExtInf)) {
            bHaveInf_ = ParseDurationMs(AfterTag(sLine, kExtInf), &s64PendingMs_);
            return bHaveInf_ || Fail("bad #EXTINF duration", sLine);
        }
        if (StartsWith(sLine, kTargetDuration)) {
            uint64_t u64Seconds = 0;
            if (!ParseUnsigned(AfterTag(sLine, kTargetDuration), kMaxWholeSeconds, &u64Seconds)) {
                return Fail("bad #EXT-X-TARGETDURATION", sLine);
            }
            pstOut_->u32TargetDurationS = static_cast<uint32_t>(u64Seconds);
            bHaveTarget_ = true;
            return true;
        }
        if (StartsWith(sLine, kMediaSequence)) {
            return ParseUnsigned(AfterTag(sLine, kMediaSequence), UINT64_MAX, &pstOut_->u64MediaSequence) ||
                   Fail("bad #EXT-X-MEDIA-SEQUENCE", sLine);
        }
        if (sLine == kDiscontinuity) {
            bPendingDiscontinuity_ = true;
            return true;
        }
        if (sLine == kEndList) {
            bEndList_ = true;
            return true;
        }
        if (StartsWith(sLine, kKey)) {
            std::string sMethod;
            FindAttribute(AfterTag(sLine, kKey), "METHOD", &sMethod);
            return sMethod == "NONE" || Fail("encrypted playlist not supported", sLine);
        }
        for (const char* pszTag : kUnsupportedTags) {
            if (StartsWith(sLine, pszTag)) {
                return Fail("segment form not supported", sLine);
            }
        }
        return true;  // tags that do not change what is delivered
    }

    bool AddSegment(const std::string& sUri)
    {
        if (!bHaveInf_) {
            return Fail("segment without #EXTINF", sUri);
        }
        Segment stSegment;
        if (!stDir_.Resolve(sUri, &stSegment.sUrl, nullptr)) {
            return Fail("segment address refused (outside the playlist directory or not a local path)",
                        sUri);
        }
        stSegment.s64StartMs = pstOut_->s64DurationMs;
        stSegment.s64DurationMs = s64PendingMs_;
        stSegment.bDiscontinuity = bPendingDiscontinuity_;
        pstOut_->s64DurationMs += s64PendingMs_;
        pstOut_->vSegments.push_back(std::move(stSegment));
        bHaveInf_ = false;
        bPendingDiscontinuity_ = false;
        return true;
    }

    bool Complete()
    {
        if (!bEndList_) {
            Log("live playlist (no #EXT-X-ENDLIST) not supported");
            return false;
        }
        if (!bHaveTarget_) {
            Log("playlist without #EXT-X-TARGETDURATION");
            return false;
        }
        if (pstOut_->vSegments.empty()) {
            Log("playlist without segments");
            return false;
        }
        return true;
    }

    static bool Fail(const char* pszWhy, const std::string& sLine)
    {
        Log("%s: %s", pszWhy, sLine.c_str());
        return false;
    }

    const Directory& stDir_;
    MediaPlaylist* pstOut_;
    int64_t s64PendingMs_ = 0;
    bool bHaveInf_ = false;
    bool bHaveTarget_ = false;
    bool bPendingDiscontinuity_ = false;
    bool bEndList_ = false;
};

}  // namespace

Directory Directory::OfUrl(const std::string& sUrl)
{
    Directory stDir;
    const size_t uSlash = sUrl.rfind('/');
    if (uSlash != std::string::npos) {
        stDir.sRoot_ = sUrl.substr(0, uSlash + 1);
    } else if (sUrl.compare(0, 5, "file:") == 0) {
        stDir.sRoot_ = "file:";
    }
    return stDir;
}

bool Directory::Resolve(const std::string& sUri, std::string* psUrl, Directory* pstParentOfResult) const
{
    // Only plain relative paths: a ':' would name a scheme or a byte window
    // of the file protocol, a leading '/' any file of the box.
    if (sUri.empty() || sUri[0] == '/') {
        return false;
    }
    for (unsigned char c : sUri) {
        if (c < 0x20 || c == 0x7F || c == ':') {
            return false;
        }
    }
    std::vector<std::string> vPath = vBelowRoot_;
    size_t uStart = 0;
    while (uStart <= sUri.size()) {
        size_t uEnd = std::min(sUri.find('/', uStart), sUri.size());
        const std::string sPart = sUri.substr(uStart, uEnd - uStart);
        if (sPart == "..") {
            if (vPath.empty()) {
                return false;
            }
            vPath.pop_back();
        } else if (!sPart.empty() && sPart != ".") {
            vPath.push_back(sPart);
        }
        uStart = uEnd + 1;
    }
    if (vPath.empty()) {
        return false;
    }
    std::string sUrl = sRoot_;
    for (size_t i = 0; i < vPath.size(); ++i) {
        sUrl += (i ? "/" : "") + vPath[i];
    }
    *psUrl = std::move(sUrl);
    if (pstParentOfResult != nullptr) {
        pstParentOfResult->sRoot_ = sRoot_;
        pstParentOfResult->vBelowRoot_.assign(vPath.begin(), vPath.end() - 1);
    }
    return true;
}

bool LoadPlaylist(const ProtocolOps* pstProtocol, const std::string& sUrl, MediaPlaylist* pstOut)
{
    std::vector<std::string> vLines;
    if (!LoadLines(pstProtocol, sUrl, &vLines)) {
        return false;
    }
    Directory stDir = Directory::OfUrl(sUrl);
    MediaPlaylist stPlaylist;
    if (IsMaster(vLines)) {
        Variant stVariant;
        std::string sMediaUrl;
        Directory stMediaDir;
        if (!PickVariant(vLines, &stVariant)) {
            return false;
        }
        if (!stDir.Resolve(stVariant.sUri, &sMediaUrl, &stMediaDir)) {
            Log("variant address refused (outside the playlist directory or not a local path): %s",
                stVariant.sUri.c_str());
            return false;
        }
        if (!LoadLines(pstProtocol, sMediaUrl, &vLines)) {
            return false;
        }
        if (IsMaster(vLines)) {
            Log("variant %s is a master playlist itself", sMediaUrl.c_str());
            return false;
        }
        stDir = stMediaDir;
        stPlaylist.u32Bandwidth = stVariant.u32Bandwidth;
    }
    if (!MediaParser(stDir, &stPlaylist).Parse(vLines)) {
        return false;
    }
    *pstOut = std::move(stPlaylist);
    return true;
}

}  // namespace qoe
