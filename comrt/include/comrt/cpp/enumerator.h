// IEnumConnections and IEnumConnectionPoints over a snapshot taken when the enumerator is made;
// clones share the snapshot and copy the position.
#pragma once

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>
#include <comrt/ole.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace comrt {

// Serves the COM enumeration interfaces for connections and connection points from one template. A
// traits struct names the interface, the element callers receive and the stored form that holds a
// reference, and its Out turns the stored form into an element. Create moves a list into a shared
// constant vector and hands out the first enumerator; Next and Skip then advance that enumerator's
// own position, and Clone starts another from the same place.
struct ConnectionsTraits {
    using Interface = IEnumConnections;
    using Element = CONNECTDATA;
    struct Stored {
        ComPtr<IUnknown> sink;
        DWORD cookie;
    };
    static const IID& Iid() noexcept { return IID_IEnumConnections; }
    // The added reference belongs to whoever receives the element and must be released there; the
    // stored one stays with the snapshot.
    static Element Out(const Stored& s) noexcept {
        if (s.sink) {
            s.sink->AddRef();
        }
        return {s.sink.get(), s.cookie};
    }
};

struct ConnectionPointsTraits {
    using Interface = IEnumConnectionPoints;
    using Element = IConnectionPoint*;
    using Stored = ComPtr<IConnectionPoint>;
    static const IID& Iid() noexcept { return IID_IEnumConnectionPoints; }
    static Element Out(const Stored& s) noexcept {
        if (s) {
            s->AddRef();
        }
        return s.get();
    }
};

template <class Traits>
class SnapshotEnumerator final
    : public Object<SnapshotEnumerator<Traits>, typename Traits::Interface> {
public:
    using Stored = typename Traits::Stored;
    using Element = typename Traits::Element;
    using Items = std::vector<Stored>;

    explicit SnapshotEnumerator(std::shared_ptr<const Items> items, size_t position = 0) noexcept
        : items_(std::move(items)), position_(position) {}

    static InterfaceTable<SnapshotEnumerator> Interfaces() {
        // Not constexpr, because Iid() is an ordinary function; the table is filled on the first
        // call.
        static const InterfaceEntry<SnapshotEnumerator> table[] = {
            SnapshotEnumerator::template Entry<typename Traits::Interface>(Traits::Iid()),
        };
        return table;
    }

    // Hands out a new enumerator over items (already owned, count 1), or E_OUTOFMEMORY.
    static HRESULT Create(Items items, typename Traits::Interface** out) noexcept try {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // This allocation can throw, unlike the nothrow new below; the function's catch block
        // turns that into E_OUTOFMEMORY.
        auto shared = std::make_shared<const Items>(std::move(items));
        auto* e = new (std::nothrow) SnapshotEnumerator(std::move(shared));
        if (e == nullptr) {
            return E_OUTOFMEMORY;
        }
        e->AddRef();
        *out = e;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Element* out, ULONG* fetched) override {
        if (fetched != nullptr) {
            *fetched = 0;
        }
        // A null fetched is accepted only for a count of exactly 1, where the result alone tells
        // whether an element was delivered.
        if ((out == nullptr && count > 0) || (fetched == nullptr && count != 1)) {
            return E_POINTER;
        }
        // With 5 items at position 3, a count of 4 gives n = 2: two elements are written, the
        // position becomes 5 and the result is S_FALSE.
        const size_t n = std::min<size_t>(count, items_->size() - position_);
        for (size_t i = 0; i < n; ++i) {
            out[i] = Traits::Out((*items_)[position_ + i]);
        }
        position_ += n;
        if (fetched != nullptr) {
            *fetched = static_cast<ULONG>(n);
        }
        return n == count ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = items_->size() - position_;
        // Comparing with what is left avoids overflowing a sum. From position 3 of 5, skipping 2
        // or 3 both end at 5, but only 2 gives S_OK.
        if (count > left) {
            position_ = items_->size();
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(typename Traits::Interface** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        auto* e = new (std::nothrow) SnapshotEnumerator(items_, position_);
        if (e == nullptr) {
            return E_OUTOFMEMORY;
        }
        e->AddRef();
        *out = e;
        return S_OK;
    }

private:
    // The stored references are released when the last enumerator sharing this vector goes.
    std::shared_ptr<const Items> items_;
    // Stays between 0 and the item count, so the subtractions in Next and Skip cannot wrap.
    size_t position_;
};

using ConnectionsEnumerator = SnapshotEnumerator<ConnectionsTraits>;
using ConnectionPointsEnumerator = SnapshotEnumerator<ConnectionPointsTraits>;

} // namespace comrt
