// The client's own sink for the watcher's events, connected through its connection point.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/event_sink.h>

#include <string>

namespace wexwatch {

class EventListener {
public:
    virtual void OnChange(_ChangedFileInfo* record) = 0;
    virtual void OnScanStatus(const std::u16string& folder) = 0;

protected:
    ~EventListener() = default;
};

class EventSink final : public comrt::EventSink<EventSink, DIID___FileChangeNotification> {
public:
    explicit EventSink(EventListener& listener) : listener_(listener) {}

    static comrt::EventTable<EventSink> EventHandlers();

private:
    HRESULT ChangeOccured(comrt::EventArguments& args);
    HRESULT ScanStatus(comrt::EventArguments& args);

    EventListener& listener_;
};

// Advises a sink on the watcher's event point and unadvises it on destruction.
class EventConnection {
public:
    EventConnection() = default;
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;
    ~EventConnection() { Disconnect(); }

    HRESULT Connect(IUnknown* source, IUnknown* sink);
    void Disconnect();

private:
    comrt::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

} // namespace wexwatch
