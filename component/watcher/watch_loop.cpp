#include "watcher/file_change_notification.h"

#include "interface/errors.h"
#include "watcher/change_detection.h"
#include "watcher/system_error_text.h"

#include <comrt/api.h>

#include <chrono>
#include <limits>
#include <string>

namespace wex {

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kSliceMs = 100;
constexpr auto kPumpInterval = std::chrono::milliseconds(kSliceMs);

std::basic_string<OLECHAR> StatusText(DWORD result) {
    const std::string number = std::to_string(static_cast<int32_t>(result));
    return OLESTR("Wait failed with a return status code of ") +
           std::basic_string<OLECHAR>(number.begin(), number.end()) + OLESTR(".");
}

Error WaitError(DWORD result, DWORD lastError) {
    if (result == WAIT_FAILED) {
        return Error(kErrWait, kSourceWait, GetSystemErrorText(lastError));
    }
    return Error(kErrWait, kSourceWait, StatusText(result));
}

} // namespace

void FileChangeNotification::Start() {
    if (watchCount_ == 0) {
        throw Error(kErrSubscript, kSourceRuntime, kTextSubscript);
    }
    // From a ScanStatus handler or pump step of a snapshot: a loop started there could retake
    // the very entry whose walk is still in progress, under it.
    if (snapshotDepth_ > 0) {
        throw Error(kErrLocked, kSourceRuntime, kTextLocked);
    }
    // A client that releases the watcher from a handler must not destroy it under the loop.
    const comrt::ComPtr<FileChangeNotification> keep(this);
    // Handles still open (a watch running further down the stack, or one stopped by an error and
    // never ended) are closed first, so none is ever lost or replaced while open. A loop further
    // down sees the cleared flag and ends once this call returns.
    End();
    const auto count = static_cast<DWORD>(watchCount_);
    for (DWORD i = 0; i < count; ++i) {
        WatchEntry& entry = watchList_[i];
        // Widened with its sign: a true flag passes as -1.
        const HANDLE h = FindFirstChangeNotificationA(
            entry.Path.c_str(), static_cast<BOOL>(entry.IncludeSubFolders), entry.WatchFlags);
        const DWORD error = GetLastError();
        if (h == INVALID_HANDLE_VALUE) {
            for (DWORD j = 0; j < i; ++j) {
                FindCloseChangeNotification(watchList_[j].ChangeHandle);
                watchList_[j].ChangeHandle = nullptr;
                waitHandles_[j] = nullptr;
            }
            throw Error(kErrWatchStart, kSourceStart, GetSystemErrorText(error));
        }
        entry.ChangeHandle = h;
        waitHandles_[i] = h;
    }
    running_ = VARIANT_TRUE;
    const uint64_t generation = ++generation_;
    try {
        Wait(generation, count);
    } catch (...) {
        running_ = VARIANT_FALSE;
        throw;
    }
}

void FileChangeNotification::End() {
    running_ = VARIANT_FALSE;
    for (size_t i = 0; i < watchList_.size(); ++i) {
        if (watchList_[i].ChangeHandle != nullptr) {
            FindCloseChangeNotification(watchList_[i].ChangeHandle);
            watchList_[i].ChangeHandle = nullptr;
            waitHandles_[i] = nullptr;
        }
    }
}

// The loop waits only on the `count` handles this start obtained; a folder added meanwhile joins
// at the next start.
void FileChangeNotification::Wait(uint64_t generation, DWORD count) {
    comrt::ComPtr<_ChangedFileInfo> last;
    Clock::time_point lastPump = Clock::now();
    // After entry r was handled, the entries after it that are already signalled come before r
    // again: a folder that changes without pause must not hide the ones behind it.
    DWORD sweepFrom = count;
    while (running_ != VARIANT_FALSE) {
        DWORD r = WAIT_TIMEOUT;
        DWORD error = 0;
        if (sweepFrom < count) {
            const DWORD s =
                WaitForMultipleObjects(count - sweepFrom, &waitHandles_[sweepFrom], FALSE, 0);
            error = GetLastError();
            if (s < count - sweepFrom) {
                r = sweepFrom + s;
            } else if (s != WAIT_TIMEOUT) {
                throw WaitError(s, error);
            }
            sweepFrom = count;
        }
        if (r == WAIT_TIMEOUT) {
            // The slice ends when the next pump step is due, so that the client waits no more
            // than one slice however the passes fall.
            const auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastPump);
            const DWORD slice =
                since.count() >= kSliceMs ? 0 : kSliceMs - static_cast<DWORD>(since.count());
            r = WaitForMultipleObjects(count, waitHandles_.data(), FALSE, slice);
            error = GetLastError();
            if (r == WAIT_TIMEOUT) {
                ComRtPumpStep();
                lastPump = Clock::now();
                continue;
            }
        }
        if (r >= count) {
            throw WaitError(r, error);
        }
        HandleSignalled(generation, r, last);
        sweepFrom = r + 1;
        // Notifications less than a slice apart must not freeze the client's windows.
        if (running_ != VARIANT_FALSE && Clock::now() - lastPump >= kPumpInterval) {
            ComRtPumpStep();
            lastPump = Clock::now();
        }
    }
}

void FileChangeNotification::HandleSignalled(uint64_t generation, DWORD index,
                                             comrt::ComPtr<_ChangedFileInfo>& last) {
    const comrt::ComPtr<_ChangedFileInfo> found = FindChangedFile(watchList_[index]);
    // Holds what the handlers leave in the event's argument.
    IDispatch* argument = nullptr;
    bool raised = false;
    if (found) {
        const bool repeat = IsSameFileState(found.get(), last.get());
        // The new snapshot is taken before the event, so that a change made while a handler
        // runs differs from it and is reported later; after a suppressed repeat too, so that
        // the repeat no longer masks the changes behind it.
        RetakeAfterDetection(index);
        // A handler of the retake's ScanStatus may have ended the watch: nothing is raised then.
        if (!repeat && running_ != VARIANT_FALSE && generation_ == generation) {
            argument = found.get();
            argument->AddRef();
            VARIANT arg;
            VariantInit(&arg);
            arg.vt = VT_BYREF | VT_DISPATCH;
            arg.ppdispVal = &argument;
            // A failing handler does not fail the watch: every sink is still called.
            Fire(DISPID_ChangeOccured, &arg, 1);
            raised = true;
        }
    }
    comrt::ComPtr<IDispatch> kept;
    kept.attach(argument);
    // Ended from a handler (or replaced by a start inside one): its handles are closed and are
    // not touched again.
    if (running_ == VARIANT_FALSE || generation_ != generation) {
        return;
    }
    if (FindNextChangeNotification(watchList_[index].ChangeHandle) == FALSE) {
        const DWORD error = GetLastError();
        throw Error(kErrWait, kSourceWait, GetSystemErrorText(error));
    }
    if (raised) {
        last = nullptr;
        if (kept) {
            kept.As(IID__ChangedFileInfo, last);
        }
    }
}

void FileChangeNotification::RetakeAfterDetection(DWORD index) {
    WatchEntry& entry = watchList_[index];
    if (entry.IncludeSubFolders != 0) {
        TakeSnapshot(static_cast<int16_t>(index));
        return;
    }
    // A folder without subfolders takes the listing that detection has just made of it.
    if (newListing_.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
        throw Error(kErrOverflow, kSourceRuntime, kTextOverflow);
    }
    entry.Files.swap(newListing_);
    entry.Files.shrink_to_fit();
    entry.FileCount = static_cast<int16_t>(entry.Files.size());
    ReleaseEmptyLists(entry);
}

} // namespace wex
