// Change detection in a folder of 30,000 files whose last file in listing order changed, measured
// against a bare listing of the same folder (read the directory, stat every entry once). Prints
// two ratios from one run and fails when either is out of bounds:
//   comparison / bare listing                     at most 0.10
//   (engine listing + comparison) / bare listing  at most 2.00
// The engine listing is the watcher's own ListFolder into a FileList. --quick: 3,000 files.
#include "bench_support.h"

#include "watcher/change_detection.h"
#include "watcher/folder_listing.h"
#include "watcher/snapshot_records.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kComparisonBound = 0.10;
constexpr double kDetectionBound = 2.00;

void EngineListing(const std::string& folder, wex::FileList& out) {
    out.clear();
    wex::ListingTarget target;
    target.files = &out;
    wex::ListFolder(folder, target);
}

template <class F>
double Time(F&& f) {
    const bench::Clock::time_point start = bench::Clock::now();
    f();
    return bench::Seconds(bench::Clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = bench::Quick(argc, argv);
    const int files = quick ? 3000 : 30000;
    const int rounds = quick ? 5 : 21;

    bench::TempFolder temp;
    const std::string folder = temp.path() + "/";
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%05d.dat", i);
        bench::MakeFile(folder + name, "snapshot");
    }

    wex::FileList snapshot;
    EngineListing(folder, snapshot);
    if (snapshot.size() != static_cast<size_t>(files)) {
        std::fprintf(stderr, "listed %zu of %d files\n", snapshot.size(), files);
        return 2;
    }
    const std::string changed = snapshot.back().Name;
    bench::MakeFile(folder + changed, "snapshot and more");

    wex::FileList listing;
    listing.reserve(snapshot.size());
    std::vector<double> bare;
    std::vector<double> list;
    std::vector<double> compare;
    for (int round = 0; round < rounds; ++round) {
        long seen = 0;
        bare.push_back(Time([&] { seen = bench::BareWalk(temp.path()); }));
        list.push_back(Time([&] { EngineListing(folder, listing); }));
        const wex::FileEntry* found = nullptr;
        compare.push_back(Time([&] { found = wex::CompareFileLists(snapshot, listing); }));
        if (found == nullptr || found->Name != changed || seen != files) {
            std::fprintf(stderr, "round %d: the changed file %s was not found\n", round,
                         changed.c_str());
            return 2;
        }
    }

    const double bareTime = bench::Median(bare);
    const double listTime = bench::Median(list);
    const double compareTime = bench::Median(compare);
    const double comparisonRatio = compareTime / bareTime;
    const double detectionRatio = (listTime + compareTime) / bareTime;
    std::printf("detection in %d files, the last listed one changed; median of %d rounds\n", files,
                rounds);
    std::printf("  bare listing (readdir + stat)   %8.3f ms\n", bareTime * 1e3);
    std::printf("  engine listing                  %8.3f ms\n", listTime * 1e3);
    std::printf("  comparison                      %8.3f ms\n", compareTime * 1e3);
    std::printf("  comparison / bare listing       %8.3f  (at most %.2f)\n", comparisonRatio,
                kComparisonBound);
    std::printf("  (listing + comparison) / bare   %8.3f  (at most %.2f)\n", detectionRatio,
                kDetectionBound);
#ifndef NDEBUG
    std::printf("  (an unoptimised build: the bounds are set for optimised ones)\n");
#endif
    const bool within = comparisonRatio <= kComparisonBound && detectionRatio <= kDetectionBound;
    std::printf("%s\n", within ? "within bounds" : "OUT OF BOUNDS");
    return within ? 0 : 1;
}
