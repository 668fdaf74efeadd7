// A minimal self-registering in-process server, for the activation tests.
#include "test_server.h"
#include "registry_values.h"

#include <comrt/cpp/class_factory.h>
#include <comrt/cpp/object.h>

#include <string>

namespace {

// The count belongs to the object, so each new one starts at zero and its first Increment returns
// 1.
class Counter final : public comrt::Object<Counter, ITestCounter> {
public:
    static comrt::InterfaceTable<Counter> Interfaces() {
        // Static, so that the entries outlive the call that returns them.
        static constexpr comrt::InterfaceEntry<Counter> table[] = {
            Entry<ITestCounter>(IID_ITestCounter),
        };
        return table;
    }

    // The pointer is checked before the count changes, so a failed call does not use up a number.
    HRESULT STDMETHODCALLTYPE Increment(LONG* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = ++count_;
        return S_OK;
    }

private:
    LONG count_ = 0;
};

const std::u16string kClassKey = std::u16string(u"CLSID\\") + kTestCounterClsidText;

} // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_TestCounter)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return comrt::ClassFactory<Counter>::Get(iid, out);
}

STDAPI DllCanUnloadNow() {
    return comrt::ModuleCanUnloadNow();
}

STDAPI DllRegisterServer() {
    // Found from an address in this module, because a null handle would name the host program
    // instead.
    HMODULE self = ComRtModuleOfAddress(reinterpret_cast<const void*>(&DllRegisterServer));
    OLECHAR path[4096];
    const DWORD length = GetModuleFileNameW(self, path, 4096);
    // A length that fills the buffer means the path was cut short, so at most 4095 characters are
    // accepted.
    if (length == 0 || length >= 4096) {
        return SELFREG_E_CLASS;
    }
    const std::u16string progId(kTestCounterProgId);
    // All five writes run while the list is being built, before the first status is looked at; a
    // failure does not stop the later ones.
    for (LSTATUS st :
         {regtest::SetString(HKEY_CLASSES_ROOT, kClassKey, nullptr, u"comrt test counter"),
          regtest::SetString(HKEY_CLASSES_ROOT, kClassKey + u"\\InprocServer32", nullptr,
                             std::u16string(path, length)),
          regtest::SetString(HKEY_CLASSES_ROOT, kClassKey + u"\\InprocServer32", u"ThreadingModel",
                             u"Apartment"),
          regtest::SetString(HKEY_CLASSES_ROOT, kClassKey + u"\\ProgID", nullptr, progId),
          regtest::SetString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr,
                             kTestCounterClsidText)}) {
        if (st != ERROR_SUCCESS) {
            return SELFREG_E_CLASS;
        }
    }
    return S_OK;
}

STDAPI DllUnregisterServer() {
    const LSTATUS a = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey.c_str());
    const LSTATUS b = RegDeleteTreeW(HKEY_CLASSES_ROOT,
                                     (std::u16string(kTestCounterProgId) + u"\\CLSID").c_str());
    // RegDeleteKeyW refuses a key that has subkeys, so the CLSID key below must go first.
    const LSTATUS c = RegDeleteKeyW(HKEY_CLASSES_ROOT, kTestCounterProgId);
    for (LSTATUS st : {a, b, c}) {
        // A key that is already gone counts as removed, so unregistering twice succeeds.
        if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) {
            return SELFREG_E_CLASS;
        }
    }
    return S_OK;
}
