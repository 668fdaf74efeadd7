// The thread's message-pump step: the client's hook, else a bounded drain of the thread's GLib
// main context.
#include <comrt/api.h>

#include <glib.h>

namespace {

struct PumpHook {
    ComRtPumpHook hook = nullptr;
    void* context = nullptr;
};

thread_local PumpHook threadHook;

// Bounds on one step, so that a source that is always ready (a 0 ms timer) cannot hold the
// caller; what is left runs on the next step.
constexpr int kMaxIterations = 64;
constexpr gint64 kMaxMicroseconds = 20 * 1000;

} // namespace

STDAPI_(void) ComRtSetPumpHook(ComRtPumpHook hook, void* context) {
    threadHook = hook == nullptr ? PumpHook{} : PumpHook{hook, context};
}

STDAPI_(void) ComRtPumpStep(void) {
    const PumpHook current = threadHook;
    if (current.hook != nullptr) {
        current.hook(current.context);
        return;
    }
    GMainContext* context = g_main_context_get_thread_default();
    if (context == nullptr) {
        context = g_main_context_default();
    }
    const gint64 deadline = g_get_monotonic_time() + kMaxMicroseconds;
    // With may_block FALSE an iteration also returns at once when another thread owns the
    // context.
    for (int i = 0; i < kMaxIterations; ++i) {
        if (!g_main_context_iteration(context, FALSE) || g_get_monotonic_time() >= deadline) {
            break;
        }
    }
}
