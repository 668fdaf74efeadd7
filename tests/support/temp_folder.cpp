#include "temp_folder.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <system_error>

namespace wex::support {

namespace fs = std::filesystem;

namespace {

// Names are random rather than numbered by process: the Windows tests have no getpid, and a
// folder made by create_directory is ours alone even when two processes pick the same name.
std::string UniqueName(std::string_view stem) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t process = std::random_device{}();
    return std::string(stem) + "-" + std::to_string(process) + "-" + std::to_string(++counter);
}

} // namespace

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path UniqueTempPath(std::string_view stem) {
    return fs::temp_directory_path() / UniqueName(stem);
}

TempFolder::TempFolder(std::string_view stem, const fs::path& parent) {
    const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
    do {
        root_ = base / UniqueName(stem);
    } while (!fs::create_directory(root_));
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    text_ = Utf8(root_);
}

TempFolder::~TempFolder() {
    // Tests take permissions away; giving them back lets everything be removed.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(root_, ec);
}

std::string TempFolder::Path(std::string_view relative) const {
    return relative.empty() ? text_ : text_ + "/" + std::string(relative);
}

} // namespace wex::support
