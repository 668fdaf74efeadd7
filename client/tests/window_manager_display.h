// A virtual X display with a window manager on it, for what only a framed window shows: Xvfb on a
// display number it picks itself, managed by openbox.
#pragma once

#include "support/child_process.h"

#include <memory>
#include <string>

namespace client_test {

// Why the suite's entry point could not start a display with a window manager; empty when it did.
std::string& WindowManagerUnavailable();

class WindowManagerDisplay {
public:
    // Starts the server and the window manager and waits until the manager runs; null, with the
    // reason in `whyNot`, when either cannot start.
    static std::unique_ptr<WindowManagerDisplay> Start(std::string& whyNot);
    // Ends the window manager, then the server.
    ~WindowManagerDisplay();
    WindowManagerDisplay(const WindowManagerDisplay&) = delete;
    WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    WindowManagerDisplay() = default;

    std::string name_;
    std::unique_ptr<wex::support::ChildProcess> server_;
    std::unique_ptr<wex::support::ChildProcess> manager_;
};

} // namespace client_test
