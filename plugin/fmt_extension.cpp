// Extension lists of the demuxers that accept a URL by its name.
#include "plugin/fmt_extension.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace fmt {
namespace {

// The suffix of a byte window (the file protocol's "::offset=N::length=M"),
// which is no part of the file's name.
constexpr char kWindowSuffix[] = "::offset=";

// Where the file's name in text ends: at a byte window's suffix, else at
// the end of the text.
const char* NameEnd(const char* pszText)
{
    const char* pszWindow = std::strstr(pszText, kWindowSuffix);
    return pszWindow != nullptr ? pszWindow : pszText + std::strlen(pszText);
}

bool ItemMatches(const char* pszItem, size_t itemLen, const char* pszExt, ExtensionMatch eMatch)
{
    const size_t extLen = static_cast<size_t>(NameEnd(pszExt) - pszExt);
    if (eMatch == ExtensionMatch::kWhole ? extLen != itemLen : extLen < itemLen) {
        return false;
    }
    return strncasecmp(pszExt, pszItem, itemLen) == 0;
}

}  // namespace

const char* UrlExtension(const char* pszUrl)
{
    const char* pszEnd = NameEnd(pszUrl);
    for (const char* pszAt = pszEnd; pszAt != pszUrl; --pszAt) {
        if (pszAt[-1] == '.') {
            return pszAt;
        }
    }
    return nullptr;
}

int32_t ListedExtensionIndex(const char* pszList, const char* pszExt, ExtensionMatch eMatch)
{
    const char* pszItem = pszList;
    for (int32_t s32Index = 0;; ++s32Index) {
        const char* pszComma = std::strchr(pszItem, ',');
        const size_t itemLen = pszComma != nullptr ? static_cast<size_t>(pszComma - pszItem) : std::strlen(pszItem);
        if (ItemMatches(pszItem, itemLen, pszExt, eMatch)) {
            return s32Index;
        }
        if (pszComma == nullptr) {
            return -1;
        }
        pszItem = pszComma + 1;
    }
}

int32_t ListedExtensionCount(const char* pszList)
{
    return 1 + static_cast<int32_t>(std::count(pszList, pszList + std::strlen(pszList), ','));
}

}  // namespace fmt
