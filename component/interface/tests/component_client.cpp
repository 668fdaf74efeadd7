/*
 * Plays the part of a COM client for the tests. Module loads the component once per process and
 * finds its exports; a ComponentTest then initializes COM, and CreateWatcher goes from
 * programmatic identifier to class to object. A Connection ties an EventSink to that watcher, and
 * events arriving through it end up as entries in the sink's calls, where tests count and inspect
 * them. Most failed steps are recorded as test failures without stopping the test, so callers
 * check the pointers they get.
 */
#include "component_client.h"

#include <comrt/cpp/utf.h>

#include <utility>

namespace wex::test {

namespace fs = std::filesystem;

namespace {

// A name the module does not export leaves the pointer null, so it must be tested before it is
// called.
template <class F>
void Resolve(HMODULE module, const char* name, F*& out) {
    out = reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

OleString Wide(std::string_view utf8) {
    return comrt::Utf8ToUtf16(utf8);
}

// The length comes from the BSTR itself, so nulls inside the text are kept. A null BSTR is a valid
// empty string.
std::string Text(BSTR text) {
    return text == nullptr ? std::string() : comrt::Utf16ToUtf8({text, SysStringLen(text)});
}

TempFolder::TempFolder() : path(UniqueTempPath("wex_folder_")) {
    fs::create_directories(path);
}

// The overload with an error code is used because a destructor must not throw; a folder that
// cannot be removed is left behind.
TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// With "sub" the result is the folder's path, a separator, "sub" and a final separator. The copy
// turns the char8_t text into plain char without changing its bytes.
std::string TempFolder::FolderText(const std::string& sub) const {
    const fs::path folder = sub.empty() ? path : path / sub;
    const std::u8string text = folder.u8string();
    return std::string(text.begin(), text.end()) + kSeparator;
}

comrt::Bstr TempFolder::Folder(const std::string& sub) const {
    return comrt::Bstr::FromUtf8(FolderText(sub));
}

const ModuleExports& Module() {
    // Loaded on the first call and never freed, so the function pointers stay valid until the
    // process ends. If loading fails, all of them stay null and each fixture's SetUp stops at its
    // check of the module.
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

// Returns null after a failed creation, with the failure already recorded; fixtures assert the
// result before using it.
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
    if (std::chrono::steady_clock::now() > deadline_) {
        timedOut_ = true;
        watcher_->EndWatch();
        return;
    }
    if (step_) {
        step_();
    }
}

comrt::EventTable<EventSink> EventSink::EventHandlers() {
    static constexpr comrt::EventHandler<EventSink> table[] = {
        {DISPID_ChangeOccured, 1, &EventSink::ChangeOccured},
        {DISPID_ScanStatus, 1, &EventSink::ScanStatus},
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

// The entry is stored before onEvent runs, so the callback finds it in calls. The reference it
// receives is good only until another call is recorded, since the vector may move its elements.
void EventSink::Record(Call call) {
    calls.push_back(std::move(call));
    if (onEvent) {
        onEvent(calls.back());
    }
}

// Keeps only the types, in the order of the argument array, which is last first. Text and record
// stay empty, and null parameters give an entry without types.
void EventSink::EventRefused(DISPID id, const DISPPARAMS* params) {
    Call call{id, {}, {}, {}};
    for (UINT i = 0; params != nullptr && params->rgvarg != nullptr && i < params->cArgs; ++i) {
        call.types.push_back(params->rgvarg[i].vt);
    }
    Record(std::move(call));
}

HRESULT EventSink::ChangeOccured(comrt::EventArguments& args) {
    VARIANTARG& arg = args[0];
    Call call{DISPID_ChangeOccured, {arg.vt}, {}, {}};
    // An argument of another type is still recorded, but without text or record, so a test can see
    // what arrived.
    if (arg.vt == (VT_BYREF | VT_DISPATCH) && arg.ppdispVal != nullptr) {
        // The record is taken and its Name read before clearRecord may release the reference held
        // in the argument.
        call.record = comrt::ComPtr<IDispatch>(*arg.ppdispVal);
        VARIANT name;
        VariantInit(&name);
        if (call.record && SUCCEEDED(PropertyGet(call.record.get(), DISPID_Name, &name)) &&
            name.vt == VT_BSTR) {
            call.text = Text(name.bstrVal);
        }
        VariantClear(&name);
        // The null written back through the reference tells the source that its pointer was
        // released, so that it does not release it again.
        if (clearRecord && *arg.ppdispVal != nullptr) {
            (*arg.ppdispVal)->Release();
            *arg.ppdispVal = nullptr;
        }
    }
    Record(std::move(call));
    return S_OK;
}

HRESULT EventSink::ScanStatus(comrt::EventArguments& args) {
    const VARIANTARG& arg = args[0];
    Call call{DISPID_ScanStatus, {arg.vt}, {}, {}};
    if (arg.vt == VT_BSTR) {
        call.text = Text(arg.bstrVal);
    }
    Record(std::move(call));
    return S_OK;
}

// If a step fails, the cookie stays 0 and the destructor has nothing to disconnect.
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

// The vector is taken by value because DISPPARAMS needs a pointer to writable elements. The
// VARIANTs are not cleared afterwards: strings and objects in them remain the caller's.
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
