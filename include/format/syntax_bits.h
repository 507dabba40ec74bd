/*
 * Bit-syntax readers of the video headers over the stream reader of
 * format/ts_bits.h: fixed-length fields, Exp-Golomb codes and scaling lists.
 * The frame index parses its headers with them; they depend on nothing but
 * the stream reader.
 */
#ifndef FORMAT_SYNTAX_BITS_H
#define FORMAT_SYNTAX_BITS_H

#include <stdint.h>

#include "format/fmt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The stream reader's record (format/ts_bits.h). */
struct TsBs;

/* Bit-syntax readers over a TsBs, most significant bit first. */
FMT_EXPORT uint32_t _SVR_u_1(struct TsBs* pstBs);
FMT_EXPORT uint32_t _SVR_u_v(struct TsBs* pstBs, int32_t s32Bits);
/* Exp-Golomb codes; more than 31 leading zeros sets the error flag, consumes
 * nothing and yields 0xFFFFFFFF (ue) or 0x7FFFFFFF (se). */
FMT_EXPORT uint32_t _SVR_ue_v(struct TsBs* pstBs);
FMT_EXPORT int32_t _SVR_se_v(struct TsBs* pstBs);
/* scaling_list() of a sequence parameter set (16 or 64 entries); the values are
 * placed through the zig-zag scan, in raster order, when pu8List is not null.  Result 0, or -1 on an
 * Exp-Golomb error or a size other than 16 and 64. */
FMT_EXPORT int32_t _SVR_Scaling_List(struct TsBs* pstBs, uint8_t* pu8List,
                                     int32_t s32SizeOfScalingList, int32_t* pbUseDefault);

#ifdef __cplusplus
}
#endif

#endif /* FORMAT_SYNTAX_BITS_H */
