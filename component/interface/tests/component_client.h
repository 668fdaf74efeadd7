// The component as a client sees it: loaded through comrt from its path, registered into a
// registry file of the test's own, created by programmatic identifier.
#pragma once

#include "interface/wexmoor_interfaces.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wex::test {

std::u16string Wide(std::string_view utf8);

// A folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
    // The path with its trailing separator, as a BSTR.
    comrt::Bstr Folder(const std::string& sub = {}) const;
};

struct ModuleExports {
    HMODULE module = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

// Loads the module through LoadLibraryExW (once per process) and resolves its four exports.
const ModuleExports& Module();

// Every test process gets a fresh registry file before comrt opens one.
std::filesystem::path RegistryPath();

// Registers the module for the test's duration and creates watchers by ProgID.
class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    comrt::ComPtr<_FileChangeNotification> CreateWatcher();
};

// The thread's pump step runs `step` (the watch loop calls it between waits) until a deadline,
// after which it ends the watch of `watcher` so that a failing test cannot hang.
class PumpHook {
public:
    PumpHook(_FileChangeNotification* watcher, std::function<void()> step);
    ~PumpHook();
    bool TimedOut() const { return timedOut_; }

private:
    static void Call(void* self);
    _FileChangeNotification* watcher_;
    std::function<void()> step_;
    std::chrono::steady_clock::time_point deadline_;
    bool timedOut_ = false;
};

// A late-bound event sink: a plain IDispatch that records what reaches it.
class EventSink final : public comrt::Object<EventSink, IDispatch> {
public:
    static comrt::InterfaceTable<EventSink> Interfaces();

    struct Call {
        DISPID id;
        std::vector<VARTYPE> types;
        std::string text;                // ScanStatus: the folder; ChangeOccured: the record's Name
        comrt::ComPtr<IDispatch> record; // ChangeOccured: the record, kept
    };
    std::vector<Call> calls;
    // Runs after each recorded call, inside the event.
    std::function<void(const Call&)> onEvent;

    int Count(DISPID id) const;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override;
};

// Connects a sink for __FileChangeNotification; disconnects on destruction.
class Connection {
public:
    Connection(IUnknown* source, IDispatch* sink);
    ~Connection();
    DWORD cookie = 0;

private:
    comrt::ComPtr<IConnectionPoint> point_;
};

// Late-bound calls.
HRESULT InvokeMethod(IDispatch* object, DISPID id, std::vector<VARIANT> argsLastFirst,
                     EXCEPINFO* exception = nullptr, UINT* argError = nullptr,
                     VARIANT* result = nullptr);
HRESULT PropertyGet(IDispatch* object, DISPID id, VARIANT* result);
std::string Text(BSTR text);

} // namespace wex::test
