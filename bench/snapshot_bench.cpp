// The snapshot of a watched tree of about 100,000 small files in 5,000 folders, against a bare
// single-threaded walk that reads every directory and stats every entry once. Prints, from one
// run, the time ratio (bound 2.0) and the watcher's heap bytes per file, once the folder is added
// and again while its watch runs (bound 96 for names of up to 15 characters, on the larger of the
// two); exits 1 when a bound is missed, 2 when the setup fails. --quick: 10,000 files.
#include "bench_support.h"

#include <malloc.h>

namespace {

using namespace bench;

constexpr double kTimeBound = 2.0;
constexpr double kBytesBound = 96.0;

// Top folders, each with its own subfolders, each folder holding filesPerFolder files.
long FillTree(const std::string& root, int top, int perTop, int filesPerFolder) {
    long files = 0;
    char name[32];
    for (int t = 0; t < top; ++t) {
        std::snprintf(name, sizeof name, "/t%03d", t);
        const std::string topPath = root + name;
        mkdir(topPath.c_str(), 0755);
        for (int s = 0; s < perTop; ++s) {
            std::snprintf(name, sizeof name, "/s%04d", s);
            const std::string sub = s == 0 ? topPath : topPath + name;
            if (s != 0) {
                mkdir(sub.c_str(), 0755);
            }
            for (int f = 0; f < filesPerFolder; ++f) {
                std::snprintf(name, sizeof name, "/file%05d.txt", f);
                MakeFile(sub + name);
                ++files;
            }
        }
    }
    return files;
}

// Large blocks are mapped on their own and counted apart from the arena's.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double BytesPerFile(size_t before, long files) {
    const size_t now = HeapInUse();
    return now > before ? static_cast<double>(now - before) / static_cast<double>(files) : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = Quick(argc, argv);
    const int top = quick ? 10 : 50;
    const int perTop = quick ? 50 : 100;
    const int filesPerFolder = 20;
    const int rounds = quick ? 3 : 5;

    TempFolder tree;
    const long files = FillTree(tree.path(), top, perTop, filesPerFolder);
    std::printf("tree: %ld files in %d folders\n", files, top * perTop);

    std::vector<double> bare;
    std::vector<double> snapshot;
    double addedBytes = 0;
    double watchingBytes = 0;
    const comrt::Bstr folder(comrt::Utf8ToUtf16(tree.path()));
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        const long seen = BareWalk(tree.path());
        bare.push_back(Seconds(Clock::now() - t0));
        if (seen != files) {
            std::fprintf(stderr, "bare walk saw %ld files\n", seen);
            return 2;
        }

        const size_t heapBefore = HeapInUse();
        {
            Watch watch;
            auto flags = static_cast<wxmNOTIFY_FLAGS>(0x1F);
            VARIANT_BOOL include = VARIANT_TRUE;
            t0 = Clock::now();
            const HRESULT hr = watch.w->AddWatchFolder(folder.get(), &flags, &include);
            snapshot.push_back(Seconds(Clock::now() - t0));
            if (hr != S_OK) {
                std::fprintf(stderr, "AddWatchFolder failed: 0x%08X\n", static_cast<unsigned>(hr));
                return 2;
            }
            addedBytes = std::max(addedBytes, BytesPerFile(heapBefore, files));
            // What a running watch holds beside the snapshot counts too; one round is enough.
            if (r == rounds - 1) {
                RunWatch(
                    watch, [] {},
                    [&] {
                        watchingBytes = BytesPerFile(heapBefore, files);
                        return true;
                    });
            }
        }
    }
    const double ratio = Median(snapshot) / Median(bare);
    std::printf("bare walk    median %.1f ms\n", Median(bare) * 1e3);
    std::printf("snapshot     median %.1f ms\n", Median(snapshot) * 1e3);
    std::printf("time ratio   %.2f (bound %.1f)\n", ratio, kTimeBound);
    const double bytesPerFile = std::max(addedBytes, watchingBytes);
    std::printf("memory       %.1f bytes per file once added, %.1f while watching (bound %.0f)\n",
                addedBytes, watchingBytes, kBytesBound);
    std::printf("time         %s; memory %s\n", ratio <= kTimeBound ? "met" : "MISSED",
                bytesPerFile <= kBytesBound ? "met" : "MISSED");
    const bool ok = ratio <= kTimeBound && bytesPerFile <= kBytesBound;
    std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
