/*
 * Exercises the listing calls on real files in a temporary folder: which names a pattern matches,
 * what a record contains, and how a listing fails or ends. A listing starts with FindFirstFileA,
 * which already delivers the first record, goes on with FindNextFileA until it returns false, and
 * is released with FindClose. The last error tells a normal end from a failure, so it is read
 * before another call can change it. Where the order of names is not fixed, the tests sort before
 * comparing.
 */
#include "platform/kernel32.h"
#include "temp_folder.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace wex::platform::testing {
namespace {

// Every name FindFirstFileA/FindNextFileA deliver for a pattern, in their order; the last error
// after the final call goes to `endCode`.
std::vector<std::string> Enumerate(const std::string& pattern, DWORD* endCode = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA record{};
    HANDLE h = FindFirstFileA(pattern.c_str(), &record);
    if (h == INVALID_HANDLE_VALUE) {
        // No handle was opened on this path, so there is nothing to close; the caller gets an
        // empty list and the code that says why.
        if (endCode)
            *endCode = GetLastError();
        return names;
    }
    // The body runs before the first FindNextFileA because the record already holds an entry; a
    // plain while loop would lose it.
    do {
        // The name is copied because the next call reuses the same record.
        names.emplace_back(record.cFileName);
    } while (FindNextFileA(h, &record));
    // Read before FindClose, so that closing cannot replace the code that ended the listing.
    if (endCode)
        *endCode = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

using FindFilesTest = PlatformTest;

TEST_F(FindFilesTest, StarAndStarDotStarListEverythingWithTheDotEntriesFirst) {
    WriteFile(dir_ / "a.b", "x");
    WriteFile(dir_ / "noext", "x");
    WriteFile(dir_ / ".profile", "x");
    MakeFolder(dir_ / "sub");
    // Both patterns must give the same list: the second also matches names without a dot, such as
    // noext and sub.
    for (const char* pattern : {"/*", "/*.*"}) {
        DWORD end = 0;
        std::vector<std::string> names = Enumerate(dir_.Path() + pattern, &end);
        EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_FILES)) << pattern;
        // Stops here on a wrong count, since the indexing and the sort from the third name below
        // rely on enough entries.
        ASSERT_EQ(names.size(), 6u) << pattern;
        EXPECT_EQ(names[0], ".");
        EXPECT_EQ(names[1], "..");
        // Only the part after the dot entries is sorted, so their leading position is still
        // checked as it was delivered.
        std::sort(names.begin() + 2, names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".profile", "a.b", "noext", "sub"}));
    }
}

TEST_F(FindFilesTest, OtherPatternsMatchStarAndQuestionMarkIgnoringCase) {
    // Two of these names differ only in case, so the folder must be on a case-sensitive file
    // system to hold both.
    for (const char* name : {"Report.TXT", "report.txt", "notes.md", "r.txt", "Ärger.txt", "x"})
        WriteFile(dir_ / name, "");
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    };
    // Expected names are in byte order, as the sort leaves them: capitals before small letters,
    // r.txt before report.txt because the dot sorts before e, and the name starting with a
    // multi-byte character last.
    const Case cases[] = {
        {"*.txt", {"Report.TXT", "r.txt", "report.txt", "Ärger.txt"}},
        {"REPORT.*", {"Report.TXT", "report.txt"}},
        {"?.txt", {"r.txt"}},
        {"?rger.txt", {"Ärger.txt"}}, // ? is one character, not one byte
        {"ärger.TXT", {"Ärger.txt"}},
        {"*o*", {"Report.TXT", "notes.md", "report.txt"}},
        {"x", {"x"}},
        {"*.zip", {}},
    };
    for (const Case& c : cases) {
        DWORD end = 0;
        std::vector<std::string> names = Enumerate(dir_ / c.pattern, &end);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.pattern;
        // With no match, the code comes from FindFirstFileA itself: not found, rather than the
        // no-more-files code that ends a listing which had entries.
        if (c.expected.empty()) {
            EXPECT_EQ(end, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.pattern;
        }
    }
}

TEST_F(FindFilesTest, RecordCarriesSizeSplitInHalvesAndTimes) {
    const std::string big = dir_ / "big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // A sparse file: five GiB of size without five GiB of disk.
    ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
    close(fd);
    WIN32_FIND_DATAA record{};
    HANDLE h = FindFirstFileA(big.c_str(), &record);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(record.cFileName, "big");
    // Five GiB are 4 GiB plus 1 GiB: the high half counts units of 4 GiB and is 1, and the low
    // half holds the remaining 2^30 bytes.
    EXPECT_EQ(record.nFileSizeHigh, 1u);
    EXPECT_EQ(record.nFileSizeLow, 1u << 30);
    EXPECT_EQ(record.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    // The high half grows by one about every 429 seconds from 1601 on, so a time that was really
    // filled in cannot have 0 there.
    EXPECT_NE(record.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_FALSE(FindNextFileA(h, &record));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    // The end is final: asking again does not start over.
    EXPECT_FALSE(FindNextFileA(h, &record));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
}

TEST_F(FindFilesTest, FolderThatCannotBeListedFailsWithItsCode) {
    WriteFile(dir_ / "file", "x");
    struct Case {
        std::string pattern;
        DWORD code;
    };
    // A missing folder and a missing entry get different codes. A wildcard in the folder part is
    // not expanded, so the pattern with a star before the slash looks for a folder of that name. A
    // trailing slash leaves no entry name to find, while an empty pattern counts as a missing
    // path.
    const Case cases[] = {
        {dir_ / "missing/*", ERROR_PATH_NOT_FOUND},
        {dir_ / "file/*", ERROR_DIRECTORY},
        {dir_ / "nothing-like-this", ERROR_FILE_NOT_FOUND},
        {dir_ / "*/x", ERROR_PATH_NOT_FOUND},
        {dir_.Path() + "/", ERROR_FILE_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
        {std::string(5000, 'a'), ERROR_FILENAME_EXCED_RANGE},
        {dir_ / "bad\xff\xfe/*", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAA record{};
        SetLastError(0);
        EXPECT_EQ(FindFirstFileA(c.pattern.c_str(), &record), INVALID_HANDLE_VALUE)
            << c.pattern.substr(0, 80);
        EXPECT_EQ(GetLastError(), c.code) << c.pattern.substr(0, 80);
    }
    WIN32_FIND_DATAA record{};
    EXPECT_EQ(FindFirstFileA(nullptr, &record), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FindFilesTest, NameThatIsNotUtf8IsListedByItsBytesAndCanBeQueried) {
    WriteFile(dir_ / "good", "");
    // The byte 0xFF never occurs in valid UTF-8, so this name cannot be decoded and must pass
    // through unchanged.
    WriteFile(dir_ / "bad\xff", "");
    std::vector<std::string> names = Enumerate(dir_ / "*");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "bad\xff", "good"}));
    EXPECT_EQ(GetFileAttributesA((dir_ / "bad\xff").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    // The question mark takes the undecodable byte as one character, and the letters before it
    // still match regardless of case.
    EXPECT_EQ(Enumerate(dir_ / "BAD?"), (std::vector<std::string>{"bad\xff"}));
    EXPECT_EQ(Enumerate(dir_ / "*\xff"), (std::vector<std::string>{"bad\xff"}));
}

TEST_F(FindFilesTest, FolderRemovedDuringTheListingEndsItWithPathNotFound) {
    const std::string gone = dir_ / "gone";
    MakeFolder(gone);
    WriteFile(gone + "/f", "");
    WIN32_FIND_DATAA record{};
    HANDLE h = FindFirstFileA((gone + "/*").c_str(), &record);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The file has to go first, because rmdir refuses a folder that is not empty. The open listing
    // does not prevent the removal.
    ASSERT_EQ(unlink((gone + "/f").c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    int calls = 0;
    // Entries read ahead may still arrive. One of the three was delivered by FindFirstFileA, so at
    // most two more can follow, and the limit also keeps a faulty listing from looping forever.
    while (FindNextFileA(h, &record))
        ASSERT_LT(++calls, 3) << "entries keep coming from a removed folder";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(FindClose(h));
}

TEST_F(FindFilesTest, ClosedForeignAndForgedHandlesAreRefused) {
    WIN32_FIND_DATAA record{};
    HANDLE h = FindFirstFileA((dir_ / "*").c_str(), &record);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FindClose(h));
    // The slot is reused at once; the old handle must still be dead.
    HANDLE reused = FindFirstFileA((dir_ / "*").c_str(), &record);
    ASSERT_NE(reused, INVALID_HANDLE_VALUE);
    // A live handle of another kind: the listing calls must refuse it by its kind, not merely
    // because it is closed or unknown.
    HANDLE change =
        FindFirstChangeNotificationA(dir_.Path().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    for (HANDLE bad : {h, change, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr),
                       reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x12345678))}) {
        SetLastError(0);
        EXPECT_FALSE(FindNextFileA(bad, &record));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(FindClose(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // The refused calls must not have disturbed the live handles: the listing still continues, and
    // the change handle can still be closed by its own function.
    EXPECT_TRUE(FindNextFileA(reused, &record));
    EXPECT_TRUE(FindClose(reused));
    EXPECT_TRUE(FindCloseChangeNotification(change));
}

} // namespace
} // namespace wex::platform::testing
