#include "window_manager_display.h"

#include <glib.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace client_test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartDeadline = std::chrono::seconds(20);

int MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool Spawn(const std::vector<std::string>& args, char** environment, int* output, pid_t& pid,
           std::string& whyNot) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(
        G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL |
        (output == nullptr ? G_SPAWN_STDOUT_TO_DEV_NULL : 0));
    GPid child = 0;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), environment, flags, nullptr, nullptr,
                                  &child, nullptr, output, nullptr, &error)) {
        whyNot = args[0] + " cannot start: " + error->message;
        g_error_free(error);
        return false;
    }
    pid = child;
    return true;
}

bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Xvfb writes its display number to the descriptor named by -displayfd once it accepts
// connections.
bool ReadDisplayNumber(int fd, pid_t server, std::string& number, std::string& whyNot) {
    const Clock::time_point deadline = Clock::now() + kStartDeadline;
    char buffer[32];
    while (number.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, MsUntil(deadline)) <= 0) {
            whyNot = "Xvfb gave no display number within 20 s";
            return false;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            whyNot = Exited(server) ? "Xvfb exited before it accepted connections"
                                    : "Xvfb closed its output without a display number";
            return false;
        }
        number.append(buffer, static_cast<size_t>(n));
    }
    number.resize(number.find('\n'));
    return !number.empty();
}

bool ParentIsRoot(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const bool atRoot = tree == nullptr || tree->parent == root;
    free(tree);
    return atRoot;
}

// The manager names itself on the root window early in its start, before it takes up windows
// mapped meanwhile; it runs once it has framed a window of its own mapped for the purpose.
bool WaitForWindowManager(const std::string& display, pid_t manager, std::string& whyNot) {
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
    const Clock::time_point deadline = Clock::now() + kStartDeadline;
    bool framed = false;
    while (!framed && whyNot.empty()) {
        xcb_flush(c);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        if (Exited(manager)) {
            whyNot = "openbox exited before it managed the display";
        } else if (poll(&p, 1, std::min(MsUntil(deadline), 100)) < 0 || MsUntil(deadline) == 0) {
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

void End(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

} // namespace

std::string& WindowManagerUnavailable() {
    static std::string reason;
    return reason;
}

std::unique_ptr<WindowManagerDisplay> WindowManagerDisplay::Start(std::string& whyNot) {
    std::unique_ptr<WindowManagerDisplay> display(new WindowManagerDisplay);
    int output = -1;
    if (!Spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
               nullptr, &output, display->server_, whyNot)) {
        return nullptr;
    }
    std::string number;
    const bool numbered = ReadDisplayNumber(output, display->server_, number, whyNot);
    close(output);
    if (!numbered) {
        return nullptr;
    }
    display->name_ = ":" + number;

    char** environment = g_environ_setenv(g_get_environ(), "DISPLAY", display->name_.c_str(), TRUE);
    const bool spawned =
        Spawn({"openbox", "--sm-disable"}, environment, nullptr, display->manager_, whyNot);
    g_strfreev(environment);
    if (!spawned || !WaitForWindowManager(display->name_, display->manager_, whyNot)) {
        return nullptr;
    }
    return display;
}

WindowManagerDisplay::~WindowManagerDisplay() {
    End(manager_);
    End(server_);
}

} // namespace client_test
