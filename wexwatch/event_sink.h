// The client's own sink for the watcher's events, connected through its connection point.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>

#include <string>

namespace wexwatch {

class EventListener {
public:
    virtual void OnChange(_ChangedFileInfo* record) = 0;
    virtual void OnScanStatus(const std::u16string& folder) = 0;

protected:
    ~EventListener() = default;
};

class EventSink final : public comrt::Object<EventSink, IDispatch> {
public:
    explicit EventSink(EventListener& listener) : listener_(listener) {}

    static comrt::InterfaceTable<EventSink> Interfaces() {
        static constexpr comrt::InterfaceEntry<EventSink> table[] = {
            Entry<IDispatch>(IID_IDispatch),
            Entry<IDispatch>(DIID___FileChangeNotification),
        };
        return table;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT* argErr) override;

private:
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
