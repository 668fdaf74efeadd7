// watch_folder: a complete client of the Wexmoor component. It creates the watcher by its ProgID,
// connects its own event sink, watches one folder and prints the first new or changed file, or
// gives up after a number of seconds.
//
//   watch_folder FOLDER [SECONDS]
//
// Exit status: 0 after a reported change, 1 on an error, 2 on a usage error, 3 when the time ran
// out without a change.

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/event_sink.h>
#include <comrt/cpp/utf.h>
#include <comrt/ole.h>
#include <wexmoor/wexmoor_interfaces.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kExitChange = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;

std::string Text(BSTR text) {
    std::string out = comrt::Utf16ToSystem(std::u16string_view(text, SysStringLen(text)));
    // The component's descriptions end with a line break, as the system's messages do.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Prints the HRESULT of a failed call with the error info the failing object left on the thread.
// GetErrorInfo hands the info over, so it is read once, right after the call.
void Report(const char* call, HRESULT hr) {
    std::fprintf(stderr, "watch_folder: %s failed: 0x%08X", call, static_cast<unsigned>(hr));
    comrt::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        comrt::Bstr source;
        comrt::Bstr description;
        info->GetSource(source.put());
        info->GetDescription(description.put());
        std::fprintf(stderr, " (%s: %s)", Text(source.get()).c_str(),
                     Text(description.get()).c_str());
    }
    std::fputc('\n', stderr);
    if (hr == CO_E_CLASSSTRING)
        std::fprintf(stderr, "watch_folder: is the component registered? "
                             "comreg register PREFIX/lib/wexmoor/Wexmoor.so\n");
}

// What the sink and the pump hook share; both run on the watching thread.
struct WatchState {
    comrt::ComPtr<_FileChangeNotification> watcher;
    std::chrono::steady_clock::time_point deadline;
    bool announced = false;
    bool changed = false;
    bool timedOut = false;
    bool ending = false;
};

// The sink of the event interface __FileChangeNotification. A dispinterface sink is reached only
// through IDispatch::Invoke, which comrt::EventSink implements by calling the handler of each
// event's dispatch id.
class ChangeSink final : public comrt::EventSink<ChangeSink, DIID___FileChangeNotification> {
public:
    explicit ChangeSink(WatchState& state) : state_(state) {}

    static comrt::EventTable<ChangeSink> EventHandlers() {
        static constexpr comrt::EventHandler<ChangeSink> table[] = {
            {DISPID_ChangeOccured, 1, &ChangeSink::ChangeOccured},
            {DISPID_ScanStatus, 1, &ChangeSink::ScanStatus},
        };
        return table;
    }

private:
    // The record comes by reference: ByRef ChangedFile As ChangedFileInfo.
    HRESULT ChangeOccured(comrt::EventArguments& args) {
        // The watch ends at the next pump step, which need not come before the next event of
        // the same burst.
        if (state_.changed)
            return S_OK;
        comrt::ComPtr<_ChangedFileInfo> record;
        const HRESULT hr = args.Interface(0, IID__ChangedFileInfo, record.put_void());
        if (record)
            Print(record.get());
        return hr;
    }

    // Each folder of a subfolder scan; this example watches no subfolders.
    HRESULT ScanStatus(comrt::EventArguments&) { return S_OK; }

    void Print(_ChangedFileInfo* record) {
        comrt::Bstr path;
        comrt::Bstr name;
        comrt::Bstr attributes;
        LONG size = 0;
        HRESULT hr = record->get_Path(path.put());
        if (SUCCEEDED(hr))
            hr = record->get_Name(name.put());
        if (SUCCEEDED(hr))
            hr = record->get_Size(&size);
        if (SUCCEEDED(hr))
            hr = record->get_AttributesString(attributes.put());
        if (FAILED(hr)) {
            Report("reading the changed file's record", hr);
            return;
        }
        std::printf("%s%s\t%ld\t%s\n", Text(path.get()).c_str(), Text(name.get()).c_str(),
                    static_cast<long>(size), Text(attributes.get()).c_str());
        std::fflush(stdout);
        state_.changed = true;
    }

    WatchState& state_;
};

// StartWatch runs the thread's pump step between its waits, at least every 100 ms: the place to
// end the watch. Its first run comes once the folder's notifications are armed, so a change made
// after the "watching" line is never missed.
void PumpStep(void* context) {
    auto& state = *static_cast<WatchState*>(context);
    if (!state.announced) {
        state.announced = true;
        std::fprintf(stderr, "watching\n");
    }
    if (!state.changed && std::chrono::steady_clock::now() >= state.deadline)
        state.timedOut = true;
    if ((state.changed || state.timedOut) && !state.ending) {
        state.ending = true;
        const HRESULT hr = state.watcher->EndWatch();
        if (FAILED(hr))
            Report("EndWatch", hr);
    }
}

int Watch(const char* folderArgument, long seconds) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(kProgId_FileChangeNotification, &clsid);
    if (FAILED(hr)) {
        Report("CLSIDFromProgID(Wexmoor.FileChangeNotification)", hr);
        return kExitError;
    }

    WatchState state;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__FileChangeNotification,
                          state.watcher.put_void());
    if (FAILED(hr)) {
        Report("CoCreateInstance", hr);
        return kExitError;
    }

    comrt::ComPtr<IConnectionPointContainer> container;
    hr = state.watcher.As(IID_IConnectionPointContainer, container);
    if (FAILED(hr)) {
        Report("QueryInterface(IConnectionPointContainer)", hr);
        return kExitError;
    }
    comrt::ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(DIID___FileChangeNotification, point.put());
    if (FAILED(hr)) {
        Report("FindConnectionPoint", hr);
        return kExitError;
    }
    comrt::ComPtr<ChangeSink> sink = comrt::MakeObject<ChangeSink>(state);
    DWORD cookie = 0;
    hr = sink ? point->Advise(sink->Identity(), &cookie) : E_OUTOFMEMORY;
    sink = nullptr;
    if (FAILED(hr)) {
        Report("Advise", hr);
        return kExitError;
    }

    int code = kExitError;
    comrt::Bstr folder(comrt::SystemToUtf16(folderArgument));
    // A new file, a changed size or a new write time: what a user means by a changed file.
    auto flags = static_cast<wxmNOTIFY_FLAGS>(
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    VARIANT_BOOL subfolders = VARIANT_FALSE;
    hr = state.watcher->AddWatchFolder(folder.get(), &flags, &subfolders);
    if (FAILED(hr)) {
        Report("AddWatchFolder", hr);
    } else {
        state.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        ComRtSetPumpHook(PumpStep, &state);
        hr = state.watcher->StartWatch();
        ComRtSetPumpHook(nullptr, nullptr);
        if (FAILED(hr))
            Report("StartWatch", hr);
        else
            code = state.changed || !state.timedOut ? kExitChange : kExitTimeout;
    }

    hr = point->Unadvise(cookie);
    if (FAILED(hr)) {
        Report("Unadvise", hr);
        code = kExitError;
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: watch_folder FOLDER [SECONDS]\n");
        return kExitUsage;
    }
    long seconds = 60;
    if (argc == 3) {
        char* end = nullptr;
        seconds = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || seconds <= 0) {
            std::fprintf(stderr, "watch_folder: SECONDS must be a positive whole number\n");
            return kExitUsage;
        }
    }

    const HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        Report("CoInitialize", hr);
        return kExitError;
    }
    const int code = Watch(argv[1], seconds);
    CoUninitialize();
    return code;
}
