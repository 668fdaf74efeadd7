// A registry of the test's own (a temporary SQLite file named by COMRT_REGISTRY) into which the
// freshly built component registers itself, so that no test reads or changes the user's.
#pragma once

#include <QTemporaryDir>

#include <memory>

namespace client_test {

class TestRegistry {
public:
    // Points comrt at a new, empty registry; null when no temporary folder can be made.
    static std::unique_ptr<TestRegistry> Open();

    // Runs the component's own DllRegisterServer where the suite is built with the component;
    // false (with a message) when it fails.
    bool RegisterComponent();

private:
    TestRegistry() = default;
    QTemporaryDir dir_;
};

} // namespace client_test
