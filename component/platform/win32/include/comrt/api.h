// On Windows the standard functions are the system's; what remains of comrt's API is its two
// additions, which the Windows platform layer provides over user32 and kernel32. This header
// stands in for comrt's own api.h in the Windows build only.
#pragma once

#include <comrt/ole.h>

// The module that holds the given address.
STDAPI_(HMODULE) ComRtModuleOfAddress(const void* address);
// One message-pump step of the calling thread: dispatches the window messages pending now and
// returns without waiting.
STDAPI_(void) ComRtPumpStep(void);
