// The client's subscription to a watcher's events: its own sink for __FileChangeNotification
// (a plain IDispatch) and the holder that connects it through the watcher's connection point
// for as long as the holder keeps that watcher.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>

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
    : public comrt::Object<FileChangeNotificationSink, IDispatch> {
public:
    explicit FileChangeNotificationSink(WatcherEventHandler* handler) noexcept
        : handler_(handler) {}

    static comrt::InterfaceTable<FileChangeNotificationSink> Interfaces() {
        static constexpr comrt::InterfaceEntry<FileChangeNotificationSink> table[] = {
            Entry<IDispatch>(DIID___FileChangeNotification),
            Entry<IDispatch>(IID_IDispatch),
        };
        return table;
    }

    // After this no event reaches the handler, even one that is already on its way.
    void Disconnect() noexcept { handler_ = nullptr; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

private:
    HRESULT ChangeOccured(const VARIANTARG& arg);
    HRESULT ScanStatus(const VARIANTARG& arg);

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
