/*
 * Checks what a pump step does on the calling thread: it runs the thread's hook if one is set, and
 * otherwise dispatches sources of a GLib context, the thread default or else the global one. Tests
 * whose source may not be ready at once repeat the step until a flag is set or five seconds pass.
 */
#include "support/deadline.h"

#include <comrt/ole.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Runs the test body on a thread of its own so that its hook and its GLib context are its own.
template <class Body>
void OnOwnThread(Body body) {
    // Joining before returning is what lets the bodies capture the caller's locals by reference.
    std::thread t(body);
    t.join();
}

TEST(Pump, RunsTheThreadsHook) {
    OnOwnThread([] {
        int calls = 0;
        ComRtSetPumpHook([](void* context) { ++*static_cast<int*>(context); }, &calls);
        ComRtPumpStep();
        ComRtPumpStep();
        EXPECT_EQ(calls, 2);
        int otherThreadCalls = 0;
        OnOwnThread([&] {
            // This thread has set no hook, so its step must leave calls at 2.
            ComRtPumpStep();
            otherThreadCalls = calls;
        });
        EXPECT_EQ(otherThreadCalls, 2);
        // A null hook removes the earlier one even though a context is still passed.
        ComRtSetPumpHook(nullptr, &calls);
        ComRtPumpStep();
        EXPECT_EQ(calls, 2);
    });
}

TEST(Pump, WithoutAHookDispatchesTheThreadDefaultContext) {
    OnOwnThread([] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        bool fired = false;
        GSource* timer = g_timeout_source_new(10);
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &fired, nullptr);
        g_source_attach(timer, context);
        // The context keeps its own reference to the attached source, so this one can go.
        g_source_unref(timer);
        EXPECT_TRUE(
            wex::support::WaitUntil([&] { return fired; }, std::chrono::seconds(5),
                                    [](const wex::support::Deadline&) { ComRtPumpStep(); }));
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
}

TEST(Pump, ReturnsDespiteAnAlwaysReadySource) {
    OnOwnThread([] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        int dispatched = 0;
        // A zero interval makes the timer ready again at once, so a step that ran until nothing
        // was pending would not end.
        GSource* busy = g_timeout_source_new(0);
        g_source_set_callback(
            busy,
            [](gpointer data) -> gboolean {
                ++*static_cast<int*>(data);
                return G_SOURCE_CONTINUE;
            },
            &dispatched, nullptr);
        g_source_attach(busy, context);
        // The step returns (the test would hang otherwise) having dispatched the source.
        ComRtPumpStep();
        EXPECT_GT(dispatched, 0);
        // One dispatch per iteration: the step stopped at its iteration cap.
        EXPECT_LE(dispatched, 64);
        const int afterFirst = dispatched;
        ComRtPumpStep();
        EXPECT_GT(dispatched, afterFirst);
        // The callback asks to continue, so the source must be destroyed explicitly; dropping the
        // reference alone would leave it attached.
        g_source_destroy(busy);
        g_source_unref(busy);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
}

TEST(Pump, UsesTheGlobalDefaultContextWhenTheThreadHasNone) {
    OnOwnThread([] {
        bool ran = false;
        // g_idle_add attaches to the global default context, and this thread has pushed no other,
        // so the step must fall back to the global one.
        g_idle_add(
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &ran);
        EXPECT_TRUE(
            wex::support::WaitUntil([&] { return ran; }, std::chrono::seconds(5),
                                    [](const wex::support::Deadline&) { ComRtPumpStep(); }));
    });
}

} // namespace
