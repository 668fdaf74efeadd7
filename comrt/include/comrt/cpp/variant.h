// An owner of one VARIANT: VariantInit on construction, VariantClear on destruction, VariantCopy
// on copy. A copy that fails (out of memory, a bad type) leaves the target VT_EMPTY.
#pragma once

#include <comrt/ole.h>

#include <climits>
#include <string_view>
#include <utility>

namespace comrt {

class Variant {
public:
    Variant() noexcept { VariantInit(&v_); }
    Variant(const Variant& other) noexcept {
        VariantInit(&v_);
        // mingw-w64 declares the source without const.
        VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
    }
    Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
    ~Variant() { VariantClear(&v_); }

    Variant& operator=(const Variant& other) noexcept {
        if (this != &other) {
            VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
        }
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            VariantClear(&v_);
            v_ = other.v_;
            VariantInit(&other.v_);
        }
        return *this;
    }

    static Variant I2(SHORT value) noexcept {
        Variant out;
        out.v_.vt = VT_I2;
        out.v_.iVal = value;
        return out;
    }
    static Variant I4(LONG value) noexcept {
        Variant out;
        out.v_.vt = VT_I4;
        out.v_.lVal = value;
        return out;
    }
    static Variant R8(DOUBLE value) noexcept {
        Variant out;
        out.v_.vt = VT_R8;
        out.v_.dblVal = value;
        return out;
    }
    static Variant Bool(bool value) noexcept {
        Variant out;
        out.v_.vt = VT_BOOL;
        out.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return out;
    }
    static Variant Error(SCODE value) noexcept {
        Variant out;
        out.v_.vt = VT_ERROR;
        out.v_.scode = value;
        return out;
    }
    static Variant Null() noexcept {
        Variant out;
        out.v_.vt = VT_NULL;
        return out;
    }
    // VT_BSTR; stays VT_EMPTY when the string cannot be allocated.
    static Variant String(std::basic_string_view<OLECHAR> text) noexcept {
        Variant out;
        if (text.size() <= UINT_MAX) {
            out.v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (out.v_.bstrVal != nullptr) {
                out.v_.vt = VT_BSTR;
            }
        }
        return out;
    }
    // Takes ownership of the string.
    static Variant AttachString(BSTR text) noexcept {
        Variant out;
        out.v_.vt = VT_BSTR;
        out.v_.bstrVal = text;
        return out;
    }
    // Shares the interface (AddRef).
    static Variant Dispatch(IDispatch* p) noexcept {
        Variant out;
        out.v_.vt = VT_DISPATCH;
        out.v_.pdispVal = p;
        if (p != nullptr) {
            p->AddRef();
        }
        return out;
    }
    static Variant Unknown(IUnknown* p) noexcept {
        Variant out;
        out.v_.vt = VT_UNKNOWN;
        out.v_.punkVal = p;
        if (p != nullptr) {
            p->AddRef();
        }
        return out;
    }
    // A by-reference argument to target, which stays owned by the caller.
    static Variant ByRef(VARIANT* target) noexcept {
        Variant out;
        out.v_.vt = VT_BYREF | VT_VARIANT;
        out.v_.pvarVal = target;
        return out;
    }

    VARTYPE vt() const noexcept { return v_.vt; }
    VARIANT* get() noexcept { return &v_; }
    const VARIANT* get() const noexcept { return &v_; }
    operator VARIANT*() noexcept { return &v_; }
    operator const VARIANT*() const noexcept { return &v_; }
    VARIANT* operator->() noexcept { return &v_; }
    const VARIANT* operator->() const noexcept { return &v_; }

    // For out-parameters: clears the current value first.
    VARIANT* put() noexcept {
        VariantClear(&v_);
        return &v_;
    }
    void clear() noexcept { VariantClear(&v_); }
    // Hands the value to the caller, who clears it.
    [[nodiscard]] VARIANT detach() noexcept {
        VARIANT out = v_;
        VariantInit(&v_);
        return out;
    }
    // Takes ownership of value.
    void attach(const VARIANT& value) noexcept {
        VariantClear(&v_);
        v_ = value;
    }
    // An owned copy for an out-parameter.
    HRESULT CopyTo(VARIANT* out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        VariantInit(out);
        return VariantCopy(out, const_cast<VARIANT*>(&v_));
    }
    HRESULT ChangeType(VARTYPE type, USHORT flags = 0) noexcept {
        return VariantChangeType(&v_, &v_, flags, type);
    }

private:
    VARIANT v_;
};

} // namespace comrt
