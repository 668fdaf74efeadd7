/*
 * Puts two environment variables into a known state, lets a scoped registry take them over, and
 * compares them with its paths while it lives and with the earlier state once it is gone.
 */
#include "support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Copies the value, as a later setenv may invalidate getenv's pointer; nullopt keeps an unset
// variable apart from an empty one.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedRegistry, NamesFilesInItsOwnFolderAndGivesBackWhatTheVariablesHeld) {
    const struct {
        std::optional<std::string> before;
    } cases[] = {{std::nullopt}, {"/elsewhere/registry.sqlite"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("unset"));
        for (const char* name : {"COMRT_REGISTRY", "COMRT_SYSTEM_REGISTRY"}) {
            if (c.before) {
                setenv(name, c.before->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
        {
            const wex::support::ScopedRegistry registry;
            EXPECT_EQ(Variable("COMRT_REGISTRY"), registry.UserFile());
            EXPECT_EQ(Variable("COMRT_SYSTEM_REGISTRY"), registry.MachineFile());
            EXPECT_EQ(registry.UserFile(), registry.Folder() / "registry.sqlite");
            EXPECT_EQ(registry.MachineFile(), registry.Folder() / "system.sqlite");
        }
        EXPECT_EQ(Variable("COMRT_REGISTRY"), c.before);
        EXPECT_EQ(Variable("COMRT_SYSTEM_REGISTRY"), c.before);
    }
    // The last case leaves both variables set, so they are cleared for tests that run later in
    // this process.
    unsetenv("COMRT_REGISTRY");
    unsetenv("COMRT_SYSTEM_REGISTRY");
}

} // namespace
