// The kernel32 module functions over dlopen.
#include "registry/module_table.h"

#include <comrt/cpp/error.h>
#include <comrt/cpp/utf.h>

#include <cstring>
#include <dlfcn.h>

STDAPI_(HMODULE) LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD) {
    if (lpLibFileName == nullptr || hFile != nullptr) {
        return nullptr;
    }
    std::string error;
    HMODULE module = comrt::modules::Load(comrt::Utf16ToUtf8(lpLibFileName), error);
    // There is no thread last-error value here, so the reason travels as the thread's error info.
    if (module == nullptr) {
        comrt::RaiseError(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), u"LoadLibraryExW",
                          comrt::Utf8ToUtf16(error));
    }
    return module;
}

STDAPI_(BOOL) FreeLibrary(HMODULE hLibModule) {
    return comrt::modules::Release(hLibModule) ? TRUE : FALSE;
}

STDAPI_(DWORD) GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (lpFilename == nullptr || nSize == 0) {
        return 0;
    }
    const std::string path = comrt::modules::PathOf(hModule);
    if (path.empty()) {
        return 0;
    }
    const std::u16string wide = comrt::Utf8ToUtf16(path);
    // As on Windows: a path that does not fit is cut to nSize - 1 characters, NUL-terminated,
    // and nSize is returned.
    if (wide.size() >= nSize) {
        std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = u'\0';
        return nSize;
    }
    std::memcpy(lpFilename, wide.data(), wide.size() * sizeof(WCHAR));
    lpFilename[wide.size()] = u'\0';
    return static_cast<DWORD>(wide.size());
}

STDAPI_(FARPROC) GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Exports by ordinal do not exist in ELF.
    if (lpProcName == nullptr || IS_INTRESOURCE(lpProcName)) {
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(comrt::modules::Symbol(hModule, lpProcName));
}

// The handle comes without a reference, like GetModuleHandleEx with
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT: it stays valid as long as the module holding the
// address stays loaded, which is always true for a module asking about its own code.
STDAPI_(HMODULE) ComRtModuleOfAddress(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}
