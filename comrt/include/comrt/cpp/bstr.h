// An owner of one BSTR. Copies allocate a new BSTR of the same length (embedded NULs kept); a
// failed allocation leaves the owner empty, which is also what a NULL BSTR means.
#pragma once

#include <comrt/cpp/utf.h>
#include <comrt/ole.h>

#include <climits>
#include <string>
#include <string_view>
#include <utility>

namespace comrt {

class Bstr {
public:
    Bstr() noexcept = default;
    explicit Bstr(const OLECHAR* text) noexcept : b_(SysAllocString(text)) {}
    Bstr(const OLECHAR* text, UINT length) noexcept : b_(SysAllocStringLen(text, length)) {}
    explicit Bstr(std::basic_string_view<OLECHAR> text) noexcept : b_(Alloc(text)) {}
    Bstr(const Bstr& other) noexcept : b_(Dup(other.b_)) {}
    Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    ~Bstr() { SysFreeString(b_); }

    Bstr& operator=(const Bstr& other) noexcept {
        if (this != &other) {
            attach(Dup(other.b_));
        }
        return *this;
    }
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            attach(std::exchange(other.b_, nullptr));
        }
        return *this;
    }

    static Bstr FromUtf8(std::string_view utf8) noexcept { return Bstr(Utf8ToUtf16(utf8)); }
    // Takes ownership of a BSTR allocated elsewhere.
    static Bstr Attach(BSTR b) noexcept {
        Bstr out;
        out.b_ = b;
        return out;
    }

    std::string ToUtf8() const noexcept { return Utf16ToUtf8(view()); }
    std::basic_string_view<OLECHAR> view() const noexcept {
        return {b_ ? b_ : OLESTR(""), length()};
    }

    BSTR get() const noexcept { return b_; }
    // For out-parameters: frees the current string first.
    BSTR* put() noexcept {
        attach(nullptr);
        return &b_;
    }
    void attach(BSTR b) noexcept { SysFreeString(std::exchange(b_, b)); }
    [[nodiscard]] BSTR detach() noexcept { return std::exchange(b_, nullptr); }
    // An owned copy for an out-parameter; E_OUTOFMEMORY when the copy cannot be made.
    HRESULT CopyTo(BSTR* out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = Dup(b_);
        return (*out == nullptr && b_ != nullptr) ? E_OUTOFMEMORY : S_OK;
    }

    UINT length() const noexcept { return SysStringLen(b_); }
    bool empty() const noexcept { return length() == 0; }

    friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Bstr& a, std::basic_string_view<OLECHAR> b) noexcept {
        return a.view() == b;
    }

private:
    static BSTR Dup(BSTR b) noexcept { return b ? SysAllocStringLen(b, SysStringLen(b)) : nullptr; }
    static BSTR Alloc(std::basic_string_view<OLECHAR> text) noexcept {
        if (text.size() > UINT_MAX) {
            return nullptr;
        }
        return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }

    BSTR b_ = nullptr;
};

} // namespace comrt
