// Test fixtures shared by the platform tests: a real folder per test, and the descriptor count
// that shows a leak.
#pragma once

#include "support/open_descriptors.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace wex::platform::testing {

// The shared temporary folder, named for the platform tests, under the system's temporary folder
// or under `parent`.
class TempFolder : public support::TempFolder {
public:
    TempFolder() : support::TempFolder(kStem) {}
    explicit TempFolder(const std::string& parent) : support::TempFolder(kStem, parent) {}

private:
    static constexpr std::string_view kStem = "wex-platform";
};

// A writable folder on tmpfs, which keeps any 64-bit second as a file time where disk file
// systems clamp them to a few centuries; none when the machine has no such mount.
std::optional<std::string> TmpfsFolder();

void WriteFile(const std::string& path, std::string_view content);
void MakeFolder(const std::string& path);

using support::OpenDescriptors;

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
