// Raising an error the automation way: the thread's error info carries the source and the
// description, the HRESULT carries the number, and the method returns that number.
#pragma once

#include <comrt/cpp/com_ptr.h>
#include <comrt/ole.h>

#include <string>
#include <string_view>

namespace comrt {

// Sets the thread's error info and returns number, so that a method can `return RaiseError(...)`.
// When the error info cannot be created the number is still returned.
inline HRESULT RaiseError(HRESULT number, std::basic_string_view<OLECHAR> source,
                          std::basic_string_view<OLECHAR> description,
                          REFIID iid = IID_NULL) noexcept try {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) {
        return number;
    }
    // SetSource and SetDescription take NUL-terminated strings.
    std::basic_string<OLECHAR> text(source);
    create->SetSource(text.data());
    text.assign(description);
    create->SetDescription(text.data());
    create->SetGUID(iid);
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(IID_IErrorInfo, info))) {
        SetErrorInfo(0, info.get());
    }
    return number;
} catch (...) {
    return number;
}

// Drops the thread's error info, so that a later failure is not described by an earlier one.
inline void ClearError() noexcept {
    SetErrorInfo(0, nullptr);
}

} // namespace comrt
