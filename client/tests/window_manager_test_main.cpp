// The entry point of the tests that need a window manager: the display with its manager starts
// first, the QApplication then connects to it through X. When either cannot start, every test
// skips itself with the reason.
#include "window_manager_display.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const std::unique_ptr<client_test::WindowManagerDisplay> display =
        client_test::WindowManagerDisplay::Start(client_test::WindowManagerUnavailable());
    if (!display) {
        return RUN_ALL_TESTS();
    }
    setenv("DISPLAY", display->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
