/*
 * Points two environment variables at files of the object's own and puts the former values back on
 * destruction.
 */
#include "scoped_registry.h"

#include <cstdlib>

namespace wex::support {

namespace {

constexpr const char* kUser = "COMRT_REGISTRY";
constexpr const char* kMachine = "COMRT_SYSTEM_REGISTRY";

std::optional<std::string> Take(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    std::optional<std::string> before;
    if (old != nullptr) {
        // Copied before setenv, which may invalidate the pointer from getenv. An unset variable
        // stays nullopt, so Restore removes it instead of leaving it empty.
        before = old;
    }
    setenv(name, value.c_str(), 1);
    return before;
}

void Restore(const char* name, const std::optional<std::string>& before) {
    if (before) {
        setenv(name, before->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

} // namespace

// The members are declared folder, paths, saved values; Take needs the paths built first.
ScopedRegistry::ScopedRegistry()
    : userBefore_(Take(kUser, user_)), machineBefore_(Take(kMachine, machine_)) {}

ScopedRegistry::~ScopedRegistry() {
    Restore(kUser, userBefore_);
    Restore(kMachine, machineBefore_);
}

} // namespace wex::support
