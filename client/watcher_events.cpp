/*
 * Carries a watcher's COM events to the window's handler. Set advises a new sink on the watcher's
 * connection point; the sink's event table then maps each dispatch id to a method that unpacks the
 * single argument and calls the handler. Clear detaches the sink and ends the subscription.
 */
#include "watcher_events.h"

#include "ole_text.h"

#include <utility>

namespace client {

comrt::EventTable<FileChangeNotificationSink> FileChangeNotificationSink::EventHandlers() {
    static constexpr LPCOLESTR changeNames[] = {OLESTR("ChangeOccured"), OLESTR("cfi")};
    static constexpr LPCOLESTR scanNames[] = {OLESTR("ScanStatus"), OLESTR("FolderName")};
    static constexpr comrt::EventHandler<FileChangeNotificationSink> table[] = {
        {DISPID_ChangeOccured, 1, &FileChangeNotificationSink::ChangeOccured, changeNames},
        {DISPID_ScanStatus, 1, &FileChangeNotificationSink::ScanStatus, scanNames},
    };
    return table;
}

HRESULT FileChangeNotificationSink::ChangeOccured(comrt::EventArguments& args) {
    comrt::ComPtr<_ChangedFileInfo> cfi;
    const HRESULT hr = args.Interface(0, IID__ChangedFileInfo, cfi.put_void());
    // The handler is null after Disconnect; the event is then dropped, yet the source still gets
    // the success code.
    if (SUCCEEDED(hr) && handler_ != nullptr) {
        handler_->clsWXM_ChangeOccured(cfi.get());
    }
    return hr;
}

HRESULT FileChangeNotificationSink::ScanStatus(comrt::EventArguments& args) {
    BSTR name = nullptr;
    const HRESULT hr = args.Text(0, name);
    if (SUCCEEDED(hr) && handler_ != nullptr) {
        handler_->clsWXM_ScanStatus(FromBstr(name));
    }
    return hr;
}

HRESULT WatcherWithEvents::Set(const comrt::ComPtr<_FileChangeNotification>& watcher) {
    comrt::ComPtr<IConnectionPoint> point;
    comrt::ComPtr<FileChangeNotificationSink> sink;
    DWORD cookie = 0;
    // A null watcher skips the connection, so Set then only clears and returns S_OK.
    if (watcher) {
        comrt::ComPtr<IConnectionPointContainer> container;
        HRESULT hr = watcher.As(IID_IConnectionPointContainer, container);
        if (SUCCEEDED(hr)) {
            hr = container->FindConnectionPoint(DIID___FileChangeNotification, point.put());
        }
        if (SUCCEEDED(hr)) {
            sink = comrt::MakeObject<FileChangeNotificationSink>(&handler_);
            hr = sink ? point->Advise(sink->Identity(), &cookie) : E_OUTOFMEMORY;
        }
        // No member has changed yet, so returning here keeps the previous subscription, and the
        // locals release whatever was obtained.
        if (FAILED(hr)) {
            return hr;
        }
    }
    Clear();
    watcher_ = watcher;
    point_ = std::move(point);
    sink_ = std::move(sink);
    cookie_ = cookie;
    return S_OK;
}

void WatcherWithEvents::Clear() noexcept {
    // The members are emptied first, so that anything the releases below run finds no
    // subscription left.
    comrt::ComPtr<_FileChangeNotification> watcher = std::move(watcher_);
    comrt::ComPtr<IConnectionPoint> point = std::move(point_);
    comrt::ComPtr<FileChangeNotificationSink> sink = std::move(sink_);
    const DWORD cookie = std::exchange(cookie_, 0);
    // Detached before Unadvise, so that an event arriving while that call runs no longer reaches
    // the handler.
    if (sink) {
        sink->Disconnect();
    }
    // The cookie stays 0 until an Advise succeeds, so 0 means there is nothing to end.
    if (point && cookie != 0) {
        point->Unadvise(cookie);
    }
}

} // namespace client
