// The client's surroundings on Windows: the module registered by regsvr32 beforehand, the
// system's COM, and a thread timer whose WM_TIMER the watch loop's pump step dispatches.
#include "component_client.h"

#include <string>

namespace wex::test {

namespace fs = std::filesystem;

namespace {

// Timer procedures take no context; one hook runs at a time on the test's thread.
PumpHook* g_hook = nullptr;

constexpr UINT kStepMilliseconds = 10;

void CALLBACK Step(HWND, UINT, UINT_PTR, DWORD) {
    if (g_hook != nullptr) {
        g_hook->Call();
    }
}

} // namespace

void ComponentTest::SetUp() {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const ModuleExports& m = Module();
    ASSERT_NE(m.module, nullptr) << WEX_MODULE_PATH;
}

void ComponentTest::TearDown() {
    CoUninitialize();
}

PumpHook::PumpHook(_FileChangeNotification* watcher, std::function<void()> step)
    : watcher_(watcher), step_(std::move(step)) {
    g_hook = this;
    timer_ = SetTimer(nullptr, 0, kStepMilliseconds, Step);
    EXPECT_NE(timer_, 0u);
}

PumpHook::~PumpHook() {
    if (timer_ != 0) {
        KillTimer(nullptr, timer_);
    }
    g_hook = nullptr;
}

} // namespace wex::test
