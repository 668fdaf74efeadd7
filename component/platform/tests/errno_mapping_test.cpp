// Each errno of the layer's mapping, made to happen for real, and the code each path-taking call
// gives for it: a wrong row shows only when the system call behind it really fails.
#include "change_handle.h"
#include "platform/folder_names.h"
#include "platform/kernel32.h"
#include "temp_folder.h"
#include "unprivileged.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wex::platform::testing {
namespace {

DWORD Attributes(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ? ERROR_SUCCESS
                                                                       : GetLastError();
}

DWORD AttributesEx(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ? ERROR_SUCCESS
                                                                            : GetLastError();
}

DWORD Find(const std::string& pattern) {
    WIN32_FIND_DATAA record{};
    const HANDLE h = FindFirstFileA(pattern.c_str(), &record);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    FindClose(h);
    return ERROR_SUCCESS;
}

DWORD Notify(const std::string& folder) {
    const ChangeHandle change(folder, false, FILE_NOTIFY_CHANGE_FILE_NAME);
    return change.Valid() ? ERROR_SUCCESS : change.OpenError();
}

DWORD Names(const std::string& folder) {
    FolderNames names;
    return ReadFolderNames(folder.c_str(), names) ? ERROR_SUCCESS : GetLastError();
}

struct Call {
    const char* name;
    DWORD (*run)(const std::string& path);
};

constexpr Call kAttributes{"GetFileAttributesA", Attributes};
constexpr Call kAttributesEx{"GetFileAttributesExA", AttributesEx};
constexpr Call kFind{"FindFirstFileA", Find};
constexpr Call kNotify{"FindFirstChangeNotificationA", Notify};
constexpr Call kNames{"ReadFolderNames", Names};

struct ErrnoCase {
    const char* cause;
    Call call;
    // Relative to the test's folder.
    std::string path;
    DWORD expected;
};

const std::string kLongName(256, 'n');
const std::string kLongestName(255, 'n');

// The folder every case runs in: what each errno needs to arise.
class ErrnoMappingTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        WriteFile(dir_ / "file", "x");
        WriteFile(dir_ / kLongestName, "x");
        MakeFolder(dir_ / "folder");
        WriteFile(dir_ / "folder/inside", "x");
        ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
        ASSERT_EQ(symlink("nowhere", (dir_ / "dangling").c_str()), 0);
        ASSERT_EQ(symlink("loop-b", (dir_ / "loop-a").c_str()), 0);
        ASSERT_EQ(symlink("loop-a", (dir_ / "loop-b").c_str()), 0);
        // No rights at all, and the right to read the names without the right to reach them.
        for (const auto& [name, mode] : {std::pair{"locked", 0}, std::pair{"unsearchable", 0444}}) {
            MakeFolder(dir_ / name);
            WriteFile(dir_ / name + "/inside", "x");
            ASSERT_EQ(chmod((dir_ / name).c_str(), static_cast<mode_t>(mode)), 0);
        }
    }

    // The code each case gives, in a child set up by `run` when one is given. A child passes it
    // back through a pipe, since its exit status cannot hold it.
    void Expect(const ErrnoCase* begin, const ErrnoCase* end,
                int (*run)(const std::string& folder,
                           const std::function<int()>& check) = nullptr) {
        for (const ErrnoCase* c = begin; c != end; ++c) {
            const std::string path = dir_ / c->path;
            DWORD code = 0xDEADu;
            if (run == nullptr) {
                code = c->call.run(path);
            } else {
                int pipeFds[2];
                ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
                const int status = run(dir_.Path(), [&] {
                    const DWORD got = c->call.run(path);
                    return write(pipeFds[1], &got, sizeof got) == sizeof got ? 0 : 1;
                });
                close(pipeFds[1]);
                const bool received = read(pipeFds[0], &code, sizeof code) == sizeof code;
                close(pipeFds[0]);
                ASSERT_NE(status, -1) << "the child for " << c->cause << " could not be set up";
                ASSERT_TRUE(received && status == 0) << c->cause;
            }
            EXPECT_EQ(code, c->expected)
                << c->cause << ": " << c->call.name << "(" << c->path.substr(0, 40) << ")";
        }
    }
};

TEST_F(ErrnoMappingTest, EachErrnoCausedForRealGivesItsCode) {
    const ErrnoCase cases[] = {
        {"ENOENT, the entry", kAttributes, "missing", ERROR_FILE_NOT_FOUND},
        {"ENOENT, the entry", kAttributesEx, "missing", ERROR_FILE_NOT_FOUND},
        {"ENOENT, the entry, with a separator after it", kAttributes, "missing/",
         ERROR_FILE_NOT_FOUND},
        {"ENOENT, the entry a link names", kAttributes, "dangling", ERROR_FILE_NOT_FOUND},
        {"ENOENT, no entry matches", kFind, "missing", ERROR_FILE_NOT_FOUND},
        {"ENOENT, a folder on the way", kAttributes, "missing/deeper", ERROR_PATH_NOT_FOUND},
        {"ENOENT, a folder on the way", kAttributesEx, "missing/deeper", ERROR_PATH_NOT_FOUND},
        {"ENOENT, the folder", kFind, "missing/*", ERROR_PATH_NOT_FOUND},
        {"ENOENT, the folder a link names", kFind, "dangling/*", ERROR_PATH_NOT_FOUND},
        {"ENOENT, the folder", kNotify, "missing", ERROR_PATH_NOT_FOUND},
        {"ENOENT, a folder on the way", kNotify, "missing/deeper", ERROR_PATH_NOT_FOUND},
        {"ENOENT, the folder", kNames, "missing", ERROR_PATH_NOT_FOUND},

        {"ENOTDIR, a file on the way", kAttributes, "file/below", ERROR_PATH_NOT_FOUND},
        {"ENOTDIR, a file on the way", kAttributesEx, "file/below", ERROR_PATH_NOT_FOUND},
        {"ENOTDIR, the folder is a file", kFind, "file/*", ERROR_DIRECTORY},
        {"ENOTDIR, the folder is a fifo", kFind, "fifo/*", ERROR_DIRECTORY},
        {"ENOTDIR, a file above the folder", kFind, "file/below/*", ERROR_PATH_NOT_FOUND},
        {"ENOTDIR, the folder is a file", kNotify, "file", ERROR_DIRECTORY},
        {"ENOTDIR, a file above the folder", kNotify, "file/below", ERROR_PATH_NOT_FOUND},
        {"ENOTDIR, the folder is a file", kNames, "file", ERROR_DIRECTORY},
        {"ENOTDIR, a file above the folder", kNames, "file/below", ERROR_PATH_NOT_FOUND},

        {"ENAMETOOLONG, the entry", kAttributes, kLongName, ERROR_FILENAME_EXCED_RANGE},
        {"ENAMETOOLONG, the entry", kAttributesEx, kLongName, ERROR_FILENAME_EXCED_RANGE},
        {"ENAMETOOLONG, a folder on the way", kAttributes, kLongName + "/x",
         ERROR_FILENAME_EXCED_RANGE},
        {"ENAMETOOLONG, the pattern", kFind, kLongName, ERROR_FILENAME_EXCED_RANGE},
        {"ENAMETOOLONG, the folder", kFind, kLongName + "/*", ERROR_FILENAME_EXCED_RANGE},
        {"ENAMETOOLONG, the folder", kNotify, kLongName, ERROR_FILENAME_EXCED_RANGE},
        {"ENAMETOOLONG, the folder", kNames, kLongName, ERROR_FILENAME_EXCED_RANGE},
        {"no ENAMETOOLONG for the longest name", kAttributes, kLongestName, ERROR_SUCCESS},
        {"no ENAMETOOLONG for the longest name", kFind, kLongestName, ERROR_SUCCESS},
        {"no ENAMETOOLONG for a pattern of that length", kFind, kLongestName.substr(1) + "*",
         ERROR_SUCCESS},

        {"ELOOP, the entry", kAttributes, "loop-a", ERROR_CANT_RESOLVE_FILENAME},
        {"ELOOP, the entry", kAttributesEx, "loop-a", ERROR_CANT_RESOLVE_FILENAME},
        {"ELOOP, a folder on the way", kAttributes, "loop-a/x", ERROR_CANT_RESOLVE_FILENAME},
        {"ELOOP, the folder", kFind, "loop-a/*", ERROR_CANT_RESOLVE_FILENAME},
        {"ELOOP, the folder", kNotify, "loop-a", ERROR_CANT_RESOLVE_FILENAME},
        {"ELOOP, the folder", kNames, "loop-a", ERROR_CANT_RESOLVE_FILENAME},
        // A listing describes a looping link as itself.
        {"no ELOOP for a link listed", kFind, "loop-a", ERROR_SUCCESS},
    };
    Expect(std::begin(cases), std::end(cases));
}

int AsOrdinaryUser(const std::string& folder, const std::function<int()>& check) {
    return RunUnprivileged(folder, check);
}

TEST_F(ErrnoMappingTest, AccessRefusedToAnOrdinaryUserIsAccessDenied) {
    const ErrnoCase cases[] = {
        {"EACCES, a folder on the way", kAttributes, "locked/inside", ERROR_ACCESS_DENIED},
        {"EACCES, a folder on the way", kAttributesEx, "locked/inside", ERROR_ACCESS_DENIED},
        // Not 2: nobody can tell whether it is there.
        {"EACCES, a folder on the way", kAttributes, "locked/missing", ERROR_ACCESS_DENIED},
        {"EACCES, the folder", kFind, "locked/*", ERROR_ACCESS_DENIED},
        {"EACCES, the folder", kNotify, "locked", ERROR_ACCESS_DENIED},
        {"EACCES, the folder", kNames, "locked", ERROR_ACCESS_DENIED},
        // Its names can be read but none described: that is no empty folder.
        {"EACCES, the entries", kFind, "unsearchable/*", ERROR_ACCESS_DENIED},
        {"EACCES, the entry", kAttributes, "unsearchable/inside", ERROR_ACCESS_DENIED},
    };
    Expect(std::begin(cases), std::end(cases), AsOrdinaryUser);
}

int WithoutFreeDescriptors(const std::string&, const std::function<int()>& check) {
    return RunWithoutFreeDescriptors(check);
}

TEST_F(ErrnoMappingTest, DescriptorLimitIsTooManyOpenFiles) {
    const ErrnoCase cases[] = {
        {"EMFILE, opening the folder", kFind, "folder/*", ERROR_TOO_MANY_OPEN_FILES},
        {"EMFILE, opening the folder", kNames, "folder", ERROR_TOO_MANY_OPEN_FILES},
        // The instance limit of inotify gives the same errno; only a descriptor can tell them.
        {"EMFILE, making the inotify instance", kNotify, "folder", ERROR_TOO_MANY_OPEN_FILES},
        {"no EMFILE where no descriptor is needed", kAttributes, "folder/inside", ERROR_SUCCESS},
    };
    // With descriptors free every call succeeds, so that below it is the limit that fails them.
    // Meeting the layer's types here first also matters under UBSan: the child inherits its cache
    // of checked types, and checking one afresh would take a descriptor the child does not have.
    for (const ErrnoCase& c : cases)
        EXPECT_EQ(c.call.run(dir_ / c.path), static_cast<DWORD>(ERROR_SUCCESS)) << c.cause;
    Expect(std::begin(cases), std::end(cases), WithoutFreeDescriptors);
}

// No call of the subset writes, so a read-only file system is no reason for any of them to fail:
// its EROFS row is there for calls that would.
TEST_F(ErrnoMappingTest, ReadOnlyFileSystemFailsNoCall) {
    const ErrnoCase cases[] = {
        {"read-only", kAttributes, "folder/inside", ERROR_SUCCESS},
        {"read-only", kAttributesEx, "folder/inside", ERROR_SUCCESS},
        {"read-only", kFind, "folder/*", ERROR_SUCCESS},
        {"read-only", kNotify, "folder", ERROR_SUCCESS},
        {"read-only", kNames, "folder", ERROR_SUCCESS},
    };
    const std::string probe = dir_ / "folder/probe";
    const int readOnly = RunOnReadOnlyMount(dir_.Path(), [&] {
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        return fd < 0 && errno == EROFS ? 0 : 1;
    });
    if (readOnly == -1)
        GTEST_SKIP() << "no mount namespace here to mount the folder read-only in";
    ASSERT_EQ(readOnly, 0) << "the mount is not read-only";
    Expect(std::begin(cases), std::end(cases), RunOnReadOnlyMount);
}

} // namespace
} // namespace wex::platform::testing
