/*
 * Implements the file helpers of the platform tests: finding a writable tmpfs folder, and creating
 * files and folders with gtest assertions. A failed assertion ends the helper, not the calling
 * test.
 */
#include "temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace wex::platform::testing {

namespace {

bool IsWritableTmpfs(const char* path) {
    struct statfs fs {};
    return statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC && access(path, W_OK) == 0;
}

} // namespace

std::optional<std::string> TmpfsFolder() {
    if (IsWritableTmpfs("/dev/shm"))
        return "/dev/shm";
    // Without a usable /dev/shm, the mount table of this process is searched for the first tmpfs
    // that can be written to.
    std::FILE* mounts = setmntent("/proc/self/mounts", "r");
    if (mounts == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    while (const mntent* m = getmntent(mounts)) {
        if (std::strcmp(m->mnt_type, "tmpfs") == 0 && IsWritableTmpfs(m->mnt_dir)) {
            // The path is copied into the string here, since getmntent's entry does not outlive
            // the table.
            found = m->mnt_dir;
            break;
        }
    }
    endmntent(mounts);
    return found;
}

void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

void MakeFolder(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

} // namespace wex::platform::testing
