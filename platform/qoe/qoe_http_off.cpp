// Builds without libcurl (the 32-bit contract build) refuse network
// addresses with a clear line instead of handing them to the file protocol.
#include "qoe_internal.h"

namespace qoe {

struct HttpClient::Impl {};

HttpClient::HttpClient(const StopSignal& /*stStop*/) {}

HttpClient::~HttpClient() = default;

std::unique_ptr<Reader> HttpClient::Open(const std::string& sUrl, std::string* /*psFinalUrl*/)
{
    Log("GET %s: this build of the adapter has no HTTP(S) support", sUrl.c_str());
    return nullptr;
}

void HttpClient::Wake() {}

}  // namespace qoe
