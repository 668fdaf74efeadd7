/*
 * Reads this process's resident page count afresh on each call and converts it to KiB.
 */
#include "support/resident_memory.h"

#include <cstdio>
#include <unistd.h>

namespace wex::support {

long ResidentKiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return -1;
    }
    long size = 0;
    long resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    // With 4096-byte pages, 250 pages give 250 * 4 = 1000.
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

} // namespace wex::support
