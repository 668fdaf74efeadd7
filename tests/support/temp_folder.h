// A folder of the test's own under the system's temporary folder, gone with everything in it when
// the test ends. Builds with the platform's own calls only, for the Windows tests too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wex::support {

class TempFolder {
public:
    // A new folder named after `stem`, under `parent` (the system's temporary folder when empty),
    // that only its owner may enter, as mkdtemp makes it.
    explicit TempFolder(std::string_view stem = "wex", const std::filesystem::path& parent = {});
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    // The folder's path in UTF-8, without a trailing separator.
    const std::string& Path() const { return text_; }
    // The path of `relative` inside the folder, in UTF-8.
    std::string Path(std::string_view relative) const;
    std::string operator/(std::string_view relative) const { return Path(relative); }

private:
    std::filesystem::path root_;
    std::string text_;
};

// A path under the system's temporary folder that no other test process picks at the same time;
// nothing is made there.
std::filesystem::path UniqueTempPath(std::string_view stem);

// The UTF-8 text of a path, whatever the platform's own encoding of it.
std::string Utf8(const std::filesystem::path& path);

} // namespace wex::support
