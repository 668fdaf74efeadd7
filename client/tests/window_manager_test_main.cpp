// The entry point of the tests that need a window manager: the display with its manager starts
// first, the QApplication then connects to it through X. When either cannot start, every test is
// skipped with the reason.
#include "window_manager_display.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class NoWindowManager final : public testing::Environment {
public:
    explicit NoWindowManager(std::string reason) : reason_(std::move(reason)) {}
    void SetUp() override { GTEST_SKIP() << "no X server with a window manager: " << reason_; }

private:
    std::string reason_;
};

} // namespace

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    std::string whyNot;
    const std::unique_ptr<client_test::WindowManagerDisplay> display =
        client_test::WindowManagerDisplay::Start(whyNot);
    if (!display) {
        testing::AddGlobalTestEnvironment(new NoWindowManager(whyNot));
        return RUN_ALL_TESTS();
    }
    setenv("DISPLAY", display->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
