/*
 * Builds files, folders, links and special files with POSIX calls and checks what the
 * Windows-style calls say about them: attribute bits, error codes and file times. Most tests make
 * an entry, query it by path or through a find record, and compare whole values, so an extra bit
 * fails as surely as a missing one. The last-error value is set before a call whose code is
 * checked in a loop, so that what is read afterwards came from that call.
 */
#include "platform/kernel32.h"
#include "temp_folder.h"

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace wex::platform::testing {
namespace {

using AttributesTest = PlatformTest;

// make builds the entry called name inside the folder it is given. GetFileAttributesA must return
// exactly expected, and the find record exactly expected | recordOnly.
struct AttributeCase {
    const char* name;
    std::function<void(const TempFolder&)> make;
    DWORD expected;
    // Bits only the directory record carries.
    DWORD recordOnly = 0;
};

TEST_F(AttributesTest, BitsFollowTheKindModeAndName) {
    const AttributeCase cases[] = {
        {"plain", [](const TempFolder& d) { WriteFile(d / "plain", "x"); }, FILE_ATTRIBUTE_ARCHIVE},
        {"folder", [](const TempFolder& d) { MakeFolder(d / "folder"); }, FILE_ATTRIBUTE_DIRECTORY},
        {"readonly",
         [](const TempFolder& d) {
             WriteFile(d / "readonly", "x");
             // The mode is changed after the write, because an ordinary user could no longer open
             // the file for writing once 0444 is set.
             chmod((d / "readonly").c_str(), 0444);
         },
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {"readonly-folder",
         [](const TempFolder& d) {
             MakeFolder(d / "readonly-folder");
             chmod((d / "readonly-folder").c_str(), 0555);
         },
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
        {".hidden", [](const TempFolder& d) { WriteFile(d / ".hidden", "x"); },
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {".cache", [](const TempFolder& d) { MakeFolder(d / ".cache"); },
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"fifo", [](const TempFolder& d) { mkfifo((d / "fifo").c_str(), 0644); },
         FILE_ATTRIBUTE_SYSTEM},
        {"socket",
         [](const TempFolder& d) {
             const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string path = d / "socket";
             // copy adds no terminator. The zeroed address and the byte held back by the minus one
             // supply it; a longer path would be cut short.
             path.copy(addr.sun_path, sizeof addr.sun_path - 1);
             bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
             // bind has already made the entry in the folder, and closing the descriptor does not
             // remove it.
             close(s);
         },
         FILE_ATTRIBUTE_SYSTEM},
        {"link-to-file",
         [](const TempFolder& d) {
             WriteFile(d / "target", "x");
             // Mode 0400 sits on the target, so the read-only bit expected for the link shows that
             // the query went through the link to the file.
             chmod((d / "target").c_str(), 0400);
             symlink("target", (d / "link-to-file").c_str());
         },
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {"link-to-folder",
         [](const TempFolder& d) {
             MakeFolder(d / "dest");
             // The path query sees a plain folder through the link, while the find record must add
             // the reparse bit to the same attributes.
             symlink("dest", (d / "link-to-folder").c_str());
         },
         FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const AttributeCase& c : cases) {
        // A new folder for each case, so that entries left by one cannot meet those of the next.
        TempFolder folder;
        c.make(folder);
        // Any nonzero value would do: a zero read afterwards shows that success clears the last
        // error.
        SetLastError(1234);
        EXPECT_EQ(GetFileAttributesA((folder / c.name).c_str()), c.expected) << c.name;
        EXPECT_EQ(GetLastError(), 0u) << c.name;
        // The directory record carries the same bits, and marks a link to a folder as Windows
        // marks one, so that no walk enters it.
        WIN32_FIND_DATAA record{};
        // With no wildcard in the pattern, the search yields the record of this one entry.
        HANDLE h = FindFirstFileA((folder / c.name).c_str(), &record);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(record.dwFileAttributes, c.expected | c.recordOnly) << c.name;
        // dwReserved0 carries a reparse tag only when the reparse bit is set, so it is left
        // unchecked for the other kinds.
        if (c.recordOnly != 0) {
            EXPECT_EQ(record.dwReserved0, static_cast<DWORD>(IO_REPARSE_TAG_SYMLINK)) << c.name;
        }
        FindClose(h);
    }
}

TEST_F(AttributesTest, DeviceIsASystemEntry) {
    EXPECT_EQ(GetFileAttributesA("/dev/null"), static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM));
}

TEST_F(AttributesTest, FailuresCarryTheirCodes) {
    WriteFile(dir_ / "file", "x");
    symlink("nowhere", (dir_ / "dangling").c_str());
    // Two links that name each other, so resolving either one never reaches an entry.
    symlink("loop-b", (dir_ / "loop-a").c_str());
    symlink("loop-a", (dir_ / "loop-b").c_str());
    struct Case {
        std::string path;
        DWORD code;
    };
    // A missing last component is a file not found; a missing or non-folder component before it is
    // a path not found. The 4096 slashes would name the root if they were not one character more
    // than Linux accepts with the terminator. The last name is not valid UTF-8 and must simply be
    // absent, not rejected for its bytes.
    const Case cases[] = {
        {dir_ / "missing", ERROR_FILE_NOT_FOUND},
        {dir_ / "missing/deeper", ERROR_PATH_NOT_FOUND},
        {dir_ / "file/below", ERROR_PATH_NOT_FOUND},
        {dir_ / "dangling", ERROR_FILE_NOT_FOUND},
        {dir_ / "loop-a", ERROR_CANT_RESOLVE_FILENAME},
        {"", ERROR_PATH_NOT_FOUND},
        {std::string(4096, '/'), ERROR_FILENAME_EXCED_RANGE},
        {dir_ / "\xc3\x28", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(c.path.c_str()), INVALID_FILE_ATTRIBUTES)
            << c.path.substr(0, 80);
        EXPECT_EQ(GetLastError(), c.code) << c.path.substr(0, 80);
    }
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The path query follows the link and fails, but a listing must still show the name, and without a
// target it cannot be marked as a folder.
TEST_F(AttributesTest, DanglingLinkIsStillAnEntryOfTheListing) {
    symlink("nowhere", (dir_ / "dangling").c_str());
    WIN32_FIND_DATAA record{};
    HANDLE h = FindFirstFileA((dir_ / "dangling").c_str(), &record);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    FindClose(h);
}

uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// FILETIME counts steps of 100 ns from 1601, and 11644473600 is the number of seconds from there
// to 1970. For 1622543400 s and 123456700 ns the sum is 13267017000 * 10000000 + 1234567 =
// 132670170001234567.
uint64_t TicksOf(time_t seconds, long nanoseconds) {
    return (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull +
           static_cast<uint64_t>(nanoseconds) / 100;
}

TEST_F(AttributesTest, TimesAreUtcFileTimes) {
    const std::string path = dir_ / "dated";
    WriteFile(path, "x");
    const time_t created = time(nullptr);
    // 2021-06-01 10:30:00.1234567 UTC written, 2020-01-02 03:04:05 UTC accessed.
    const timespec times[2] = {{1577934245, 0}, {1622543400, 123456700}};
    // utimensat takes the access time first and the write time second. The two differ by more than
    // a year, so swapped fields would show.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    WIN32_FIND_DATAA record{};
    HANDLE h = FindFirstFileA(path.c_str(), &record);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ(Ticks(record.ftLastWriteTime), TicksOf(1622543400, 123456700));
    EXPECT_EQ(Ticks(record.ftLastAccessTime), TicksOf(1577934245, 0));
    // Birth time or, failing that, the status change: either lies around the moment of writing,
    // never at the times set afterwards.
    const uint64_t creation = Ticks(record.ftCreationTime);
    // Five seconds either way allow for the whole-second clock and a slow run.
    EXPECT_GE(creation, TicksOf(created - 5, 0));
    EXPECT_LE(creation, TicksOf(created + 5, 0));
}

} // namespace
} // namespace wex::platform::testing
