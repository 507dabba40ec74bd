// Builds without libcurl and libcrypto (the mips build) refuse network
// addresses and encrypted segments with a clear line instead of handing
// them to the file protocol.
#include "qoe_internal.h"

namespace qoe {

NetStack* LoadNetStack(const char* pszNeededFor)
{
    Log("%s: this build of the adapter has no network stack (HTTP(S), AES-128)", pszNeededFor);
    return nullptr;
}

}  // namespace qoe
