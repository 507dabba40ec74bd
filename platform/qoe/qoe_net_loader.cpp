// Opens the network stack library at its first use: it lies beside the
// adapter (else where the loader finds it) and stays loaded for the life of
// the process, as objects it made may outlive any one session.
#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// The loader's own words for the step that just failed; the fallback when
// it has none.
std::string DlError(const std::string& sFallback)
{
    const char* pszError = dlerror();
    return pszError != nullptr ? pszError : sFallback;
}

struct LibraryCloser {
    void operator()(void* hLibrary) const { dlclose(hLibrary); }
};

// The stack of one library file; nullptr with the reason.  A file that
// gives no stack is closed again, one that does stays loaded.
NetStack* OpenOne(const std::string& sPath, std::string* psReason)
{
    std::unique_ptr<void, LibraryCloser> hLibrary(dlopen(sPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!hLibrary) {
        *psReason = DlError(sPath + ": cannot be opened");
        return nullptr;
    }
    dlerror();  // a null symbol is told from a missing one by dlerror alone
    using Entry = NetStack* (*)();
    auto pfnEntry = reinterpret_cast<Entry>(dlsym(hLibrary.get(), QOE_NET_ENTRY));
    if (pfnEntry == nullptr) {
        *psReason = DlError(sPath + ": no " QOE_NET_ENTRY);
        return nullptr;
    }
    NetStack* pstStack = pfnEntry();
    if (pstStack == nullptr) {
        *psReason = sPath + ": " QOE_NET_ENTRY " gave no network stack";
        return nullptr;
    }
    hLibrary.release();
    return pstStack;
}

struct Loaded {
    NetStack* pstStack = nullptr;
    std::string sError;
};

Loaded Load()
{
    std::vector<std::string> vCandidates = {kNetLibrary};
    const std::string sOwnDirectory = OwnDirectory();
    if (!sOwnDirectory.empty()) {
        vCandidates.insert(vCandidates.begin(), sOwnDirectory + kNetLibrary);
    }
    Loaded stLoaded;
    stLoaded.pstStack = OpenNetStack(vCandidates, &stLoaded.sError);
    return stLoaded;
}

}  // namespace

NetStack* OpenNetStack(const std::vector<std::string>& vCandidates, std::string* psReasons)
{
    std::string sReasons;
    for (const std::string& sPath : vCandidates) {
        std::string sReason;
        if (NetStack* pstStack = OpenOne(sPath, &sReason)) {
            return pstStack;
        }
        sReasons += (sReasons.empty() ? "" : "; ") + sReason;
    }
    *psReasons = sReasons;
    return nullptr;
}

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
