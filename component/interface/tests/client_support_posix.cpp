// The client's surroundings under comrt: a registry file of the process's own, registration by
// the test itself, and comrt's pump hook.
#include "component_client.h"
#include "support/scoped_registry.h"

#include <comrt/api.h>

namespace wex::test {

namespace fs = std::filesystem;

namespace {

// Made before main, so that comrt opens no other registry.
support::ScopedRegistry& Registry() {
    static support::ScopedRegistry registry;
    return registry;
}

const bool registryReady = (Registry(), true);

void CallHook(void* self) {
    static_cast<PumpHook*>(self)->Call();
}

} // namespace

fs::path RegistryPath() {
    return Registry().UserFile();
}

void ComponentTest::SetUp() {
    ASSERT_TRUE(registryReady);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ModuleExports& m = Module();
    ASSERT_NE(m.module, nullptr) << WEX_MODULE_PATH;
    ASSERT_NE(m.registerServer, nullptr);
    ASSERT_EQ(m.registerServer(), S_OK);
}

void ComponentTest::TearDown() {
    if (Module().unregisterServer != nullptr) {
        EXPECT_EQ(Module().unregisterServer(), S_OK);
    }
    CoUninitialize();
}

PumpHook::PumpHook(_FileChangeNotification* watcher, std::function<void()> step)
    : watcher_(watcher), step_(std::move(step)) {
    ComRtSetPumpHook(&CallHook, this);
}

PumpHook::~PumpHook() {
    ComRtSetPumpHook(nullptr, nullptr);
}

} // namespace wex::test
