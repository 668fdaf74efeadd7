// Self-registration: the type library from the module's own resource, then the class with its
// programmatic identifier. Unregistration removes the same, class first.
#include "contract/module_path.h"
#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>

#include <array>

namespace {

using wex::OleString;

constexpr const OLECHAR* kClassName = OLESTR("FileChangeNotification");
constexpr const OLECHAR* kThreadingModel = OLESTR("Apartment");
constexpr const OLECHAR* kTypeLibVersion = OLESTR("1.0");

// The text form with braces takes 38 characters and a terminating null, hence the 39 elements.
// StringFromGUID2 returns 0 when it cannot fill the buffer, and the caller then gets an empty
// string.
OleString GuidText(REFGUID guid) {
    std::array<OLECHAR, 39> text{};
    const int length = StringFromGUID2(guid, text.data(), static_cast<int>(text.size()));
    return length > 0 ? OleString(text.data()) : OleString();
}

OleString ClassKey() {
    return OleString(OLESTR("CLSID\\")) + GuidText(CLSID_FileChangeNotification);
}

// Opens the key if it exists and creates it otherwise, so registering again overwrites the earlier
// values. A null name sets the key's default value.
LSTATUS SetValue(const OleString& key, const OLECHAR* name, const OleString& value) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // The size of REG_SZ data is in bytes and includes the terminating null: "1.0" in two-byte
    // characters gives (3 + 1) * 2 = 8.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(OLECHAR));
    status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            bytes);
    RegCloseKey(handle);
    return status;
}

// Writes the values in table order and stops at the first that fails; those written before it stay
// in the registry.
bool RegisterClassKeys(const OleString& modulePath) {
    const OleString classKey = ClassKey();
    const OleString progId = kProgId_FileChangeNotification;
    const OleString clsid = GuidText(CLSID_FileChangeNotification);
    const OleString libid = GuidText(LIBID_Wexmoor);
    // Checked before the first write, because classKey is built from the same text and would name
    // no class without it.
    if (clsid.empty() || libid.empty()) {
        return false;
    }
    const struct {
        OleString key;
        const OLECHAR* name;
        OleString value;
    } values[] = {
        {classKey, nullptr, kClassName},
        {classKey + OLESTR("\\InprocServer32"), nullptr, modulePath},
        {classKey + OLESTR("\\InprocServer32"), OLESTR("ThreadingModel"), kThreadingModel},
        {classKey + OLESTR("\\ProgID"), nullptr, progId},
        {classKey + OLESTR("\\TypeLib"), nullptr, libid},
        {classKey + OLESTR("\\Version"), nullptr, kTypeLibVersion},
        {progId, nullptr, kClassName},
        {progId + OLESTR("\\CLSID"), nullptr, clsid},
    };
    for (const auto& v : values) {
        if (SetValue(v.key, v.name, v.value) != ERROR_SUCCESS) {
            return false;
        }
    }
    return true;
}

// A key that is already absent counts as deleted, so unregistering a class that was never
// registered is no error here.
bool DeleteTree(const OleString& key) {
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

} // namespace

// The type library comes first, and the class keys are written only once it is registered. An
// unknown module path is reported as a type library failure too, since the library is loaded from
// that path.
STDAPI DllRegisterServer() {
    const OleString path = wex::ComponentModulePath();
    if (path.empty()) {
        return SELFREG_E_TYPELIB;
    }
    comrt::ComPtr<ITypeLib> library;
    // mingw-w64 declares the path without const; the call only reads it.
    if (FAILED(LoadTypeLib(path.c_str(), library.put())) ||
        FAILED(RegisterTypeLib(library.get(), const_cast<OLECHAR*>(path.c_str()), nullptr))) {
        return SELFREG_E_TYPELIB;
    }
    return RegisterClassKeys(path) ? S_OK : SELFREG_E_CLASS;
}

// Trouble with the class keys does not stop the removal of the type library. The first failure
// decides the code returned.
STDAPI DllUnregisterServer() {
    HRESULT result = S_OK;
    if (!DeleteTree(ClassKey()) || !DeleteTree(kProgId_FileChangeNotification)) {
        result = SELFREG_E_CLASS;
    }
    // The registration to remove is the one this module's own library describes.
    WORD major = 1;
    WORD minor = 0;
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN32;
    comrt::ComPtr<ITypeLib> library;
    const OleString path = wex::ComponentModulePath();
    // If the library cannot be loaded or its attributes read, the starting values stand: version
    // 1.0, language 0 and SYS_WIN32.
    if (!path.empty() && SUCCEEDED(LoadTypeLib(path.c_str(), library.put()))) {
        TLIBATTR* attr = nullptr;
        if (SUCCEEDED(library->GetLibAttr(&attr))) {
            major = attr->wMajorVerNum;
            minor = attr->wMinorVerNum;
            lcid = attr->lcid;
            syskind = attr->syskind;
            // The attributes belong to the library and must be given back to it, so the fields are
            // copied out first.
            library->ReleaseTLibAttr(attr);
        }
    }
    const HRESULT hr = UnRegisterTypeLib(LIBID_Wexmoor, major, minor, lcid, syskind);
    // These two codes are accepted so that a library with no registration to remove does not fail
    // the call. A class failure recorded above is kept.
    if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_LIBNOTREGISTERED &&
        SUCCEEDED(result)) {
        result = SELFREG_E_TYPELIB;
    }
    return result;
}
