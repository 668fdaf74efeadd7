// Change detection in a folder of 30,000 files whose last file in listing order changed, measured
// against a bare listing of the same folder (read the directory, stat every entry once). Prints
// two ratios from one run and fails when either is out of bounds:
//   comparison / bare listing                  at most 0.10
//   (engine listing + comparison) / bare listing  at most 2.00
// The engine listing is the watcher's own ListFolder into a FileList.
#include "watcher/change_detection.h"
#include "watcher/folder_listing.h"
#include "watcher/snapshot_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 30000;
constexpr int kRounds = 21;
constexpr double kComparisonBound = 0.10;
constexpr double kDetectionBound = 2.00;

using Clock = std::chrono::steady_clock;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wex-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        path_ = pattern + "/";
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The reference the goals are measured against.
size_t BareListing(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        std::perror("opendir");
        std::exit(2);
    }
    const int fd = dirfd(dir);
    size_t seen = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, 0) == 0) {
            seen += st.st_size >= 0 ? 1 : 0;
        }
    }
    closedir(dir);
    return seen;
}

// The watcher's own listing of a folder into its scratch list.
void EngineListing(const std::string& folder, wex::FileList& out) {
    out.clear();
    wex::ListingTarget target;
    target.files = &out;
    wex::ListFolder(folder, target);
}

template <class F>
double Seconds(F&& f) {
    const Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    TempFolder folder;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%05d.dat", i);
        std::ofstream(folder.path() + name) << "snapshot";
    }

    wex::FileList snapshot;
    EngineListing(folder.path(), snapshot);
    if (snapshot.size() != static_cast<size_t>(kFiles)) {
        std::fprintf(stderr, "listed %zu of %d files\n", snapshot.size(), kFiles);
        return 2;
    }
    const std::string changed = snapshot.back().Name;
    std::ofstream(folder.path() + changed, std::ios::app) << " and more";

    wex::FileList listing;
    listing.reserve(snapshot.size());
    std::vector<double> bare;
    std::vector<double> list;
    std::vector<double> compare;
    size_t seen = 0;
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(Seconds([&] { seen = BareListing(folder.path()); }));
        list.push_back(Seconds([&] { EngineListing(folder.path(), listing); }));
        const wex::FileEntry* found = nullptr;
        compare.push_back(Seconds([&] { found = wex::CompareFileLists(snapshot, listing); }));
        if (found == nullptr || found->Name != changed || seen < static_cast<size_t>(kFiles)) {
            std::fprintf(stderr, "round %d: the changed file %s was not found\n", round,
                         changed.c_str());
            return 2;
        }
    }

    const double bareTime = Median(bare);
    const double comparisonRatio = Median(compare) / bareTime;
    const double detectionRatio = (Median(list) + Median(compare)) / bareTime;
    std::printf("detection in %d files, median of %d rounds\n", kFiles, kRounds);
    std::printf("  bare listing (readdir + stat)       %8.3f ms\n", bareTime * 1e3);
    std::printf("  engine listing                      %8.3f ms\n", Median(list) * 1e3);
    std::printf("  comparison                          %8.3f ms\n", Median(compare) * 1e3);
    std::printf("  comparison / bare listing           %8.3f  (at most %.2f)\n", comparisonRatio,
                kComparisonBound);
    std::printf("  (listing + comparison) / bare       %8.3f  (at most %.2f)\n", detectionRatio,
                kDetectionBound);
#ifndef NDEBUG
    std::printf("  (an unoptimised build: the bounds are set for optimised ones)\n");
#endif
    const bool within = comparisonRatio <= kComparisonBound && detectionRatio <= kDetectionBound;
    std::printf("%s\n", within ? "within bounds" : "OUT OF BOUNDS");
    return within ? 0 : 1;
}
