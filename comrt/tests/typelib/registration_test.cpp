/*
 * Registers type libraries and checks the keys written under HKEY_CLASSES_ROOT, loading by GUID
 * and version, and removal. The Registration fixture holds a ScopedRegistry for the length of each
 * test, creates the two parent keys and loads the main test library. Helpers read single values or
 * dump the key tree into a map, so that a test can compare the registry before and after a round
 * of registering and unregistering. One test also shows that a reference into another library
 * resolves only once that library is registered.
 */
#include "typelib_test_support.h"

#include "support/scoped_registry.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using comrt::ComPtr;
using namespace typelib_test;

namespace {

// StringFromGUID2 counts the terminating null in its result, 39 for the usual 38 characters in
// braces, so one is taken off. A result of 0 means failure and gives an empty string.
std::u16string GuidString(REFGUID guid) {
    OLECHAR text[40];
    const int n = StringFromGUID2(guid, text, 40);
    return std::u16string(text, static_cast<size_t>(n > 0 ? n - 1 : 0));
}

// Reads a text value below HKEY_CLASSES_ROOT, the key's default value when name is null. Failures
// come back as marker texts instead of errors, so a failed comparison shows whether the key or the
// value was absent.
std::u16string Default(const std::u16string& path, const char16_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return u"<no key>";
    }
    char16_t buffer[512] = {};
    // The size is in bytes, not characters. The buffer is zeroed beforehand, so a short value
    // stored without a terminator still ends properly.
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return u"<no value>";
    }
    return std::u16string(buffer);
}

// Opens the key only to learn whether it is there; unlike Default, it does not mind a key without
// a value.
bool KeyExists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Every key under path with its default value, for comparing whole registry states.
void Dump(const std::u16string& path, std::map<std::u16string, std::u16string>& out) {
    // Walks the tree depth first, with each key's full path as the map key. Only default values
    // are recorded, so a difference in a named value such as Version would not show in a
    // comparison. An empty path starts at the root itself.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.empty() ? nullptr : path.c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        return;
    }
    out[path] = Default(path);
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Set anew on each round, because RegEnumKeyExW takes the capacity here and returns the
        // length of the name without its terminator.
        DWORD length = 256;
        // Any failure ends the loop, including the normal one after the last subkey.
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        // Children of the root get no leading backslash, so the result is "TypeLib" and not
        // "\TypeLib"; deeper ones are joined to their parent's path.
        Dump(path.empty() ? std::u16string(name, length)
                          : path + u"\\" + std::u16string(name, length),
             out);
    }
    RegCloseKey(key);
}

// The whole tree as an ordered map, which makes two registry states comparable with a single
// equality test.
std::map<std::u16string, std::u16string> DumpAll() {
    std::map<std::u16string, std::u16string> all;
    Dump(u"", all);
    return all;
}

// Prepares the registry and the library for each test. Nothing is registered yet when a test body
// starts.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // A system registry always has these parents; registration must not depend on them
        // being absent, and unregistration leaves them.
        for (const char16_t* parent : {u"TypeLib", u"Interface"}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, parent, 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        lib_ = LoadTestLib();
        ASSERT_TRUE(lib_);
        path_ = Path16(COMRT_TEST_TLB);
        libKey_ = u"TypeLib\\" + GuidString(kLibId);
    }
    // Declared first, so it is in place before SetUp creates keys and is destroyed after the
    // library pointer.
    const wex::support::ScopedRegistry registry_;
    ComPtr<ITypeLib> lib_;
    std::u16string path_;
    std::u16string libKey_;
};

TEST_F(Registration, WritesTheLibraryAndItsAutomationInterfaces) {
    ASSERT_EQ(RegisterTypeLib(lib_.get(), path_.c_str(), nullptr), S_OK);
    EXPECT_EQ(Default(libKey_ + u"\\1.0"), u"comrt type library test");
    EXPECT_EQ(Default(libKey_ + u"\\1.0\\0\\win32"), path_);
    EXPECT_EQ(Default(libKey_ + u"\\1.0\\FLAGS"), u"0");
    // With no help folder given, registration must fall back to the folder that contains the
    // library file.
    const std::u16string folder = path_.substr(0, path_.rfind(u'/'));
    EXPECT_EQ(Default(libKey_ + u"\\1.0\\HELPDIR"), folder);

    const struct {
        GUID iid;
        const char16_t* name;
    } interfaces[] = {
        {kWidgetIid, u"_Widget"}, {kRecordIid, u"_Record"}, {kWidgetEventsIid, u"__Widget"}};
    for (const auto& row : interfaces) {
        SCOPED_TRACE(Narrow(row.name));
        const std::u16string key = u"Interface\\" + GuidString(row.iid);
        EXPECT_EQ(Default(key), row.name);
        EXPECT_EQ(Default(key + u"\\ProxyStubClsid"), u"{00020424-0000-0000-C000-000000000046}");
        EXPECT_EQ(Default(key + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");
        EXPECT_EQ(Default(key + u"\\TypeLib"), GuidString(kLibId));
        EXPECT_EQ(Default(key + u"\\TypeLib", u"Version"), u"1.0");
    }
    // Two classes and an enumeration: they are described in the library too, but only interfaces
    // may get an entry under Interface.
    for (REFGUID other : {kWidgetClsid, kRecordClsid, kFlagsGuid}) {
        EXPECT_FALSE(KeyExists(u"Interface\\" + GuidString(other)));
    }
    // Registering the same library again must succeed and replace the stored help folder.
    ASSERT_EQ(RegisterTypeLib(lib_.get(), path_.c_str(), u"/usr/share/help"), S_OK);
    EXPECT_EQ(Default(libKey_ + u"\\1.0\\HELPDIR"), u"/usr/share/help");
}

TEST_F(Registration, RoundTripLeavesNothingBehind) {
    const auto before = DumpAll();
    ASSERT_EQ(RegisterTypeLib(lib_.get(), path_.c_str(), nullptr), S_OK);
    // Makes sure that registration changed something; without it the comparison after
    // unregistering would also hold if both calls did nothing.
    EXPECT_NE(DumpAll(), before);

    ComPtr<ITypeLib> loaded;
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, loaded.put()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(loaded->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kLibId);
    loaded->ReleaseTLibAttr(attr);

    ASSERT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_EQ(DumpAll(), before);
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, loaded.put()), TYPE_E_LIBNOTREGISTERED);
    // Removing what is no longer registered is an error, and a different one from the error for
    // loading it.
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
}

TEST_F(Registration, LoadRegTypeLibChoosesVersionAndLocale) {
    ASSERT_EQ(RegisterTypeLib(lib_.get(), path_.c_str(), nullptr), S_OK);
    // The registered version is 1.0. A request for locale 0x409 falls back to the neutral library,
    // but 1.1 asks for a newer minor version than there is, and the major version has to match
    // exactly, so 2.0 and 0.0 fail.
    const struct {
        WORD major;
        WORD minor;
        LCID lcid;
        HRESULT expected;
    } cases[] = {
        {1, 0, 0, S_OK},
        {1, 0, 0x409, S_OK},
        {1, 1, 0, TYPE_E_LIBNOTREGISTERED},
        {2, 0, 0, TYPE_E_LIBNOTREGISTERED},
        {0, 0, 0, TYPE_E_LIBNOTREGISTERED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " lcid " << c.lcid);
        ComPtr<ITypeLib> loaded;
        EXPECT_EQ(LoadRegTypeLib(kLibId, c.major, c.minor, c.lcid, loaded.put()), c.expected);
        EXPECT_EQ(static_cast<bool>(loaded), c.expected == S_OK);
    }
    ComPtr<ITypeLib> loaded;
    EXPECT_EQ(LoadRegTypeLib(kStandaloneLibId, 2, 3, 0, loaded.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(Registration, UnregisteringOneLibraryKeepsTheOthers) {
    ComPtr<ITypeLib> standalone;
    const std::u16string standalonePath = Path16(COMRT_STANDALONE_TLB);
    // REGKIND_REGISTER makes loading and registering one step, so no separate RegisterTypeLib call
    // is needed for this library.
    ASSERT_EQ(LoadTypeLibEx(standalonePath.c_str(), REGKIND_REGISTER, standalone.put()), S_OK);
    // Taken with only the standalone library registered. Adding and removing the main library must
    // lead back to exactly this state.
    const auto withStandalone = DumpAll();
    ASSERT_EQ(RegisterTypeLib(lib_.get(), path_.c_str(), nullptr), S_OK);
    ASSERT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_EQ(DumpAll(), withStandalone);
    ComPtr<ITypeLib> loaded;
    // The standalone library is version 2.3, and a request for 2.0 accepts it because a higher
    // minor version will do. Unregistering below names the exact version.
    EXPECT_EQ(LoadRegTypeLib(kStandaloneLibId, 2, 0, 0, loaded.put()), S_OK);
    ASSERT_EQ(UnRegisterTypeLib(kStandaloneLibId, 2, 3, 0, SYS_WIN32), S_OK);
    // With its only version gone, the library's own key must disappear as well, not just the
    // version below it.
    EXPECT_FALSE(KeyExists(u"TypeLib\\" + GuidString(kStandaloneLibId)));
}

TEST_F(Registration, ImportsResolveThroughTheRegistry) {
    const GUID doublerIid = {
        0x5b7c3a10, 0x8f2e, 0x4d61, {0x9a, 0x35, 0x2c, 0x0e, 0x7d, 0x4b, 0x1c, 0x02}};
    ComPtr<ITypeLib> importer = LoadTestLib(COMRT_IMPORTER_TLB);
    ASSERT_TRUE(importer);
    ComPtr<ITypeInfo> doubler = TypeInfoOf(importer.get(), doublerIid);
    ASSERT_TRUE(doubler);
    // The size of the table is known although the base interface lives in a library that is not
    // registered yet, as the failed lookup further down shows.
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(doubler->GetTypeAttr(&attr), S_OK);
    // IDispatch's seven slots, IScaler's one, its own one.
    EXPECT_EQ(attr->cbSizeVft, 9 * sizeof(void*));
    doubler->ReleaseTypeAttr(attr);
    HREFTYPE href = 0;
    ASSERT_EQ(doubler->GetRefTypeOfImplType(0, &href), S_OK);
    ComPtr<ITypeInfo> base;
    // The handle itself can be obtained, but following it needs the other library, which is looked
    // up in the registry.
    EXPECT_EQ(doubler->GetRefTypeInfo(href, base.put()), TYPE_E_LIBNOTREGISTERED);

    ComPtr<ITypeLib> standalone;
    const std::u16string standalonePath = Path16(COMRT_STANDALONE_TLB);
    ASSERT_EQ(LoadTypeLibEx(standalonePath.c_str(), REGKIND_REGISTER, standalone.put()), S_OK);
    // The same handle on the same object now works, so the earlier failure must not have been
    // remembered.
    ASSERT_EQ(doubler->GetRefTypeInfo(href, base.put()), S_OK);
    EXPECT_EQ(NameOf(base.get()), "IScaler");
    ComPtr<ITypeLib> container;
    ASSERT_EQ(base->GetContainingTypeLib(container.put(), nullptr), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(container->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, kStandaloneLibId);
    container->ReleaseTLibAttr(libAttr);
}

TEST_F(Registration, RejectsBadArguments) {
    EXPECT_EQ(RegisterTypeLib(nullptr, path_.c_str(), nullptr), E_INVALIDARG);
    // A library object alone is not enough: the path is what gets stored for later loading, so it
    // may not be null.
    EXPECT_EQ(RegisterTypeLib(lib_.get(), nullptr, nullptr), E_INVALIDARG);
    ComPtr<ITypeLib> loaded;
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0, nullptr), E_INVALIDARG);
}

} // namespace
