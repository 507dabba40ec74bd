// HLS playlists: master playlists offer variants, media playlists become a
// list of segments with their times, sequence numbers and keys.  Local
// playlists name nothing outside their own directory tree; playlists on web
// servers name http(s) addresses resolved as RFC 3986 says.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "qoe_internal.h"
#include "qoe_uri.h"

namespace qoe {
namespace {

constexpr size_t kMaxPlaylistBytes = 1 << 20;
constexpr int64_t kMaxWholeSeconds = 10000000;  // far beyond any real segment

constexpr const char* kHeader = "#EXTM3U";
constexpr const char* kStreamInf = "#EXT-X-STREAM-INF:";
constexpr const char* kMedia = "#EXT-X-MEDIA:";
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

// The value of NAME in an attribute list (NAME=value,NAME="quoted, text"),
// quotes included.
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

// A quoted-string attribute without its quotes; false when absent or unquoted.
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

// The playlist's lines and the address it came from after redirects.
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

bool IsUri(const std::string& sLine) { return !sLine.empty() && sLine[0] != '#'; }

// What a variant says it carries; the player shows video where there is any.
enum class Carries { kVideo, kUndeclared, kAudioOnly };

struct Variant {
    std::string sUri;
    uint32_t u32Bandwidth = 0;
    std::string sAudioGroup;  // AUDIO="..." of the variant, empty without
    Carries eCarries = Carries::kUndeclared;
};

const char* CarriesName(Carries eCarries)
{
    switch (eCarries) {
    case Carries::kVideo: return "video";
    case Carries::kAudioOnly: return "audio only";
    default: return "streams not declared";
    }
}

// RESOLUTION is given for video only; CODECS lists every codec, so one
// without a video codec names an audio-only variant.
Carries CarriesOf(const std::string& sAttributes)
{
    static constexpr const char* kVideoCodecs[] = {"avc1", "avc3", "hvc1", "hev1", "mp4v", "vp08",
                                                   "vp09", "av01", "dvh1", "dvhe"};
    std::string sValue;
    if (FindAttribute(sAttributes, "RESOLUTION", &sValue)) {
        return Carries::kVideo;
    }
    std::string sCodecs;
    if (!FindQuotedAttribute(sAttributes, "CODECS", &sCodecs) || sCodecs.empty()) {
        return Carries::kUndeclared;
    }
    for (const char* pszCodec : kVideoCodecs) {
        if (sCodecs.find(pszCodec) != std::string::npos) {
            return Carries::kVideo;
        }
    }
    return Carries::kAudioOnly;
}

// Every variant with a valid BANDWIDTH: those with video first, then those
// that do not say, audio-only ones last; in each kind the highest
// bandwidth first, equals in their order.
std::vector<Variant> VariantsInOrder(const std::vector<std::string>& vLines)
{
    std::vector<Variant> vVariants;
    for (size_t i = 0; i < vLines.size(); ++i) {
        if (!StartsWith(vLines[i], kStreamInf)) {
            continue;
        }
        const std::string sAttributes = AfterTag(vLines[i], kStreamInf);
        std::string sBandwidth;
        uint64_t u64Bandwidth = 0;
        if (!FindAttribute(sAttributes, "BANDWIDTH", &sBandwidth) ||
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
        Variant stVariant{vLines[uUri], static_cast<uint32_t>(u64Bandwidth), {}, CarriesOf(sAttributes)};
        FindQuotedAttribute(sAttributes, "AUDIO", &stVariant.sAudioGroup);
        vVariants.push_back(std::move(stVariant));
    }
    std::stable_sort(vVariants.begin(), vVariants.end(), [](const Variant& a, const Variant& b) {
        return a.eCarries != b.eCarries ? a.eCarries < b.eCarries : a.u32Bandwidth > b.u32Bandwidth;
    });
    if (vVariants.empty()) {
        Log("master playlist names no usable variant");
    }
    return vVariants;
}

// Audio renditions of the variant's group that have a playlist of their
// own are not joined to the variant's streams; the log says so.
void NameSeparateAudio(const std::vector<std::string>& vLines, const Variant& stVariant)
{
    if (stVariant.sAudioGroup.empty()) {
        return;
    }
    for (const std::string& sLine : vLines) {
        if (!StartsWith(sLine, kMedia)) {
            continue;
        }
        const std::string sAttributes = AfterTag(sLine, kMedia);
        std::string sType;
        std::string sGroup;
        std::string sUri;
        std::string sName;
        if (FindAttribute(sAttributes, "TYPE", &sType) && sType == "AUDIO" &&
            FindQuotedAttribute(sAttributes, "GROUP-ID", &sGroup) && sGroup == stVariant.sAudioGroup &&
            FindQuotedAttribute(sAttributes, "URI", &sUri)) {
            FindQuotedAttribute(sAttributes, "NAME", &sName);
            Log("audio rendition \"%s\" (%s) has a playlist of its own; only the variant's own streams are played",
                sName.c_str(), sUri.c_str());
        }
    }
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

// A media playlist from its lines; sUrl and stBase say where it came from.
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

// A network playlist resolves against the address it was finally fetched
// from; a local one keeps the base it was reached by.
Base BaseAfterFetch(const Base& stReachedBy, const std::string& sFinalUrl)
{
    return stReachedBy.IsNetwork() ? Base::OfUrl(sFinalUrl) : stReachedBy;
}

// Loads one variant of a master playlist as a media playlist.
bool LoadVariant(Fetcher& stFetcher, const Base& stMasterBase, const Variant& stVariant, MediaPlaylist* pstOut)
{
    std::string sMediaUrl;
    Base stMediaBase;
    if (!stMasterBase.Resolve(stVariant.sUri, &sMediaUrl, &stMediaBase)) {
        Log("variant address refused (outside the playlist directory or not a local path): %s",
            stVariant.sUri.c_str());
        return false;
    }
    std::vector<std::string> vLines;
    std::string sFinalUrl;
    if (!LoadLines(stFetcher, sMediaUrl, &vLines, &sFinalUrl)) {
        return false;
    }
    if (IsMaster(vLines)) {
        Log("variant %s is a master playlist itself", sMediaUrl.c_str());
        return false;
    }
    if (!ParseMedia(vLines, sMediaUrl, BaseAfterFetch(stMediaBase, sFinalUrl), pstOut)) {
        return false;
    }
    pstOut->u32Bandwidth = stVariant.u32Bandwidth;
    return true;
}

}  // namespace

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

bool LoadPlaylist(Fetcher& stFetcher, const std::string& sUrl,
                  const std::function<bool(const MediaPlaylist&)>& bAccept, MediaPlaylist* pstOut)
{
    std::vector<std::string> vLines;
    std::string sFinalUrl;
    if (!LoadLines(stFetcher, sUrl, &vLines, &sFinalUrl)) {
        return false;
    }
    const Base stBase = BaseAfterFetch(Base::OfUrl(sUrl), sFinalUrl);
    if (!IsMaster(vLines)) {
        MediaPlaylist stPlaylist;
        if (!ParseMedia(vLines, sUrl, stBase, &stPlaylist) || !bAccept(stPlaylist)) {
            return false;
        }
        *pstOut = std::move(stPlaylist);
        return true;
    }
    const std::vector<Variant> vVariants = VariantsInOrder(vLines);
    const size_t uMaxTried = stFetcher.MaxVariantsTried();
    for (size_t i = 0; i < vVariants.size(); ++i) {
        if (i == uMaxTried) {
            Log("gave up after trying %zu of the master playlist's %zu variants", i, vVariants.size());
            return false;
        }
        if (i > 0) {
            Log("variant %s cannot be played; trying the next variant (BANDWIDTH=%u)", vVariants[i - 1].sUri.c_str(),
                vVariants[i].u32Bandwidth);
        }
        MediaPlaylist stPlaylist;
        if (LoadVariant(stFetcher, stBase, vVariants[i], &stPlaylist) && bAccept(stPlaylist)) {
            Log("variant %s chosen: BANDWIDTH=%u, %s", vVariants[i].sUri.c_str(), vVariants[i].u32Bandwidth,
                CarriesName(vVariants[i].eCarries));
            NameSeparateAudio(vLines, vVariants[i]);
            *pstOut = std::move(stPlaylist);
            return true;
        }
    }
    return false;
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
