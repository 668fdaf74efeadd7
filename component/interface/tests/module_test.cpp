// The module's outward surface: its export list, class objects, unload answer, registry entries
// and version resource, each seen the way a client or the system sees it.
#include "component_client.h"

#include <comrt/cpp/utf.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace {

using wex::test::ComponentTest;
using wex::test::Module;
using wex::test::Wide;

#ifndef _WIN32
// On Windows the export list is the .def file's, read back by the system's loader.
TEST(ModuleExports, ExactlyTheFourEntryPoints) {
    // Lists the dynamic symbols the module itself defines, one per line as address, kind and name.
    // The quotes keep a path with spaces in one piece.
    const std::string command = std::string("nm -D --defined-only '") + WEX_MODULE_PATH + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        std::istringstream fields(line.data());
        std::string address, kind, name;
        // A line with fewer than three fields is skipped.
        if (fields >> address >> kind >> name) {
            names.insert(name);
        }
    }
    // A failing nm shows up here, before its empty or partial output could be mistaken for the
    // module's export list.
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                            "DllRegisterServer", "DllUnregisterServer"}));
}
#endif

class ClassObject : public ComponentTest {
protected:
    comrt::ComPtr<IClassFactory> Factory() {
        comrt::ComPtr<IClassFactory> factory;
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one. Callers check the pointer themselves.
        EXPECT_EQ(Module().getClassObject(CLSID_FileChangeNotification, IID_IClassFactory,
                                          factory.put_void()),
                  S_OK);
        return factory;
    }
};

TEST_F(ClassObject, RefusesEveryOtherClassIncludingChangedFileInfo) {
    const CLSID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The record's class is refused because records come only from events. The last entry is an
    // interface id, which must not be taken for a class id.
    for (const CLSID* clsid : {&CLSID_ChangedFileInfo, &other, &IID__FileChangeNotification}) {
        // Starts out non-null, so that finding null afterwards proves the call wrote to it on
        // failure.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(Module().getClassObject(*clsid, IID_IClassFactory, &out),
                  CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
    }
    void* out = reinterpret_cast<void*>(1);
    // The same refusal seen through the system's creation call, where the exact code is left open.
    EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_ChangedFileInfo, nullptr, CLSCTX_INPROC_SERVER,
                                        IID__ChangedFileInfo, &out)));
    EXPECT_EQ(out, nullptr);
    // With no place to put the result, even the supported class must answer E_POINTER.
    EXPECT_EQ(Module().getClassObject(CLSID_FileChangeNotification, IID_IClassFactory, nullptr),
              E_POINTER);
}

TEST_F(ClassObject, RefusesAggregation) {
    comrt::ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    // A real object serves as the outer one. The request is for IID_IUnknown, the only interface
    // COM allows with aggregation, so the refusal can only be about aggregation itself.
    comrt::ComPtr<_FileChangeNotification> outer = CreateWatcher();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ClassObject, EachCreationIsAnIndependentWatcher) {
    comrt::ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    comrt::ComPtr<_FileChangeNotification> first;
    comrt::ComPtr<_FileChangeNotification> second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID__FileChangeNotification, first.put_void()),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID__FileChangeNotification, second.put_void()),
              S_OK);
    ASSERT_NE(first.get(), second.get());

    wex::test::TempFolder folder;
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    VARIANT_BOOL sub = VARIANT_FALSE;
    // Only the first watcher gets a folder. If the two shared a list, the second would find this
    // folder and its StartWatch would not fail as expected below.
    ASSERT_EQ(first->AddWatchFolder(folder.Folder().get(), &flags, &sub), S_OK);
    // The second has no folder of its own: StartWatch meets an empty list (error 9).
    EXPECT_EQ(second->StartWatch(), static_cast<HRESULT>(0x800A0009));
}

TEST_F(ClassObject, CanUnloadOnlyWhenNoObjectAndNoLockIsAlive) {
    // Establishes that nothing is left alive beforehand; otherwise the later S_FALSE answers would
    // prove nothing.
    EXPECT_EQ(Module().canUnloadNow(), S_OK);
    {
        comrt::ComPtr<IClassFactory> factory = Factory();
        ASSERT_TRUE(factory);
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        // Drops the factory so that the lock alone is left to hold the module.
        factory = nullptr;
        EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
        // The lock belongs to the module and not to one factory, so a new factory can undo it.
        // That factory is a temporary and is released at the end of this statement, before the
        // next check.
        Factory()->LockServer(FALSE);
        EXPECT_EQ(Module().canUnloadNow(), S_OK);
    }
    {
        // The same question with a live watcher in place of a lock; the block's end releases it.
        comrt::ComPtr<_FileChangeNotification> watcher = CreateWatcher();
        EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

#ifndef _WIN32
// Registration into comrt's registry file; on Windows regsvr32 registers the module and the
// conformance run checks the keys it leaves.
std::string DefaultValue(const wex::test::OleString& key, const OLECHAR* name = nullptr) {
    // Reads one string value, the key's default when name is null. A missing key and a missing or
    // non-string value return different markers, so a failed comparison tells which it was.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return "<no key>";
    }
    std::array<OLECHAR, 1024> data{};
    DWORD type = 0;
    // Leaves out one character of the zeroed buffer, so the text is terminated even when the
    // stored value is not: of 2048 bytes, 2046 may be filled.
    DWORD bytes = sizeof(data) - sizeof(OLECHAR);
    const LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &bytes);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return "<no value>";
    }
    return comrt::Utf16ToUtf8(std::basic_string_view<OLECHAR>(data.data()));
}

// Every key under HKEY_CLASSES_ROOT with its default value.
void ListKeys(HKEY parent, const wex::test::OleString& path,
              std::map<std::string, std::string>& out) {
    // Walks the tree depth first. path is always the full path below parent, and an empty one
    // means parent itself.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(parent, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS) {
        return;
    }
    // Runs until the enumeration fails, normally because no subkeys are left. Nothing may add or
    // remove keys meanwhile, as the index counts positions.
    for (DWORD i = 0;; ++i) {
        std::array<OLECHAR, 512> name{};
        // Set again on each turn, because the call replaces the buffer's capacity with the length
        // of the name it returned.
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(handle, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        // Joins without a leading backslash at the top: "CLSID" under an empty path stays "CLSID",
        // and a subkey X of it becomes "CLSID\X".
        const wex::test::OleString child = (path.empty() ? OLESTR("") : path + OLESTR("\\")) +
                                           wex::test::OleString(name.data(), length);
        // DefaultValue opens its key under HKEY_CLASSES_ROOT, so parent has to be that root for
        // the two to mean the same key.
        out[comrt::Utf16ToUtf8(child)] = DefaultValue(child);
        // Passes parent and not handle, since child already holds the whole path.
        ListKeys(parent, child, out);
    }
    RegCloseKey(handle);
}

// A snapshot that can be compared with ==. It covers keys and their default values; named values
// such as ThreadingModel are not part of it.
std::map<std::string, std::string> Registry() {
    std::map<std::string, std::string> keys;
    ListKeys(HKEY_CLASSES_ROOT, OLESTR(""), keys);
    return keys;
}

wex::test::OleString GuidText(REFGUID guid) {
    // The braced text form of a GUID has 38 characters, and the terminator makes 39.
    std::array<OLECHAR, 39> text{};
    StringFromGUID2(guid, text.data(), static_cast<int>(text.size()));
    return text.data();
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // Requires S_OK exactly. S_FALSE would mean that COM was already initialised on this
        // thread, left over from an earlier test.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_NE(Module().module, nullptr);
        // The shared parents every system has, and something of someone else's beside ours:
        // unregistering must leave all of them.
        for (const OLECHAR* key : {OLESTR("CLSID"), OLESTR("Interface"), OLESTR("TypeLib"),
                                   OLESTR("Other.Thing\\CLSID")}) {
            // Creating a key that already exists just opens it, so this works for each test in
            // turn.
            HKEY handle = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr,
                                      &handle, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(handle);
        }
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(Registration, WritesTheClassProgIdAndTypeLibraryAndRemovesThemAgain) {
    // Taken after SetUp has added its parents and the foreign key, so equality at the end also
    // proves that those were left in place.
    const auto before = Registry();

    ASSERT_EQ(Module().registerServer(), S_OK);
    const wex::test::OleString clsid = GuidText(CLSID_FileChangeNotification);
    const wex::test::OleString key = OLESTR("CLSID\\") + clsid;
    EXPECT_EQ(DefaultValue(key), "FileChangeNotification");
    const std::string path = DefaultValue(key + OLESTR("\\InprocServer32"));
    // The registered path must be absolute and free of symbolic links, whatever form
    // WEX_MODULE_PATH has, since clients load it from other working directories.
    EXPECT_EQ(path, std::filesystem::canonical(WEX_MODULE_PATH).string());
    EXPECT_EQ(DefaultValue(key + OLESTR("\\InprocServer32"), OLESTR("ThreadingModel")),
              "Apartment");
    EXPECT_EQ(DefaultValue(key + OLESTR("\\ProgID")), "Wexmoor.FileChangeNotification");
    EXPECT_EQ(DefaultValue(key + OLESTR("\\TypeLib")), comrt::Utf16ToUtf8(GuidText(LIBID_Wexmoor)));
    EXPECT_EQ(DefaultValue(key + OLESTR("\\Version")), "1.0");
    EXPECT_EQ(DefaultValue(OLESTR("Wexmoor.FileChangeNotification\\CLSID")),
              comrt::Utf16ToUtf8(clsid));

    comrt::ComPtr<ITypeLib> library;
    // Goes through the registry by library id and version 1.0, which shows that the entries can be
    // used and not merely that they exist.
    EXPECT_EQ(LoadRegTypeLib(LIBID_Wexmoor, 1, 0, 0, library.put()), S_OK);
    // Releases the library and leaves the pointer empty for its second use after unregistering.
    library = nullptr;
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(OLESTR("Wexmoor.FileChangeNotification"), &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, CLSID_FileChangeNotification));

    // Registering twice is harmless.
    EXPECT_EQ(Module().registerServer(), S_OK);

    ASSERT_EQ(Module().unregisterServer(), S_OK);
    // Two registrations are undone by one unregistration; entries are not counted.
    EXPECT_EQ(Registry(), before);
    EXPECT_NE(LoadRegTypeLib(LIBID_Wexmoor, 1, 0, 0, library.put()), S_OK);
    // Unregistering what is not there succeeds and changes nothing.
    EXPECT_EQ(Module().unregisterServer(), S_OK);
    EXPECT_EQ(Registry(), before);
}

TEST_F(Registration, AStepThatFailsGivesItsSelfRegistrationError) {
    // Registers while the file is still accepted, so the unregistration below has real entries to
    // remove.
    ASSERT_EQ(Module().registerServer(), S_OK);
    namespace fs = std::filesystem;
    // comrt refuses a registry file that others may write, so every step from here on fails.
    fs::permissions(wex::test::RegistryPath(), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
    // The code tells which step failed: unregistering reports the class entries, registering the
    // type library.
    EXPECT_EQ(Module().unregisterServer(), SELFREG_E_CLASS);
    EXPECT_EQ(Module().registerServer(), SELFREG_E_TYPELIB);
    // Takes back only the two bits added above. The last call then succeeds and leaves no entries
    // behind for later tests.
    fs::permissions(wex::test::RegistryPath(), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(Module().unregisterServer(), S_OK);
}

#ifdef WEX_COMREG_PATH
TEST_F(Registration, ComregRegistersAndUnregistersTheModule) {
    const auto before = Registry();
    const std::string module = std::string("'") + WEX_MODULE_PATH + "'";
    // The tool runs as a separate process, so the entries read next have travelled through the
    // registry file and not through this process's memory.
    ASSERT_EQ(std::system((std::string(WEX_COMREG_PATH) + " register " + module).c_str()), 0);
    EXPECT_EQ(DefaultValue(OLESTR("Wexmoor.FileChangeNotification\\CLSID")),
              comrt::Utf16ToUtf8(GuidText(CLSID_FileChangeNotification)));
    ASSERT_EQ(std::system((std::string(WEX_COMREG_PATH) + " unregister " + module).c_str()), 0);
    EXPECT_EQ(Registry(), before);
}
#endif

#endif

TEST(VersionResource, FixedPartAndEveryString) {
    const wex::test::OleString path = Wide(WEX_MODULE_PATH);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // Holds the whole resource. The pointers VerQueryValueW returns point into it, so it must stay
    // alive and unchanged to the end of the test.
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // A lone backslash asks for the root block, the fixed part of the resource.
    ASSERT_TRUE(
        VerQueryValueW(block.data(), OLESTR("\\"), reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // Each half packs two 16-bit numbers: 0x00010002 is 1 and 2, 0x00000004 is 0 and 4, together
    // 1.2.0.4. The version strings below write the same release as 1.02.0004.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000004u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), OLESTR("\\VarFileInfo\\Translation"),
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are one pair of 16-bit words, a language and a code page.
    ASSERT_GE(length, 4u);
    // 0x0409 is US English and 0x04B0 is 1200, the Unicode code page. Written together as eight
    // hex digits they name the string table 040904B0 queried below, so the two have to change
    // together.
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);

    const std::pair<const OLECHAR*, const char*> strings[] = {
        {OLESTR("Comments"),
         "File Change Notification Component. Notifies clients when changes are "
         "made to a folder or a file."},
        {OLESTR("FileDescription"),
         "Notifies clients when changes are made to a folder or a file."},
        {OLESTR("FileVersion"), "1.02.0004"},
        {OLESTR("ProductVersion"), "1.02.0004"},
        {OLESTR("InternalName"), "Wexmoor"},
        {OLESTR("ProductName"), "Wexmoor"},
        {OLESTR("OriginalFilename"), wex::test::kModuleFileName},
        {OLESTR("OLESelfRegister"), ""},
    };
    for (const auto& [name, value] : strings) {
        // Names the string in a failure message, as all entries run through the same checks.
        SCOPED_TRACE(comrt::Utf16ToUtf8(name));
        OLECHAR* text = nullptr;
        const wex::test::OleString query =
            wex::test::OleString(OLESTR("\\StringFileInfo\\040904B0\\")) + name;
        // Must be an ASSERT: a missing string would leave nothing valid to read below.
        ASSERT_TRUE(
            VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(comrt::Utf16ToUtf8(std::basic_string_view<OLECHAR>(text)), value);
    }
}

} // namespace
