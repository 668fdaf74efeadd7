// Pieces shared by the benchmarks: a temporary folder, medians, the quick switch, and the bare
// walk that every ratio is measured against.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        return 0.0;
    }
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// --quick on the command line, or WEX_BENCH_QUICK in the environment.
inline bool Quick(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            return true;
        }
    }
    const char* env = std::getenv("WEX_BENCH_QUICK");
    return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wex-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void MakeFile(const std::string& path, const char* content = "x") {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    const ssize_t n = write(fd, content, std::strlen(content));
    (void)n;
    close(fd);
}

// Reads every directory of the tree and stats every entry once, single-threaded; returns the
// number of plain files seen.
inline long BareWalk(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    long files = 0;
    std::vector<std::string> below;
    const int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, e->d_name, &st, 0) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            below.emplace_back(folder + "/" + e->d_name);
        } else {
            ++files;
        }
    }
    closedir(dir);
    for (const std::string& b : below) {
        files += BareWalk(b);
    }
    return files;
}

} // namespace bench
