// Other processes using the same registry file: what one writes the next one reads, and two
// writing at once both succeed.
#include "test_support.h"

#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using regtest::GetString;
using regtest::SetString;

class RegistryProcesses : public regtest::RegistryTest {};

TEST_F(RegistryProcesses, WritesPersistForTheNextProcessAndBack) {
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Shared", u"from", u"parent"), ERROR_SUCCESS);
    // Key and value name are both spelled in another case than the one written, so the match has
    // to ignore case in the other process too.
    const wex::support::ProcessResult read =
        wex::support::RunToEnd({COMRT_REGISTRY_HELPER, "read", "software\\shared", "FROM"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "parent");

    // Makes Child\0, Child\1 and Child\2, each with n equal to its own index, hence the 2 expected
    // from Child\2 below.
    const wex::support::ProcessResult write =
        wex::support::RunToEnd({COMRT_REGISTRY_HELPER, "write", "Child", "3"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    DWORD value = 0;
    DWORD size = sizeof value;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Child\\2", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, EnumerationSeesKeysAnotherProcessAdded) {
    for (const char16_t* name : {u"Child\\5", u"Child\\6"}) {
        ASSERT_EQ(SetString(HKEY_CURRENT_USER, name, nullptr, u""), ERROR_SUCCESS);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Child", 0, KEY_READ, &key), ERROR_SUCCESS);
    char16_t name[32];
    DWORD length = 32;
    // Reading index 0 before the other process writes gives the enumeration a position that those
    // writes then make stale.
    ASSERT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"5");
    // Child\0 and Child\1 sort before the keys seen so far.
    const wex::support::ProcessResult write =
        wex::support::RunToEnd({COMRT_REGISTRY_HELPER, "write", "Child", "2"});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    // The first call left the length of "5" here, which is 1. Used as a capacity that would be too
    // small, since "1" needs 2 with its NUL.
    length = 32;
    // The keys are now 0, 1, 5 and 6, so index 1 is "1". A walk that continued after "5" would say
    // "6".
    ASSERT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"1");
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, TwoProcessesWritingAtOnceBothSucceed) {
    // The file is created by the writers themselves, so that creation races too.
    constexpr int kCount = 100;
    const std::string count = std::to_string(kCount);
    std::vector<std::unique_ptr<wex::support::ChildProcess>> writers;
    for (const char* prefix : {"First", "Second"}) {
        // Both children are made before either is waited for, so that their writes can overlap.
        writers.push_back(std::make_unique<wex::support::ChildProcess>(
            std::vector<std::string>{COMRT_REGISTRY_HELPER, "write", prefix, count}));
    }
    for (const auto& writer : writers) {
        // The helper stops with exit code 1 at its first failed write, so 0 means that all 100 of
        // its writes succeeded.
        EXPECT_EQ(writer->Wait(60s), 0) << writer->ErrorText();
    }
    for (const char16_t* prefix : {u"First", u"Second"}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, prefix, 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD found = 0;
        char16_t name[32];
        DWORD length = 32;
        // The count doubles as the index of the next key, so the loop ends with the number of keys
        // found.
        while (RegEnumKeyExW(key, found, name, &length, nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS) {
            ++found;
            length = 32;
        }
        EXPECT_EQ(found, static_cast<DWORD>(kCount));
        RegCloseKey(key);
    }
}

TEST_F(RegistryProcesses, ThreadsOfOneProcessShareTheConnectionSafely) {
    constexpr int kCount = 40;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector is not resized while they run, so the
    // results need no lock.
    std::vector<LSTATUS> failures(4, ERROR_SUCCESS);
    for (size_t t = 0; t < failures.size(); ++t) {
        // The index is captured by value because the loop goes on changing it. The vector is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kCount; ++i) {
                // Names such as Threads\2-17 differ for each thread and step, so no write replaces
                // another and 4 * 40 = 160 keys must be there at the end.
                const std::u16string key =
                    u"Threads\\" + comrt::Utf8ToUtf16(std::to_string(t) + "-" + std::to_string(i));
                const LSTATUS st = SetString(HKEY_CURRENT_USER, key, u"v", u"x");
                if (st != ERROR_SUCCESS) {
                    failures[t] = st;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<LSTATUS>(4, ERROR_SUCCESS));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Threads", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD found = 0;
    char16_t name[32];
    DWORD length = 32;
    while (RegEnumKeyExW(key, found, name, &length, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS) {
        ++found;
        length = 32;
    }
    EXPECT_EQ(found, static_cast<DWORD>(4 * kCount));
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, AForkedChildUsesItsOwnConnection) {
    // Writing before the fork means the child starts as a copy of a process that has already used
    // the registry.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Forked", nullptr, u"before"), ERROR_SUCCESS);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const bool ok =
            SetString(HKEY_CURRENT_USER, u"Software\\Forked", nullptr, u"child") == ERROR_SUCCESS;
        // _exit ends the child without returning into the test runner or running exit handlers
        // inherited from the parent. The exit code is the only result the parent sees.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::u16string text;
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\Forked", nullptr, text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"child");
}

} // namespace
