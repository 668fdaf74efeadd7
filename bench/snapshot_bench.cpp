// The snapshot of a watched tree of about 100,000 small files in 5,000 folders, against a bare
// single-threaded walk that reads every directory and stats every entry once. Prints, from one
// run, the time ratio (bound 2.0) and the snapshot's heap bytes per file (bound 96 for names of
// up to 15 characters); exits 1 when either bound is missed. --quick: 10,000 files.
#include "bench_support.h"

#include "watcher/file_change_notification.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>

#include <malloc.h>

namespace {

using namespace bench;

constexpr double kTimeBound = 2.0;
constexpr double kBytesBound = 96.0;

// Top folders, each with its own subfolders, each folder holding filesPerFolder files.
long BuildTree(const std::string& root, int top, int perTop, int filesPerFolder) {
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

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = Quick(argc, argv);
    const int top = quick ? 10 : 50;
    const int perTop = quick ? 50 : 100;
    const int filesPerFolder = 20;
    const int rounds = quick ? 3 : 5;

    TempFolder tree;
    const long files = BuildTree(tree.path(), top, perTop, filesPerFolder);
    std::printf("tree: %ld files in %d folders\n", files, top * perTop);

    std::vector<double> bare;
    std::vector<double> snapshot;
    double bytesPerFile = 0;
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
            comrt::ComPtr<wex::FileChangeNotification> w = wex::MakeFileChangeNotification();
            auto flags = static_cast<wxmNOTIFY_FLAGS>(0x1F);
            VARIANT_BOOL include = VARIANT_TRUE;
            t0 = Clock::now();
            const HRESULT hr = w->AddWatchFolder(folder.get(), &flags, &include);
            snapshot.push_back(Seconds(Clock::now() - t0));
            if (hr != S_OK) {
                std::fprintf(stderr, "AddWatchFolder failed: 0x%08X\n", static_cast<unsigned>(hr));
                return 2;
            }
            bytesPerFile =
                static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(files);
        }
    }
    const double ratio = Median(snapshot) / Median(bare);
    std::printf("bare walk    median %.1f ms\n", Median(bare) * 1e3);
    std::printf("snapshot     median %.1f ms\n", Median(snapshot) * 1e3);
    std::printf("time ratio   %.2f (bound %.1f)\n", ratio, kTimeBound);
    std::printf("memory       %.1f bytes per file (bound %.0f)\n", bytesPerFile, kBytesBound);
    const bool ok = ratio <= kTimeBound && bytesPerFile <= kBytesBound;
    std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
