// Classification of the PMT's streams, and the descriptor lookups that
// stream discovery also uses.  Not installed.
#ifndef FORMAT_TS_TS_STREAM_CLASS_H
#define FORMAT_TS_TS_STREAM_CLASS_H

#include <stdint.h>

#include "ts/ts_discovery.h"

namespace fmt {
namespace ts {

// The stream's descriptor copies; their number goes to pu32Num.
const DescItem* DescriptorsOf(const PmtStream& stStream, uint32_t* pu32Num);
bool HasTag(const DescItem* pstDesc, uint32_t u32Num, uint32_t u32Tag);
// Body bytes of a descriptor copy, or 0 when it has none to read.
uint32_t BodyLen(const DescItem& stDesc);
// A private stream, or one of type 0x86, that no descriptor names: only its
// bytes can tell what it is.
bool IsUnnamedStream(const PmtStream& stStream);

}  // namespace ts
}  // namespace fmt

#endif
