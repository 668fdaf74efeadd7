/*
 * Puts the kernel32 change-notification calls on top of ChangeWatch, which does the actual
 * watching behind a registered handle. A caller opens a handle, waits on it, takes the touched
 * names, re-arms it and finally closes it. Running out of memory is caught here, so that no
 * bad_alloc leaves through the C interface.
 */
#include "change_watch.h"
#include "fault_point.h"
#include "last_error.h"
#include "path_argument.h"

#include <memory>
#include <new>

using namespace wex::platform::posix;

namespace {

constexpr DWORD kAllFilterBits = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                 FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                 FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                 FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;

} // namespace

extern "C" {

HANDLE WINAPI FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree,
                                           DWORD dwNotifyFilter) {
    size_t length = 0;
    const DWORD bad = CheckPathArgument(lpPathName, &length);
    if (bad != ERROR_SUCCESS)
        return Fail(bad, INVALID_HANDLE_VALUE);
    // An empty filter is refused, and so is one with any bit outside the eight known ones, such as
    // 0x80.
    if (dwNotifyFilter == 0 || (dwNotifyFilter & ~kAllFilterBits) != 0)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    InjectedFault fault;
    // Asked only after the argument checks, so a call with bad arguments does not reach the fault
    // count.
    if (FaultDue(FaultCall::FindFirstChangeNotificationA, &fault))
        return Fail(fault.error, INVALID_HANDLE_VALUE);
    try {
        auto watch = std::make_unique<ChangeWatch>();
        const DWORD err = watch->Open(lpPathName, bWatchSubtree != FALSE, dwNotifyFilter);
        // On this return the unique_ptr destroys the watch, which closes its inotify descriptor.
        if (err != ERROR_SUCCESS)
            return Fail(err, INVALID_HANDLE_VALUE);
        HANDLE handle = RegisterHandle(HandleKind::Change, std::move(watch));
        if (handle == INVALID_HANDLE_VALUE)
            return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
        SetLastError(ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    }
}

BOOL WINAPI FindNextChangeNotification(HANDLE hChangeHandle) {
    auto* watch = Lookup<ChangeWatch>(hChangeHandle);
    if (watch == nullptr)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    InjectedFault fault;
    if (FaultDue(FaultCall::FindNextChangeNotification, &fault))
        return Fail(fault.error, FALSE);
    try {
        // Hands over an error put off while events were handled, once. On success the handle may
        // still be signalled, if another change came after the first signal.
        const DWORD err = watch->Rearm();
        if (err != ERROR_SUCCESS)
            return Fail(err, FALSE);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle) {
    if (!ReleaseHandle(hChangeHandle, HandleKind::Change))
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"

// Taking the touches does not reset the signal; only a re-arm does.
BOOL wex::platform::TakeChangeTouches(HANDLE changeHandle, ChangeTouches& out) {
    auto* watch = Lookup<ChangeWatch>(changeHandle);
    if (watch == nullptr) {
        // Emptied so that the caller does not mistake the result of an earlier call for this
        // one's.
        out.Clear();
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    try {
        watch->Take(out);
    } catch (const std::bad_alloc&) {
        // Events already read from the kernel cannot be read again, so the call still succeeds but
        // reports that what changed is unknown.
        out.MarkUnknown();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
