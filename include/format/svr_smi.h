/*
 * Line classes of the SAMI demuxer: a line is classified by the first row
 * whose whole text it begins with, ignoring case.
 */
#ifndef FORMAT_SVR_SMI_H
#define FORMAT_SVR_SMI_H

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SMI_INFOMATCH_ROWS 9
#define SMI_INFOMATCH_SLOT 15

/* "<SAMI>", "<HEAD>", "</HEAD>", "<BODY>", "</BODY>", "</SAMI>", "&nbsp",
 * "<P CLASS", "<sync start=", each zero-padded to 15 bytes. */
FMT_EXPORT extern const char SMI_INFOMATCH[SMI_INFOMATCH_ROWS][SMI_INFOMATCH_SLOT];

#ifdef __cplusplus
}
#endif

#endif
