// comreg: registers and unregisters in-process servers, and shows the registry.
//
//   comreg register MODULE...     calls each module's DllRegisterServer
//   comreg unregister MODULE...   calls each module's DllUnregisterServer
//                                 (each module's changes are kept whole or not at all)
//   comreg show [KEY]             prints the tree below KEY (default HKEY_CLASSES_ROOT)
#include "registry/reg_enum_value.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>
#include <comrt/ole.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Named {
    HRESULT hr;
    const char* name;
    const char* text;
};

constexpr Named kHresults[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "success, nothing to do"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "invalid argument"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB", "the type library could not be registered"},
    {SELFREG_E_CLASS, "SELFREG_E_CLASS", "the classes could not be registered"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the registry could not be read"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the registry could not be written"},
    {TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS", "the registry could not be accessed"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY", "the type library could not be loaded"},
    {HRESULT_FROM_WIN32(ERROR_BADDB), "ERROR_BADDB", "the registry file is damaged"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "ERROR_ACCESS_DENIED", "access denied"},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "ERROR_CANTOPEN", "the registry file cannot be opened"},
    {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "ERROR_CANTWRITE", "the registry file cannot be written"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", "not found"},
};

std::string HresultText(HRESULT hr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    for (const Named& n : kHresults) {
        if (n.hr == hr) {
            return std::string(hex) + " " + n.name + ": " + n.text;
        }
    }
    return std::string(hex) + (SUCCEEDED(hr) ? " success" : " failure");
}

// The description of the thread's error info, if a failing call left one.
std::string TakeErrorDescription() {
    comrt::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) {
        return {};
    }
    BSTR description = nullptr;
    std::string text;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
        text = comrt::Utf16ToUtf8(std::u16string_view(description, SysStringLen(description)));
    }
    SysFreeString(description);
    return text;
}

void Fail(const std::string& line) {
    std::fprintf(stderr, "comreg: %s\n", line.c_str());
}

std::string RegistryProblem(const std::string& what, LSTATUS st) {
    std::string line = what + ": " + HresultText(HRESULT_FROM_WIN32(st));
    const std::string why = TakeErrorDescription();
    return why.empty() ? line : line + " (" + why + ")";
}

bool RunEntryPoint(const char* argument, bool registering) {
    const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
    char resolved[PATH_MAX];
    // Modules load only by absolute path, so a relative argument is resolved here.
    if (realpath(argument, resolved) == nullptr) {
        const int err = errno;
        Fail(std::string("cannot find module '") + argument + "': " + std::strerror(err));
        return false;
    }
    const std::string path(resolved);
    SetErrorInfo(0, nullptr);
    HMODULE module = LoadLibraryExW(comrt::Utf8ToUtf16(path).c_str(), nullptr, 0);
    if (module == nullptr) {
        const std::string why = TakeErrorDescription();
        Fail(why.empty() ? "cannot load module '" + path + "'" : why);
        return false;
    }
    using EntryFn = HRESULT (*)();
    // Through void (*)(), the type GCC accepts as a generic function pointer.
    auto fn =
        reinterpret_cast<EntryFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, entry)));
    if (fn == nullptr) {
        Fail("module '" + path + "' exports no " + entry);
        FreeLibrary(module);
        return false;
    }
    // Every registry call of the entry point joins one transaction, kept only when it succeeds:
    // a failure, a crash or a kill halfway leaves the registry as it was.
    const LSTATUS begun = ComRtRegistryBeginTransaction();
    if (begun != ERROR_SUCCESS) {
        Fail(RegistryProblem("cannot open a registry transaction for '" + path + "'", begun));
        FreeLibrary(module);
        return false;
    }
    const HRESULT hr = fn();
    const std::string why = FAILED(hr) ? TakeErrorDescription() : std::string();
    const LSTATUS ended = ComRtRegistryEndTransaction(SUCCEEDED(hr) ? TRUE : FALSE);
    FreeLibrary(module);
    if (FAILED(hr)) {
        Fail(std::string(entry) + " of '" + path + "' failed, the registry is unchanged: " +
             HresultText(hr) + (why.empty() ? "" : " (" + why + ")"));
        return false;
    }
    if (ended != ERROR_SUCCESS) {
        Fail(RegistryProblem(std::string(entry) + " of '" + path +
                                 "' succeeded but its changes could not be kept",
                             ended));
        return false;
    }
    std::printf("%s %s: %s\n", registering ? "registered" : "unregistered", path.c_str(),
                HresultText(hr).c_str());
    return true;
}

struct Root {
    const char* name;
    const char* shortName;
    HKEY key;
};

const Root kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
};

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string FormatValue(DWORD type, const std::vector<BYTE>& data) {
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
        std::u16string text(data.size() / 2, u'\0');
        std::memcpy(text.data(), data.data(), data.size());
        while (!text.empty() && text.back() == u'\0') {
            text.pop_back();
        }
        return "\"" + comrt::Utf16ToUtf8(text) + "\"";
    }
    if (type == REG_DWORD && data.size() == 4) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        char text[32];
        std::snprintf(text, sizeof text, "dword:0x%08X (%u)", v, v);
        return text;
    }
    std::string out = "hex(" + std::to_string(type) + "):";
    for (size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
        out += byte;
    }
    return out;
}

constexpr DWORD kMaxValueName = 16384;

LSTATUS PrintTree(HKEY key, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    // Value names may be long; keep the buffer off the stack, which the recursion uses.
    std::vector<WCHAR> valueName(kMaxValueName);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = kMaxValueName;
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS st =
            RegEnumValueW(key, i, valueName.data(), &nameLength, nullptr, &type, nullptr, &size);
        if (st == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (st != ERROR_SUCCESS) {
            return st;
        }
        std::vector<BYTE> data(size);
        nameLength = kMaxValueName;
        st = RegEnumValueW(key, i, valueName.data(), &nameLength, nullptr, &type, data.data(),
                           &size);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        data.resize(size);
        const std::string label =
            nameLength == 0 ? "(default)"
                            : comrt::Utf16ToUtf8(std::u16string_view(valueName.data(), nameLength));
        std::printf("%s%s = %s\n", indent.c_str(), label.c_str(), FormatValue(type, data).c_str());
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD nameLength = 256;
        LSTATUS st = RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (st != ERROR_SUCCESS) {
            return st;
        }
        std::printf("%s%s\n", indent.c_str(),
                    comrt::Utf16ToUtf8(std::u16string_view(name, nameLength)).c_str());
        HKEY child = nullptr;
        st = RegOpenKeyExW(key, name, 0, KEY_READ, &child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        st = PrintTree(child, depth + 1);
        RegCloseKey(child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
    }
    return ERROR_SUCCESS;
}

int Show(const char* argument) {
    const std::string text = argument != nullptr ? argument : "HKEY_CLASSES_ROOT";
    const size_t slash = text.find('\\');
    const std::string rootName = text.substr(0, slash);
    std::string subKey = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    const Root* root = nullptr;
    for (const Root& r : kRoots) {
        if (SameText(rootName, r.name) || SameText(rootName, r.shortName)) {
            root = &r;
        }
    }
    if (root == nullptr) {
        Fail("unknown root key '" + rootName +
             "'; use HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE");
        return 2;
    }
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(root->key, comrt::Utf8ToUtf16(subKey).c_str(), 0, KEY_READ, &key);
    if (st != ERROR_SUCCESS) {
        Fail(RegistryProblem("cannot open " + text, st));
        return 1;
    }
    std::printf("%s%s%s\n", root->name, subKey.empty() ? "" : "\\", subKey.c_str());
    st = PrintTree(key, 1);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) {
        Fail(RegistryProblem("cannot read " + text, st));
        return 1;
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: comreg register MODULE... | comreg unregister MODULE... | "
                         "comreg show [KEY]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    if (FAILED(CoInitialize(nullptr))) {
        Fail("cannot initialise COM on this thread");
        return 1;
    }
    int status = 0;
    if (command == "register" || command == "unregister") {
        if (argc < 3) {
            status = Usage();
        }
        for (int i = 2; i < argc; ++i) {
            if (!RunEntryPoint(argv[i], command == "register")) {
                status = 1;
            }
        }
    } else if (command == "show" && argc <= 3) {
        status = Show(argc == 3 ? argv[2] : nullptr);
    } else {
        status = Usage();
    }
    CoUninitialize();
    return status;
}
