// What a change notification saw besides its signal: the names touched in each folder since they
// were last taken, so that the engine examines those alone instead of listing the whole tree. The
// kernel32 subset has no such call (Windows keeps these records in ReadDirectoryChangesW), so the
// platform layer offers it beside that subset.
#pragma once

#include "platform/kernel32.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wex::platform {

class ChangeTouches {
public:
    // What happened to a name, as bits; a name touched several times holds them all.
    enum Kind : uint8_t {
        kChanged = 1,     // attributes, times, created, removed or renamed
        kWritten = 2,     // created or written: it is open for writing until closed
        kClosed = 4,      // closed after writing
        kFolderEntry = 8, // a folder of that name arrived, left or was renamed
    };
    struct Touch {
        uint32_t folder = 0;
        std::string name;
        uint8_t kinds = 0;
        // Written and not closed since.
        bool open = false;
        // Nanoseconds on the steady clock at which the engine first held the name back as open;
        // 0 until then.
        int64_t heldSince = 0;
    };

    // Beyond this many names the record costs more than the full walk it saves: it becomes
    // unknown, which asks for that walk.
    static constexpr size_t kMaxTouches = 1 << 16;

    // Nothing can be said of what changed: everything may have.
    bool Unknown() const { return unknown_; }
    bool Empty() const { return !unknown_ && touches_.empty(); }
    const std::vector<std::string>& Folders() const { return folders_; }
    const std::vector<Touch>& Touches() const { return touches_; }
    std::vector<Touch>& Touches() { return touches_; }

    void MarkUnknown() {
        Clear();
        unknown_ = true;
    }

    void Clear() {
        unknown_ = false;
        folders_.clear();
        touches_.clear();
        folderIndex_.clear();
        touchIndex_.clear();
    }

    // `folder` without a trailing separator.
    void Add(std::string_view folder, std::string_view name, uint8_t kind) {
        if (unknown_) {
            return;
        }
        Touch* t = Find(FolderIndex(folder), name);
        if (t == nullptr) {
            return;
        }
        t->kinds |= kind;
        if ((kind & kWritten) != 0) {
            t->open = true;
        } else if ((kind & kClosed) != 0) {
            t->open = false;
        }
    }

    // Adds a touch taken from another record, as if its events had come after this one's.
    void Add(std::string_view folder, const Touch& later) {
        if (unknown_) {
            return;
        }
        Touch* t = Find(FolderIndex(folder), later.name);
        if (t == nullptr) {
            return;
        }
        t->kinds |= later.kinds;
        if ((later.kinds & (kWritten | kClosed)) != 0) {
            t->open = later.open;
        }
        if (t->heldSince == 0) {
            t->heldSince = later.heldSince;
        }
    }

    // The touch of that name, or null.
    Touch* Lookup(std::string_view folder, std::string_view name) {
        const auto f = folderIndex_.find(std::string(folder));
        if (f == folderIndex_.end()) {
            return nullptr;
        }
        std::string key(reinterpret_cast<const char*>(&f->second), sizeof f->second);
        key.append(name);
        const auto t = touchIndex_.find(key);
        return t != touchIndex_.end() ? &touches_[t->second] : nullptr;
    }

    void Merge(const ChangeTouches& later) {
        if (later.unknown_) {
            MarkUnknown();
        }
        for (const Touch& l : later.touches_) {
            Add(later.folders_[l.folder], l);
        }
    }

private:
    uint32_t FolderIndex(std::string_view folder) {
        const auto [it, added] =
            folderIndex_.try_emplace(std::string(folder), static_cast<uint32_t>(folders_.size()));
        if (added) {
            folders_.emplace_back(folder);
        }
        return it->second;
    }

    // Null once the record has become unknown.
    Touch* Find(uint32_t folder, std::string_view name) {
        std::string key(reinterpret_cast<const char*>(&folder), sizeof folder);
        key.append(name);
        const auto [it, added] =
            touchIndex_.try_emplace(std::move(key), static_cast<uint32_t>(touches_.size()));
        if (added) {
            if (touches_.size() >= kMaxTouches) {
                MarkUnknown();
                return nullptr;
            }
            Touch& t = touches_.emplace_back();
            t.folder = folder;
            t.name.assign(name);
            return &t;
        }
        return &touches_[it->second];
    }

    bool unknown_ = false;
    std::vector<std::string> folders_;
    std::vector<Touch> touches_;
    std::unordered_map<std::string, uint32_t> folderIndex_;
    std::unordered_map<std::string, uint32_t> touchIndex_;
};

// Moves what the change handle gathered since the last take into `out`, which is cleared first.
// A handle that cannot tell what changed gives an unknown record. FALSE with ERROR_INVALID_HANDLE
// for a handle that is not an open change notification.
BOOL TakeChangeTouches(HANDLE changeHandle, ChangeTouches& out);

} // namespace wex::platform
