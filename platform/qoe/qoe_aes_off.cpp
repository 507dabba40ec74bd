// Builds without libcrypto (the 32-bit contract build) refuse AES-128
// segments with a clear line.
#include "qoe_internal.h"

namespace qoe {

std::unique_ptr<Reader> DecryptingReader(std::unique_ptr<Reader> /*pstInner*/, const uint8_t* /*pu8Key*/,
                                         const uint8_t* /*pu8Iv*/)
{
    Log("AES-128 segment refused: this build of the adapter has no decryption");
    return nullptr;
}

}  // namespace qoe
