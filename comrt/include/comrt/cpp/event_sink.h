// A sink for one outgoing dispinterface: IUnknown and IDispatch for an object that only receives
// events, its Invoke calling the member the event's dispatch id maps to.
//
//   class Sink final : public comrt::EventSink<Sink, DIID_IWatcherEvents> {
//   public:
//       static comrt::EventTable<Sink> EventHandlers() {
//           static constexpr LPCOLESTR changedNames[] = {OLESTR("Changed"), OLESTR("Item")};
//           static constexpr comrt::EventHandler<Sink> table[] = {
//               {1, 1, &Sink::Changed, changedNames},  // id, arguments, handler, names
//               {2, 0, &Sink::Reset},                   // no names: reached by id only
//           };
//           return table;
//       }
//       // Optional: sees every call Invoke refuses before reaching a handler.
//       void EventRefused(DISPID id, const DISPPARAMS* params);
//
//   private:
//       HRESULT Changed(comrt::EventArguments& args) {
//           BSTR item = nullptr;
//           const HRESULT hr = args.Text(0, item);
//           ...
//       }
//       HRESULT Reset(comrt::EventArguments&);
//   };
//
// A handler's result is Invoke's. Invoke refuses, in this order: a riid other than IID_NULL
// (DISP_E_UNKNOWNINTERFACE), a call that is not a method call or an id with no handler
// (DISP_E_MEMBERNOTFOUND), a count of arguments other than the handler's (DISP_E_BADPARAMCOUNT),
// and named arguments (DISP_E_NONAMEDARGS). The sink has no type information; GetIDsOfNames answers
// the names the table gives.
#pragma once

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>
#include <comrt/ole.h>

#include <span>

namespace comrt {

// One event's arguments, read by their position in the event's declaration (0: the first).
class EventArguments {
public:
    EventArguments(DISPPARAMS& params, WORD flags, UINT* argError) noexcept
        : params_(params), flags_(flags), argError_(argError) {}

    UINT Count() const noexcept { return params_.cArgs; }
    WORD Flags() const noexcept { return flags_; }

    // The argument as the source passed it.
    VARIANTARG& operator[](UINT position) noexcept { return params_.rgvarg[Index(position)]; }

    // The argument, or the variant a by-reference variant argument points at.
    const VARIANTARG& Value(UINT position) noexcept {
        const VARIANTARG& arg = (*this)[position];
        if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal != nullptr) {
            return *arg.pvarVal;
        }
        return arg;
    }

    // A BSTR argument, by value or by reference.
    HRESULT Text(UINT position, BSTR& text) noexcept {
        const VARIANTARG& arg = Value(position);
        if (arg.vt == VT_BSTR) {
            text = arg.bstrVal;
        } else if (arg.vt == (VT_BYREF | VT_BSTR)) {
            text = arg.pbstrVal != nullptr ? *arg.pbstrVal : nullptr;
        } else {
            return Mismatch(position);
        }
        return S_OK;
    }

    // An object argument (VT_DISPATCH, by value or by reference), which may be null.
    HRESULT Object(UINT position, IDispatch*& object) noexcept {
        const VARIANTARG& arg = Value(position);
        if (arg.vt == VT_DISPATCH) {
            object = arg.pdispVal;
        } else if (arg.vt == (VT_BYREF | VT_DISPATCH)) {
            object = arg.ppdispVal != nullptr ? *arg.ppdispVal : nullptr;
        } else {
            return Mismatch(position);
        }
        return S_OK;
    }

    // An object argument queried for iid; a null object gives a null pointer. An object that
    // does not answer for iid is of the wrong type.
    HRESULT Interface(UINT position, REFIID iid, void** out) noexcept {
        *out = nullptr;
        IDispatch* object = nullptr;
        const HRESULT hr = Object(position, object);
        if (FAILED(hr)) {
            return hr;
        }
        if (object != nullptr && FAILED(object->QueryInterface(iid, out))) {
            return Mismatch(position);
        }
        return S_OK;
    }

    // Names the argument as the one of the wrong type.
    HRESULT Mismatch(UINT position) noexcept {
        if (argError_ != nullptr) {
            *argError_ = Index(position);
        }
        return DISP_E_TYPEMISMATCH;
    }

private:
    // DISPPARAMS holds the last argument first.
    UINT Index(UINT position) const noexcept { return params_.cArgs - 1 - position; }

    DISPPARAMS& params_;
    WORD flags_;
    UINT* argError_;
};

template <class Derived>
struct EventHandler {
    DISPID id;
    UINT arguments;
    HRESULT (Derived::*handle)(EventArguments& args);
    // The event's name, then one name for each of its arguments; empty: reached by id only.
    std::span<const LPCOLESTR> names = {};
};

template <class Derived>
using EventTable = std::span<const EventHandler<Derived>>;

template <class Derived, const IID& Events>
class EventSink : public Object<Derived, IDispatch> {
    using Base = Object<Derived, IDispatch>;

public:
    static InterfaceTable<Derived> Interfaces() {
        static constexpr InterfaceEntry<Derived> table[] = {
            Base::template Entry<IDispatch>(IID_IDispatch),
            Base::template Entry<IDispatch>(Events),
        };
        return table;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) {
            *info = nullptr;
        }
        return DISP_E_BADINDEX;
    }

    // The first name is an event's, the others its arguments', whose ids are their positions.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (!IsEqualIID(iid, IID_NULL)) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        if (names == nullptr || ids == nullptr || count == 0) {
            return E_POINTER;
        }
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
        }
        const EventHandler<Derived>* event = nullptr;
        for (const EventHandler<Derived>& entry : Derived::EventHandlers()) {
            if (!entry.names.empty() && SameName(names[0], entry.names[0])) {
                event = &entry;
                break;
            }
        }
        if (event == nullptr) {
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = event->id;
        HRESULT result = S_OK;
        for (UINT i = 1; i < count; ++i) {
            for (size_t p = 1; p < event->names.size(); ++p) {
                if (SameName(names[i], event->names[p])) {
                    ids[i] = static_cast<DISPID>(p - 1);
                    break;
                }
            }
            if (ids[i] == DISPID_UNKNOWN) {
                result = DISP_E_UNKNOWNNAME;
            }
        }
        return result;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT* argError) override {
        Derived* self = static_cast<Derived*>(this);
        const EventHandler<Derived>* event = nullptr;
        for (const EventHandler<Derived>& entry : Derived::EventHandlers()) {
            if (entry.id == id) {
                event = &entry;
                break;
            }
        }
        HRESULT refused = S_OK;
        if (!IsEqualIID(iid, IID_NULL)) {
            refused = DISP_E_UNKNOWNINTERFACE;
        } else if ((flags & DISPATCH_METHOD) == 0 || event == nullptr) {
            refused = DISP_E_MEMBERNOTFOUND;
        } else if (params == nullptr || params->cArgs != event->arguments ||
                   (params->cArgs != 0 && params->rgvarg == nullptr)) {
            refused = DISP_E_BADPARAMCOUNT;
        } else if (params->cNamedArgs != 0) {
            refused = DISP_E_NONAMEDARGS;
        }
        if (FAILED(refused)) {
            self->EventRefused(id, params);
            return refused;
        }
        if (result != nullptr) {
            VariantInit(result);
        }
        // A handler may release the last reference to the sink; it lives until the handler ends.
        const ComPtr<Derived> keep(self);
        EventArguments args(*params, flags, argError);
        return (self->*event->handle)(args);
    }

    void EventRefused(DISPID, const DISPPARAMS*) noexcept {}

protected:
    EventSink() noexcept = default;
    ~EventSink() = default;

private:
    // Dispatch names match without regard to the case of ASCII letters.
    static bool SameName(const OLECHAR* name, const OLECHAR* expected) noexcept {
        if (name == nullptr) {
            return false;
        }
        for (;; ++name, ++expected) {
            if (Lower(*name) != Lower(*expected)) {
                return false;
            }
            if (*name == 0) {
                return true;
            }
        }
    }
    static OLECHAR Lower(OLECHAR c) noexcept {
        return c >= 'A' && c <= 'Z' ? static_cast<OLECHAR>(c - 'A' + 'a') : c;
    }
};

} // namespace comrt
