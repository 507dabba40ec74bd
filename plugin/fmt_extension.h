/*
 * Matching a URL's file-name extension against a demuxer's extension list,
 * for the Find of the demuxers that accept by name; not installed.
 *
 * The list is the comma-separated form every descriptor holds in its
 * pszFmtList ("ts,mpg,trp"), so a demuxer names its extensions once.
 */
#ifndef FORMAT_PLUGIN_FMT_EXTENSION_H
#define FORMAT_PLUGIN_FMT_EXTENSION_H

#include <cstdint>

namespace fmt {

/* How an extension is held against an item of the list; case is ignored
 * either way. */
enum class ExtensionMatch {
    kWhole,        /* the extension is the item */
    kItemLetters,  /* the extension begins with the item: "ssa2" is "ssa" */
};

/* The text after the last "." of the URL's name, which ends where a byte
 * window's "::offset=" begins ("a.ts::offset=0::length=0" gives
 * "ts::offset=0::length=0", matched as "ts"); it may hold a "/":
 * "dir.ts/file" gives "ts/file".  Null when the name has no dot. */
const char* UrlExtension(const char* pszUrl);

/* Index of the first item of the list that the extension matches, -1 when
 * none does; the extension ends at a byte window's "::offset=" or its NUL. */
int32_t ListedExtensionIndex(const char* pszList, const char* pszExt, ExtensionMatch eMatch);

/* Items of the list: one more than its commas. */
int32_t ListedExtensionCount(const char* pszList);

}  // namespace fmt

#endif
