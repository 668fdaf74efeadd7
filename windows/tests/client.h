// The component as a Windows client meets it in the checks only Windows has: registered by
// regsvr32 beforehand, created by its programmatic identifier through the system's COM.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/event_sink.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wex::wintest {

// A folder under the temporary folder with a trailing backslash, removed with all it holds.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::wstring path;
    void WriteFile(const std::wstring& name, const std::string& bytes) const;
    void MakeFolder(const std::wstring& name) const;
};

// A single-threaded apartment for each test.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    comrt::ComPtr<_FileChangeNotification> CreateWatcher();
};

// A sink of __FileChangeNotification that records each event, refused calls too, and runs a
// handler.
class EventSink final : public comrt::EventSink<EventSink, DIID___FileChangeNotification> {
public:
    static comrt::EventTable<EventSink> EventHandlers();

    struct Event {
        DISPID id;
        VARTYPE vt;
        std::wstring folder;
    };
    std::vector<Event> events;
    int Count(DISPID id) const;
    // Runs inside ChangeOccured with the argument as delivered.
    std::function<void(VARIANT& cfi)> onChange;

    void EventRefused(DISPID id, const DISPPARAMS* params);

private:
    HRESULT ChangeOccured(comrt::EventArguments& args);
    HRESULT ScanStatus(comrt::EventArguments& args);
};

// An advised connection of a sink, unadvised at the end of the scope.
class Connection {
public:
    Connection(IUnknown* source, IDispatch* sink);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool connected() const { return point_ != nullptr && cookie_ != 0; }

private:
    comrt::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

} // namespace wex::wintest
