// Making a platform call fail on purpose, for tests. Present only in builds configured with
// WEX_FAULT_INJECTION (the default for Debug); release builds have no such seam.
#pragma once

#include "platform/kernel32.h"

#ifdef WEX_FAULT_INJECTION

namespace wex::platform {

enum class FaultCall {
    FindNextFileA,
    GetFileAttributesA,
    FindFirstChangeNotificationA,
    FindNextChangeNotification,
    WaitForMultipleObjects,
};

// The nth call (1 = the next one) of `call` from now on fails with errorCode as its last error,
// once. It returns the call's failure value; WaitForMultipleObjects returns waitResult instead,
// so that a test can make it return a value no wait would. A fault set for a call replaces the one
// set before for the same call.
void InjectFault(FaultCall call, unsigned nth, DWORD errorCode, DWORD waitResult = WAIT_FAILED);
void ClearFaults();

} // namespace wex::platform

#endif
