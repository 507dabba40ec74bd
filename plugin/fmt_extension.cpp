// Extension lists of the demuxers that accept a URL by its name.
#include "plugin/fmt_extension.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace fmt {
namespace {

bool ItemMatches(const char* pszItem, size_t itemLen, const char* pszExt, ExtensionMatch eMatch)
{
    if (eMatch == ExtensionMatch::kWhole && std::strlen(pszExt) != itemLen) {
        return false;
    }
    // A shorter extension ends on its NUL, which no letter of the item is.
    return strncasecmp(pszExt, pszItem, itemLen) == 0;
}

}  // namespace

const char* UrlExtension(const char* pszUrl)
{
    const char* pszDot = std::strrchr(pszUrl, '.');
    return pszDot != nullptr ? pszDot + 1 : nullptr;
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
