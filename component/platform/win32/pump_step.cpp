#include <comrt/api.h>

namespace {

// The same bounds as comrt's step on POSIX: a handler that keeps posting cannot hold the watch
// loop inside one step.
constexpr int kMaxMessages = 64;
constexpr ULONGLONG kMaxMilliseconds = 20;

} // namespace

STDAPI_(void) ComRtPumpStep(void) {
    const ULONGLONG deadline = GetTickCount64() + kMaxMilliseconds;
    MSG message;
    for (int i = 0; i < kMaxMessages && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (message.message == WM_QUIT) {
            // The quit belongs to the thread's own loop: put it back for that loop to see.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
        if (GetTickCount64() >= deadline) {
            return;
        }
    }
}
