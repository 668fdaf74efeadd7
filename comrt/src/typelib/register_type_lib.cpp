// RegisterTypeLib and UnRegisterTypeLib: the library's TypeLib key and the Interface keys that
// let the universal marshaler find the library of each automation interface.
#include "typelib/registry_keys.h"

#include <comrt/ole.h>

#include <new>
#include <string>

namespace comrt::typelib {

namespace {

// {00020424-0000-0000-C000-000000000046}, the universal marshaler.
const char16_t kUniversalProxyStub[] = u"{00020424-0000-0000-C000-000000000046}";

// Registration and removal both filter through this test, so they pick the same interfaces. A
// plain vtable interface that is neither dual nor marked oleautomation gets no key.
bool NeedsInterfaceKey(const TYPEATTR& attr) {
    return attr.typekind == TKIND_DISPATCH ||
           (attr.typekind == TKIND_INTERFACE &&
            (attr.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
}

// Owns one registry handle and closes it at the end of the scope; copying is deleted because two
// owners would close it twice. Call Create once per object, since another success would overwrite
// the handle still held.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    bool Create(HKEY parent, const std::u16string& path) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Creates the key if needed and sets its default value, which the registry addresses by a null
// value name.
bool WriteDefault(HKEY parent, const std::u16string& path, std::u16string_view value) {
    Key key;
    return key.Create(parent, path) && SetString(key.get(), nullptr, value) == ERROR_SUCCESS;
}

// Accepts both separators: /opt/app/a.tlb gives /opt/app, and a bare file name gives an empty
// folder.
std::u16string FolderOf(std::u16string_view path) {
    const size_t slash = path.find_last_of(u"/\\");
    return std::u16string(slash == std::u16string_view::npos ? std::u16string_view()
                                                             : path.substr(0, slash));
}

std::u16string DecimalText(unsigned value) {
    const std::string narrow = std::to_string(value);
    return std::u16string(narrow.begin(), narrow.end());
}

// Takes the length from the BSTR itself, so embedded NULs survive; a null BSTR counts as empty
// text. The caller still owns and frees it.
std::u16string Bstr16(BSTR text) {
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

HRESULT RegisterInterface(ITypeInfo* info, const TYPEATTR& attr, const std::u16string& libid,
                          const std::u16string& version) {
    BSTR name = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    const std::u16string interfaceName = Bstr16(name);
    SysFreeString(name);
    const std::u16string path = InterfaceKey(attr.guid);
    Key key;
    // The handle from Create is the parent for the writes that follow, so it has to come first;
    // the chain stops at the first failure.
    if (!key.Create(HKEY_CLASSES_ROOT, path) ||
        SetString(key.get(), nullptr, interfaceName) != ERROR_SUCCESS ||
        !WriteDefault(key.get(), u"ProxyStubClsid", kUniversalProxyStub) ||
        !WriteDefault(key.get(), u"ProxyStubClsid32", kUniversalProxyStub)) {
        return TYPE_E_REGISTRYACCESS;
    }
    Key typeLib;
    if (!typeLib.Create(key.get(), u"TypeLib") ||
        SetString(typeLib.get(), nullptr, libid) != ERROR_SUCCESS ||
        SetString(typeLib.get(), u"Version", version) != ERROR_SUCCESS) {
        return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

// Visits each type that needs an Interface key. The info and attributes passed to visit are
// borrowed and released right after it returns, so visit must not keep them. A type that fails to
// load is skipped without stopping the walk.
template <class Visit>
void ForEachInterface(ITypeLib* library, Visit visit) {
    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(library->GetTypeInfo(i, &info))) {
            continue;
        }
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            if (NeedsInterfaceKey(*attr)) {
                visit(info, *attr);
            }
            // The attributes go back before info is released, because they belong to it.
            info->ReleaseTypeAttr(attr);
        }
        info->Release();
    }
}

HRESULT Register(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    TLIBATTR* attr = nullptr;
    HRESULT hr = library->GetLibAttr(&attr);
    if (FAILED(hr)) {
        return hr;
    }
    // Copied by value so that the library's attributes can be released at once, ahead of the early
    // returns below.
    const TLIBATTR lib = *attr;
    library->ReleaseTLibAttr(attr);
    const std::u16string platform = PlatformKey(lib.syskind);
    // Tested before anything is written, so an unknown platform leaves the registry untouched.
    if (platform.empty()) {
        return TYPE_E_BADMODULEKIND;
    }

    BSTR name = nullptr;
    BSTR doc = nullptr;
    // Index -1 asks for the documentation of the library itself rather than of one of its types.
    hr = library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    const std::u16string title = doc ? Bstr16(doc) : Bstr16(name);
    SysFreeString(name);
    SysFreeString(doc);

    const std::u16string libid = GuidText(lib.guid);
    const std::u16string version = VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
    Key versionKey;
    // For version 1.10, neutral locale and SYS_WIN32, the title goes to TypeLib\{libid}\1.a and
    // the file path to 0\win32 below it.
    if (!versionKey.Create(HKEY_CLASSES_ROOT, TypeLibKey(lib.guid) + u"\\" + version) ||
        SetString(versionKey.get(), nullptr, title) != ERROR_SUCCESS ||
        !WriteDefault(versionKey.get(), HexText(lib.lcid) + u"\\" + platform, fullPath) ||
        !WriteDefault(versionKey.get(), u"FLAGS", DecimalText(lib.wLibFlags)) ||
        !WriteDefault(versionKey.get(), u"HELPDIR",
                      helpDir ? std::u16string(helpDir) : FolderOf(fullPath))) {
        return TYPE_E_REGISTRYACCESS;
    }
    hr = S_OK;
    ForEachInterface(library, [&](ITypeInfo* info, const TYPEATTR& type) {
        // The walk cannot be stopped from here, so after a failure the remaining visits do nothing
        // and hr keeps the first error.
        if (SUCCEEDED(hr)) {
            hr = RegisterInterface(info, type, libid, version);
        }
    });
    return hr;
}

// The order matters: the path is read from the version key, the library is loaded from that path
// to list its interfaces, and only then is the version key deleted. If the library no longer
// loads, its Interface keys stay but the version is still removed.
HRESULT Unregister(REFGUID libID, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
    const std::u16string libKey = TypeLibKey(libID);
    const std::u16string versionKey = libKey + u"\\" + VersionText(major, minor);
    std::u16string path;
    // Locale and platform must match exactly here, without the fallback to the neutral locale that
    // FindRegisteredPath has.
    if (!QueryDefault(versionKey + u"\\" + HexText(lcid) + u"\\" + PlatformKey(syskind), path)) {
        return TYPE_E_REGISTRYACCESS;
    }
    const std::u16string libid = GuidText(libID);
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the file without registering it, which would otherwise write back the
    // keys being removed.
    if (SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) {
        ForEachInterface(library, [&](ITypeInfo*, const TYPEATTR& type) {
            const std::u16string key = InterfaceKey(type.guid);
            std::u16string owner;
            // Another library may have registered the same interface since; leave it alone.
            if (QueryDefault(key + u"\\TypeLib", owner) && owner == libid) {
                RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
            }
        });
        library->Release();
    }
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str()) != ERROR_SUCCESS) {
        return TYPE_E_REGISTRYACCESS;
    }
    // Other versions of the library live under the same key, so it goes only with the last of
    // them. The result is ignored because the requested version is already gone.
    if (!HasSubkeys(libKey)) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str());
    }
    return S_OK;
}

} // namespace

} // namespace comrt::typelib

// The help folder may be null, in which case the folder of the library file is recorded.
STDAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    if (!ptlib || !szFullPath || !*szFullPath) {
        return E_INVALIDARG;
    }
    // A C++ exception must not cross the COM boundary, so allocation failure becomes an HRESULT.
    try {
        return comrt::typelib::Register(ptlib, szFullPath, szHelpDir);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

STDAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                         SYSKIND syskind) {
    try {
        return comrt::typelib::Unregister(libID, wVerMajor, wVerMinor, lcid, syskind);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
