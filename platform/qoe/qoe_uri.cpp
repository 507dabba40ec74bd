// RFC 3986 reference resolution: split (Appendix B), merge and remove dot
// segments (5.2.2 - 5.2.4), recompose (5.3).
#include "qoe_uri.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace qoe {
namespace {

struct UriParts {
    std::optional<std::string> sScheme;
    std::optional<std::string> sAuthority;
    std::string sPath;
    std::optional<std::string> sQuery;
    std::optional<std::string> sFragment;
};

// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
UriParts Split(const std::string& sUri)
{
    UriParts stParts;
    size_t uPos = 0;
    const size_t uSchemeEnd = sUri.find_first_of(":/?#");
    if (uSchemeEnd != std::string::npos && uSchemeEnd > 0 && sUri[uSchemeEnd] == ':') {
        stParts.sScheme = sUri.substr(0, uSchemeEnd);
        uPos = uSchemeEnd + 1;
    }
    if (sUri.compare(uPos, 2, "//") == 0) {
        const size_t uEnd = std::min(sUri.find_first_of("/?#", uPos + 2), sUri.size());
        stParts.sAuthority = sUri.substr(uPos + 2, uEnd - uPos - 2);
        uPos = uEnd;
    }
    const size_t uPathEnd = std::min(sUri.find_first_of("?#", uPos), sUri.size());
    stParts.sPath = sUri.substr(uPos, uPathEnd - uPos);
    uPos = uPathEnd;
    if (uPos < sUri.size() && sUri[uPos] == '?') {
        const size_t uEnd = std::min(sUri.find('#', uPos), sUri.size());
        stParts.sQuery = sUri.substr(uPos + 1, uEnd - uPos - 1);
        uPos = uEnd;
    }
    if (uPos < sUri.size()) {
        stParts.sFragment = sUri.substr(uPos + 1);
    }
    return stParts;
}

// Drops the last segment (and its '/') already written to the output.
void DropLastSegment(std::string* psOut)
{
    const size_t uSlash = psOut->rfind('/');
    psOut->erase(uSlash == std::string::npos ? 0 : uSlash);
}

// Section 5.2.4, step by step on the input buffer.
std::string RemoveDotSegments(std::string sIn)
{
    std::string sOut;
    while (!sIn.empty()) {
        if (sIn.compare(0, 3, "../") == 0) {
            sIn.erase(0, 3);
        } else if (sIn.compare(0, 2, "./") == 0) {
            sIn.erase(0, 2);
        } else if (sIn.compare(0, 3, "/./") == 0) {
            sIn.erase(0, 2);
        } else if (sIn == "/.") {
            sIn = "/";
        } else if (sIn.compare(0, 4, "/../") == 0) {
            sIn.erase(0, 3);
            DropLastSegment(&sOut);
        } else if (sIn == "/..") {
            sIn = "/";
            DropLastSegment(&sOut);
        } else if (sIn == "." || sIn == "..") {
            sIn.clear();
        } else {
            const size_t uNext = std::min(sIn.find('/', 1), sIn.size());
            sOut += sIn.substr(0, uNext);
            sIn.erase(0, uNext);
        }
    }
    return sOut;
}

// Section 5.2.3.
std::string Merge(const UriParts& stBase, const std::string& sPath)
{
    if (stBase.sAuthority && stBase.sPath.empty()) {
        return "/" + sPath;
    }
    const size_t uSlash = stBase.sPath.rfind('/');
    return (uSlash == std::string::npos ? std::string() : stBase.sPath.substr(0, uSlash + 1)) + sPath;
}

// Section 5.3.
std::string Recompose(const UriParts& stParts)
{
    std::string sUri;
    if (stParts.sScheme) {
        sUri += *stParts.sScheme + ":";
    }
    if (stParts.sAuthority) {
        sUri += "//" + *stParts.sAuthority;
    }
    sUri += stParts.sPath;
    if (stParts.sQuery) {
        sUri += "?" + *stParts.sQuery;
    }
    if (stParts.sFragment) {
        sUri += "#" + *stParts.sFragment;
    }
    return sUri;
}

}  // namespace

std::string ResolveReference(const std::string& sBase, const std::string& sReference)
{
    const UriParts stBase = Split(sBase);
    const UriParts stRef = Split(sReference);
    UriParts stTarget;
    if (stRef.sScheme) {
        stTarget = stRef;
        stTarget.sPath = RemoveDotSegments(stRef.sPath);
    } else {
        if (stRef.sAuthority) {
            stTarget.sAuthority = stRef.sAuthority;
            stTarget.sPath = RemoveDotSegments(stRef.sPath);
            stTarget.sQuery = stRef.sQuery;
        } else {
            if (stRef.sPath.empty()) {
                stTarget.sPath = stBase.sPath;
                stTarget.sQuery = stRef.sQuery ? stRef.sQuery : stBase.sQuery;
            } else {
                stTarget.sPath = RemoveDotSegments(stRef.sPath[0] == '/' ? stRef.sPath : Merge(stBase, stRef.sPath));
                stTarget.sQuery = stRef.sQuery;
            }
            stTarget.sAuthority = stBase.sAuthority;
        }
        stTarget.sScheme = stBase.sScheme;
    }
    stTarget.sFragment = stRef.sFragment;
    return Recompose(stTarget);
}

std::string SchemeOf(const std::string& sUri)
{
    std::string sScheme = Split(sUri).sScheme.value_or("");
    for (char& c : sScheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return sScheme;
}

}  // namespace qoe
