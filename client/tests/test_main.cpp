// The tests' entry point: one QApplication on the offscreen platform, a COM apartment whose pump
// step serves Qt, and a private registry that holds the component where the suite uses it.
#include "pump_hook.h"
#include "test_registry.h"

#include <comrt/ole.h>

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display and no registry.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const std::unique_ptr<client_test::TestRegistry> registry = client_test::TestRegistry::Open();
    // Qt's file dialog keeps its sidebar, history and last folder in the user's settings; each
    // test process starts from none and leaves the user's alone.
    const QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    client::InstallPumpHook();
    if (!registry || !registry->RegisterComponent()) {
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    client::RemovePumpHook();
    CoUninitialize();
    return result;
}
