#include "watcher/file_change_notification.h"

#include "contract/errors.h"
#include "platform/path_separator.h"
#include "platform/system_text.h"

#include <comrt/api.h>
#include <comrt/cpp/variant.h>

#include <limits>

namespace wex {

// The callers hold a reference to the watcher, so a sink that releases the client's last one
// does not destroy it under the scan.
void FileChangeNotification::RaiseScanStatus(const std::string& folder) {
    comrt::Variant name = comrt::Variant::String(platform::SystemToOle(folder));
    Fire(DISPID_ScanStatus, name.get(), 1);
}

// Each folder is read once per walk: the listing that gathered a folder's files also named its
// subfolders, so entering it needs no second enumeration. The events, the pump steps and the
// order in which entries are recorded and files listed are those of a walk that enumerates each
// folder again when it enters it.
void FileChangeNotification::ScanSubFolders(const std::string& path, int16_t watchIndex,
                                            const std::vector<std::string>& subfolders,
                                            ScanWalk& walk) {
    RaiseScanStatus(path);
    ComRtPumpStep();

    std::vector<std::string> entered;
    std::vector<std::vector<std::string>> below;
    entered.reserve(subfolders.size());
    below.reserve(subfolders.size());
    std::string full;
    for (const std::string& name : subfolders) {
        full.assign(path).append(name);
        // A folder reached again through a symbolic link is passed over like a "." entry: its
        // files are in the snapshot already, and entering it again would walk a loop forever.
        const std::optional<FolderIdentity> id = IdentityOfFolder(full.c_str());
        if (id && !walk.reached.insert(*id).second) {
            continue;
        }
        if (walk.subFolderCount == std::numeric_limits<int16_t>::max()) {
            throw Error(kErrOverflow, kSourceRuntime, kTextOverflow);
        }
        const int16_t subIndex = walk.subFolderCount;
        auto& list = watchList_[static_cast<size_t>(watchIndex)].SubFolders;
        // The first subfolder takes the blank element that the snapshot started with.
        if (static_cast<size_t>(subIndex) < list.size()) {
            list[static_cast<size_t>(subIndex)] = SubFolderEntry{};
        } else {
            list.emplace_back();
        }
        SubFolderEntry& sub = list[static_cast<size_t>(subIndex)];
        sub.Path = full;
        sub.Files.assign(1, FileEntry{});
        sub.Identity = id.value_or(FolderIdentity{});
        ++walk.subFolderCount;
        entered.push_back(name);
        below.emplace_back();
        full += platform::kPathSeparator;
        ListFolderFiles(full, watchIndex, ListTarget::SubFolderFiles, subIndex, &below.back());
    }
    for (size_t i = 0; i < entered.size(); ++i) {
        ScanSubFolders(path + entered[i] + platform::kPathSeparator, watchIndex, below[i], walk);
    }
}

} // namespace wex
