// Test fixtures shared by the platform tests: a real folder per test, and the descriptor count
// that shows a leak.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace wex::platform::testing {

// A fresh folder under the system's temporary folder, or under `parent`, removed with everything
// in it.
class TempFolder {
public:
    TempFolder();
    explicit TempFolder(const std::string& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// A writable folder on tmpfs, which keeps any 64-bit second as a file time where disk file
// systems clamp them to a few centuries; none when the machine has no such mount.
std::optional<std::string> TmpfsFolder();

void WriteFile(const std::string& path, std::string_view content);
void MakeFolder(const std::string& path);

// Entries of /proc/self/fd; equal before and after a call when the call leaked no descriptor.
int OpenDescriptors();

// A test fixture that fails a test which leaves a descriptor open, and gives it a folder.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { descriptorsBefore_ = OpenDescriptors(); }
    void TearDown() override {
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore_) << "descriptor leak";
    }

    TempFolder dir_;

private:
    int descriptorsBefore_ = 0;
};

} // namespace wex::platform::testing
