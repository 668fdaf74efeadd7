/*
 * Builds the error records the client shows, from a failed call, a failed creation or a vanished
 * list item. Each starts with the client's own source name, and only ErrorFromCall can replace it
 * with what the object reported.
 */
#include "com_error.h"

#include "ole_text.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/runtime_error.h>

namespace client {

long DisplayNumber(HRESULT number) {
    if (comrt::IsRuntimeError(number)) {
        return static_cast<long>(comrt::RuntimeErrorNumber(number));
    }
    // E_FAIL, 0x80004005, comes out as -2147467259.
    return static_cast<long>(number);
}

ComError ErrorFromCall(IUnknown* object, REFIID iid, HRESULT hr) {
    ComError error{hr, QString::fromLatin1(kOwnSource), QStringLiteral("Automation error")};
    comrt::ComPtr<ISupportErrorInfo> support;
    // The test is against S_OK because S_FALSE, the answer for an interface without error info, is
    // also a success code.
    if (object == nullptr ||
        FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.put_void())) ||
        support->InterfaceSupportsErrorInfo(iid) != S_OK) {
        return error;
    }
    comrt::ComPtr<IErrorInfo> info;
    // GetErrorInfo clears the calling thread's error object, so call this once per failure, on the
    // thread that made the call.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) {
        return error;
    }
    comrt::Bstr source;
    comrt::Bstr description;
    // Source and description are fetched independently; whichever getter fails leaves its default
    // in place.
    if (SUCCEEDED(info->GetSource(source.put()))) {
        error.source = FromBstr(source.get());
    }
    if (SUCCEEDED(info->GetDescription(description.put()))) {
        error.description = FromBstr(description.get());
    }
    return error;
}

ComError CreationError(HRESULT hr) {
    QString text;
    switch (hr) {
    case REGDB_E_CLASSNOTREG:
    case CO_E_CLASSSTRING:
        text = QStringLiteral("The watcher class is not registered; register the component first.");
        break;
    case CO_E_DLLNOTFOUND:
    case CO_E_ERRORINDLL:
        text = QStringLiteral("The component's module could not be loaded.");
        break;
    default:
        text = QStringLiteral("The watcher could not be created.");
        break;
    }
    return {hr, QString::fromLatin1(kOwnSource), text};
}

ComError ListIndexError() {
    return {comrt::RuntimeError(381), QString::fromLatin1(kOwnSource),
            QStringLiteral("Invalid property array index")};
}

} // namespace client
