// The table of live handles. A handle is a slot number and that slot's generation, never a
// pointer: a closed or forged handle is found invalid instead of being followed, and a find handle
// passed where a change handle is expected (or the reverse) is refused.
#pragma once

#include "platform/kernel32.h"

#include <cstdint>
#include <memory>

namespace wex::platform::posix {

enum class HandleKind : uint8_t { Find = 1, Change = 2 };

class HandleObject {
public:
    virtual ~HandleObject() = default;
};

// INVALID_HANDLE_VALUE when the table cannot grow.
HANDLE RegisterHandle(HandleKind kind, std::unique_ptr<HandleObject> object);
// Null unless the handle is live and of that kind.
HandleObject* LookupHandle(HANDLE handle, HandleKind kind);
// Destroys the object; false when the handle is not live or not of that kind.
bool ReleaseHandle(HANDLE handle, HandleKind kind);

template <class T>
T* Lookup(HANDLE handle) {
    return static_cast<T*>(LookupHandle(handle, T::kKind));
}

} // namespace wex::platform::posix
