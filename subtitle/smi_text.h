// What the SAMI demuxer reads from one line of text: the line's class by
// the tags it begins with, the time fields of a sync line, and the pieces
// of a block's text that show nothing.  Private to the SAMI demuxer; kept
// inline, since each runs once or more for every line of a file.
#ifndef FORMAT_SUBTITLE_SMI_TEXT_H
#define FORMAT_SUBTITLE_SMI_TEXT_H

#include <strings.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/svr_smi.h"
#include "subtitle/sub_text.h"

namespace fmt {
namespace smi {

enum SmiLineClass {
    kSmiHeadSami = 0,
    kSmiHead = 1,
    kSmiHeadEnd = 2,
    kSmiNbsp = 6,
    kSmiClass = 7,
    kSmiSync = 8,
    kSmiOther = SMI_INFOMATCH_ROWS,
};

// What the time fields of a sync line gave: whether it holds a number, the
// start (set only when the number ends inside the text), and the "End="
// value once it was looked for (-1 when there is none).
struct SyncTime {
    bool bSeen;
    bool bStartSet;
    bool bEndLooked;
    int64_t s64Start;
    int64_t s64End;
};

// The rows of SMI_INFOMATCH in lower case with their lengths, and for each
// character the bit that folds the case of a letter (0x20, 0 for others):
// a character c matches where (c | fold) equals the lower-case character.
struct RowWord {
    char aszLower[SMI_INFOMATCH_SLOT + 1];
    char aszFold[SMI_INFOMATCH_SLOT + 1];
    size_t len;
};

inline std::array<RowWord, SMI_INFOMATCH_ROWS> MakeRowWords()
{
    std::array<RowWord, SMI_INFOMATCH_ROWS> made{};
    for (int32_t row = 0; row < SMI_INFOMATCH_ROWS; ++row) {
        made[row].len = strnlen(SMI_INFOMATCH[row], SMI_INFOMATCH_SLOT);
        for (size_t i = 0; i < made[row].len; ++i) {
            const char lower = fmt::subtext::LowerAscii(SMI_INFOMATCH[row][i]);
            made[row].aszLower[i] = lower;
            made[row].aszFold[i] = lower >= 'a' && lower <= 'z' ? 0x20 : 0;
        }
    }
    return made;
}

// Made when the library loads (the table it is made from is constant data):
// a function-local one costs a guard check per line.
inline const std::array<RowWord, SMI_INFOMATCH_ROWS> kRowWords = MakeRowWords();

// Whether the line begins with the row, ignoring the case of its letters.
inline bool StartsWithLower(const char* pszLine, const RowWord& stRow)
{
    for (size_t i = 0; i < stRow.len; ++i) {
        if (static_cast<char>(pszLine[i] | stRow.aszFold[i]) != stRow.aszLower[i]) {
            return false;
        }
    }
    return true;
}

inline int32_t Classify(const char* pszLine)
{
    // Every row starts with "<" or "&": most text lines are decided at once.
    if (pszLine[0] != '<' && pszLine[0] != '&') {
        return kSmiOther;
    }
    // Every row is longer than two characters, so a second character that
    // differs rules the row out without the whole comparison.
    const char lowerSecond = fmt::subtext::LowerAscii(pszLine[1]);
    const std::array<RowWord, SMI_INFOMATCH_ROWS>& rows = kRowWords;
    for (int32_t row = 0; row < SMI_INFOMATCH_ROWS; ++row) {
        if (rows[row].aszLower[1] == lowerSecond && StartsWithLower(pszLine, rows[row])) {
            return row;
        }
    }
    return kSmiOther;
}

// Turns every "<br>" into a line feed, in place; the new length.
inline size_t BreaksToLineFeeds(char* pszText)
{
    char* pszOut = pszText;
    const char* p = pszText;
    for (const char* pszBreak = std::strstr(p, "<br>"); pszBreak != nullptr; pszBreak = std::strstr(p, "<br>")) {
        const size_t len = static_cast<size_t>(pszBreak - p);
        std::memmove(pszOut, p, len);
        pszOut += len;
        *pszOut++ = '\n';
        p = pszBreak + 4;
    }
    const size_t rest = std::strlen(p);
    std::memmove(pszOut, p, rest + 1);
    return static_cast<size_t>(pszOut + rest - pszText);
}

// The first "End=" of the line, ignoring the case of its letters: the first
// '=' with those three letters before it.
inline const char* FindEndField(const char* pszLine)
{
    for (const char* p = std::strchr(pszLine, '='); p != nullptr; p = std::strchr(p + 1, '=')) {
        if (p - pszLine >= 3 && (p[-3] | 0x20) == 'e' && (p[-2] | 0x20) == 'n' && (p[-1] | 0x20) == 'd') {
            return p - 3;
        }
    }
    return nullptr;
}

inline void LookForEnd(const char* pszLine, SyncTime* pstTime)
{
    const char* pszEnd = FindEndField(pszLine);
    pstTime->s64End = pszEnd != nullptr ? std::strtoll(pszEnd + 4, nullptr, 10) : -1;
    pstTime->bEndLooked = true;
}

// The first number of a sync line is its start; "End=" gives the end.
inline SyncTime _SMI_GET_Time(const char* pszLine, size_t maxLen, bool bWantEnd)
{
    SyncTime stTime{};
    // The text ends at its NUL or after maxLen characters, whichever comes first.
    for (size_t i = 0; i < maxLen && pszLine[i] != '\0'; ++i) {
        if (pszLine[i] < '0' || pszLine[i] > '9') {
            continue;
        }
        stTime.bSeen = true;
        size_t end = i;
        int64_t s64Value = 0;
        while (end < maxLen && pszLine[end] >= '0' && pszLine[end] <= '9') {
            if (s64Value < INT64_MAX / 10 - 10) {
                s64Value = s64Value * 10 + (pszLine[end] - '0');
            }
            ++end;
        }
        if (end < maxLen && pszLine[end] != '\0') {
            stTime.bStartSet = true;
            stTime.s64Start = s64Value;
        }
        break;
    }
    if (bWantEnd) {
        LookForEnd(pszLine, &stTime);
    }
    return stTime;
}

// Past the paragraph tags ("<P>", "<P Class=..>") that open a text: most
// files write a sync's text on its own line right after them.
inline const char* PastParagraphTags(const char* pszText)
{
    while (pszText[0] == '<' && (pszText[1] == 'P' || pszText[1] == 'p') &&
           (pszText[2] == ' ' || pszText[2] == '\t' || pszText[2] == '>')) {
        const char* pszGt = std::strchr(pszText, '>');
        if (pszGt == nullptr) {
            break;
        }
        pszText = pszGt + 1;
    }
    return pszText;
}

// Whether the text shows nothing: spaces, line ends, "&nbsp;" and tags only
// (an empty paragraph such as "<P Class=..></P>").
inline bool ShowsNothing(const char* pszText)
{
    for (const char* p = pszText; *p != '\0';) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            ++p;
        } else if (*p == '&' && fmt::subtext::StartsWithNoCase(p, "&nbsp", 5)) {
            p += p[5] == ';' ? 6 : 5;
        } else if (*p == '<' && std::strchr(p, '>') != nullptr) {
            p = std::strchr(p, '>') + 1;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace smi
}  // namespace fmt

#endif  // FORMAT_SUBTITLE_SMI_TEXT_H
