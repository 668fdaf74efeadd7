#include "watcher/file_change_notification.h"

#include "platform/path_separator.h"
#include "record/changed_file_info.h"
#include "watcher/change_detection.h"

namespace wex {

// The folder itself first, then the recorded subfolders from the last recorded down to the
// first; a blank subfolder entry is no folder and ends the walk. Any failure ends it with no
// record: detection reports nothing rather than failing the watch.
comrt::ComPtr<_ChangedFileInfo> FileChangeNotification::FindChangedFile(const WatchEntry& entry) {
    try {
        static const FileList kEmpty;
        std::string path = entry.Path;
        const FileList* old = entry.FileCount > 0 ? &entry.Files : &kEmpty;
        auto k =
            static_cast<int32_t>(entry.IncludeSubFolders != 0 ? entry.SubFolders.size() : 0) - 1;
        for (;;) {
            ListFolderFiles(path, 0, ListTarget::NewListing, 0);
            if (const FileEntry* found = CompareFileLists(*old, newListing_)) {
                return comrt::ComPtr<_ChangedFileInfo>(MakeChangedFileInfo(path, *found));
            }
            if (k < 0) {
                return nullptr;
            }
            const SubFolderEntry& sub = entry.SubFolders[static_cast<size_t>(k)];
            if (sub.Path.empty()) {
                return nullptr;
            }
            path.assign(sub.Path).append(1, platform::kPathSeparator);
            old = sub.FileCount > 0 ? &sub.Files : &kEmpty;
            --k;
        }
    } catch (...) {
        return nullptr;
    }
}

} // namespace wex
