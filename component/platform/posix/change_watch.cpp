#include "change_watch.h"

#include "last_error.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wex::platform::posix {
namespace {

// What each inotify event counts as, in filter bits, for an entry that is a file and for one that
// is a folder. Where inotify cannot tell kinds apart, an event counts as every kind it may be:
// IN_ATTRIB covers mode, owner, times and extended attributes alike. Reads and opens (IN_ACCESS,
// IN_OPEN, IN_CLOSE_NOWRITE) are not watched (see kKernelMask). IN_CLOSE_WRITE, which an open for
// writing without a write also produces, signals only to end the hold of a file the caller was
// handed while it was being written; a write itself is IN_MODIFY. The kernel reports an access
// time set on its own as IN_ACCESS, exactly like a read, so only access times set together with
// the write time (IN_ATTRIB) are seen.
struct EventKinds {
    uint32_t event;
    DWORD asFile;
    DWORD asFolder;
};

constexpr DWORD kAnyTime =
    FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION;

constexpr EventKinds kEventKinds[] = {
    {IN_CREATE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_CREATION,
     FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_CREATION},
    {IN_MOVED_TO, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_CREATION,
     FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_CREATION},
    {IN_DELETE, FILE_NOTIFY_CHANGE_FILE_NAME, FILE_NOTIFY_CHANGE_DIR_NAME},
    {IN_MOVED_FROM, FILE_NOTIFY_CHANGE_FILE_NAME, FILE_NOTIFY_CHANGE_DIR_NAME},
    {IN_MODIFY, FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE,
     FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE},
    {IN_ATTRIB, FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY | kAnyTime,
     FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY | kAnyTime},
};

DWORD KindsOf(uint32_t mask) {
    const bool folder = (mask & IN_ISDIR) != 0;
    DWORD kinds = 0;
    for (const EventKinds& k : kEventKinds) {
        if (mask & k.event)
            kinds |= folder ? k.asFolder : k.asFile;
    }
    return kinds;
}

// The events to ask the kernel for: every kind of change whatever the filter, since what was
// touched is recorded for the caller even where it does not signal; the filter decides only what
// signals. Reads are not asked for: every listing of a folder is a read of it, so a walk of a
// large tree would fill the kernel's queue with its own reads, and the walk that follows an
// overflow would overflow it again without end.
constexpr uint32_t kKernelMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// What an event on an entry tells the caller about that name.
uint8_t TouchOf(uint32_t mask) {
    using T = ChangeTouches;
    if (mask & IN_ISDIR) {
        // A folder's own attributes and reads of it (the caller's listings among them) are no
        // change to any file.
        return (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) ? T::kFolderEntry : 0;
    }
    uint8_t kinds = 0;
    if (mask & IN_CREATE)
        kinds |= T::kChanged | T::kWritten;
    if (mask & IN_MODIFY)
        kinds |= T::kWritten;
    if (mask & IN_CLOSE_WRITE)
        kinds |= T::kClosed;
    if (mask & (IN_ATTRIB | IN_MOVED_TO))
        kinds |= T::kChanged;
    // A symbolic link to a folder leaves as a name without IN_ISDIR.
    if (mask & (IN_DELETE | IN_MOVED_FROM))
        kinds |= T::kChanged | T::kFolderEntry;
    return kinds;
}

bool IsFolder(int dirFd, const dirent* entry) {
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

std::string OpenKey(std::string_view folder, std::string_view name) {
    std::string key(folder);
    key += '\0';
    return key.append(name);
}

std::string ChildPath(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    return path.append(name);
}

// EMFILE from inotify_init1 is either the descriptor limit of the process or the instance limit of
// the user; only the second has a setting to name.
DWORD InstanceLimitOrDescriptors() {
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return ERROR_TOO_MANY_OPEN_FILES;
    close(probe);
    return ERROR_INOTIFY_INSTANCE_LIMIT;
}

} // namespace

ChangeWatch::~ChangeWatch() {
    if (fd_ >= 0)
        close(fd_);
}

DWORD ChangeWatch::Open(const char* path, bool subtree, DWORD filter) {
    struct stat st {};
    const int rc = stat(path, &st);
    const int statErr = errno;
    if (rc != 0)
        return FolderError(statErr, path);
    if (!S_ISDIR(st.st_mode))
        return ERROR_DIRECTORY;

    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const int initErr = errno;
    if (fd_ < 0)
        return initErr == EMFILE ? InstanceLimitOrDescriptors()
                                 : ErrorFromErrno(initErr, PathRole::Folder);
    subtree_ = subtree;
    filter_ = filter;

    rootWd_ = inotify_add_watch(fd_, path, kKernelMask | IN_ONLYDIR);
    const int addErr = errno;
    if (rootWd_ < 0)
        return addErr == ENOSPC ? ERROR_INOTIFY_WATCH_LIMIT
                                : ErrorFromErrno(addErr, PathRole::Folder);
    std::string root(path);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    folders_.emplace(rootWd_, root);
    if (!subtree_)
        return ERROR_SUCCESS;
    bool contentFound = false;
    return WatchTree(root, &contentFound);
}

DWORD ChangeWatch::WatchTree(const std::string& top, bool* contentFound) {
    // Each folder once per walk, found by its watch descriptor, which inotify gives per inode: a
    // symbolic link back up the tree leads to a descriptor already seen, and the walk ends there.
    std::unordered_set<int> seen;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        const int wd = inotify_add_watch(fd_, folder.c_str(), kKernelMask | IN_ONLYDIR);
        const int err = errno;
        if (wd < 0) {
            if (err == ENOSPC)
                return ERROR_INOTIFY_WATCH_LIMIT;
            if (err == ENOMEM)
                return ERROR_NOT_ENOUGH_MEMORY;
            continue; // gone already, or unreadable: there is nothing below it to watch
        }
        if (!seen.insert(wd).second)
            continue;
        const bool fresh = folders_.emplace(wd, folder).second;
        const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            continue;
        DIR* dir = fdopendir(dirFd);
        if (dir == nullptr) {
            close(dirFd);
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            if (fresh)
                *contentFound = true;
            if (IsFolder(dirFd, entry))
                pending.push_back(ChildPath(folder, entry->d_name));
        }
        closedir(dir);
    }
    return ERROR_SUCCESS;
}

void ChangeWatch::ForgetTree(const std::string& top) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        const std::string& path = it->second;
        const bool below = path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/';
        if (it->first != rootWd_ && (path == top || below)) {
            inotify_rm_watch(fd_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void ChangeWatch::Signal() {
    if (signalled_)
        signalAfterRearm_ = true;
    else
        signalled_ = true;
}

void ChangeWatch::Handle(uint32_t mask, int wd, const char* name) {
    if (mask & IN_Q_OVERFLOW) {
        // Events were dropped: the caller must list again, and a tree watch may have missed
        // folders created meanwhile.
        gathered_.MarkUnknown();
        Signal();
        auto root = folders_.find(rootWd_);
        if (subtree_ && !rootGone_ && root != folders_.end()) {
            bool contentFound = false;
            const std::string top = root->second;
            const DWORD err = WatchTree(top, &contentFound);
            if (err != ERROR_SUCCESS)
                deferredError_ = err;
        }
        return;
    }
    if (wd == rootWd_ && (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
        if (mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED))
            rootGone_ = true;
        Signal();
    }
    if (mask & IN_IGNORED) {
        folders_.erase(wd);
        return;
    }
    // A change to a folder itself is reported, with its name, to the folder that holds it; the
    // nameless copy is dropped so that the watched folder's own attributes do not signal.
    if (name == nullptr || *name == '\0')
        return;
    // The queue is in order: what a folder moved out of the tree queued before its move came
    // before the move and still counts; what it queued afterwards follows, and does not.
    const auto parent = folders_.find(wd);
    if (parent == folders_.end())
        return;
    if (KindsOf(mask) & filter_)
        Signal();
    if (const uint8_t touch = TouchOf(mask))
        gathered_.Add(parent->second, name, touch);
    // The caller holds back a file it was handed while still open for writing; the close is what
    // tells it the file is whole, whatever the filter.
    if ((mask & IN_CLOSE_WRITE) && !handedOpen_.empty() &&
        handedOpen_.erase(OpenKey(parent->second, name)) > 0)
        Signal();
    const bool arrived = (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
    const bool folderLeft = (mask & IN_MOVED_FROM) && (mask & IN_ISDIR);
    if (!subtree_ || (!arrived && !folderLeft))
        return;
    // Reused, so that a storm of creations costs no allocation per event.
    std::string& path = scratchPath_;
    path.assign(parent->second);
    if (path.back() != '/')
        path += '/';
    path.append(name);
    if (arrived) {
        bool folder = (mask & IN_ISDIR) != 0;
        struct stat st {};
        if (!folder && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            folder = true; // a symbolic link to a folder
            gathered_.Add(parent->second, name, ChangeTouches::kFolderEntry);
        }
        if (folder) {
            bool contentFound = false;
            const DWORD err = WatchTree(path, &contentFound);
            if (err != ERROR_SUCCESS) {
                deferredError_ = err;
                Signal();
            }
            // What was made in the new folder before its watch existed was not seen.
            if (contentFound)
                Signal();
        }
    } else {
        ForgetTree(path);
    }
}

void ChangeWatch::Drain() {
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        const int err = errno;
        if (n < 0 && err == EINTR)
            continue;
        if (n <= 0)
            return; // EAGAIN: the queue is empty
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = event.len > 0 ? buffer + at + sizeof event : nullptr;
            Handle(event.mask, event.wd, name);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

void ChangeWatch::Take(ChangeTouches& out) {
    Drain();
    out.Clear();
    std::swap(out, gathered_);
    // Bounded: past it, the caller's own limit on how long it holds a file back still applies.
    if (handedOpen_.size() > ChangeTouches::kMaxTouches)
        handedOpen_.clear();
    for (const ChangeTouches::Touch& t : out.Touches()) {
        if (t.open)
            handedOpen_.insert(OpenKey(out.Folders()[t.folder], t.name));
    }
}

bool ChangeWatch::Signalled() {
    Drain();
    return signalled_;
}

DWORD ChangeWatch::Rearm() {
    Drain();
    if (deferredError_ != ERROR_SUCCESS) {
        const DWORD err = deferredError_;
        deferredError_ = ERROR_SUCCESS;
        return err;
    }
    if (rootGone_)
        return ERROR_PATH_NOT_FOUND;
    signalled_ = signalAfterRearm_;
    signalAfterRearm_ = false;
    return ERROR_SUCCESS;
}

} // namespace wex::platform::posix
