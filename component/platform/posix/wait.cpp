#include "change_watch.h"
#include "fault_point.h"
#include "last_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <poll.h>

using namespace wex::platform::posix;

namespace {

constexpr int kPathCheckMs = 250;

// Nanoseconds: a clock read in whole milliseconds could end a wait up to one millisecond early.
int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
    // 64 as on Windows, so that a watch the engine runs here behaves as it would run there.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    // Waiting for all change handles at once has no use in the engine and is not offered.
    if (bWaitAll != FALSE)
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    ChangeWatch* watches[MAXIMUM_WAIT_OBJECTS];
    pollfd fds[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        watches[i] = Lookup<ChangeWatch>(lpHandles[i]);
        if (watches[i] == nullptr)
            return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        // Windows refuses a handle listed twice.
        for (DWORD j = 0; j < i; ++j) {
            if (watches[j] == watches[i])
                return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
        }
        fds[i] = pollfd{watches[i]->Descriptor(), POLLIN, 0};
    }
    InjectedFault fault;
    if (FaultDue(FaultCall::WaitForMultipleObjects, &fault))
        return Fail(fault.error, fault.waitResult);

    const int64_t deadline =
        dwMilliseconds == INFINITE ? 0 : NowNs() + static_cast<int64_t>(dwMilliseconds) * 1000000;
    try {
        for (;;) {
            // Every handle is read on every pass, so that no queue fills while a lower index is
            // busy; the lowest signalled index wins, as on Windows.
            DWORD first = nCount;
            for (DWORD i = 0; i < nCount; ++i) {
                if (watches[i]->Signalled() && first == nCount)
                    first = i;
            }
            if (first < nCount) {
                SetLastError(ERROR_SUCCESS);
                return WAIT_OBJECT_0 + first;
            }
            // Woken at least this often, so that a watch whose path came to name another folder
            // (nothing tells it so) notices within a quarter second.
            int timeout = kPathCheckMs;
            if (dwMilliseconds != INFINITE) {
                const int64_t left = deadline - NowNs();
                if (left <= 0) {
                    SetLastError(ERROR_SUCCESS);
                    return WAIT_TIMEOUT;
                }
                // Rounded up, so that poll never returns before the deadline.
                timeout = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, timeout));
            }
            const int rc = poll(fds, nCount, timeout);
            const int err = errno;
            if (rc < 0 && err != EINTR)
                return Fail(ErrorFromErrno(err, PathRole::Entry), WAIT_FAILED);
        }
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, WAIT_FAILED);
    }
}
