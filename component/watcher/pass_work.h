// What one pass over a signalled entry gathers before it raises anything: the names it is to
// examine, the folders it compares in full, the new order of subfolders, and the changes found.
#pragma once

#include "contract/errors.h"
#include "contract/time_text.h"
#include "platform/change_touches.h"
#include "platform/path_separator.h"
#include "watcher/file_change_notification.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wex {

struct FileChangeNotification::PassWork {
    // Nothing is known of what changed: the whole entry is compared.
    bool walk = false;
    platform::ChangeTouches due;
    // Files a walk leaves alone because they are still being written (folder key, NUL, name).
    std::unordered_set<std::string> held;
    // Files examined because they were held back as long as they may be (same keys).
    std::unordered_set<std::string> holdRunOut;
    // Folders whose every file is compared: new ones, and all of them in a walk.
    std::unordered_set<std::string> whole;
    // The subfolder names of a folder in its listing's order, where the tree changed below it.
    std::unordered_map<std::string, std::vector<std::string>> childOrder;
    bool treeChanged = false;
    std::vector<Difference> differences;
    // A failed update of the tree, raised once the changes found have been.
    std::optional<Error> deferred;
    ZoneCache zones;

    uint32_t KeyIndex(const std::string& key) {
        const auto [it, added] = keyIndex_.try_emplace(key, static_cast<uint32_t>(keys_.size()));
        if (added) {
            keys_.push_back(key);
        }
        return it->second;
    }
    const std::string& Key(uint32_t i) const { return keys_[i]; }

private:
    std::vector<std::string> keys_;
    std::unordered_map<std::string, uint32_t> keyIndex_;
};

namespace pass_paths {

inline constexpr char kSeparator = platform::kPathSeparator;

// A folder's key is its path without the trailing separator (a file-system root keeps it).
inline std::string RootKey(const std::string& path) {
    if (path.size() > 1 && path.back() == kSeparator) {
        return path.substr(0, path.size() - 1);
    }
    return path;
}

inline std::string ChildKey(std::string_view parent, std::string_view name) {
    std::string key(parent);
    if (key.empty() || key.back() != kSeparator) {
        key += kSeparator;
    }
    key.append(name);
    return key;
}

inline std::string FolderPath(const std::string& key) {
    return key.back() == kSeparator ? key : key + kSeparator;
}

inline std::string ParentKey(const std::string& key) {
    const size_t at = key.rfind(kSeparator);
    if (at == std::string::npos) {
        return {};
    }
    return key.substr(0, at == 0 ? 1 : at);
}

inline std::string_view LeafName(const std::string& key) {
    const size_t at = key.rfind(kSeparator);
    return std::string_view(key).substr(at == std::string::npos ? 0 : at + 1);
}

inline bool IsBelow(const std::string& key, const std::string& top) {
    if (key.size() <= top.size() || key.compare(0, top.size(), top) != 0) {
        return false;
    }
    return top.back() == kSeparator || key[top.size()] == kSeparator;
}

inline bool IsDotName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

} // namespace pass_paths

} // namespace wex
