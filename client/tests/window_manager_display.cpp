#include "window_manager_display.h"

#include "support/child_process.h"
#include "support/deadline.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace client_test {

namespace {

using wex::support::ChildProcess;
using wex::support::Deadline;

constexpr auto kStartDeadline = std::chrono::seconds(20);

// Xvfb writes its display number to the descriptor named by -displayfd once it accepts
// connections.
bool ReadDisplayNumber(ChildProcess& server, std::string& number, std::string& whyNot) {
    const Deadline deadline(kStartDeadline);
    const std::optional<std::string> line = server.ReadLine(deadline.Left());
    if (!line) {
        whyNot = deadline.Passed()   ? "Xvfb gave no display number within 20 s"
                 : server.HasEnded() ? "Xvfb exited before it accepted connections"
                                     : "Xvfb closed its output without a display number";
        return false;
    }
    if (line->empty()) {
        whyNot = "Xvfb gave an empty display number";
        return false;
    }
    number = *line;
    return true;
}

bool ParentIsRoot(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const bool atRoot = tree == nullptr || tree->parent == root;
    free(tree);
    return atRoot;
}

// The manager names itself on the root window early in its start, before it takes up windows
// mapped meanwhile; it runs once it has framed a window of its own mapped for the purpose.
bool WaitForWindowManager(const std::string& display, ChildProcess& manager, std::string& whyNot) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        whyNot = "cannot connect to the X server on " + display;
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c, probe);
    const Deadline deadline(kStartDeadline);
    bool framed = false;
    while (!framed && whyNot.empty()) {
        xcb_flush(c);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        // The manager's exit cannot wake the poll, so it is bounded by a short step as well.
        const int step = static_cast<int>(
            std::min<std::chrono::milliseconds::rep>(deadline.Left().count(), 100));
        if (manager.HasEnded()) {
            whyNot = "openbox exited before it managed the display";
        } else if (poll(&p, 1, step) < 0 || deadline.Passed()) {
            whyNot = "openbox framed no window within 20 s";
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            free(event);
        }
        framed = !ParentIsRoot(c, probe, screen->root);
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    xcb_disconnect(c);
    return framed;
}

} // namespace

std::string& WindowManagerUnavailable() {
    static std::string reason;
    return reason;
}

std::unique_ptr<WindowManagerDisplay> WindowManagerDisplay::Start(std::string& whyNot) {
    std::unique_ptr<WindowManagerDisplay> display(new WindowManagerDisplay);
    display->server_ = ChildProcess::TryStart(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
        {.searchPath = true, .discardErrors = true}, whyNot);
    std::string number;
    if (!display->server_ || !ReadDisplayNumber(*display->server_, number, whyNot)) {
        return nullptr;
    }
    display->name_ = ":" + number;

    display->manager_ = ChildProcess::TryStart(
        {"openbox", "--sm-disable"},
        {.searchPath = true, .environment = {{"DISPLAY", display->name_}}, .discardOutput = true},
        whyNot);
    if (!display->manager_ || !WaitForWindowManager(display->name_, *display->manager_, whyNot)) {
        return nullptr;
    }
    return display;
}

// Ended with SIGTERM, not SIGKILL: a server killed outright leaves its lock file and socket in
// /tmp.
WindowManagerDisplay::~WindowManagerDisplay() {
    for (ChildProcess* child : {manager_.get(), server_.get()}) {
        if (child != nullptr) {
            child->Terminate();
        }
    }
}

} // namespace client_test
