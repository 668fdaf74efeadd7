// comrt's registry transaction: the calling thread's registry calls take effect together at the
// commit or not at all, while other threads and processes go on seeing what was there before.
#include "test_support.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using regtest::GetString;
using regtest::SetString;

class RegistryTransaction : public regtest::RegistryTest {
protected:
    // The status is ignored on purpose: after a test that ended its transaction itself, this call
    // only returns ERROR_INVALID_STATE.
    void TearDown() override {
        // A failed assertion may leave one open; it must not reach the next test.
        ComRtRegistryEndTransaction(FALSE);
        RegistryTest::TearDown();
    }

    // Folds value and status into one string, so a single comparison covers both: a missing value,
    // status 2, reads as "<2>". The tests store no text of that form.
    static std::u16string Read(const char16_t* key, const char16_t* name = u"v") {
        std::u16string text;
        const LSTATUS st = GetString(HKEY_CURRENT_USER, key, name, text);
        return st == ERROR_SUCCESS ? text : u"<" + comrt::Utf8ToUtf16(std::to_string(st)) + u">";
    }

    // Must be built just as Read builds its failure text, or the comparisons for missing keys stop
    // matching.
    static std::u16string NotFound() {
        return u"<" + comrt::Utf8ToUtf16(std::to_string(ERROR_FILE_NOT_FOUND)) + u">";
    }
};

TEST_F(RegistryTransaction, CommitsEveryWriteTogetherWhileAnotherProcessReadsTheStateBefore) {
    // Written before the transaction begins, so that the other process has an earlier state to
    // find.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Txn", u"v", u"before"), ERROR_SUCCESS);
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Txn", u"v", u"inside"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Txn\\New", u"v", u"new"), ERROR_SUCCESS);
    // The thread that opened the transaction sees its own writes before they are committed.
    EXPECT_EQ(Read(u"Software\\Txn"), u"inside");
    EXPECT_EQ(Read(u"Software\\Txn\\New"), u"new");
    // Runs to its end while the transaction is still open, so this also shows that a reader is not
    // held up by it.
    const wex::support::ProcessResult during =
        wex::support::RunToEnd({COMRT_REGISTRY_HELPER, "read", "Software\\Txn", "v"});
    EXPECT_EQ(during.exitCode, 0) << during.err;
    EXPECT_EQ(during.out, "before");
    const wex::support::ProcessResult newKey =
        wex::support::RunToEnd({COMRT_REGISTRY_HELPER, "read", "Software\\Txn\\New", "v"});
    EXPECT_EQ(newKey.exitCode, 1);

    ASSERT_EQ(ComRtRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    // A separate process reads again, which shows that the commit reached the file and not just
    // this thread's view of it.
    const wex::support::ProcessResult after =
        wex::support::RunToEnd({COMRT_REGISTRY_HELPER, "read", "Software\\Txn\\New", "v"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, "new");
    EXPECT_EQ(Read(u"Software\\Txn"), u"inside");
}

TEST_F(RegistryTransaction, ARollbackKeepsNothingOfIt) {
    // Also creates Kept on the way to Child, so the delete below removes a tree and not a single
    // key.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Kept\\Child", u"v", u"child"),
              ERROR_SUCCESS);
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Made", u"v", u"made"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Kept"), ERROR_SUCCESS);
    EXPECT_EQ(Read(u"Software\\Kept\\Child"), NotFound());
    // The rollback has to work both ways: the deleted tree comes back and the created key goes.
    ASSERT_EQ(ComRtRegistryEndTransaction(FALSE), ERROR_SUCCESS);
    EXPECT_EQ(Read(u"Software\\Kept\\Child"), u"child");
    EXPECT_EQ(Read(u"Software\\Made"), NotFound());
}

TEST_F(RegistryTransaction, ACallThatFailsInsideLeavesTheRestToCommit) {
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\First", u"v", u"1"), ERROR_SUCCESS);
    // A failing call undoes only itself; the writes before and after it still belong to the
    // transaction.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Missing"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\First\\Child", u"v", u"2"), ERROR_SUCCESS);
    // Windows refuses to delete a key with subkeys; the refusal changes nothing.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\First"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(ComRtRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    EXPECT_EQ(Read(u"Software\\First"), u"1");
    EXPECT_EQ(Read(u"Software\\First\\Child"), u"2");
}

TEST_F(RegistryTransaction, AnotherThreadIsNotPartOfItAndWritesAfterTheCommit) {
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Mine", u"v", u"mine"), ERROR_SUCCESS);
    std::u16string seen;
    // Joined at once, so seen is complete before it is read and the transaction is open for the
    // whole lookup.
    std::thread([&] { seen = Read(u"Software\\Mine"); }).join();
    EXPECT_EQ(seen, NotFound());
    // The other thread's write waits for the transaction's lock, as another process's would.
    LSTATUS written = ERROR_INVALID_DATA;
    // The thread may reach its write before or after the commit; both orders must succeed. The
    // commit has to come before the join, since joining first would wait for a thread that is
    // itself waiting for this one's lock.
    std::thread writer(
        [&] { written = SetString(HKEY_CURRENT_USER, u"Software\\Theirs", u"v", u"theirs"); });
    const LSTATUS ended = ComRtRegistryEndTransaction(TRUE);
    // Joined before the statuses are checked, because destroying a std::thread that is still
    // joinable ends the program.
    writer.join();
    EXPECT_EQ(ended, ERROR_SUCCESS);
    EXPECT_EQ(written, ERROR_SUCCESS);
    EXPECT_EQ(Read(u"Software\\Mine"), u"mine");
    EXPECT_EQ(Read(u"Software\\Theirs"), u"theirs");
}

TEST_F(RegistryTransaction, AHandleToAKeyMadeInsideARolledBackOneStaysDeleted) {
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    HKEY inside = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Inside", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &inside, nullptr),
              ERROR_SUCCESS);
    // A second handle to the same key, opened rather than created, since both kinds must notice
    // the rollback.
    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Inside", 0, KEY_READ, &reopened),
              ERROR_SUCCESS);
    ASSERT_EQ(ComRtRegistryEndTransaction(FALSE), ERROR_SUCCESS);
    const DWORD one = 1;
    const auto* data = reinterpret_cast<const BYTE*>(&one);
    // Tried once now, while no key has the old id, and again below when another key has taken it.
    EXPECT_EQ(RegSetValueExW(inside, u"n", 0, REG_DWORD, data, sizeof one), ERROR_KEY_DELETED);
    // The rollback gave the key's id back; the next key made takes it.
    HKEY later = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Later", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &later, nullptr),
              ERROR_SUCCESS);
    for (HKEY stale : {inside, reopened}) {
        // The id now belongs to Later, so a handle that relied on the id alone would write into
        // the wrong key.
        EXPECT_EQ(RegSetValueExW(stale, u"n", 0, REG_DWORD, data, sizeof one), ERROR_KEY_DELETED);
    }
    // Shows that neither stale handle left its value in the new key.
    EXPECT_EQ(RegQueryValueExW(later, u"n", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    // A handle to a deleted key still has to be closed, and closing it succeeds.
    for (HKEY key : {inside, reopened, later}) {
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
}

TEST_F(RegistryTransaction, AHandleToAKeyMadeInsideACommittedOneWorksOn) {
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    HKEY inside = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Inside", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &inside, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(ComRtRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    const char16_t text[] = u"after";
    // This write happens outside any transaction, through a handle made inside one. The size
    // covers the closing NUL: six characters, 12 bytes.
    EXPECT_EQ(
        RegSetValueExW(inside, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    RegCloseKey(inside);
    EXPECT_EQ(Read(u"Software\\Inside"), u"after");
}

TEST_F(RegistryTransaction, OnlyOneAtATimeAndNoEndWithoutABeginning) {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(ComRtRegistryEndTransaction(TRUE), ERROR_INVALID_STATE);
    EXPECT_NE(regtest::TakeErrorDescription().find("no registry transaction"), std::string::npos);
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Once", u"v", u"1"), ERROR_SUCCESS);
    // The refused second begin must leave the first transaction open with its write, which the
    // commit below then keeps.
    EXPECT_EQ(ComRtRegistryBeginTransaction(), ERROR_INVALID_STATE);
    EXPECT_NE(regtest::TakeErrorDescription().find("already open"), std::string::npos);
    ASSERT_EQ(ComRtRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    EXPECT_EQ(Read(u"Software\\Once"), u"1");
    // The commit closed the transaction, so there is nothing left for a rollback to end.
    EXPECT_EQ(ComRtRegistryEndTransaction(FALSE), ERROR_INVALID_STATE);
}

TEST_F(RegistryTransaction, AThreadThatEndsWithItOpenKeepsNothingAndReleasesTheLock) {
    // Returns without ending its transaction. The join waits for the thread's exit, including the
    // destructors of its thread-local objects, so the checks below see the state after that.
    std::thread([] {
        ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
        ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Abandoned", u"v", u"1"), ERROR_SUCCESS);
    }).join();
    EXPECT_EQ(Read(u"Software\\Abandoned"), NotFound());
    // With the lock still held this would wait for the busy timeout and fail.
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Afterwards", u"v", u"1"), ERROR_SUCCESS);
}

TEST_F(RegistryTransaction, AForkedChildIsNotPartOfIt) {
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Parent", u"v", u"parent"), ERROR_SUCCESS);
    // The child starts as a copy of this thread with its memory, so it must work out for itself
    // that the open transaction is not its own.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::u16string text;
        const bool unseen =
            GetString(HKEY_CURRENT_USER, u"Software\\Parent", u"v", text) == ERROR_FILE_NOT_FOUND;
        // Asks for a commit, the more harmful mistake: the child must neither end nor keep what
        // the parent has open.
        const bool none = ComRtRegistryEndTransaction(TRUE) == ERROR_INVALID_STATE;
        // Reports through the exit code, since a GoogleTest failure recorded in the child would
        // not reach the parent. _exit also keeps the child from going on into the remaining tests
        // or running the exit handlers it copied.
        _exit(unseen && none ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's calls and its exit must not have cost the parent its transaction.
    ASSERT_EQ(ComRtRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    EXPECT_EQ(Read(u"Software\\Parent"), u"parent");
}

// The text in what names the test and also selects the change made in the test body. The failure
// is expected from the call after the change, from later calls and from the commit.
struct FileChange {
    const char* what;
    LSTATUS failure;
    const char* inDescription;
};

// Takes Read, NotFound and the closing TearDown from the transaction fixture and adds the
// parameter.
class FileChangedDuringTransaction : public RegistryTransaction,
                                     public ::testing::WithParamInterface<FileChange> {};

TEST_P(FileChangedDuringTransaction, FailsTheLaterCallsAndTheCommitKeepingNothing) {
    const FileChange& c = GetParam();
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Before", u"v", u"1"), ERROR_SUCCESS);
    const std::string copy = dir_ + "/copy.sqlite";
    // The copy is taken before the transaction, so it is a valid registry that holds Before but
    // not Inside.
    regtest::WriteFile(copy, regtest::ReadFile(registry_));
    // Keeps the copy from being refused for its mode, which would hide the failure this test is
    // after.
    ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
    ASSERT_EQ(ComRtRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Inside", u"v", u"1"), ERROR_SUCCESS);
    const std::string change = c.what;
    if (change == "replaced") {
        // Puts a different file under the same path, while the one in use by the transaction loses
        // its name.
        ASSERT_EQ(std::rename(copy.c_str(), registry_.c_str()), 0);
    } else if (change == "loosened") {
        ASSERT_EQ(chmod(registry_.c_str(), 0620), 0);
    } else {
        // Leaves the file alone and points the registry's location at the copy; this is the "named
        // elsewhere" case.
        setenv("COMRT_REGISTRY", copy.c_str(), 1);
    }
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Later", u"v", u"1"), c.failure);
    EXPECT_NE(regtest::TakeErrorDescription().find(c.inDescription), std::string::npos);
    // Undoes the loosened mode and the changed location. A replaced file stays replaced, so from
    // here on the path holds the copy.
    ASSERT_EQ(chmod(registry_.c_str(), 0600), 0);
    setenv("COMRT_REGISTRY", registry_.c_str(), 1);
    // Once failed, it stays failed: the earlier writes are gone.
    std::u16string text;
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\Inside", u"v", text), c.failure);
    // The commit reports the first failure again instead of success, and it still closes the
    // transaction, so the reads below look at the file itself.
    EXPECT_EQ(ComRtRegistryEndTransaction(TRUE), c.failure);
    EXPECT_NE(regtest::TakeErrorDescription().find("nothing of the registry transaction"),
              std::string::npos);
    EXPECT_EQ(Read(u"Software\\Inside"), NotFound());
    EXPECT_EQ(Read(u"Software\\Later"), NotFound());
    // Holds in every case, because Before is in the original file and in the copy.
    EXPECT_EQ(Read(u"Software\\Before"), u"1");
}

// A loosened mode gives the same status as it does outside a transaction; the other two changes
// give ERROR_CANTWRITE and are told apart by their descriptions.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileChangedDuringTransaction,
    ::testing::Values(FileChange{"replaced", ERROR_CANTWRITE, "was replaced"},
                      FileChange{"loosened", ERROR_ACCESS_DENIED, "writable by group or others"},
                      FileChange{"named elsewhere", ERROR_CANTWRITE, "registry file changed"}),
    regtest::CaseName<FileChange>);

} // namespace
