// An owning interface pointer: AddRef on copy and on adoption of a raw pointer, Release on
// destruction. Only the standard IUnknown methods are used, so it works unchanged on Windows.
#pragma once

#include <comrt/ole.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace comrt {

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    explicit ComPtr(T* p) noexcept : p_(p) { AddRefIfSet(p_); }
    ComPtr(const ComPtr& other) noexcept : p_(other.p_) { AddRefIfSet(p_); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept : p_(other.get()) {
        AddRefIfSet(p_);
    }
    ~ComPtr() { ReleaseIfSet(p_); }

    ComPtr& operator=(const ComPtr& other) noexcept {
        reset(other.p_);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            attach(std::exchange(other.p_, nullptr));
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // For out-parameters: the current pointer is released first, the callee stores an owned one.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Shares p (AddRef). The old pointer is released after the new one is stored, so a Release
    // that re-enters this ComPtr sees a consistent value.
    void reset(T* p = nullptr) noexcept {
        AddRefIfSet(p);
        ReleaseIfSet(std::exchange(p_, p));
    }
    // Takes over a reference the caller already owns (no AddRef).
    void attach(T* p) noexcept { ReleaseIfSet(std::exchange(p_, p)); }
    // Hands the reference to the caller.
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

    // QueryInterface into out; E_POINTER when this pointer is null.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>& out) const noexcept {
        if (p_ == nullptr) {
            out.reset();
            return E_POINTER;
        }
        return p_->QueryInterface(iid, out.put_void());
    }

    // Hands out an owned copy through a raw out-parameter (e.g. an interface method's result).
    HRESULT CopyTo(T** out) const noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        AddRefIfSet(p_);
        *out = p_;
        return S_OK;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    static void AddRefIfSet(T* p) noexcept {
        if (p != nullptr) {
            p->AddRef();
        }
    }
    static void ReleaseIfSet(T* p) noexcept {
        if (p != nullptr) {
            p->Release();
        }
    }

    T* p_ = nullptr;
};

} // namespace comrt
