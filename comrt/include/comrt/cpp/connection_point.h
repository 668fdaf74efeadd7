// A connection point for one outgoing dispinterface, and EventSource, the
// IConnectionPointContainer an object inherits to offer that point.
//
//   class Watcher final : public comrt::Object<Watcher, IWatcher,
//                                              comrt::EventSource<DIID_IWatcherEvents>> {
//       static comrt::InterfaceTable<Watcher> Interfaces() {
//           static constexpr comrt::InterfaceEntry<Watcher> table[] = {
//               Entry<IWatcher>(IID_IWatcher), Entry<IWatcher>(IID_IDispatch),
//               Entry<IConnectionPointContainer>(IID_IConnectionPointContainer)};
//           return table;
//       }
//       void Changed() { comrt::Variant arg = ...; Fire(1, arg.get(), 1); }
//   };
//
// Lifetime: the point has its own reference count and only a weak pointer back to its container,
// so there is no cycle; the container detaches the point when it is destroyed, after which
// GetConnectionPointContainer gives E_UNEXPECTED while the point lives on for whoever holds it.
//
// Fire calls every connected sink, in Advise order, even when one fails, and returns S_OK or the
// first failure. Sinks may Unadvise (themselves or others), Advise, fire again, or release the
// container while Fire runs: a sink unadvised during Fire is not called afterwards, one advised
// during Fire is called from the next Fire on, and removal from the list is deferred until the
// outermost Fire ends. Each sink is held (AddRef) while it is being called.
#pragma once

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/enumerator.h>
#include <comrt/cpp/object.h>
#include <comrt/ole.h>

#include <algorithm>
#include <new>
#include <vector>

namespace comrt {

class ConnectionPoint final : public Object<ConnectionPoint, IConnectionPoint> {
public:
    ConnectionPoint(IConnectionPointContainer* container, REFIID events) noexcept
        : container_(container), events_(events) {}

    static InterfaceTable<ConnectionPoint> Interfaces() {
        static constexpr InterfaceEntry<ConnectionPoint> table[] = {
            Entry<IConnectionPoint>(IID_IConnectionPoint),
        };
        return table;
    }

    // The container is going away; the point no longer hands it out.
    void DetachContainer() noexcept { container_ = nullptr; }

    // Calls Invoke(id, DISPATCH_METHOD) on every sink with args as given (in DISPPARAMS order:
    // the last argument first); by-reference arguments reach the sinks unchanged, and nothing in
    // args is copied or cleared.
    HRESULT Fire(DISPID id, VARIANTARG* args, UINT count) noexcept {
        ComPtr<ConnectionPoint> keep(this);
        ++firing_;
        HRESULT result = S_OK;
        // Entries are only marked while firing, never erased, so indices stay valid; sinks
        // appended by Advise during this loop are beyond end.
        const size_t end = sinks_.size();
        for (size_t i = 0; i < end; ++i) {
            if (sinks_[i].cookie == 0) {
                continue;
            }
            ComPtr<IDispatch> sink = sinks_[i].sink;
            DISPPARAMS params{args, nullptr, count, 0};
            EXCEPINFO exception{};
            UINT argError = 0;
            const HRESULT hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                            &params, nullptr, &exception, &argError);
            SysFreeString(exception.bstrSource);
            SysFreeString(exception.bstrDescription);
            SysFreeString(exception.bstrHelpFile);
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        }
        if (--firing_ == 0 && removed_) {
            removed_ = false;
            std::erase_if(sinks_, [](const Connection& c) { return c.cookie == 0; });
        }
        return result;
    }

    size_t ConnectionCount() const noexcept {
        return static_cast<size_t>(std::count_if(
            sinks_.begin(), sinks_.end(), [](const Connection& c) { return c.cookie != 0; }));
    }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (iid == nullptr) {
            return E_POINTER;
        }
        *iid = events_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = container_;
        if (container_ == nullptr) {
            return E_UNEXPECTED;
        }
        container_->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (cookie != nullptr) {
            *cookie = 0;
        }
        if (sink == nullptr || cookie == nullptr) {
            return E_POINTER;
        }
        ComPtr<IDispatch> events;
        if (FAILED(sink->QueryInterface(events_, events.put_void())) &&
            FAILED(sink->QueryInterface(IID_IDispatch, events.put_void()))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        if (nextCookie_ == 0) {
            ++nextCookie_;
        }
        try {
            sinks_.push_back({nextCookie_, std::move(events)});
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        *cookie = nextCookie_++;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        auto it = std::find_if(sinks_.begin(), sinks_.end(),
                               [cookie](const Connection& c) { return c.cookie == cookie; });
        if (cookie == 0 || it == sinks_.end()) {
            return CONNECT_E_NOCONNECTION;
        }
        // Released only once the list is consistent again: the sink's Release may re-enter.
        ComPtr<IDispatch> gone = std::move(it->sink);
        if (firing_ > 0) {
            it->cookie = 0;
            removed_ = true;
        } else {
            sinks_.erase(it);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        ConnectionsEnumerator::Items items;
        try {
            items.reserve(sinks_.size());
            for (const Connection& c : sinks_) {
                if (c.cookie != 0) {
                    items.push_back({ComPtr<IUnknown>(c.sink.get()), c.cookie});
                }
            }
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return ConnectionsEnumerator::Create(std::move(items), out);
    }

private:
    struct Connection {
        DWORD cookie; // 0 marks a connection removed while firing
        ComPtr<IDispatch> sink;
    };

    IConnectionPointContainer* container_; // weak: the container owns this point
    IID events_;
    std::vector<Connection> sinks_;
    DWORD nextCookie_ = 1;
    unsigned firing_ = 0;
    bool removed_ = false;
};

// Inherit (through Object's interface list) to implement IConnectionPointContainer with one
// point for the dispinterface Events.
template <const IID& Events>
class EventSource : public IConnectionPointContainer {
public:
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!point_) {
            return E_OUTOFMEMORY;
        }
        ConnectionPointsEnumerator::Items items;
        try {
            items.emplace_back(point_.get());
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return ConnectionPointsEnumerator::Create(std::move(items), out);
    }

    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!IsEqualIID(iid, Events)) {
            return CONNECT_E_NOCONNECTION;
        }
        if (!point_) {
            return E_OUTOFMEMORY;
        }
        point_->AddRef();
        *out = point_.get();
        return S_OK;
    }

    // See ConnectionPoint::Fire. Touches nothing of this object after the sinks ran, so a sink
    // may release the container's last reference; a caller that still needs the container after
    // Fire holds a reference of its own.
    HRESULT Fire(DISPID id, VARIANTARG* args, UINT count) noexcept {
        if (!point_) {
            return E_OUTOFMEMORY;
        }
        ComPtr<ConnectionPoint> point = point_;
        return point->Fire(id, args, count);
    }

    ConnectionPoint* Point() const noexcept { return point_.get(); }

protected:
    EventSource() noexcept : point_(new (std::nothrow) ConnectionPoint(this, Events)) {}
    ~EventSource() {
        if (point_) {
            point_->DetachContainer();
        }
    }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

private:
    ComPtr<ConnectionPoint> point_;
};

} // namespace comrt
