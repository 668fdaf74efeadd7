#include "change_watch.h"

#include "last_error.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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

// A link to a folder is not followed: the watch stays inside the tree it was given.
bool IsFolder(int dirFd, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat st {};
    return fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// How often a watch asks whether its path still names the folder it watches: nothing tells it
// when an ancestor is renamed or a file system is mounted over it.
constexpr int64_t kPathCheckNs = 250'000'000;

int64_t CoarseNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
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

// A folder removed meanwhile, no folder any more, or not readable: nothing below it to watch, and
// the caller's listing finds it so too. Anything else (no descriptor or memory left, a path too
// long) would leave part of the tree unwatched without a word.
bool IsGoneOrLocked(int err) {
    return err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM || err == ELOOP;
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
    path_ = path;
    root_ = path_;
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    rootDevice_ = st.st_dev;
    rootInode_ = st.st_ino;
    nextCheckNs_ = CoarseNowNs() + kPathCheckNs;
    return WatchRoot();
}

DWORD ChangeWatch::WatchRoot() {
    rootWd_ = inotify_add_watch(fd_, path_.c_str(), kKernelMask | IN_ONLYDIR);
    const int addErr = errno;
    if (rootWd_ < 0)
        return addErr == ENOSPC ? ERROR_INOTIFY_WATCH_LIMIT
                                : ErrorFromErrno(addErr, PathRole::Folder);
    folders_.emplace(rootWd_, root_);
    if (!subtree_)
        return ERROR_SUCCESS;
    bool contentFound = false;
    return WatchTree(root_, &contentFound);
}

void ChangeWatch::FollowPath() {
    const int64_t now = CoarseNowNs();
    if (!checkPath_ && now < nextCheckNs_)
        return;
    checkPath_ = false;
    nextCheckNs_ = now + kPathCheckNs;
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Nothing there to follow: the re-arm says so, as for a deleted folder.
        if (!rootGone_) {
            rootGone_ = true;
            Signal();
        }
        return;
    }
    if (!rootGone_ && st.st_dev == rootDevice_ && st.st_ino == rootInode_)
        return;
    // The path names another folder now (it was renamed, an ancestor was, something was mounted
    // over it, a link was re-pointed): the watch follows the path, as the listing does, and what
    // the new folder holds is unknown to the caller.
    for (const auto& [wd, folder] : folders_)
        inotify_rm_watch(fd_, wd);
    folders_.clear();
    handedOpen_.clear();
    rootDevice_ = st.st_dev;
    rootInode_ = st.st_ino;
    rootGone_ = false;
    const DWORD err = WatchRoot();
    if (err != ERROR_SUCCESS)
        deferredError_ = err;
    gathered_.MarkUnknown();
    Signal();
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
            if (IsGoneOrLocked(err))
                continue; // there is nothing below it to watch
            // Out of memory, or a path too long to form: a part of the tree would go unwatched.
            return ErrorFromErrno(err, PathRole::Folder);
        }
        if (!seen.insert(wd).second)
            continue;
        const bool fresh = folders_.emplace(wd, folder).second;
        const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int openErr = errno;
        if (dirFd < 0) {
            if (IsGoneOrLocked(openErr))
                continue;
            return ErrorFromErrno(openErr, PathRole::Folder);
        }
        DIR* dir = fdopendir(dirFd);
        if (dir == nullptr) {
            close(dirFd);
            return ERROR_NOT_ENOUGH_MEMORY;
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
        if (subtree_ && !rootGone_ && folders_.count(rootWd_) != 0) {
            bool contentFound = false;
            const DWORD err = WatchTree(root_, &contentFound);
            if (err != ERROR_SUCCESS)
                deferredError_ = err;
        }
        return;
    }
    // Whether the path still names this folder is decided by the path, at once.
    if (wd == rootWd_ && (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
        checkPath_ = true;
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
        if (mask & IN_ISDIR) {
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
    FollowPath();
    return signalled_;
}

DWORD ChangeWatch::Rearm() {
    Drain();
    FollowPath();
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
