/*
 * Checks how the registry treats the file that stores it: the place and mode it gets when created,
 * and the modes, owners and contents that make it refused. Several tests write a value first,
 * change the file from outside and then call again. Where the error description matters, the
 * thread's error info is cleared beforehand so that an older message cannot satisfy the check. The
 * content tests also compare the file's bytes before and after, because a refused file must stay
 * as it was found.
 */
#include "test_support.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using regtest::GetString;
using regtest::SetString;

class RegistryFile : public regtest::RegistryTest {};

// Keeps the permission bits and drops the file type, so the result compares directly with values
// such as 0600. A failed stat is reported and gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(RegistryFile, DefaultPlaceIsCreatedOwnerOnlyUnderXdgDataHome) {
    // Without this variable the registry's place is derived from XDG_DATA_HOME.
    unsetenv("COMRT_REGISTRY");
    const std::string data = dir_ + "/data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // With a zero umask the modes checked below can only come from the creating calls; a usual
    // umask could hide modes that are too wide.
    const mode_t old = umask(0);
    const LSTATUS st = SetString(HKEY_CURRENT_USER, u"Software\\Placed", nullptr, u"1");
    // The umask and the environment belong to the whole process, so both are put back before an
    // assertion can leave the test.
    umask(old);
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(st, ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(data + "/comrt/registry.sqlite"), 0600u);
    EXPECT_EQ(ModeOf(data + "/comrt"), 0700u);
}

TEST_F(RegistryFile, AFileWritableByOthersIsRefusedWithAnErrorNamingIt) {
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Kept", nullptr, u"1"), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(registry_), 0600u);
    // One mode adds write for the group, the other write for others; either alone must be enough,
    // and even a read is refused.
    for (mode_t loose : {mode_t{0620}, mode_t{0602}}) {
        ASSERT_EQ(chmod(registry_.c_str(), loose), 0);
        SetErrorInfo(0, nullptr);
        std::u16string text;
        EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\Kept", nullptr, text),
                  ERROR_ACCESS_DENIED);
        const std::string why = regtest::TakeErrorDescription();
        EXPECT_NE(why.find(registry_), std::string::npos) << why;
        EXPECT_NE(why.find("writable by group or others"), std::string::npos) << why;
    }
    // The refusal is not remembered: once the mode is right again the same file and its value can
    // be used.
    ASSERT_EQ(chmod(registry_.c_str(), 0600), 0);
    std::u16string text;
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\Kept", nullptr, text), ERROR_SUCCESS);
}

TEST_F(RegistryFile, AFileOwnedByAnotherUserIsRefused) {
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Kept", nullptr, u"1"), ERROR_SUCCESS);
    // Only root can give a file away.
    if (chown(registry_.c_str(), geteuid() + 1000, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot change the file's owner here";
    }
    SetErrorInfo(0, nullptr);
    std::u16string text;
    // The mode is still 0600, and a process that may give files away can usually open them anyway,
    // so the refusal has to come from comparing the owner.
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\Kept", nullptr, text), ERROR_ACCESS_DENIED);
    EXPECT_NE(regtest::TakeErrorDescription().find("belongs to another user"), std::string::npos);
}

// The text in what also becomes the test's name through CaseName, so two cases must not reduce to
// the same name. The damage is a plain function pointer, so its lambdas cannot capture.
struct DamageCase {
    const char* what;
    std::string (*damage)(const std::string& good);
};

class DamagedFile : public regtest::RegistryTest,
                    public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFile, GivesBadDbAndLeavesTheFileAsItWas) {
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Before", nullptr, u"1"), ERROR_SUCCESS);
    const std::string damaged = GetParam().damage(regtest::ReadFile(registry_));
    // A new file in the same place, as another program would leave it.
    ASSERT_EQ(unlink(registry_.c_str()), 0);
    regtest::WriteFile(registry_, damaged);
    // With any looser mode the file could be refused for its permissions, and ERROR_BADDB would
    // not be reached.
    ASSERT_EQ(chmod(registry_.c_str(), 0600), 0);

    SetErrorInfo(0, nullptr);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Before", 0, KEY_READ, &key),
              ERROR_BADDB);
    EXPECT_NE(regtest::TakeErrorDescription().find(registry_), std::string::npos);
    // Creating is the call that might start a new database over the bad one, so it is tried as
    // well as opening.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\After", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(regtest::ReadFile(registry_), damaged) << "the file must never be reset";
}

INSTANTIATE_TEST_SUITE_P(
    Registry, DamagedFile,
    ::testing::Values(DamageCase{"garbage",
                                 [](const std::string& good) {
                                     std::string bytes(good.size(), '\0');
                                     for (size_t i = 0; i < bytes.size(); ++i) {
                                         // A fixed formula makes a failure repeatable: byte 0 is
                                         // 13, byte 1 is 7932 & 0xff, or 252.
                                         bytes[i] = static_cast<char>((i * 7919u + 13u) & 0xff);
                                     }
                                     return bytes;
                                 }},
                      DamageCase{"pages overwritten after the header",
                                 [](const std::string& good) {
                                     std::string bytes = good;
                                     // The first 100 bytes are SQLite's database header. Leaving
                                     // them intact makes the file look like a database until its
                                     // pages are read.
                                     for (size_t i = 100; i < bytes.size(); ++i) {
                                         bytes[i] = static_cast<char>(0xA5);
                                     }
                                     return bytes;
                                 }},
                      DamageCase{"short garbage",
                                 [](const std::string&) { return std::string("not a db"); }}),
    regtest::CaseName<DamageCase>);

TEST_F(RegistryFile, AnotherProgramsDatabaseIsNotWrittenInto) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(registry_.c_str(), &db), SQLITE_OK);
    // Opening alone may leave the file empty; the table gives it real content and a schema that is
    // not the registry's.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(chmod(registry_.c_str(), 0600), 0);
    const std::string before = regtest::ReadFile(registry_);
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\X", nullptr, u"1"), ERROR_BADDB);
    // The foreign schema must be noticed before anything is added to the file.
    EXPECT_EQ(regtest::ReadFile(registry_), before);
}

} // namespace
