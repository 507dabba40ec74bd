// The entry of the network stack library: one stack for the process.
#include "qoe_net.h"

namespace qoe {
namespace {

class CurlCryptoStack : public NetStack {
public:
    std::unique_ptr<HttpClient> NewClient(const StopSignal& stStop, const NetLimits& stLimits) override
    {
        return NewCurlClient(stStop, stLimits);
    }
    std::unique_ptr<Reader> Decrypting(std::unique_ptr<Reader> pstInner, const uint8_t* pu8Key,
                                       const uint8_t* pu8Iv) override
    {
        return DecryptingReader(std::move(pstInner), pu8Key, pu8Iv);
    }
};

}  // namespace
}  // namespace qoe

extern "C" __attribute__((visibility("default"))) qoe::NetStack* QOE_NET_Stack()
{
    static qoe::CurlCryptoStack stStack;
    return &stStack;
}
