// The client's subscription to a watcher's events: its own sink for __FileChangeNotification
// (a plain IDispatch) and the holder that connects it through the watcher's connection point
// for as long as the holder keeps that watcher.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/event_sink.h>

#include <QString>

namespace client {

// What the window does with the events.
class WatcherEventHandler {
public:
    virtual void clsWXM_ChangeOccured(_ChangedFileInfo* cfi) = 0;
    virtual void clsWXM_ScanStatus(const QString& FolderName) = 0;

protected:
    ~WatcherEventHandler() = default;
};

class FileChangeNotificationSink final
    : public comrt::EventSink<FileChangeNotificationSink, DIID___FileChangeNotification> {
public:
    explicit FileChangeNotificationSink(WatcherEventHandler* handler) noexcept
        : handler_(handler) {}

    static comrt::EventTable<FileChangeNotificationSink> EventHandlers();

    // After this no event reaches the handler, even one that is already on its way.
    void Disconnect() noexcept { handler_ = nullptr; }

private:
    HRESULT ChangeOccured(comrt::EventArguments& args);
    HRESULT ScanStatus(comrt::EventArguments& args);

    WatcherEventHandler* handler_;
};

// A watcher reference that takes the watcher's events while it holds it: storing a new watcher
// ends the subscription to the previous one, clearing ends it altogether.
class WatcherWithEvents {
public:
    explicit WatcherWithEvents(WatcherEventHandler& handler) noexcept : handler_(handler) {}
    ~WatcherWithEvents() { Clear(); }
    WatcherWithEvents(const WatcherWithEvents&) = delete;
    WatcherWithEvents& operator=(const WatcherWithEvents&) = delete;

    // Connects to the new watcher first, so that a watcher that cannot be connected leaves the
    // one held before in place; the failure's HRESULT is returned then.
    HRESULT Set(const comrt::ComPtr<_FileChangeNotification>& watcher);
    void Clear() noexcept;

    const comrt::ComPtr<_FileChangeNotification>& get() const noexcept { return watcher_; }
    _FileChangeNotification* operator->() const noexcept { return watcher_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(watcher_); }

private:
    WatcherEventHandler& handler_;
    comrt::ComPtr<_FileChangeNotification> watcher_;
    comrt::ComPtr<IConnectionPoint> point_;
    comrt::ComPtr<FileChangeNotificationSink> sink_;
    DWORD cookie_ = 0;
};

} // namespace client
