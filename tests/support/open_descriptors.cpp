#include "open_descriptors.h"

#include <dirent.h>

namespace wex::support {

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    // The count includes the descriptor of this listing, before and after alike.
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

} // namespace wex::support
