// HLS master playlists: which variant plays.  Variants are tried with video
// first and the highest bandwidth first, each loaded as a media playlist,
// until one loads and the caller takes it.
#include <algorithm>

#include "qoe_playlist_lines.h"

namespace qoe {
namespace {

constexpr const char* kMedia = "#EXT-X-MEDIA:";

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

}  // namespace qoe
