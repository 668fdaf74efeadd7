// Folders whose names hold the characters of Win32 patterns, watched end to end: anyone who can
// make a folder in a shared tree must not be able to hide files from the watch by its name.
#include "reliability_support.h"

#include <algorithm>
#include <set>

namespace wex {
namespace {

using namespace testing_support;
using reliability::WatchUntil;

struct WildcardCase {
    // All relative to the case's own folder.
    const char* watched;
    bool tree;
    // Where the new file is written: the watched folder or a subfolder of its tree.
    const char* writtenIn;
    // A folder the watched one's name would select as a pattern; it is never watched.
    const char* lookalike;
};

const WildcardCase kCases[] = {
    {"we?rd", false, "we?rd", "weird"},
    {"a*b", false, "a*b", "aXYb"},
    {"[x]", false, "[x]", "x"},
    {"Why?/inbox", false, "Why?/inbox", "Whys/inbox"},
    {"*.*", false, "*.*", "plain.txt"},
    {"tree", true, "tree/sub?q", "tree-lookalike"},
    {"tree", true, "tree/*.*/[x]", "tree-lookalike"},
    {"Why?", true, "Why?/sub?q", "Whys"},
};

using WildcardFolders = WatchedTreeTest;

// Every file name in the snapshot, with its folder.
std::set<std::string> Snapshot(const WatchEntry& e) {
    std::set<std::string> out;
    for (int16_t i = 0; i < e.FileCount; ++i) {
        out.insert(e.Path + e.Files[static_cast<size_t>(i)].Name);
    }
    for (const SubFolderEntry& sub : e.SubFolders) {
        for (int16_t i = 0; i < sub.FileCount; ++i) {
            out.insert(sub.Path + "/" + sub.Files[static_cast<size_t>(i)].Name);
        }
    }
    return out;
}

TEST_F(WildcardFolders, FileWrittenInAFolderNamedWithWildcardsIsReported) {
    int n = 0;
    for (const WildcardCase& c : kCases) {
        SCOPED_TRACE(c.writtenIn);
        const std::string base = "case" + std::to_string(n++) + "/";
        tree.File(base + c.watched + "/old");
        tree.File(base + c.writtenIn + "/old");
        tree.File(base + c.lookalike + "/old");
        comrt::ComPtr<FileChangeNotification> watcher = MakeFileChangeNotification();
        comrt::ComPtr<EventSink> events = comrt::MakeObject<EventSink>();
        const Connection connected(watcher.get(), events.get());
        ASSERT_EQ(Add(watcher.get(), tree.Path(base + c.watched), c.tree), S_OK);
        ASSERT_EQ(watcher->WatchCount(), 1);
        // The snapshot holds what is in the folders of that name, and nothing of the lookalike.
        std::set<std::string> expected{tree.Path(base + c.watched + "/old"),
                                       tree.Path(base + c.writtenIn + "/old")};
        EXPECT_EQ(Snapshot(watcher->WatchList()[0]), expected);

        const Timeout writer(150, [&] {
            reliability::PlaceFile(tree.Path(base + c.lookalike + "/new"));
            reliability::PlaceFile(tree.Path(base + c.writtenIn + "/new"));
            return false;
        });
        bool timedOut = false;
        const HRESULT hr = WatchUntil(
            watcher.get(),
            [&] {
                return std::any_of(events->changes.begin(), events->changes.end(),
                                   [](const auto& r) { return r && NameOf(r.get()) == "new"; });
            },
            std::chrono::seconds(10), &timedOut);
        EXPECT_EQ(hr, S_OK);
        EXPECT_FALSE(timedOut) << "the new file was never reported";
        ASSERT_EQ(events->changes.size(), 1u);
        EXPECT_EQ(NameOf(events->changes[0].get()), "new");
        EXPECT_EQ(PathOf(events->changes[0].get()), tree.Folder(base + c.writtenIn));
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

} // namespace
} // namespace wex
