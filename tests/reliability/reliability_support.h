// What the reliability tests share beyond the engine's own test support: the process's
// descriptors, inotify instances and resident memory.
#pragma once

#include "watcher/tests/watcher_test_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace wex::reliability {

using Clock = std::chrono::steady_clock;

using testing_support::WatchUntil;

// Open descriptors whose target is an inotify instance.
inline int InotifyInstances() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target.string() == "anon_inode:inotify") {
            ++n;
        }
    }
    return n;
}

// Puts a file in place in one step: written under a hidden name, which listings pass over, then
// renamed, so that no listing can see it half made and report it twice.
inline void PlaceFile(const std::string& path, const std::string& content = "x") {
    const std::filesystem::path target(path);
    const std::filesystem::path hidden = target.parent_path() / ".placing";
    {
        std::FILE* f = std::fopen(hidden.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
    std::filesystem::rename(hidden, target);
}

} // namespace wex::reliability
