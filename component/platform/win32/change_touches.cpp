#include "platform/change_touches.h"

// The system's change notification tells only that something changed; the engine then walks the
// entry in full.
BOOL wex::platform::TakeChangeTouches(HANDLE, ChangeTouches& out) {
    out.MarkUnknown();
    return TRUE;
}
