#include "watcher/file_change_notification.h"

#include "contract/errors.h"
#include "watcher/system_error_text.h"

#include <comrt/api.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace wex {

namespace {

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
    // From a ScanStatus handler or pump step of a snapshot or its update: a loop started there
    // could update the very entry whose walk is still in progress, under it.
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
    // What changed between the snapshot and this start was seen by no notification. An entry
    // whose last watch ended with changes still to raise has them raised at once.
    for (DWORD i = 0; i < count; ++i) {
        WatchEntry& entry = watchList_[i];
        entry.WalkDue = true;
        entry.ResumeDue = entry.ResumeDue || !entry.Pending.Empty() || entry.HoldEnds != 0;
        entry.HoldEnds = 0;
        entry.Pending.Clear();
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

DWORD FileChangeNotification::NextReady(DWORD from, DWORD count, Clock::time_point now,
                                        DWORD& error) {
    const int64_t nowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    DWORD due = WAIT_TIMEOUT;
    for (DWORD i = from; i < count; ++i) {
        const WatchEntry& e = watchList_[i];
        if (e.ResumeDue || (e.HoldEnds != 0 && e.HoldEnds <= nowNs)) {
            due = i;
            break;
        }
    }
    // Only a handle below the first entry with work left can come before it.
    const DWORD limit = due == WAIT_TIMEOUT ? count : due;
    if (limit > from) {
        const DWORD s = WaitForMultipleObjects(limit - from, &waitHandles_[from], FALSE, 0);
        error = GetLastError();
        if (s < limit - from) {
            return from + s;
        }
        if (s != WAIT_TIMEOUT) {
            throw WaitError(s, error);
        }
    }
    return due;
}

// The loop waits only on the `count` handles this start obtained; a folder added meanwhile joins
// at the next start.
void FileChangeNotification::Wait(uint64_t generation, DWORD count) {
    comrt::ComPtr<_ChangedFileInfo> last;
    // The first pump step comes at once: a client learns there that the notifications are armed,
    // so that it can say so before the first slice has passed.
    Clock::time_point lastPump = Clock::now() - kPumpInterval;
    // After entry r was handled, the entries after it that are ready come before r again: a
    // folder that changes without pause must not hide the ones behind it.
    DWORD sweepFrom = count;
    while (running_ != VARIANT_FALSE) {
        DWORD r = WAIT_TIMEOUT;
        DWORD error = 0;
        if (sweepFrom < count) {
            r = NextReady(sweepFrom, count, Clock::now(), error);
            sweepFrom = count;
        }
        // Work left over (a pass that gave the others their turn, a hold that ran out) needs no
        // new notification.
        int64_t holdEnds = 0;
        bool resume = false;
        for (DWORD i = 0; i < count && r == WAIT_TIMEOUT; ++i) {
            const WatchEntry& e = watchList_[i];
            resume = resume || e.ResumeDue;
            if (e.HoldEnds != 0 && (holdEnds == 0 || e.HoldEnds < holdEnds)) {
                holdEnds = e.HoldEnds;
            }
        }
        const Clock::time_point now = Clock::now();
        const int64_t nowNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        if (r == WAIT_TIMEOUT && (resume || (holdEnds != 0 && holdEnds <= nowNs))) {
            r = NextReady(0, count, now, error);
        }
        if (r == WAIT_TIMEOUT) {
            // The slice ends when the next pump step is due, so that the client waits no more
            // than one slice however the passes fall, or when a held-back file is due.
            const auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastPump);
            DWORD slice =
                since.count() >= kSliceMs ? 0 : kSliceMs - static_cast<DWORD>(since.count());
            if (holdEnds != 0) {
                const int64_t untilHold = (holdEnds - nowNs + 999'999) / 1'000'000;
                slice = std::min<DWORD>(slice, static_cast<DWORD>(std::max<int64_t>(untilHold, 0)));
            }
            r = WaitForMultipleObjects(count, waitHandles_.data(), FALSE, slice);
            error = GetLastError();
            if (r == WAIT_TIMEOUT) {
                if (Clock::now() - lastPump >= kPumpInterval) {
                    ComRtPumpStep();
                    lastPump = Clock::now();
                }
                continue;
            }
        }
        if (r >= count) {
            throw WaitError(r, error);
        }
        RunPass(generation, r, last, lastPump);
        // Ended from a handler (or replaced by a start inside one): its handles are closed and
        // are not touched again.
        if (running_ == VARIANT_FALSE || generation_ != generation) {
            continue;
        }
        if (FindNextChangeNotification(watchList_[r].ChangeHandle) == FALSE) {
            const DWORD rearmError = GetLastError();
            throw Error(kErrWait, kSourceWait, GetSystemErrorText(rearmError));
        }
        sweepFrom = r + 1;
        if (Clock::now() - lastPump >= kPumpInterval) {
            ComRtPumpStep();
            lastPump = Clock::now();
        }
    }
}

} // namespace wex
