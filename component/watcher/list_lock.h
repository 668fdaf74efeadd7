// Holds the watch list against resizing while a snapshot is being taken or brought up to date:
// client code runs in the middle of it (ScanStatus handlers, pump steps) and must not move the
// entries under it.
#pragma once

namespace wex {

class ListLock {
public:
    explicit ListLock(int& depth) : depth_(depth) { ++depth_; }
    ~ListLock() { --depth_; }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    int& depth_;
};

} // namespace wex
