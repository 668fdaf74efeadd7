// A change-notification handle that closes itself, and the waits the tests ask about.
#pragma once

#include "platform/kernel32.h"

#include <string>

namespace wex::platform::testing {

class ChangeHandle {
public:
    ChangeHandle(const std::string& path, bool subtree, DWORD filter)
        : handle_(FindFirstChangeNotificationA(path.c_str(), subtree ? -1 : FALSE, filter)),
          error_(GetLastError()) {}
    ~ChangeHandle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            FindCloseChangeNotification(handle_);
    }
    ChangeHandle(const ChangeHandle&) = delete;
    ChangeHandle& operator=(const ChangeHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD OpenError() const { return error_; }

    // Changes are queued by the kernel before the call that made them returns, so a short
    // deadline answers "is it signalled now".
    bool Signalled(DWORD ms = 20) const {
        return WaitForMultipleObjects(1, &handle_, FALSE, ms) == WAIT_OBJECT_0;
    }
    // Waits for the signal (up to two seconds) and re-arms.
    bool Consume() const { return Signalled(2000) && FindNextChangeNotification(handle_); }

private:
    HANDLE handle_;
    DWORD error_;
};

} // namespace wex::platform::testing
