// The client's surroundings under comrt: a registry file of the process's own, registration by
// the test itself, and comrt's pump hook.
#include "component_client.h"

#include <comrt/api.h>

#include <cstdlib>
#include <unistd.h>

namespace wex::test {

namespace fs = std::filesystem;

namespace {

// Set before main, so that comrt opens no other registry.
struct RegistryFile {
    fs::path path = UniqueTempPath("wex_registry_");
    RegistryFile() { ::setenv("COMRT_REGISTRY", path.c_str(), 1); }
    ~RegistryFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

RegistryFile& Registry() {
    static RegistryFile file;
    return file;
}

const bool registryReady = (Registry(), true);

void CallHook(void* self) {
    static_cast<PumpHook*>(self)->Call();
}

} // namespace

fs::path UniqueTempPath(const std::string& stem) {
    static int counter = 0;
    return fs::temp_directory_path() /
           (stem + std::to_string(::getpid()) + "_" + std::to_string(++counter));
}

fs::path RegistryPath() {
    return Registry().path;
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
    : watcher_(watcher), step_(std::move(step)),
      deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(20)) {
    ComRtSetPumpHook(&CallHook, this);
}

PumpHook::~PumpHook() {
    ComRtSetPumpHook(nullptr, nullptr);
}

} // namespace wex::test
