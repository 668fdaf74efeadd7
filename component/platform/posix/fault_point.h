// Where a platform call asks whether a test wants it to fail.
#pragma once

#include "platform/fault_injection.h"

namespace wex::platform::posix {

struct InjectedFault {
    DWORD error = ERROR_SUCCESS;
    DWORD waitResult = WAIT_FAILED;
};

#ifdef WEX_FAULT_INJECTION
// Counts the call; true when this call is the one a test chose to fail.
using FaultCall = wex::platform::FaultCall;
bool FaultDue(FaultCall call, InjectedFault* fault);
#else
enum class FaultCall {
    FindNextFileA,
    GetFileAttributesA,
    FindFirstChangeNotificationA,
    FindNextChangeNotification,
    WaitForMultipleObjects
};
constexpr bool FaultDue(FaultCall, InjectedFault*) {
    return false;
}
#endif

} // namespace wex::platform::posix
