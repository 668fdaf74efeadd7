// The machine's keys in a system file beside the user's: which files are refused, which keys a
// lookup finds, and that looking creates nothing.
#include "test_server.h"
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using regtest::GetString;
using regtest::SetString;

// The same path under two roots: the root handle decides whether the machine's or the user's file
// holds the key, and a lookup of CLSID\{M} under HKEY_CLASSES_ROOT can be answered from either.
constexpr const char16_t* kMachineClass = u"Software\\Classes\\CLSID\\{M}";
constexpr const char16_t* kUserClass = u"Software\\Classes\\CLSID\\{M}";

// lstat does not follow links, so a dangling symbolic link still counts as existing. A failed
// lstat, whatever its cause, reads as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class MachineStore : public regtest::RegistryTest {};

struct Loosened {
    const char* what;
    mode_t mode;
    // Given to nobody; only root can do that.
    bool otherOwner;
};

class MachineFileRefused : public regtest::RegistryTest,
                           public ::testing::WithParamInterface<Loosened> {};

TEST_P(MachineFileRefused, ForReadingAndWriting) {
    const Loosened& c = GetParam();
    // This write makes the system file, so its fresh mode can be checked before the case loosens
    // it.
    ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, kMachineClass, nullptr, u"machine"), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(system_.c_str(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type that
    // st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "made readable by all, writable by its owner";
    if (c.otherOwner) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root can give the file to another user";
        }
        ASSERT_EQ(chown(system_.c_str(), 65534, 65534), 0);
    }
    // In all three cases the kernel would still let this process read the file, so the
    // ERROR_ACCESS_DENIED below has to come from a check of the file's mode and owner.
    ASSERT_EQ(chmod(system_.c_str(), c.mode), 0);
    std::u16string text;
    // Clears any earlier error object of this thread, so that the description read below belongs
    // to the refused call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kMachineClass, nullptr, text), ERROR_ACCESS_DENIED);
    EXPECT_NE(regtest::TakeErrorDescription().find(system_), std::string::npos);
    // A class lookup that reaches the machine's keys is refused too, not answered as missing.
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{M}", nullptr, text), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, u"Software\\More", nullptr, u"x"), ERROR_ACCESS_DENIED);
    // The user's keys are still the user's.
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, kUserClass, nullptr, u"user"), ERROR_SUCCESS);
    // The same lookup was refused above. Now the user's key answers it, and the unusable machine
    // file does not turn that answer into an error.
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{M}", nullptr, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"user");
}

// 0664 adds the group write bit (020) to 0644, and 0646 adds the write bit for others (002). The
// third case keeps 0644, so that only the owner is wrong.
const Loosened kLoosened[] = {
    {"group writable", 0664, false},
    {"others writable", 0646, false},
    {"owned by another user", 0644, true},
};
INSTANTIATE_TEST_SUITE_P(Files, MachineFileRefused, ::testing::ValuesIn(kLoosened),
                         regtest::CaseName<Loosened>);

TEST_F(MachineStore, LookupsPreferTheUsersKeys) {
    ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, kMachineClass, nullptr, u"machine"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, kMachineClass, u"OnlyMachine", u"m"), ERROR_SUCCESS);
    // Has no counterpart among the user's keys, so finding it through HKEY_CLASSES_ROOT shows that
    // the lookup goes on to the machine's file.
    ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Machine.Only", nullptr, u"m"),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, kUserClass, nullptr, u"user"), ERROR_SUCCESS);
    std::u16string text;
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{M}", nullptr, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"user");
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Machine.Only", nullptr, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"m");

    // The root lists both views' keys once each.
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    // CLSID exists under both roots yet appears once, while Machine.Only comes from the machine's
    // side alone.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"CLSID", u"Machine.Only"}));

    // Removing the user's key uncovers the machine's key of the same name, which the user's had
    // hidden but not changed.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kUserClass), ERROR_SUCCESS);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{M}", nullptr, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"machine");

    // The machine's keys are in the system file and nowhere else.
    const std::string elsewhere = dir_ + "/elsewhere.sqlite";
    // A changed variable takes effect on the next lookup in the same process, and the fixture's
    // path is put back afterwards.
    setenv("COMRT_SYSTEM_REGISTRY", elsewhere.c_str(), 1);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{M}", nullptr, text), ERROR_FILE_NOT_FOUND);
    setenv("COMRT_SYSTEM_REGISTRY", system_.c_str(), 1);
}

TEST_F(MachineStore, ALookupCreatesNoRegistryFile) {
    const std::string xdg = dir_ + "/xdg";
    // The data directory itself exists, so only a comrt directory made inside it could show that a
    // lookup created something.
    ASSERT_EQ(g_mkdir(xdg.c_str(), 0700), 0);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const struct {
        const char* what;
        // Null stands for the round that leaves COMRT_REGISTRY unset and so falls back to the
        // default place.
        const char* userFile;
    } places[] = {{"named file", registry_.c_str()}, {"default place", nullptr}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        if (place.userFile != nullptr) {
            setenv("COMRT_REGISTRY", place.userFile, 1);
        } else {
            unsetenv("COMRT_REGISTRY");
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        }
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"Wexmoor.FileChangeNotification", &clsid), CO_E_CLASSSTRING);
        // The text converts although nothing is registered, which gives the activation below a
        // well-formed class that it cannot find.
        ASSERT_EQ(CLSIDFromString(kTestCounterClsidText, &clsid), NOERROR);
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  REGDB_E_CLASSNOTREG);
        std::u16string text;
        EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID", nullptr, text), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"Software", nullptr, text), ERROR_FILE_NOT_FOUND);
        char16_t name[256];
        DWORD length = 256;
        // With neither file present the root is empty, so the enumeration ends at index 0 instead
        // of reporting a missing file.
        EXPECT_EQ(
            RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
        // Checked in both rounds, after lookups by ProgID, by class, by key and by index.
        EXPECT_FALSE(Exists(registry_));
        EXPECT_FALSE(Exists(system_));
        EXPECT_FALSE(Exists(xdg + "/comrt"));
    }
    unsetenv("XDG_DATA_HOME");
    CoUninitialize();
}

} // namespace
