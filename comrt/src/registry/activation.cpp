// In-process activation: the class's InprocServer32 module is loaded once, asked for class
// objects, and kept until its DllCanUnloadNow agrees to go.
#include "registry/apartment.h"
#include "registry/class_keys.h"
#include "registry/module_table.h"

#include <comrt/cpp/error.h>
#include <comrt/cpp/utf.h>

#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFn = HRESULT (*)();

struct Server {
    std::string path;
    HMODULE module = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
    // Calls into the module under way; such a module is not unloaded.
    ULONG calls = 0;
};

// Recursive: a module's static constructors, run by dlopen under the lock, may activate classes.
std::recursive_mutex serversMutex;
std::vector<Server> servers;

constexpr const char16_t* kSource = u"CoGetClassObject";

HRESULT RegistryFailure(LSTATUS st) {
    return st == ERROR_FILE_NOT_FOUND ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB;
}

HRESULT LoadFailure(HRESULT hr, const std::string& text) {
    return comrt::RaiseError(hr, kSource, comrt::Utf8ToUtf16(text));
}

// Finds or loads the server at path and counts a call into it.
HRESULT EnterServer(const std::string& path, const std::u16string& clsid, GetClassObjectFn& out) {
    std::lock_guard<std::recursive_mutex> lock(serversMutex);
    for (Server& server : servers) {
        if (server.path == path) {
            ++server.calls;
            out = server.getClassObject;
            return S_OK;
        }
    }
    const std::string forClass = " (registered for class " + comrt::Utf16ToUtf8(clsid) + ")";
    std::string error;
    HMODULE module = comrt::modules::Load(path, error);
    if (module == nullptr) {
        struct stat st {};
        const bool exists = stat(path.c_str(), &st) == 0;
        return LoadFailure(exists ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND, error + forClass);
    }
    Server server;
    server.path = path;
    server.module = module;
    server.getClassObject =
        reinterpret_cast<GetClassObjectFn>(comrt::modules::Symbol(module, "DllGetClassObject"));
    server.canUnloadNow =
        reinterpret_cast<CanUnloadNowFn>(comrt::modules::Symbol(module, "DllCanUnloadNow"));
    if (server.getClassObject == nullptr) {
        comrt::modules::Release(module);
        return LoadFailure(CO_E_ERRORINDLL,
                           "module '" + path + "' exports no DllGetClassObject" + forClass);
    }
    server.calls = 1;
    out = server.getClassObject;
    servers.push_back(std::move(server));
    return S_OK;
}

void LeaveServer(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(serversMutex);
    for (Server& server : servers) {
        if (server.path == path) {
            --server.calls;
            return;
        }
    }
}

} // namespace

STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    if (!comrt::apartment::IsThreadInitialised()) {
        return CO_E_NOTINITIALIZED;
    }
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    const std::u16string clsid = comrt::classes::GuidText(rclsid);
    std::u16string widePath;
    const LSTATUS st =
        comrt::classes::ReadString(u"CLSID\\" + clsid + u"\\InprocServer32", u"", widePath);
    if (st != ERROR_SUCCESS) {
        return RegistryFailure(st);
    }
    const std::string path = comrt::Utf16ToUtf8(widePath);
    // No search-path loading: a library planted in a working folder must never be picked up.
    if (path.empty() || path.front() != '/') {
        return LoadFailure(CO_E_DLLNOTFOUND,
                           "refusing module path '" + path + "' registered for class " +
                               comrt::Utf16ToUtf8(clsid) + ": only absolute paths are loaded");
    }
    GetClassObjectFn get = nullptr;
    if (HRESULT hr = EnterServer(path, clsid, get); FAILED(hr)) {
        return hr;
    }
    // Outside the lock: the class object may itself activate classes on another thread.
    const HRESULT hr = get(rclsid, riid, ppv);
    LeaveServer(path);
    return hr;
}

STDAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                        LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

STDAPI_(void) CoFreeUnusedLibraries(void) {
    std::lock_guard<std::recursive_mutex> lock(serversMutex);
    for (auto it = servers.begin(); it != servers.end();) {
        // A module without DllCanUnloadNow cannot say it is unused, so it stays.
        if (it->calls == 0 && it->canUnloadNow != nullptr && it->canUnloadNow() == S_OK) {
            comrt::modules::Release(it->module);
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}
