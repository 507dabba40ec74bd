// Opens the network stack library at its first use: it lies beside the
// adapter (else where the loader finds it) and stays loaded for the life of
// the process, as objects it made may outlive any one session.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "qoe_internal.h"

namespace qoe {
namespace {

constexpr const char* kNetLibrary = "libqoenet.so";

// The directory of the adapter's own file, with its '/'; "" when unknown.
std::string OwnDirectory()
{
    Dl_info stInfo{};
    if (dladdr(reinterpret_cast<void*>(&LoadNetStack), &stInfo) == 0 || stInfo.dli_fname == nullptr) {
        return "";
    }
    const std::string sPath(stInfo.dli_fname);
    const size_t uSlash = sPath.rfind('/');
    return uSlash == std::string::npos ? "" : sPath.substr(0, uSlash + 1);
}

struct Loaded {
    NetStack* pstStack = nullptr;
    std::string sError;
};

Loaded Load()
{
    Loaded stLoaded;
    void* hLibrary = nullptr;
    const std::string sBeside = OwnDirectory() + kNetLibrary;
    for (const std::string& sPath : {sBeside, std::string(kNetLibrary)}) {
        hLibrary = dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (hLibrary != nullptr) {
            break;
        }
        const char* pszError = dlerror();
        stLoaded.sError = pszError != nullptr ? pszError : sPath;
    }
    if (hLibrary == nullptr) {
        return stLoaded;
    }
    using Entry = NetStack* (*)();
    auto pfnEntry = reinterpret_cast<Entry>(dlsym(hLibrary, QOE_NET_ENTRY));
    if (pfnEntry == nullptr) {
        stLoaded.sError = std::string(kNetLibrary) + " has no " + QOE_NET_ENTRY;
        return stLoaded;
    }
    stLoaded.pstStack = pfnEntry();
    return stLoaded;
}

}  // namespace

NetStack* LoadNetStack(const char* pszNeededFor)
{
    static std::once_flag stOnce;
    static Loaded stLoaded;
    std::call_once(stOnce, [] { stLoaded = Load(); });
    if (stLoaded.pstStack == nullptr) {
        Log("%s: the network stack cannot be loaded (%s)", pszNeededFor, stLoaded.sError.c_str());
    }
    return stLoaded.pstStack;
}

}  // namespace qoe
