// A registry of the test's own: while the object lives, COMRT_REGISTRY names registry.sqlite and
// COMRT_SYSTEM_REGISTRY names system.sqlite in a temporary folder of its own, so that no test
// reads or changes the user's registry or the machine's (a suite run as root included).
#pragma once

#include "temp_folder.h"

#include <optional>
#include <string>

namespace wex::support {

class ScopedRegistry {
public:
    ScopedRegistry();
    // What the two variables held before comes back.
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    const TempFolder& Folder() const { return folder_; }
    const std::string& UserFile() const { return user_; }
    const std::string& MachineFile() const { return machine_; }

private:
    TempFolder folder_{"wex-registry"};
    std::string user_ = folder_ / "registry.sqlite";
    std::string machine_ = folder_ / "system.sqlite";
    std::optional<std::string> userBefore_;
    std::optional<std::string> machineBefore_;
};

} // namespace wex::support
