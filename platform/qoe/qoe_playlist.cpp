// HLS media playlists: a list of segments with their times, sequence
// numbers and keys, loaded again as a live playlist grows; and where a
// playlist's addresses lead.  Local playlists name nothing outside their own
// directory tree; playlists on web servers name http(s) addresses resolved
// as RFC 3986 says.  Which variant of a master playlist plays is chosen in
// qoe_master_playlist.cpp.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "qoe_playlist_lines.h"
#include "qoe_uri.h"

namespace qoe {
namespace {

constexpr int64_t kMaxWholeSeconds = 10000000;  // far beyond any real segment

constexpr const char* kExtInf = "#EXTINF:";
constexpr const char* kTargetDuration = "#EXT-X-TARGETDURATION:";
constexpr const char* kMediaSequence = "#EXT-X-MEDIA-SEQUENCE:";
constexpr const char* kDiscontinuity = "#EXT-X-DISCONTINUITY";
constexpr const char* kEndList = "#EXT-X-ENDLIST";
constexpr const char* kKey = "#EXT-X-KEY:";
constexpr const char* kByteRange = "#EXT-X-BYTERANGE:";
// fMP4 segments start from an initialisation section; they are no
// transport-stream files.
constexpr const char* kMap = "#EXT-X-MAP:";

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

// "0x" and up to 32 hex digits, right-aligned in the 16 bytes.
bool ParseIv(const std::string& sText, uint8_t* pu8Iv)
{
    if (sText.size() < 3 || sText.size() > 34 || sText[0] != '0' || (sText[1] != 'x' && sText[1] != 'X')) {
        return false;
    }
    uint8_t au8Iv[kAesBlock] = {};
    size_t uNibble = 0;  // counted from the last digit
    for (size_t i = sText.size(); i-- > 2; ++uNibble) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(sText[i])));
        const int s32Digit = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
        if (s32Digit < 0) {
            return false;
        }
        au8Iv[kAesBlock - 1 - uNibble / 2] |= static_cast<uint8_t>(s32Digit << (4 * (uNibble % 2)));
    }
    std::memcpy(pu8Iv, au8Iv, kAesBlock);
    return true;
}

// Builds the segment list; false with a log line for playlists it cannot play.
class MediaParser {
public:
    MediaParser(const Base& stBase, MediaPlaylist* pstOut) : stBase_(stBase), pstOut_(pstOut) {}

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
            if (!pstOut_->vSegments.empty()) {
                return Fail("#EXT-X-MEDIA-SEQUENCE after the first segment", sLine);
            }
            return ParseUnsigned(AfterTag(sLine, kMediaSequence), UINT64_MAX, &pstOut_->u64MediaSequence) ||
                   Fail("bad #EXT-X-MEDIA-SEQUENCE", sLine);
        }
        if (sLine == kDiscontinuity) {
            bPendingDiscontinuity_ = true;
            return true;
        }
        if (sLine == kEndList) {
            pstOut_->bEndList = true;
            return true;
        }
        if (StartsWith(sLine, kKey)) {
            return Key(AfterTag(sLine, kKey), sLine);
        }
        if (StartsWith(sLine, kByteRange)) {
            return ByteRangeTag(AfterTag(sLine, kByteRange), sLine);
        }
        if (StartsWith(sLine, kMap)) {
            return Fail("fMP4 segments (#EXT-X-MAP) not supported, only MPEG-TS segments are played", sLine);
        }
        return true;  // tags that do not change what is delivered
    }

    // #EXT-X-KEY sets the encryption of the segments after it.
    bool Key(const std::string& sAttributes, const std::string& sLine)
    {
        std::string sMethod;
        FindAttribute(sAttributes, "METHOD", &sMethod);
        if (sMethod == "NONE") {
            stKey_ = SegmentKey{};
            return true;
        }
        if (sMethod == "SAMPLE-AES" || sMethod == "SAMPLE-AES-CTR") {
            return Fail("SAMPLE-AES segments not supported (only whole-segment AES-128 is decrypted)", sLine);
        }
        if (sMethod != "AES-128") {
            return Fail("encrypted playlist not supported (only whole-segment AES-128 is decrypted)", sLine);
        }
        std::string sKeyFormat;
        if (FindQuotedAttribute(sAttributes, "KEYFORMAT", &sKeyFormat) && sKeyFormat != "identity") {
            return Fail("key format not supported", sLine);
        }
        SegmentKey stKey;
        stKey.bAes128 = true;
        std::string sUri;
        if (!FindQuotedAttribute(sAttributes, "URI", &sUri)) {
            return Fail("AES-128 key without a URI", sLine);
        }
        if (!stBase_.Resolve(sUri, &stKey.sKeyUrl, nullptr)) {
            return Fail("key address refused", sLine);
        }
        std::string sIv;
        if (FindAttribute(sAttributes, "IV", &sIv)) {
            if (!ParseIv(sIv, stKey.au8Iv)) {
                return Fail("bad IV", sLine);
            }
            stKey.bHaveIv = true;
        }
        stKey_ = std::move(stKey);
        return true;
    }

    // #EXT-X-BYTERANGE:<length>[@<offset>] makes the next segment a part
    // of its file; without an offset it follows the part before it.
    bool ByteRangeTag(const std::string& sValue, const std::string& sLine)
    {
        const size_t uAt = sValue.find('@');
        uint64_t u64Length = 0;
        if (!ParseUnsigned(sValue.substr(0, uAt), UINT64_MAX, &u64Length) || u64Length == 0) {
            return Fail("bad #EXT-X-BYTERANGE", sLine);
        }
        stPendingRange_ = ByteRange{};
        stPendingRange_.u64Length = u64Length;
        bPendingRangeOffset_ = uAt != std::string::npos;
        if (bPendingRangeOffset_ &&
            !ParseUnsigned(sValue.substr(uAt + 1), UINT64_MAX - u64Length, &stPendingRange_.u64Offset)) {
            return Fail("bad #EXT-X-BYTERANGE", sLine);
        }
        bPendingRange_ = true;
        return true;
    }

    // The range of the next segment: offsets left out follow the previous
    // part of the same file.
    bool TakeRange(const std::string& sUrl, const std::string& sUri, Segment* pstSegment)
    {
        if (!bPendingRange_) {
            return true;
        }
        if (!bPendingRangeOffset_) {
            if (vSegmentsBefore().empty() || vSegmentsBefore().back().sUrl != sUrl ||
                vSegmentsBefore().back().stRange.u64Length == 0) {
                return Fail("#EXT-X-BYTERANGE without an offset must follow a range of the same file", sUri);
            }
            const ByteRange& stBefore = vSegmentsBefore().back().stRange;
            if (stBefore.u64Offset + stBefore.u64Length > UINT64_MAX - stPendingRange_.u64Length) {
                return Fail("bad #EXT-X-BYTERANGE", sUri);
            }
            stPendingRange_.u64Offset = stBefore.u64Offset + stBefore.u64Length;
        }
        pstSegment->stRange = stPendingRange_;
        bPendingRange_ = false;
        return true;
    }

    const std::vector<Segment>& vSegmentsBefore() const { return pstOut_->vSegments; }

    bool AddSegment(const std::string& sUri)
    {
        if (!bHaveInf_) {
            return Fail("segment without #EXTINF", sUri);
        }
        Segment stSegment;
        if (!stBase_.Resolve(sUri, &stSegment.sUrl, nullptr)) {
            return Fail(stBase_.IsNetwork()
                            ? "segment address refused (not an http or https address)"
                            : "segment address refused (outside the playlist directory or not a local path)",
                        sUri);
        }
        if (!TakeRange(stSegment.sUrl, sUri, &stSegment)) {
            return false;
        }
        stSegment.u64Sequence = pstOut_->u64MediaSequence + pstOut_->vSegments.size();
        stSegment.s64StartMs = pstOut_->s64DurationMs;
        stSegment.s64DurationMs = s64PendingMs_;
        stSegment.bDiscontinuity = bPendingDiscontinuity_;
        stSegment.stKey = stKey_;
        pstOut_->s64DurationMs += s64PendingMs_;
        pstOut_->vSegments.push_back(std::move(stSegment));
        bHaveInf_ = false;
        bPendingDiscontinuity_ = false;
        return true;
    }

    bool Complete()
    {
        // A local playlist without an end is a cut copy far more often than
        // a recording in progress; only web servers' playlists are followed.
        if (!pstOut_->bEndList && !stBase_.IsNetwork()) {
            Log("live playlist (no #EXT-X-ENDLIST) not supported for a local playlist");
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

    const Base& stBase_;
    MediaPlaylist* pstOut_;
    SegmentKey stKey_;
    int64_t s64PendingMs_ = 0;
    bool bHaveInf_ = false;
    bool bHaveTarget_ = false;
    bool bPendingDiscontinuity_ = false;
    bool bPendingRange_ = false;
    bool bPendingRangeOffset_ = false;
    ByteRange stPendingRange_;
};

}  // namespace

bool ParseMedia(const std::vector<std::string>& vLines, const std::string& sUrl, const Base& stBase,
                MediaPlaylist* pstOut)
{
    MediaPlaylist stPlaylist;
    stPlaylist.sUrl = sUrl;
    stPlaylist.stBase = stBase;
    if (!MediaParser(stPlaylist.stBase, &stPlaylist).Parse(vLines)) {
        return false;
    }
    *pstOut = std::move(stPlaylist);
    return true;
}

Base BaseAfterFetch(const Base& stReachedBy, const std::string& sFinalUrl)
{
    return stReachedBy.IsNetwork() ? Base::OfUrl(sFinalUrl) : stReachedBy;
}

Base Base::OfUrl(const std::string& sUrl)
{
    Base stBase;
    const std::string sScheme = SchemeOf(sUrl);
    if (sScheme == "http" || sScheme == "https") {
        stBase.bNetwork_ = true;
        stBase.sUrl_ = sUrl;
        return stBase;
    }
    const size_t uSlash = sUrl.rfind('/');
    if (uSlash != std::string::npos) {
        stBase.sRoot_ = sUrl.substr(0, uSlash + 1);
    } else if (sUrl.compare(0, 5, "file:") == 0) {
        stBase.sRoot_ = "file:";
    }
    return stBase;
}

bool Base::Resolve(const std::string& sUri, std::string* psUrl, Base* pstBaseOfResult) const
{
    if (sUri.empty()) {
        return false;
    }
    for (unsigned char c : sUri) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return bNetwork_ ? ResolveNetwork(sUri, psUrl, pstBaseOfResult) : ResolveLocal(sUri, psUrl, pstBaseOfResult);
}

bool Base::ResolveNetwork(const std::string& sUri, std::string* psUrl, Base* pstBaseOfResult) const
{
    // A playlist on a web server reaches other http(s) addresses only,
    // never the box's own files.
    std::string sUrl = ResolveReference(sUrl_, sUri);
    const std::string sScheme = SchemeOf(sUrl);
    if (sScheme != "http" && sScheme != "https") {
        return false;
    }
    if (pstBaseOfResult != nullptr) {
        *pstBaseOfResult = OfUrl(sUrl);
    }
    *psUrl = std::move(sUrl);
    return true;
}

bool Base::ResolveLocal(const std::string& sUri, std::string* psUrl, Base* pstBaseOfResult) const
{
    // Only plain relative paths: a ':' would name a scheme or a byte window
    // of the file protocol, a leading '/' any file of the box.
    if (sUri[0] == '/' || sUri.find(':') != std::string::npos) {
        return false;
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
    if (pstBaseOfResult != nullptr) {
        *pstBaseOfResult = Base{};
        pstBaseOfResult->sRoot_ = sRoot_;
        pstBaseOfResult->vBelowRoot_.assign(vPath.begin(), vPath.end() - 1);
    }
    return true;
}

bool ReloadPlaylist(Fetcher& stFetcher, const MediaPlaylist& stCurrent, MediaPlaylist* pstOut)
{
    std::vector<std::string> vLines;
    std::string sFinalUrl;
    if (!LoadLines(stFetcher, stCurrent.sUrl, &vLines, &sFinalUrl)) {
        return false;
    }
    if (IsMaster(vLines)) {
        Log("reloaded playlist %s has become a master playlist", stCurrent.sUrl.c_str());
        return false;
    }
    if (!ParseMedia(vLines, stCurrent.sUrl, BaseAfterFetch(stCurrent.stBase, sFinalUrl), pstOut)) {
        return false;
    }
    pstOut->u32Bandwidth = stCurrent.u32Bandwidth;
    return true;
}

}  // namespace qoe
