#include "component_client.h"

#include <comrt/cpp/utf.h>

namespace wex::test {

namespace fs = std::filesystem;

namespace {

template <class F>
void Resolve(HMODULE module, const char* name, F*& out) {
    out = reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

OleString Wide(std::string_view utf8) {
    return comrt::Utf8ToUtf16(utf8);
}

std::string Text(BSTR text) {
    return text == nullptr ? std::string() : comrt::Utf16ToUtf8({text, SysStringLen(text)});
}

std::string TempFolder::FolderText(const std::string& sub) const {
    const fs::path folder = sub.empty() ? path : path / sub;
    return support::Utf8(folder) + kSeparator;
}

comrt::Bstr TempFolder::Folder(const std::string& sub) const {
    return comrt::Bstr::FromUtf8(FolderText(sub));
}

const ModuleExports& Module() {
    static const ModuleExports exports = [] {
        ModuleExports e;
        const OleString path = Wide(WEX_MODULE_PATH);
        e.module = LoadLibraryExW(path.c_str(), nullptr, 0);
        if (e.module != nullptr) {
            Resolve(e.module, "DllRegisterServer", e.registerServer);
            Resolve(e.module, "DllUnregisterServer", e.unregisterServer);
            Resolve(e.module, "DllGetClassObject", e.getClassObject);
            Resolve(e.module, "DllCanUnloadNow", e.canUnloadNow);
        }
        return e;
    }();
    return exports;
}

comrt::ComPtr<_FileChangeNotification> ComponentTest::CreateWatcher() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kProgId_FileChangeNotification, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_FileChangeNotification));
    comrt::ComPtr<_FileChangeNotification> watcher;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__FileChangeNotification,
                               watcher.put_void()),
              S_OK);
    return watcher;
}

void PumpHook::Call() {
    if (deadline_.Passed()) {
        timedOut_ = true;
        watcher_->EndWatch();
        return;
    }
    if (step_) {
        step_();
    }
}

comrt::InterfaceTable<EventSink> EventSink::Interfaces() {
    static constexpr comrt::InterfaceEntry<EventSink> table[] = {
        Entry<IDispatch>(IID_IDispatch),
        Entry<IDispatch>(DIID___FileChangeNotification),
    };
    return table;
}

int EventSink::Count(DISPID id) const {
    int n = 0;
    for (const Call& call : calls) {
        n += call.id == id ? 1 : 0;
    }
    return n;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, UINT*) {
    if (params == nullptr || (flags & DISPATCH_METHOD) == 0) {
        return E_INVALIDARG;
    }
    if (result != nullptr) {
        VariantInit(result);
    }
    Call call{id, {}, {}, {}};
    for (UINT i = 0; i < params->cArgs; ++i) {
        call.types.push_back(params->rgvarg[i].vt);
    }
    if (params->cArgs == 1) {
        VARIANTARG& arg = params->rgvarg[0];
        if (arg.vt == VT_BSTR) {
            call.text = Text(arg.bstrVal);
        } else if (arg.vt == (VT_BYREF | VT_DISPATCH) && arg.ppdispVal != nullptr) {
            call.record = comrt::ComPtr<IDispatch>(*arg.ppdispVal);
            VARIANT name;
            VariantInit(&name);
            if (call.record && SUCCEEDED(PropertyGet(call.record.get(), DISPID_Name, &name)) &&
                name.vt == VT_BSTR) {
                call.text = Text(name.bstrVal);
            }
            VariantClear(&name);
            if (clearRecord && *arg.ppdispVal != nullptr) {
                (*arg.ppdispVal)->Release();
                *arg.ppdispVal = nullptr;
            }
        }
    }
    calls.push_back(call);
    if (onEvent) {
        onEvent(calls.back());
    }
    return S_OK;
}

Connection::Connection(IUnknown* source, IDispatch* sink) {
    comrt::ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(source->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    if (!container) {
        return;
    }
    EXPECT_EQ(container->FindConnectionPoint(DIID___FileChangeNotification, point_.put()), S_OK);
    if (point_) {
        EXPECT_EQ(point_->Advise(sink, &cookie), S_OK);
    }
}

Connection::~Connection() {
    if (point_ && cookie != 0) {
        EXPECT_EQ(point_->Unadvise(cookie), S_OK);
    }
}

HRESULT InvokeMethod(IDispatch* object, DISPID id, std::vector<VARIANT> argsLastFirst,
                     EXCEPINFO* exception, UINT* argError, VARIANT* result) {
    DISPPARAMS params{argsLastFirst.data(), nullptr, static_cast<UINT>(argsLastFirst.size()), 0};
    return object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, exception, argError);
}

HRESULT PropertyGet(IDispatch* object, DISPID id, VARIANT* result) {
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    return object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, result, nullptr, nullptr);
}

} // namespace wex::test
