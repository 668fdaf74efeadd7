// Bringing a watched tree's subfolders up to date where folders arrived or left: what a fresh scan
// of that part of the tree would record now, in the order it would record it.
#include "watcher/file_change_notification.h"

#include "platform/folder_names.h"
#include "watcher/folder_listing.h"
#include "watcher/pass_work.h"

#include <comrt/api.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace wex {

using namespace pass_paths;

namespace {

bool IsBlank(const std::vector<SubFolderEntry>& subs) {
    return subs.size() == 1 && subs.front().Path.empty();
}

bool IsBelowAny(const std::string& key, const std::vector<std::string>& tops) {
    return std::any_of(tops.begin(), tops.end(),
                       [&](const std::string& top) { return IsBelow(key, top); });
}

size_t RecordedCount(const std::vector<SubFolderEntry>& subs) {
    return IsBlank(subs) ? 0 : subs.size();
}

// The names of a folder's subfolders in listing order, those beginning with a full stop left out;
// none when the folder cannot be read (locked, or gone).
std::optional<std::vector<std::string>> SubfolderNames(const std::string& key) {
    platform::FolderNames names;
    if (platform::ReadFolderNames(FolderPath(key).c_str(), names) == FALSE) {
        const DWORD error = GetLastError();
        // Want of resources says nothing of the folder, and must not pass for an empty one.
        if (IsListingFailure(error)) {
            throw ListingFailure{error};
        }
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const platform::FolderNames::Entry& e : names.Entries()) {
        const std::string_view name = names.Name(e);
        if (e.folder && !IsDotName(name)) {
            out.emplace_back(name);
        }
    }
    return out;
}

// The walk of a fresh scan below one folder: the folders it would record, each folder's
// subfolders before any of theirs, and each folder's recorded subfolders in listing order.
class FreshWalk {
public:
    using Reached = std::unordered_set<FolderIdentity, FolderIdentityHash>;

    FreshWalk(Reached reached, std::unordered_map<std::string, std::vector<std::string>>& order)
        : reached_(std::move(reached)), order_(order) {}

    // Records `key` itself when it is a folder a scan would enter.
    bool Enter(const std::string& key) {
        const std::optional<FolderIdentity> id = IdentityOfFolder(FolderPath(key).c_str());
        if (id && !reached_.insert(*id).second) {
            return false;
        }
        folders_.push_back(key);
        identities_.push_back(id.value_or(FolderIdentity{}));
        return true;
    }

    void Below(const std::string& key) {
        std::optional<std::vector<std::string>> names = SubfolderNames(key);
        if (!names) {
            // What is recorded below a locked folder stays until it can be read again.
            unreadable_.push_back(key);
            return;
        }
        std::vector<std::string> kept;
        for (std::string& name : *names) {
            const std::string child = ChildKey(key, name);
            if (Enter(child)) {
                kept.push_back(std::move(name));
            }
        }
        for (const std::string& name : kept) {
            Below(ChildKey(key, name));
        }
        order_[key] = std::move(kept);
    }

    const std::vector<std::string>& Folders() const { return folders_; }
    const std::vector<FolderIdentity>& Identities() const { return identities_; }
    const std::vector<std::string>& Unreadable() const { return unreadable_; }

private:
    Reached reached_;
    std::unordered_map<std::string, std::vector<std::string>>& order_;
    std::vector<std::string> folders_;
    std::vector<FolderIdentity> identities_;
    std::vector<std::string> unreadable_;
};

} // namespace

void FileChangeNotification::MapSubFolders(WatchEntry& entry) {
    if (entry.SubFolderSlotsValid) {
        return;
    }
    entry.SubFolderSlots.clear();
    for (size_t i = 0; i < entry.SubFolders.size(); ++i) {
        if (!entry.SubFolders[i].Path.empty()) {
            entry.SubFolderSlots.emplace(entry.SubFolders[i].Path, static_cast<int32_t>(i));
        }
    }
    entry.SubFolderSlotsValid = true;
}

void FileChangeNotification::ReconcileSubtree(DWORD index, const std::string& top, PassWork& work) {
    std::vector<std::string> fresh;
    std::vector<FolderIdentity> freshIds;
    std::vector<std::string> unreadable;
    {
        WatchEntry& entry = watchList_[index];
        const std::string rootKey = RootKey(entry.Path);
        const bool isRoot = top == rootKey;
        FreshWalk::Reached reached;
        if (const std::optional<FolderIdentity> id = IdentityOfFolder(entry.Path.c_str())) {
            reached.insert(*id);
        }
        for (const SubFolderEntry& sub : entry.SubFolders) {
            const bool inside = sub.Path == top || IsBelow(sub.Path, top);
            if (!sub.Path.empty() && !inside && sub.Identity != FolderIdentity{}) {
                reached.insert(sub.Identity);
            }
        }
        FreshWalk walk(std::move(reached), work.childOrder);
        if (isRoot) {
            walk.Below(top);
        } else {
            // The folder's place among its siblings, and whether it is a folder a scan enters.
            const std::string parent = ParentKey(top);
            std::vector<std::string> siblings =
                SubfolderNames(parent).value_or(std::vector<std::string>{});
            const bool present =
                std::find(siblings.begin(), siblings.end(), LeafName(top)) != siblings.end();
            work.childOrder[parent] = std::move(siblings);
            if (present && walk.Enter(top)) {
                walk.Below(top);
            }
        }
        fresh = walk.Folders();
        freshIds = walk.Identities();
        unreadable = walk.Unreadable();
        work.whole.insert(top);
        work.whole.insert(fresh.begin(), fresh.end());
    }

    // What left: every recorded folder at or below the top that the walk did not record.
    const std::unordered_set<std::string> freshSet(fresh.begin(), fresh.end());
    {
        WatchEntry& entry = watchList_[index];
        auto& subs = entry.SubFolders;
        const size_t before = subs.size();
        subs.erase(std::remove_if(subs.begin(), subs.end(),
                                  [&](const SubFolderEntry& sub) {
                                      return !sub.Path.empty() &&
                                             (sub.Path == top || IsBelow(sub.Path, top)) &&
                                             freshSet.count(sub.Path) == 0 &&
                                             !IsBelowAny(sub.Path, unreadable);
                                  }),
                   subs.end());
        if (subs.size() != before) {
            work.treeChanged = true;
            entry.SubFolderSlotsValid = false;
        }
        if (subs.empty()) {
            subs.emplace_back();
        }
        MapSubFolders(entry);
    }

    // What arrived, each announced as a scan announces the folders it enters.
    for (size_t i = 0; i < fresh.size(); ++i) {
        WatchEntry& entry = watchList_[index];
        if (entry.SubFolderSlots.count(fresh[i]) != 0) {
            continue;
        }
        auto& subs = entry.SubFolders;
        if (RecordedCount(subs) == static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
            work.deferred = Error(kErrOverflow, kSourceRuntime, kTextOverflow);
            break;
        }
        if (IsBlank(subs)) {
            subs.clear();
        }
        SubFolderEntry& sub = subs.emplace_back();
        sub.Path = fresh[i];
        sub.Identity = freshIds[i];
        entry.SubFolderSlots.emplace(fresh[i], static_cast<int32_t>(subs.size() - 1));
        work.treeChanged = true;
        RaiseScanStatus(FolderPath(fresh[i]));
        ComRtPumpStep();
    }
}

void FileChangeNotification::ReorderSubFolders(DWORD index, PassWork& work) {
    WatchEntry& entry = watchList_[index];
    auto& subs = entry.SubFolders;
    entry.SubFolderSlotsValid = false;
    if (IsBlank(subs)) {
        return;
    }
    std::unordered_map<std::string, std::vector<int32_t>> children;
    for (size_t i = 0; i < subs.size(); ++i) {
        children[ParentKey(subs[i].Path)].push_back(static_cast<int32_t>(i));
    }
    for (const auto& order : work.childOrder) {
        const std::vector<std::string>& names = order.second;
        const auto it = children.find(order.first);
        if (it == children.end()) {
            continue;
        }
        std::unordered_map<std::string_view, size_t> rank;
        for (size_t i = 0; i < names.size(); ++i) {
            rank.emplace(names[i], i);
        }
        const auto rankOf = [&](int32_t slot) {
            const auto r = rank.find(LeafName(subs[static_cast<size_t>(slot)].Path));
            return r != rank.end() ? r->second : names.size();
        };
        std::stable_sort(it->second.begin(), it->second.end(),
                         [&](int32_t a, int32_t b) { return rankOf(a) < rankOf(b); });
    }
    // As the scan records them: a folder's subfolders together, then each one's own in turn.
    std::vector<int32_t> order;
    order.reserve(subs.size());
    std::vector<uint8_t> placed(subs.size(), 0);
    const auto emit = [&](const auto& self, const std::string& key) -> void {
        const auto it = children.find(key);
        if (it == children.end()) {
            return;
        }
        for (const int32_t slot : it->second) {
            order.push_back(slot);
            placed[static_cast<size_t>(slot)] = 1;
        }
        for (const int32_t slot : it->second) {
            self(self, subs[static_cast<size_t>(slot)].Path);
        }
    };
    emit(emit, RootKey(entry.Path));
    for (size_t i = 0; i < subs.size(); ++i) {
        if (placed[i] == 0) {
            order.push_back(static_cast<int32_t>(i));
        }
    }
    std::vector<SubFolderEntry> next;
    next.reserve(subs.size());
    for (const int32_t slot : order) {
        next.push_back(std::move(subs[static_cast<size_t>(slot)]));
    }
    subs.swap(next);
}

} // namespace wex
