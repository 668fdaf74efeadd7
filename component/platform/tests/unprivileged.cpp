#include "unprivileged.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace wex::platform::testing {

int RunUnprivileged(const std::string& owned, const std::function<int()>& check) {
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    if (root && chown(owned.c_str(), kNobody, kNobody) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(255);
        _exit(check() & 0xFF);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace wex::platform::testing

namespace wex::platform::testing {
namespace {

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

bool WriteSetting(const char* path, int value) {
    return WriteText(path, std::to_string(value));
}

// Waits for a child that exits with what its check returned, 255 meaning it could not be set up.
int ResultOf(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

int RunWithInotifyLimits(int maxWatches, int maxInstances, const std::function<int()>& check) {
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The limits of a user namespace bind its processes on top of those of its parents.
        if (unshare(CLONE_NEWUSER) != 0 ||
            !WriteSetting("/proc/sys/user/max_inotify_watches", maxWatches) ||
            !WriteSetting("/proc/sys/user/max_inotify_instances", maxInstances))
            _exit(255);
        _exit(check() & 0xFF);
    }
    return ResultOf(child);
}

int RunWithoutFreeDescriptors(const std::function<int()>& check) {
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Descriptors are numbered from the lowest free one: once all below the limit are taken,
        // the next open fails whatever the child already holds above it.
        constexpr rlim_t kLimit = 64;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(255);
        limit.rlim_cur = std::min(limit.rlim_cur, kLimit);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(255);
        while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        if (errno != EMFILE)
            _exit(255);
        _exit(check() & 0xFF);
    }
    return ResultOf(child);
}

int RunOnReadOnlyMount(const std::string& folder, const std::function<int()>& check) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The flags the kernel locks on a mount seen from a user namespace must be asked for again
        // when it is mounted anew, or the remount is refused.
        struct statvfs fs {};
        if (statvfs(folder.c_str(), &fs) != 0)
            _exit(255);
        unsigned long kept = 0;
        const std::pair<unsigned long, unsigned long> locked[] = {
            {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
            {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME},
        };
        for (const auto& [statFlag, mountFlag] : locked) {
            if (fs.f_flag & statFlag)
                kept |= mountFlag;
        }
        // The child stays the same user to the files: its own ids map to themselves.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1") ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept,
                  nullptr) != 0)
            _exit(255);
        _exit(check() & 0xFF);
    }
    return ResultOf(child);
}

} // namespace wex::platform::testing
