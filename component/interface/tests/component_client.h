// The component as a client sees it: loaded from its path, registered, created by programmatic
// identifier. The same sources build against comrt and against the system's COM; what differs
// between the two lives in client_support_posix.cpp and client_support_win32.cpp.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/event_sink.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wex::test {

using OleString = std::basic_string<OLECHAR>;

OleString Wide(std::string_view utf8);

// What separates the folders of a path the component reports.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr const char* kModuleFileName = "Wexmoor.dll";
#else
inline constexpr char kSeparator = '/';
inline constexpr const char* kModuleFileName = "Wexmoor.so";
#endif

// A folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
    // The path of `sub` (or of the folder itself) with its trailing separator, in UTF-8.
    std::string FolderText(const std::string& sub = {}) const;
    // The same as a BSTR.
    comrt::Bstr Folder(const std::string& sub = {}) const;
};

// A name no other test process picks at the same time.
std::filesystem::path UniqueTempPath(const std::string& stem);

struct ModuleExports {
    HMODULE module = nullptr;
    HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
};

// Loads the module through LoadLibraryExW (once per process) and resolves its four exports.
const ModuleExports& Module();

#ifndef _WIN32
// Every test process gets a fresh registry file before comrt opens one.
std::filesystem::path RegistryPath();
#endif

// Registers the module for the test's duration (on Windows regsvr32 did so beforehand) and
// creates watchers by ProgID in a single-threaded apartment.
class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    comrt::ComPtr<_FileChangeNotification> CreateWatcher();
};

// `step` runs from the thread's pump step (the watch loop pumps between waits: through comrt's
// hook, or a thread timer on Windows) until a deadline, after which it ends the watch of
// `watcher` so that a failing test cannot hang.
class PumpHook {
public:
    PumpHook(_FileChangeNotification* watcher, std::function<void()> step);
    ~PumpHook();
    PumpHook(const PumpHook&) = delete;
    PumpHook& operator=(const PumpHook&) = delete;
    bool TimedOut() const { return timedOut_; }
    // One step: the deadline's check, then `step`.
    void Call();

private:
    _FileChangeNotification* watcher_;
    std::function<void()> step_;
    std::chrono::steady_clock::time_point deadline_;
    bool timedOut_ = false;
    UINT_PTR timer_ = 0;
};

// A late-bound event sink: a plain IDispatch that records what reaches it, refused calls too.
class EventSink final : public comrt::EventSink<EventSink, DIID___FileChangeNotification> {
public:
    static comrt::EventTable<EventSink> EventHandlers();

    struct Call {
        DISPID id;
        std::vector<VARTYPE> types;
        std::string text;                // ScanStatus: the folder; ChangeOccured: the record's Name
        comrt::ComPtr<IDispatch> record; // ChangeOccured: the record, kept
    };
    std::vector<Call> calls;
    // Runs after each recorded call, inside the event.
    std::function<void(const Call&)> onEvent;
    // Releases the record ChangeOccured hands over by reference and clears the argument, as a
    // handler may.
    bool clearRecord = false;

    int Count(DISPID id) const;

    void EventRefused(DISPID id, const DISPPARAMS* params);

private:
    HRESULT ChangeOccured(comrt::EventArguments& args);
    HRESULT ScanStatus(comrt::EventArguments& args);
    void Record(Call call);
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
