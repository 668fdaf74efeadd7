// One run of wexwatch: create the watcher, add the folders, watch until the end is asked for.
#pragma once

#include "event_sink.h"
#include "options.h"

#include <cstdio>
#include <string>
#include <vector>

namespace wexwatch {

// Exit codes, as --help and the manual page give them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeout = 3;

class Session final : public EventListener {
public:
    // `signals` is a signalfd for SIGINT and SIGTERM (blocked by the caller), or -1.
    Session(const Options& options, int out, FILE* err, int signals);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Runs to the end of the watch; returns the exit code.
    int Run();

    // Asks the watch to end; safe at any moment on the watching thread.
    void RequestEnd();
    void TimeRanOut();
    // Takes the pending signals off the signalfd and ends the watch.
    void TakeSignals();
    // The "watching N folders" line, once the watch runs.
    void AnnounceWatching();

    void OnChange(_ChangedFileInfo* record) override;
    void OnScanStatus(const std::u16string& folder) override;

private:
    int ReportFailure(HRESULT hr, const std::string& what);
    void ClearStatusLine();
    bool WriteLine(const std::string& line);

    const Options& options_;
    int out_;
    FILE* err_;
    int signals_;
    bool progressOnTerminal_;
    bool statusLineShown_ = false;
    bool endRequested_ = false;
    bool timedOut_ = false;
    bool reported_ = false;
    bool outputFailed_ = false;
    bool outputClosed_ = false;
    bool announced_ = false;
    unsigned foldersScanned_ = 0;
    std::vector<std::string> folders_;
    comrt::ComPtr<_FileChangeNotification> watcher_;
    comrt::ComPtr<EventSink> sink_;
    EventConnection connection_;
};

} // namespace wexwatch
