#include "mem_protocol.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace fmt_test {
namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files;
    MemFaults faults;
    int32_t s32OpenHandles = 0;
    uint32_t u32LastInvoke = 0;
    int32_t s32InvokeCount = 0;
};

Registry& Reg()
{
    static Registry registry;
    return registry;
}

struct MemHandle {
    std::shared_ptr<const std::vector<uint8_t>> data;
    int64_t s64Pos = 0;
    MemFaults faults;
};

int32_t MemFind(const char* pszUrl)
{
    if (pszUrl == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(Reg().lock);
    return Reg().files.count(pszUrl) ? 0 : -1;
}

int32_t MemOpen(const char* pszUrl, int32_t, void** phHandle)
{
    if (pszUrl == nullptr || phHandle == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto it = Reg().files.find(pszUrl);
    if (it == Reg().files.end()) {
        return -1;
    }
    auto* handle = new MemHandle{it->second, 0, Reg().faults};
    ++Reg().s32OpenHandles;
    *phHandle = handle;
    return 0;
}

int32_t MemRead(void* hUrl, uint8_t* pu8Buf, int32_t s32Size)
{
    auto* handle = static_cast<MemHandle*>(hUrl);
    if (handle == nullptr || pu8Buf == nullptr || s32Size < 0) {
        return -1;
    }
    const int64_t s64Size = static_cast<int64_t>(handle->data->size());
    if (handle->s64Pos >= s64Size) {
        return -1;
    }
    if (handle->faults.s64FailReadsFrom >= 0 && handle->s64Pos >= handle->faults.s64FailReadsFrom) {
        return -1;
    }
    int64_t s64Count = std::min<int64_t>(s32Size, s64Size - handle->s64Pos);
    if (handle->faults.s32MaxChunk > 0) {
        s64Count = std::min<int64_t>(s64Count, handle->faults.s32MaxChunk);
    }
    std::memcpy(pu8Buf, handle->data->data() + handle->s64Pos, static_cast<size_t>(s64Count));
    handle->s64Pos += s64Count;
    return static_cast<int32_t>(s64Count);
}

int64_t MemSeek(void* hUrl, int64_t s64Offset, int32_t s32Origin)
{
    auto* handle = static_cast<MemHandle*>(hUrl);
    if (handle == nullptr || handle->faults.bFailSeeks) {
        return -1;
    }
    const int64_t s64Size = static_cast<int64_t>(handle->data->size());
    int64_t s64Base = 0;
    switch (s32Origin) {
    case 0: s64Base = 0; break;
    case 1: s64Base = handle->s64Pos; break;
    case 2: s64Base = s64Size; break;
    default: return -1;
    }
    const int64_t s64Target = s64Base + s64Offset;
    if (s64Target < 0 || s64Target > s64Size) {
        return -1;
    }
    handle->s64Pos = s64Target;
    return s64Target;
}

int32_t MemClose(void* hUrl)
{
    auto* handle = static_cast<MemHandle*>(hUrl);
    if (handle == nullptr) {
        return -1;
    }
    delete handle;
    std::lock_guard<std::mutex> guard(Reg().lock);
    --Reg().s32OpenHandles;
    return 0;
}

int32_t MemReadSeek(void*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return -1; }

int32_t MemInvoke(void* hUrl, uint32_t u32Cmd, void*)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    Reg().u32LastInvoke = u32Cmd;
    ++Reg().s32InvokeCount;
    return hUrl != nullptr ? 0 : -1;
}

const ProtocolOps kMemProtocol = {MemFind,  MemOpen,     MemRead,  MemSeek,
                                  MemClose, MemReadSeek, MemInvoke};

}  // namespace

void MemAddFile(const std::string& url, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    Reg().files[url] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void MemAddFile(const std::string& url, const std::string& text)
{
    MemAddFile(url, std::vector<uint8_t>(text.begin(), text.end()));
}

void MemRemoveFile(const std::string& url)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    Reg().files.erase(url);
}

void MemReset()
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    Reg().files.clear();
    Reg().faults = MemFaults{};
    Reg().s32OpenHandles = 0;
    Reg().u32LastInvoke = 0;
    Reg().s32InvokeCount = 0;
}

void MemSetFaults(const MemFaults& faults)
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    Reg().faults = faults;
}

const ProtocolOps* MemProtocol() { return &kMemProtocol; }

int32_t MemOpenHandles()
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    return Reg().s32OpenHandles;
}

uint32_t MemLastInvokeCmd()
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    return Reg().u32LastInvoke;
}

int32_t MemInvokeCount()
{
    std::lock_guard<std::mutex> guard(Reg().lock);
    return Reg().s32InvokeCount;
}

}  // namespace fmt_test
