/*
 * Supplies the pieces the Windows tests share: scratch folders, a COM apartment for each test, a
 * recording event sink and a scoped connection to it. A test makes a watcher through the registry,
 * ties a sink to it with a connection, and reads the sink's list afterwards. COM pointers have to
 * be released before the fixture's tear-down closes the apartment. A failed connection raises no
 * test failure by itself; it stays unconnected and leaves the check to the test.
 */
#include "client.h"

#include <array>

namespace wex::wintest {

TempFolder::TempFolder() {
    std::array<wchar_t, MAX_PATH + 1> base{};
    GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    std::array<wchar_t, MAX_PATH + 1> unique{};
    // Zero as the number makes the system look for a free name; another number would be used
    // without checking that the name is free.
    GetTempFileNameW(base.data(), L"wex", 0, unique.data());
    // The unique name is made as a file; the folder takes its place.
    DeleteFileW(unique.data());
    CreateDirectoryW(unique.data(), nullptr);
    path = std::wstring(unique.data()) + L"\\";
}

TempFolder::~TempFolder() {
    // SHFileOperation would pull in shell32; the tests make two levels at most.
    WIN32_FIND_DATAW found;
    const std::wstring pattern = path + L"*";
    // Subfolders wait here until the search handle is closed, while files go at once.
    // RemoveDirectoryW takes only empty folders, so path itself goes last.
    std::vector<std::wstring> folders;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                folders.push_back(path + name);
            } else {
                DeleteFileW((path + name).c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    for (const std::wstring& folder : folders) {
        RemoveDirectoryW(folder.c_str());
    }
    RemoveDirectoryW(path.c_str());
}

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
    // S_FALSE, the answer on a thread already initialized, fails here too, so an apartment left
    // open by an earlier test is noticed.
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

comrt::EventTable<EventSink> EventSink::EventHandlers() {
    static constexpr comrt::EventHandler<EventSink> table[] = {
        {DISPID_ChangeOccured, 1, &EventSink::ChangeOccured},
        {DISPID_ScanStatus, 1, &EventSink::ScanStatus},
    };
    return table;
}

void EventSink::EventRefused(DISPID id, const DISPPARAMS* params) {
    // The argument's type is read only when exactly one argument came; otherwise the event is
    // recorded with VT_EMPTY.
    const bool one = params != nullptr && params->cArgs == 1 && params->rgvarg != nullptr;
    events.push_back({id, one ? params->rgvarg[0].vt : static_cast<VARTYPE>(VT_EMPTY), {}});
}

HRESULT EventSink::ChangeOccured(comrt::EventArguments& args) {
    // Recorded before the handler runs, so a handler that counts events already sees this one.
    events.push_back({DISPID_ChangeOccured, args[0].vt, {}});
    if (onChange) {
        onChange(args[0]);
    }
    return S_OK;
}

HRESULT EventSink::ScanStatus(comrt::EventArguments& args) {
    const VARIANTARG& arg = args[0];
    Event event{DISPID_ScanStatus, arg.vt, {}};
    if (arg.vt == VT_BSTR && arg.bstrVal != nullptr) {
        // The length comes from the BSTR itself, so a null character inside would not cut the name
        // short.
        event.folder.assign(arg.bstrVal, SysStringLen(arg.bstrVal));
    }
    events.push_back(event);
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
        // Zero marks no connection: connected() answers false and the destructor skips Unadvise.
        cookie_ = 0;
    }
}

Connection::~Connection() {
    if (point_ && cookie_ != 0) {
        point_->Unadvise(cookie_);
    }
}

} // namespace wex::wintest
