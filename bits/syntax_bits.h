// The bit-syntax readers' error flag, for bounded readers built on them.  The
// readers themselves are declared in format/syntax_bits.h.
#ifndef FORMAT_BITS_SYNTAX_BITS_H
#define FORMAT_BITS_SYNTAX_BITS_H

#include <cstdint>

namespace fmt {
namespace bits {

// Set by _SVR_ue_v (and so _SVR_se_v and _SVR_Scaling_List) to 1 for a code of
// more than 31 leading zeros, to 0 for any other code.
extern uint32_t g_u32ExpGolombError;

}  // namespace bits
}  // namespace fmt

#endif
