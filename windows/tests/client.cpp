#include "client.h"

namespace wex::wintest {

void TempFolder::WriteFile(const std::wstring& name, const std::string& bytes) const {
    const HANDLE file = CreateFileW((path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void TempFolder::MakeFolder(const std::wstring& name) const {
    ASSERT_TRUE(CreateDirectoryW((path + name).c_str(), nullptr));
}

void ComTest::SetUp() {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
}

void ComTest::TearDown() {
    CoUninitialize();
}

comrt::ComPtr<_FileChangeNotification> ComTest::CreateWatcher() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kProgId_FileChangeNotification, &clsid), S_OK);
    comrt::ComPtr<_FileChangeNotification> watcher;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__FileChangeNotification,
                               reinterpret_cast<void**>(watcher.put())),
              S_OK);
    return watcher;
}

comrt::InterfaceTable<EventSink> EventSink::Interfaces() {
    static constexpr comrt::InterfaceEntry<EventSink> table[] = {
        Entry<IDispatch>(IID_IDispatch),
        Entry<IDispatch>(DIID___FileChangeNotification),
    };
    return table;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          UINT*) {
    if (params == nullptr || params->cArgs != 1) {
        return DISP_E_BADPARAMCOUNT;
    }
    VARIANT& arg = params->rgvarg[0];
    Event event{id, arg.vt, {}};
    if (arg.vt == VT_BSTR && arg.bstrVal != nullptr) {
        event.folder.assign(arg.bstrVal, SysStringLen(arg.bstrVal));
    }
    events.push_back(event);
    if (id == DISPID_ChangeOccured && onChange) {
        onChange(arg);
    }
    return S_OK;
}

int EventSink::Count(DISPID id) const {
    int n = 0;
    for (const Event& e : events) {
        n += e.id == id ? 1 : 0;
    }
    return n;
}

Connection::Connection(IUnknown* source, IDispatch* sink) {
    comrt::ComPtr<IConnectionPointContainer> container;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(container.put())))) {
        return;
    }
    if (FAILED(container->FindConnectionPoint(DIID___FileChangeNotification, point_.put()))) {
        return;
    }
    if (FAILED(point_->Advise(sink, &cookie_))) {
        cookie_ = 0;
    }
}

Connection::~Connection() {
    if (point_ && cookie_ != 0) {
        point_->Unadvise(cookie_);
    }
}

} // namespace wex::wintest
