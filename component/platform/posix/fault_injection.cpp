/*
 * Keeps one countdown per call kind and thread: InjectFault sets it, FaultDue steps it down,
 * ClearFaults stops it. A fault fires once, then its slot stays idle until armed again.
 */
#include "fault_point.h"

namespace wex::platform {
namespace {

struct Armed {
    unsigned remaining = 0; // calls until the fault; 0 = none set
    posix::InjectedFault fault;
};

constexpr int kCallCount = static_cast<int>(FaultCall::WaitForMultipleObjects) + 1;
thread_local Armed t_armed[kCallCount];

} // namespace

void InjectFault(FaultCall call, unsigned nth, DWORD errorCode, DWORD waitResult) {
    Armed& a = t_armed[static_cast<int>(call)];
    a.remaining = nth;
    a.fault.error = errorCode;
    a.fault.waitResult = waitResult;
}

void ClearFaults() {
    for (Armed& a : t_armed)
        a.remaining = 0;
}

namespace posix {

bool FaultDue(FaultCall call, InjectedFault* fault) {
    Armed& a = t_armed[static_cast<int>(call)];
    // Zero is tested first so an idle counter never wraps. Armed with 3, two calls pass and the
    // third fails.
    if (a.remaining == 0 || --a.remaining != 0)
        return false;
    *fault = a.fault;
    return true;
}

} // namespace posix
} // namespace wex::platform
