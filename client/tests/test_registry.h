// A registry of the test's own (temporary SQLite files named by COMRT_REGISTRY and
// COMRT_SYSTEM_REGISTRY) into which the freshly built component registers itself, so that no test
// reads or changes the user's or the machine's.
#pragma once

#include "support/scoped_registry.h"

#include <memory>

namespace client_test {

class TestRegistry {
public:
    // Points comrt at a new, empty registry.
    static std::unique_ptr<TestRegistry> Open();

    // Runs the component's own DllRegisterServer where the suite is built with the component;
    // false (with a message) when it fails.
    bool RegisterComponent();

private:
    TestRegistry() = default;
    wex::support::ScopedRegistry registry_;
};

} // namespace client_test
