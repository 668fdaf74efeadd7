/*
 * Appends folders to the watch list and records the files each holds, with its subfolders where
 * asked, as the state a watch starts from. AddFolder checks the path, fills the slot just past the
 * counted entries and has TakeSnapshot list into it; ListFolderFiles directs each listing to the
 * entry, to one of its subfolders or to the separate new listing. The entry counts only once its
 * snapshot is complete. While a snapshot is in progress, a further addition is refused through
 * snapshotDepth_.
 */
#include "watcher/file_change_notification.h"

#include "contract/errors.h"
#include "platform/path_separator.h"
#include "platform/path_test.h"
#include "watcher/folder_listing.h"
#include "watcher/list_lock.h"
#include "watcher/system_error_text.h"

#include <limits>

namespace wex {

namespace {

constexpr char kSeparator = platform::kPathSeparator;

// A list left with spare capacity by its growth gives it back: the snapshot is kept for the
// whole watch.
void Fit(FileList& files) {
    if (files.capacity() > files.size()) {
        files.shrink_to_fit();
    }
}

} // namespace

void FileChangeNotification::AddFolder(std::string folder, uint32_t flags,
                                       int16_t includeSubFolders) {
    if (folder.empty()) {
        throw Error(kErrInvalidArgument, kSourceRuntime, kTextInvalidArgument);
    }
    if (snapshotDepth_ > 0) {
        throw Error(kErrLocked, kSourceRuntime, kTextLocked);
    }
    // A path with an embedded NUL names nothing the system could find.
    if (folder.find('\0') != std::string::npos || !platform::PathEntryExists(folder.c_str())) {
        throw Error(kErrFolderNotFound, kSourceWatchFolder, kTextFolderNotFound);
    }
    // The count is also the next 16-bit index: the last entry accepted gets index 32766 and brings
    // the count to 32767, so the increment below cannot overflow.
    if (watchCount_ == std::numeric_limits<int16_t>::max()) {
        throw Error(kErrOverflow, kSourceRuntime, kTextOverflow);
    }
    // File and subfolder names are joined to a path that ends in a separator: "/data" is stored as
    // "/data/", while "/" stays as it is.
    if (folder.back() != kSeparator) {
        folder += kSeparator;
    }
    const int16_t index = watchCount_;
    const auto slot = static_cast<size_t>(index);
    // A failed addition may have left its uncounted entry here; this one takes its place.
    watchList_.resize(slot + 1);
    // Kept in step with watchList_, since the wait takes the handles as one array and its result
    // is used as the entry's index. The handle stays null until Start opens one.
    waitHandles_.resize(slot + 1);
    watchList_[slot] = WatchEntry{};
    waitHandles_[slot] = nullptr;
    WatchEntry& entry = watchList_[slot];
    entry.Path = std::move(folder);
    entry.WatchFlags = flags;
    entry.IncludeSubFolders = includeSubFolders;
    try {
        TakeSnapshot(index);
    } catch (const ListingFailure& failure) {
        throw Error(kErrFolderNotFound, kSourceWatchFolder, GetSystemErrorText(failure.code));
    }
    // Reached only when nothing was thrown, so a half-filled entry is never armed by Start, which
    // goes by this count.
    ++watchCount_;
}

void FileChangeNotification::TakeSnapshot(int16_t index) {
    const ListLock lock(snapshotDepth_);
    const auto slot = static_cast<size_t>(index);
    const std::string path = watchList_[slot].Path;
    const bool tree = watchList_[slot].IncludeSubFolders != 0;
    {
        WatchEntry& entry = watchList_[slot];
        entry.Files.assign(1, FileEntry{});
        entry.FileCount = 0;
        entry.FileIndex.Reset();
        entry.SubFolderSlotsValid = false;
        if (tree) {
            entry.SubFolders.assign(1, SubFolderEntry{});
        }
    }
    std::vector<std::string> subfolders;
    // The same read that lists the root's files also gathers its subfolder names, which the walk
    // below starts from.
    ListFolderFiles(path, index, ListTarget::WatchFiles, 0, tree ? &subfolders : nullptr);
    if (tree) {
        ScanWalk walk;
        // The root is marked as reached before the walk, so that a link leading back to it can be
        // recognised.
        if (const std::optional<FolderIdentity> id = IdentityOfFolder(path.c_str())) {
            walk.reached.insert(*id);
        }
        ScanSubFolders(path, index, subfolders, walk);
        watchList_[slot].SubFolders.shrink_to_fit();
    }
    ReleaseEmptyLists(watchList_[slot]);
}

void FileChangeNotification::ReleaseEmptyLists(WatchEntry& entry) {
    if (entry.FileCount == 0) {
        // Swapping with a new list gives the memory back, which clear() need not do.
        FileList().swap(entry.Files);
    }
    if (entry.IncludeSubFolders != 0) {
        for (SubFolderEntry& sub : entry.SubFolders) {
            if (sub.FileCount == 0) {
                FileList().swap(sub.Files);
            }
        }
    }
}

void FileChangeNotification::ListFolderFiles(std::string_view path, int16_t watchIndex,
                                             ListTarget target, int16_t subIndex,
                                             std::vector<std::string>* subfolders,
                                             bool* enumerated) {
    // Reset first, so a listing that throws leaves zero here and not the previous call's count.
    listedCount_ = 0;
    ListingTarget into;
    into.subfolders = subfolders;
    into.enumerated = enumerated;
    switch (target) {
    case ListTarget::WatchFiles: {
        WatchEntry& entry = watchList_[static_cast<size_t>(watchIndex)];
        into.files = &entry.Files;
        into.count = &entry.FileCount;
        break;
    }
    case ListTarget::SubFolderFiles: {
        SubFolderEntry& sub =
            watchList_[static_cast<size_t>(watchIndex)].SubFolders[static_cast<size_t>(subIndex)];
        into.files = &sub.Files;
        into.count = &sub.FileCount;
        break;
    }
    case ListTarget::NewListing:
        newListing_.clear();
        into.files = &newListing_;
        break;
    }
    // The files added before an overflow stay, and the list is still fitted.
    struct FitOnExit {
        FileList* files;
        bool fit;
        ~FitOnExit() {
            if (fit) {
                Fit(*files);
            }
        }
    } fit{into.files, target != ListTarget::NewListing};
    listedCount_ = ListFolder(path, into);
}

} // namespace wex
