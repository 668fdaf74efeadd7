// One pass over a signalled entry: every file that differs from the snapshot, in the order a walk
// of the whole entry would find them, each taken into the snapshot just before it is raised. Only
// what the notification says was touched is examined; when it cannot say, the whole entry is.
#include "watcher/file_change_notification.h"

#include "platform/folder_names.h"
#include "record/changed_file_info.h"
#include "watcher/change_detection.h"
#include "watcher/folder_listing.h"
#include "watcher/folder_snapshot.h"
#include "watcher/list_lock.h"
#include "watcher/listing_pairs.h"
#include "watcher/pass_work.h"
#include "watcher/system_error_text.h"

#include <comrt/api.h>

#include <algorithm>

namespace wex {

using namespace pass_paths;
using Touch = platform::ChangeTouches::Touch;

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(100);
// A pass with changes still to raise after this long gives the other folders their turn.
constexpr auto kPassBudget = std::chrono::milliseconds(100);
// A file still open for writing is held back so that one save gives one report, but no longer
// than this, so that a file written without pause is still reported.
constexpr int64_t kHoldLimitNs = 1'000'000'000;
// Placing several touched names in listing order costs a read of every name in the folder; up to
// this many per touched name it is done, beyond it the order of the events stands, so that a
// burst into a large folder costs what the burst does.
constexpr size_t kNamesReadPerTouch = 64;

int64_t Nanoseconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string HeldKey(std::string_view folder, std::string_view name) {
    std::string key(folder);
    key += '\0';
    return key.append(name);
}

FolderSnapshot SnapshotOf(WatchEntry& entry, int32_t slot) {
    return slot < 0 ? FolderSnapshot::Of(entry)
                    : FolderSnapshot::Of(entry.SubFolders[static_cast<size_t>(slot)]);
}

std::string PathOf(const WatchEntry& entry, int32_t slot) {
    return slot < 0 ? entry.Path : FolderPath(entry.SubFolders[static_cast<size_t>(slot)].Path);
}

enum class Found { File, NotAFile, Unreadable };

// One entry as a listing would describe it, by its name alone.
Found Describe(const std::string& path, std::string_view name, FileEntry& out, ZoneCache& zones) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == FALSE) {
        const DWORD error = GetLastError();
        if (IsListingFailure(error)) {
            throw ListingFailure{error};
        }
        // Held open exclusively, or in a folder that may no longer be searched: it stays as it
        // was.
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? Found::Unreadable
                                                                                : Found::NotAFile;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Found::NotAFile;
    }
    out.Name.assign(name);
    out.Size = static_cast<int32_t>(data.nFileSizeLow);
    out.Attributes = data.dwFileAttributes;
    out.TimeCreated = LocalTimeFromFileTime(data.ftCreationTime, zones);
    out.TimeLastAccessed = LocalTimeFromFileTime(data.ftLastAccessTime, zones);
    out.TimeLastWritten = LocalTimeFromFileTime(data.ftLastWriteTime, zones);
    return Found::File;
}

} // namespace

FileChangeNotification::PassEnd
FileChangeNotification::RunPass(uint64_t generation, DWORD index,
                                comrt::ComPtr<_ChangedFileInfo>& last,
                                Clock::time_point& lastPump) {
    const Clock::time_point passStart = Clock::now();
    PassWork work;
    {
        WatchEntry& entry = watchList_[index];
        platform::ChangeTouches taken;
        if (platform::TakeChangeTouches(entry.ChangeHandle, taken) == FALSE) {
            taken.MarkUnknown();
        }
        entry.ResumeDue = false;
        entry.Pending.Merge(taken);
        if (entry.Pending.Unknown()) {
            entry.WalkDue = false;
            entry.Pending.Clear();
            entry.HoldEnds = 0;
            work.walk = true;
        } else {
            SplitDue(entry, passStart, work);
            if (entry.WalkDue) {
                // The walk compares everything; the files known to be still open wait for it.
                entry.WalkDue = false;
                work.walk = true;
                work.due.Clear();
                for (const Touch& t : entry.Pending.Touches()) {
                    work.held.insert(HeldKey(entry.Pending.Folders()[t.folder], t.name));
                }
            }
        }
    }
    try {
        // ScanStatus handlers of folders that arrived run inside.
        const ListLock lock(snapshotDepth_);
        WatchEntry& entry = watchList_[index];
        const std::string rootKey = RootKey(entry.Path);
        if (entry.IncludeSubFolders != 0) {
            std::vector<std::string> tops;
            if (work.walk) {
                tops.push_back(rootKey);
            } else {
                MapSubFolders(entry);
                for (const Touch& t : work.due.Touches()) {
                    const std::string& parent = work.due.Folders()[t.folder];
                    if ((t.kinds & platform::ChangeTouches::kFolderEntry) == 0 ||
                        IsDotName(t.name) ||
                        (parent != rootKey && entry.SubFolderSlots.count(parent) == 0)) {
                        continue;
                    }
                    tops.push_back(ChildKey(parent, t.name));
                }
                // A folder inside another that arrived or left is part of that one's walk.
                std::sort(tops.begin(), tops.end());
                tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
                std::vector<std::string> outer;
                for (std::string& top : tops) {
                    if (outer.empty() || !IsBelow(top, outer.back())) {
                        outer.push_back(std::move(top));
                    }
                }
                tops.swap(outer);
            }
            // Folders that left first: one moved within the tree is still recorded under its old
            // name, and a scan records a folder it reaches twice only once.
            std::stable_partition(tops.begin(), tops.end(), [](const std::string& top) {
                const DWORD attributes = GetFileAttributesA(FolderPath(top).c_str());
                return attributes == INVALID_FILE_ATTRIBUTES ||
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            });
            for (const std::string& top : tops) {
                ReconcileSubtree(index, top, work);
                if (work.deferred) {
                    break;
                }
            }
            if (work.treeChanged || work.walk) {
                ReorderSubFolders(index, work);
            }
        } else if (work.walk) {
            work.whole.insert(rootKey);
        }
        CollectDifferences(index, work);
        LeaveWhatIsBeingWritten(index, work, passStart);
    } catch (const ListingFailure& failure) {
        // A folder that could not be read is not empty: the snapshot stays, and the client hears
        // why the watch cannot go on.
        throw Error(kErrWait, kSourceWait, GetSystemErrorText(failure.code));
    }
    if (running_ == VARIANT_FALSE || generation_ != generation) {
        LeaveForLater(index, work, 0);
        return PassEnd::Stopped;
    }
    return RaiseDifferences(generation, index, work, last, passStart, lastPump);
}

// A file the pass read while a program was writing it (written after the touches were taken, so
// the pass could not know) would be raised half made and then again: what came meanwhile is taken
// now, and such a file is left to the next pass, which sees how it ended. No file waits longer
// than a hold: one written without pause is still reported.
void FileChangeNotification::LeaveWhatIsBeingWritten(DWORD index, PassWork& work,
                                                     Clock::time_point now) {
    WatchEntry& entry = watchList_[index];
    platform::ChangeTouches later;
    if (entry.ChangeHandle == nullptr ||
        platform::TakeChangeTouches(entry.ChangeHandle, later) == FALSE || later.Empty()) {
        return;
    }
    entry.Pending.Merge(later);
    if (later.Unknown() || entry.Pending.Unknown()) {
        return;
    }
    const int64_t nowNs = Nanoseconds(now);
    std::unordered_set<std::string> waiting;
    for (const Touch& t : later.Touches()) {
        if ((t.kinds & platform::ChangeTouches::kWritten) == 0) {
            continue;
        }
        const std::string& folder = later.Folders()[t.folder];
        Touch* pending = entry.Pending.Lookup(folder, t.name);
        const std::string key = HeldKey(folder, t.name);
        if (pending == nullptr || work.holdRunOut.count(key) != 0) {
            continue;
        }
        if (pending->heldSince == 0) {
            pending->heldSince = nowNs;
        }
        if (nowNs - pending->heldSince < kHoldLimitNs) {
            waiting.insert(key);
        }
    }
    if (waiting.empty()) {
        return;
    }
    // Back within a hold even if no notification comes: a close that signals may never come.
    if (entry.HoldEnds == 0) {
        entry.HoldEnds = nowNs + kHoldLimitNs;
    }
    auto& found = work.differences;
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Difference& d) {
                                   return waiting.count(
                                              HeldKey(work.Key(d.folderKey), d.now.Name)) != 0;
                               }),
                found.end());
}

void FileChangeNotification::SplitDue(WatchEntry& entry, Clock::time_point now, PassWork& work) {
    const int64_t nowNs = Nanoseconds(now);
    platform::ChangeTouches held;
    int64_t holdEnds = 0;
    for (Touch& t : entry.Pending.Touches()) {
        const std::string& folder = entry.Pending.Folders()[t.folder];
        if (!t.open && t.heldSince != 0 && nowNs - t.heldSince >= kHoldLimitNs) {
            work.holdRunOut.insert(HeldKey(folder, t.name));
        }
        if (t.open && (t.kinds & platform::ChangeTouches::kFolderEntry) == 0) {
            if (t.heldSince == 0) {
                t.heldSince = nowNs;
            }
            const int64_t ends = t.heldSince + kHoldLimitNs;
            if (ends > nowNs) {
                held.Add(folder, t);
                holdEnds = holdEnds == 0 ? ends : std::min(holdEnds, ends);
                continue;
            }
            work.holdRunOut.insert(HeldKey(folder, t.name));
        }
        work.due.Add(folder, t);
    }
    entry.Pending = std::move(held);
    entry.HoldEnds = holdEnds;
}

void FileChangeNotification::CollectDifferences(DWORD index, PassWork& work) {
    WatchEntry& entry = watchList_[index];
    const bool tree = entry.IncludeSubFolders != 0;
    const std::string rootKey = RootKey(entry.Path);
    if (tree) {
        MapSubFolders(entry);
    }
    struct FolderWork {
        int32_t slot;
        uint32_t key;
        bool whole = false;
        std::vector<std::string_view> names;
    };
    std::vector<FolderWork> folders;
    std::unordered_map<int32_t, size_t> bySlot;
    const auto folderOf = [&](const std::string& key) -> FolderWork* {
        int32_t slot = kWatchedFolder;
        if (key != rootKey) {
            if (!tree) {
                return nullptr;
            }
            const auto it = entry.SubFolderSlots.find(key);
            if (it == entry.SubFolderSlots.end()) {
                return nullptr; // a folder the snapshot does not hold: hidden, or gone
            }
            slot = it->second;
        }
        const auto [it, added] = bySlot.try_emplace(slot, folders.size());
        if (added) {
            folders.push_back({slot, work.KeyIndex(key), false, {}});
        }
        return &folders[it->second];
    };
    for (const std::string& key : work.whole) {
        if (FolderWork* f = folderOf(key)) {
            f->whole = true;
        }
    }
    for (const Touch& t : work.due.Touches()) {
        if ((t.kinds & ~platform::ChangeTouches::kFolderEntry) == 0) {
            continue;
        }
        if (FolderWork* f = folderOf(work.due.Folders()[t.folder]); f != nullptr && !f->whole) {
            f->names.push_back(t.name);
        }
    }
    // The watched folder first, then the subfolders from the last recorded to the first.
    std::sort(folders.begin(), folders.end(), [](const FolderWork& a, const FolderWork& b) {
        const int32_t ra = a.slot < 0 ? std::numeric_limits<int32_t>::max() : a.slot;
        const int32_t rb = b.slot < 0 ? std::numeric_limits<int32_t>::max() : b.slot;
        return ra > rb;
    });
    for (FolderWork& f : folders) {
        if (f.whole) {
            ExamineListing(entry, f.slot, f.key, work);
        } else {
            ExamineNames(entry, f.slot, f.key, f.names, work);
        }
    }
}

void FileChangeNotification::ExamineListing(WatchEntry& entry, int32_t slot, uint32_t key,
                                            PassWork& work) {
    bool enumerated = true;
    ListFolderFiles(PathOf(entry, slot), 0, ListTarget::NewListing, 0, nullptr, &enumerated);
    // Locked (or gone): it holds what it held as far as anyone can tell; once readable again, its
    // changes are found against that.
    if (!enumerated) {
        return;
    }
    FolderSnapshot snapshot = SnapshotOf(entry, slot);
    std::vector<int32_t> counterpart;
    PairListings(snapshot.Files(), snapshot.Index(), newListing_, counterpart);
    std::vector<uint8_t> kept(snapshot.Files().size(), 0);
    std::vector<std::pair<int32_t, size_t>> renamed;
    for (size_t i = 0; i < newListing_.size(); ++i) {
        const FileEntry& now = newListing_[i];
        const int32_t o = counterpart[i];
        const bool held = !work.held.empty() && work.held.count(HeldKey(work.Key(key), now.Name));
        if (o == NameIndex::kNone) {
            if (!held) {
                work.differences.push_back({slot, key, now.Name, now});
            }
            continue;
        }
        kept[static_cast<size_t>(o)] = 1;
        const FileEntry& then = snapshot.Files()[static_cast<size_t>(o)];
        if (held) {
            continue;
        }
        if (Differs(now, then)) {
            work.differences.push_back({slot, key, then.Name, now});
        } else if (then.Name != now.Name) {
            renamed.emplace_back(o, i);
        }
    }
    // Renamed only in case, nothing else changed: no report, but the snapshot takes the name.
    for (const auto& [o, i] : renamed) {
        snapshot.Rename(o, newListing_[i].Name);
    }
    for (size_t o = kept.size(); o-- > 0;) {
        if (kept[o] == 0) {
            snapshot.Remove(static_cast<int32_t>(o));
        }
    }
}

void FileChangeNotification::ExamineNames(WatchEntry& entry, int32_t slot, uint32_t key,
                                          std::vector<std::string_view>& names, PassWork& work) {
    const std::string folder = PathOf(entry, slot);
    FolderSnapshot snapshot = SnapshotOf(entry, slot);
    platform::FolderNames listing;
    if (names.size() >= 2 && snapshot.Files().size() <= kNamesReadPerTouch * names.size()) {
        platform::ReadFolderNames(folder.c_str(), listing);
        std::unordered_map<std::string_view, size_t> position;
        for (const std::string_view name : names) {
            position.emplace(name, std::numeric_limits<size_t>::max());
        }
        for (size_t i = 0; i < listing.Entries().size(); ++i) {
            const platform::FolderNames::Entry& e = listing.Entries()[i];
            const std::string_view name = listing.Name(e);
            // A name listed but not touched came after the touches were taken (a file made
            // since, still being written, perhaps): its own touch brings it to a later pass.
            if (const auto it = position.find(name); it != position.end()) {
                it->second = i;
            }
        }
        std::stable_sort(names.begin(), names.end(), [&](std::string_view a, std::string_view b) {
            return position[a] < position[b];
        });
    }

    struct Examined {
        std::string_view name;
        Found found;
        FileEntry now;
        int32_t counterpart = NameIndex::kNone;
    };
    std::vector<Examined> examined;
    examined.reserve(names.size());
    std::string path;
    for (const std::string_view name : names) {
        // Never listed: no directory record of a listing holds them.
        if (IsDotName(name) || name.size() >= MAX_PATH) {
            continue;
        }
        Examined& e = examined.emplace_back();
        e.name = name;
        path.assign(folder).append(name);
        e.found = Describe(path, name, e.now, work.zones);
    }

    // Paired as a full listing pairs them: exact names first, then a name that differs only in
    // case takes an element whose own name is no longer a file. Names not examined are unchanged,
    // so they still stand for their files.
    std::unordered_map<std::string_view, size_t> byName;
    std::unordered_set<int32_t> taken;
    for (size_t i = 0; i < examined.size(); ++i) {
        Examined& e = examined[i];
        byName.emplace(e.name, i);
        if (e.found == Found::File) {
            e.counterpart = snapshot.FindExact(e.name);
            if (e.counterpart != NameIndex::kNone) {
                taken.insert(e.counterpart);
            }
        }
    }
    for (Examined& e : examined) {
        if (e.found != Found::File || e.counterpart != NameIndex::kNone) {
            continue;
        }
        e.counterpart =
            snapshot.Index().FindIgnoringCase(snapshot.Files(), e.name, [&](int32_t candidate) {
                if (taken.count(candidate) != 0) {
                    return false;
                }
                const auto it = byName.find(snapshot.Files()[static_cast<size_t>(candidate)].Name);
                return it != byName.end() && examined[it->second].found == Found::NotAFile;
            });
        if (e.counterpart != NameIndex::kNone) {
            taken.insert(e.counterpart);
        }
    }

    std::vector<int32_t> gone;
    for (Examined& e : examined) {
        if (e.found == Found::NotAFile) {
            const int32_t o = snapshot.FindExact(e.name);
            if (o != NameIndex::kNone && taken.count(o) == 0) {
                gone.push_back(o);
            }
            continue;
        }
        if (e.found != Found::File) {
            continue;
        }
        if (e.counterpart == NameIndex::kNone) {
            work.differences.push_back({slot, key, e.now.Name, std::move(e.now)});
            continue;
        }
        const FileEntry& then = snapshot.Files()[static_cast<size_t>(e.counterpart)];
        if (Differs(e.now, then)) {
            work.differences.push_back({slot, key, then.Name, std::move(e.now)});
        } else if (then.Name != e.now.Name) {
            snapshot.Rename(e.counterpart, e.now.Name);
        }
    }
    std::sort(gone.begin(), gone.end(), std::greater<>());
    for (const int32_t o : gone) {
        snapshot.Remove(o);
    }
}

FileChangeNotification::PassEnd
FileChangeNotification::RaiseDifferences(uint64_t generation, DWORD index, PassWork& work,
                                         comrt::ComPtr<_ChangedFileInfo>& last,
                                         Clock::time_point passStart, Clock::time_point& lastPump) {
    for (size_t i = 0; i < work.differences.size(); ++i) {
        // Ended from a handler (or replaced by a start inside one): what is left stays a
        // difference for a later pass.
        if (running_ == VARIANT_FALSE || generation_ != generation) {
            LeaveForLater(index, work, i);
            return PassEnd::Stopped;
        }
        if (i > 0 && Clock::now() - passStart >= kPassBudget) {
            LeaveForLater(index, work, i);
            watchList_[index].ResumeDue = true;
            return PassEnd::Yielded;
        }
        const Difference& d = work.differences[i];
        std::string folder;
        std::optional<Error> failed;
        {
            WatchEntry& entry = watchList_[index];
            folder = PathOf(entry, d.slot);
            try {
                SnapshotOf(entry, d.slot).Store(d.replaces, d.now);
            } catch (const Error& e) {
                failed = e;
            }
        }
        const comrt::ComPtr<_ChangedFileInfo> found(MakeChangedFileInfo(folder, d.now));
        if (!IsSameFileState(found.get(), last.get())) {
            // Holds what the handlers leave in the event's argument.
            IDispatch* argument = found.get();
            argument->AddRef();
            VARIANT arg;
            VariantInit(&arg);
            arg.vt = VT_BYREF | VT_DISPATCH;
            arg.ppdispVal = &argument;
            // A failing handler does not fail the watch: every sink is still called.
            Fire(DISPID_ChangeOccured, &arg, 1);
            comrt::ComPtr<IDispatch> kept;
            kept.attach(argument);
            last = nullptr;
            if (kept) {
                kept.As(IID__ChangedFileInfo, last);
            }
        }
        if (failed) {
            throw *failed;
        }
        // Changes less than a slice apart must not freeze the client's windows.
        if (running_ != VARIANT_FALSE && Clock::now() - lastPump >= kPumpInterval) {
            ComRtPumpStep();
            lastPump = Clock::now();
        }
    }
    if (work.deferred) {
        throw *work.deferred;
    }
    return PassEnd::Done;
}

void FileChangeNotification::LeaveForLater(DWORD index, const PassWork& work, size_t from) {
    WatchEntry& entry = watchList_[index];
    for (size_t i = from; i < work.differences.size(); ++i) {
        const Difference& d = work.differences[i];
        const std::string& key = work.Key(d.folderKey);
        entry.Pending.Add(key, d.now.Name, platform::ChangeTouches::kChanged);
        if (d.replaces != d.now.Name) {
            entry.Pending.Add(key, d.replaces, platform::ChangeTouches::kChanged);
        }
    }
    if (from < work.differences.size()) {
        entry.ResumeDue = true;
    }
}

} // namespace wex
