#include "unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

bool WriteSetting(const char* path, int value) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string text = std::to_string(value);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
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
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace wex::platform::testing
