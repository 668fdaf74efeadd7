/*
 * Hands the watcher's events to a listener as plain calls. The table maps each dispatch ID to a
 * method that unpacks the one argument and passes it on, and EventConnection ties such a sink to a
 * source until it is disconnected.
 */
#include "event_sink.h"

namespace wexwatch {

comrt::EventTable<EventSink> EventSink::EventHandlers() {
    static constexpr comrt::EventHandler<EventSink> table[] = {
        {DISPID_ChangeOccured, 1, &EventSink::ChangeOccured},
        {DISPID_ScanStatus, 1, &EventSink::ScanStatus},
    };
    return table;
}

HRESULT EventSink::ChangeOccured(comrt::EventArguments& args) {
    comrt::ComPtr<_ChangedFileInfo> record;
    const HRESULT hr = args.Interface(0, IID__ChangedFileInfo, record.put_void());
    // The pointer is tested, not the result code, so the listener does not get a null record.
    if (record)
        listener_.OnChange(record.get());
    return hr;
}

HRESULT EventSink::ScanStatus(comrt::EventArguments& args) {
    BSTR folder = nullptr;
    const HRESULT hr = args.Text(0, folder);
    if (SUCCEEDED(hr))
        listener_.OnScanStatus(std::u16string(folder, SysStringLen(folder)));
    return hr;
}

HRESULT EventConnection::Connect(IUnknown* source, IUnknown* sink) {
    // An earlier connection has to go first, as its cookie is overwritten below.
    Disconnect();
    comrt::ComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(hr))
        return hr;
    hr = container->FindConnectionPoint(DIID___FileChangeNotification, point_.put());
    if (FAILED(hr))
        return hr;
    hr = point_->Advise(sink, &cookie_);
    // A set point_ stands for a live connection; if it stayed, Disconnect would unadvise a cookie
    // that was never given.
    if (FAILED(hr))
        point_.reset();
    return hr;
}

void EventConnection::Disconnect() {
    if (point_) {
        point_->Unadvise(cookie_);
        point_.reset();
        cookie_ = 0;
    }
}

} // namespace wexwatch
