// Names with the characters Win32 patterns use are names like any other on POSIX: anyone who can
// make a folder could otherwise hide what is in it from every listing.
#include "change_handle.h"
#include "platform/folder_names.h"
#include "platform/kernel32.h"
#include "platform/path_test.h"
#include "temp_folder.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace wex::platform::testing {
namespace {

std::vector<std::string> Listed(const std::string& pattern, DWORD* error) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA record{};
    SetLastError(0);
    HANDLE h = FindFirstFileA(pattern.c_str(), &record);
    *error = GetLastError();
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        names.emplace_back(record.cFileName);
    } while (FindNextFileA(h, &record));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

struct HostileFolder {
    // The folder, relative to the test's own; its parents are made as well.
    const char* folder;
    // A sibling that the folder's name would select if it were read as a pattern or a glob.
    const char* lookalike;
};

const HostileFolder kHostileFolders[] = {
    {"we?rd", "weird"},   {"a*b", "aXYb"},
    {"[x]", "x"},         {"Why?/inbox", "Whys/inbox"},
    {"*.*", "plain.txt"}, {"*", "star"},
    {"?", "q"},           {"x*.*y", "x.y"},
    {"[!a]*", "b"},       {"sub?q/*.*/[", "subXq/a.b/["},
};

using WildcardNamesTest = PlatformTest;

TEST_F(WildcardNamesTest, FolderPartIsNeverAPatternInAnyCall) {
    for (const HostileFolder& c : kHostileFolders) {
        SCOPED_TRACE(c.folder);
        const TempFolder parent;
        const std::string folder = parent / c.folder;
        const std::string lookalike = parent / c.lookalike;
        for (const std::string& f : {folder, lookalike}) {
            // Made one level at a time: the folders on the way are hostile names too.
            for (size_t at = f.find('/', parent.Path().size() + 1); at != std::string::npos;
                 at = f.find('/', at + 1))
                mkdir(f.substr(0, at).c_str(), 0755);
            MakeFolder(f);
        }
        // The file inside carries the hostile name too: it is queried by that name.
        const std::string leaf(c.folder);
        const std::string inside = leaf.substr(leaf.rfind('/') + 1) + ".f";
        WriteFile(folder + "/" + inside, "12345");
        WriteFile(lookalike + "/other", "");

        struct Listing {
            std::string asked;
            std::vector<std::string> expected;
        };
        const Listing listings[] = {
            {folder + "/*.*", Sorted({".", "..", inside})},
            {folder + "/*", Sorted({".", "..", inside})},
            {folder + "/" + inside, {inside}},
        };
        for (const Listing& l : listings) {
            DWORD error = 0;
            EXPECT_EQ(Listed(l.asked, &error), l.expected) << l.asked;
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << l.asked;
        }

        FolderNames read;
        ASSERT_TRUE(ReadFolderNames(folder.c_str(), read));
        ASSERT_EQ(read.Entries().size(), 1u);
        EXPECT_EQ(read.Name(read.Entries()[0]), inside);

        EXPECT_EQ(GetFileAttributesA(folder.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        EXPECT_EQ(GetFileAttributesA((folder + "/" + inside).c_str()),
                  static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(
            GetFileAttributesExA((folder + "/" + inside).c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.nFileSizeLow, 5u);
        // The lookalike's file is not in the hostile folder, whatever a pattern would say.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA((folder + "/other").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

        EXPECT_TRUE(PathEntryExists(folder.c_str()));
        EXPECT_TRUE(PathEntryExists((folder + "/" + inside).c_str()));
        EXPECT_FALSE(PathEntryExists((folder + "/other").c_str()));

        for (const bool subtree : {false, true}) {
            const ChangeHandle change(folder, subtree, FILE_NOTIFY_CHANGE_FILE_NAME);
            ASSERT_TRUE(change.Valid()) << change.OpenError();
            EXPECT_FALSE(change.Signalled());
            WriteFile(folder + "/arrived" + (subtree ? "-tree" : ""), "");
            EXPECT_TRUE(change.Consume()) << "subtree " << subtree;
        }
    }
}

TEST_F(WildcardNamesTest, LastComponentOfAListingIsStillAPattern) {
    for (const char* name : {"we?rd", "weird", "wexrd", "a*b", "aXb", "[x]", "x"})
        WriteFile(dir_ / name, "");
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"we?rd", {"we?rd", "weird", "wexrd"}},
        {"a*b", {"a*b", "aXb"}},
        // Brackets select nothing special: the name of that spelling alone.
        {"[x]", {"[x]"}},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(Listed(dir_ / c.pattern, &error), c.expected) << c.pattern;
    }
}

TEST_F(WildcardNamesTest, CallsThatTakeNoPatternReadTheirLastComponentAsAName) {
    for (const char* name : {"weird", "a.b", "x"})
        WriteFile(dir_ / name, "");
    MakeFolder(dir_ / "sub");
    for (const char* name : {"we?rd", "*.*", "*", "[x]"}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA((dir_ / name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(PathEntryExists((dir_ / name).c_str()));
        const ChangeHandle change(dir_ / name, false, FILE_NOTIFY_CHANGE_FILE_NAME);
        EXPECT_FALSE(change.Valid());
        EXPECT_EQ(change.OpenError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
}

} // namespace
} // namespace wex::platform::testing
