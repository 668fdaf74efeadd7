// One run of wexwatch: create the watcher, add the folders, watch until the end is asked for.
#pragma once

#include "event_sink.h"
#include "options.h"

#include <cstdio>

namespace wexwatch {

// Exit codes
inline constexpr int kExitOk = 0;
inline constexpr int kExitComponentError = 1;
inline constexpr int kExitUsage = 2;

class Session final : public EventListener {
public:
    Session(const Options& options, FILE* out, FILE* err);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Runs to the end of the watch; returns the exit code.
    int Run();

    // Asks the watch to end; safe at any moment on the watching thread.
    void RequestEnd();
    // The "watching N folders" line, once the watch runs.
    void AnnounceWatching();

    void OnChange(_ChangedFileInfo* record) override;
    void OnScanStatus(const std::u16string& folder) override;

private:
    int ReportFailure(HRESULT hr, const char* what);
    void ClearStatusLine();

    const Options& options_;
    FILE* out_;
    FILE* err_;
    bool progressOnTerminal_;
    bool statusLineShown_ = false;
    bool endRequested_ = false;
    bool outputClosed_ = false;
    bool announced_ = false;
    unsigned foldersScanned_ = 0;
    comrt::ComPtr<_FileChangeNotification> watcher_;
    comrt::ComPtr<EventSink> sink_;
    EventConnection connection_;
};

} // namespace wexwatch
