/*
 * The reference host's character-set service: a CharsetOps table that
 * detects a subtitle file's code type (byte-order mark first, then the
 * UTF-16 shape of the text, then strict UTF-8 validity, then uchardet, whose
 * ISO-8859 answer for text with bytes 0x80-0x9F becomes the Windows code page
 * of the same script) and converts text with iconv.
 *
 * Code types of this host (the numbers the host and the library exchange
 * through getCodeType and commands 3 and 7):
 *
 *   code  name          iconv name     stream type  notes
 *   ----  ------------  -------------  -----------  --------------------------
 *      0  (unknown)     -              0            passes through unconverted
 *      1  UTF-8         UTF-8          1            also pure ASCII
 *      2  UTF-16LE      UTF-16LE       2
 *      3  UTF-16BE      UTF-16BE       3
 *      4  UTF-32LE      UTF-32LE       4
 *      5  UTF-32BE      UTF-32BE       5
 *      6  GB18030       GB18030        0            GBK and GB2312 as well
 *      7  BIG5          BIG5           0
 *      8  SHIFT_JIS     CP932          0            Windows variant included
 *      9  EUC-JP        EUC-JP         0
 *     10  EUC-KR        CP949          0            CP949 (UHC) included
 *     11  WINDOWS-1250  CP1250         0
 *     12  WINDOWS-1251  CP1251         0
 *     13  WINDOWS-1252  CP1252         0
 *     14  WINDOWS-1253  CP1253         0
 *     15  WINDOWS-1254  CP1254         0
 *     16  WINDOWS-1255  CP1255         0
 *     17  WINDOWS-1256  CP1256         0
 *     18  WINDOWS-1257  CP1257         0
 *     19  WINDOWS-1258  CP1258         0
 *     20  KOI8-R        KOI8-R         0
 *     21  KOI8-U        KOI8-U         0
 *     22  IBM866        CP866          0
 *     23  TIS-620       TIS-620        0
 *  31-46  ISO-8859-1 .. ISO-8859-16    0            code 30 + part number
 *                                                    (no ISO-8859-12)
 *
 * Stream type 0 is single-byte (ASCII-compatible) text for the library.
 * getCodeType ignores the host parameter word.  Converter handles are small
 * numbers from 1 up; the service is safe to use from several threads, one
 * converter per caller at a time.
 */
#ifndef FMT_HOST_CHARSET_SERVICE_H
#define FMT_HOST_CHARSET_SERVICE_H

#include <stdint.h>

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_CODETYPE_UNKNOWN 0u
#define HOST_CODETYPE_UTF8 1u
#define HOST_CODETYPE_UTF16LE 2u
#define HOST_CODETYPE_UTF16BE 3u
#define HOST_CODETYPE_UTF32LE 4u
#define HOST_CODETYPE_UTF32BE 5u
#define HOST_CODETYPE_GB18030 6u
#define HOST_CODETYPE_BIG5 7u
#define HOST_CODETYPE_SHIFT_JIS 8u
#define HOST_CODETYPE_EUC_JP 9u
#define HOST_CODETYPE_EUC_KR 10u
#define HOST_CODETYPE_WINDOWS_1250 11u
#define HOST_CODETYPE_WINDOWS_1251 12u
#define HOST_CODETYPE_WINDOWS_1252 13u
#define HOST_CODETYPE_WINDOWS_1256 17u
#define HOST_CODETYPE_KOI8_R 20u
#define HOST_CODETYPE_ISO_8859_BASE 30u /* + part number, 1 to 16 */

/* The table handed to the text subtitle demuxers with command 6; it lives for
 * the whole process. */
const CharsetOps* HOST_CHARSET_Ops(void);

/* The code type of a name from the table above or a common alias (GBK, CP1251,
 * LATIN1, SJIS, ...), ignoring case; HOST_CODETYPE_UNKNOWN when none. */
uint32_t HOST_CHARSET_CodeTypeOf(const char* pszName);

/* The table's name of a code type, or null for a number not in the table. */
const char* HOST_CHARSET_NameOf(uint32_t u32CodeType);

#ifdef __cplusplus
}
#endif

#endif /* FMT_HOST_CHARSET_SERVICE_H */
