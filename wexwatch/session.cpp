#include "session.h"

#include "change_line.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>

#include <glib-unix.h>
#include <glib.h>
#include <limits.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace wexwatch {

namespace {

gboolean TimeoutOnSource(gpointer session) {
    static_cast<Session*>(session)->TimeRanOut();
    return G_SOURCE_CONTINUE;
}

gboolean SignalOnSource(gint, GIOCondition, gpointer session) {
    static_cast<Session*>(session)->TakeSignals();
    return G_SOURCE_CONTINUE;
}

gboolean AnnounceOnSource(gpointer session) {
    static_cast<Session*>(session)->AnnounceWatching();
    return G_SOURCE_REMOVE;
}

// A system message ends with its line break; one error is one line here.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// Made absolute and normal by its text alone: the bytes of each name are kept, whatever their
// encoding, and a symbolic link stays the path the user gave.
std::string AbsoluteFolder(const std::string& folder) {
    std::filesystem::path path(folder);
    if (path.is_relative()) {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (!ec)
            path = cwd / path;
    }
    std::string normal = path.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

Session::Session(const Options& options, int out, FILE* err, int signals)
    : options_(options), out_(out), err_(err), signals_(signals),
      progressOnTerminal_(!options.quiet && isatty(fileno(err)) == 1) {
    for (const std::string& folder : options.folders)
        folders_.push_back(AbsoluteFolder(folder));
}

Session::~Session() {
    connection_.Disconnect();
    watcher_.reset();
    sink_.reset();
}

void Session::RequestEnd() {
    endRequested_ = true;
    if (watcher_)
        watcher_->EndWatch();
}

void Session::TimeRanOut() {
    timedOut_ = true;
    RequestEnd();
}

void Session::TakeSignals() {
    signalfd_siginfo info;
    while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    RequestEnd();
}

void Session::AnnounceWatching() {
    announced_ = true;
    ClearStatusLine();
    std::string line = "watching " + Plural(folders_.size(), "folder", "folders");
    if (options_.subfolders)
        line += " (" + Plural(foldersScanned_, "folder", "folders") + " in their trees)";
    std::fprintf(err_, "%s\n", line.c_str());
    std::fflush(err_);
}

void Session::ClearStatusLine() {
    if (statusLineShown_) {
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        statusLineShown_ = false;
    }
}

void Session::OnScanStatus(const std::u16string& folder) {
    ++foldersScanned_;
    if (!progressOnTerminal_)
        return;
    std::fprintf(err_, "\r\033[Kscanned %u folders: %s", foldersScanned_,
                 Printable(folder).c_str());
    std::fflush(err_);
    statusLineShown_ = true;
}

// Each write waits on the output and on the signals together: a reader that stops reading
// must not keep SIGINT or SIGTERM from ending the program. Pieces of at most PIPE_BUF bytes go
// whole into a pipe that polls writable, so that no write blocks.
bool Session::WriteLine(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        pollfd fds[2] = {{out_, POLLOUT, 0}, {signals_, POLLIN, 0}};
        if (poll(fds, signals_ >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            outputFailed_ = true;
            return false;
        }
        if (signals_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            TakeSignals();
            return false;
        }
        const size_t piece = std::min<size_t>(line.size() - done, PIPE_BUF);
        const ssize_t n = write(out_, line.data() + done, piece);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // A reader that went away ends the watch as a normal end; any other failure is one.
            if (errno == EPIPE) {
                outputClosed_ = true;
            } else {
                outputFailed_ = true;
                std::fprintf(err_, "wexwatch: standard output: %s\n", std::strerror(errno));
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void Session::OnChange(_ChangedFileInfo* record) {
    if (outputClosed_ || outputFailed_ || endRequested_)
        return;
    ClearStatusLine();
    if (!WriteLine(FormatChange(ReadChange(record), options_.format) + "\n")) {
        RequestEnd();
        return;
    }
    reported_ = true;
    if (options_.once)
        RequestEnd();
}

int Session::ReportFailure(HRESULT hr, const std::string& what) {
    ClearStatusLine();
    comrt::ComPtr<IErrorInfo> info;
    std::string source, description;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        comrt::Bstr s, d;
        info->GetSource(s.put());
        info->GetDescription(d.put());
        source = s.ToUtf8();
        description = OneLine(d.ToUtf8());
    }
    if (description.empty())
        description = "failed";
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    std::fprintf(err_, "wexwatch: %s: %s (%s%s%s)\n", what.c_str(), description.c_str(), code,
                 source.empty() ? "" : ", ", source.c_str());
    return kExitError;
}

int Session::Run() {
    constexpr const char* kComponent = "Wexmoor.FileChangeNotification";
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return ReportFailure(hr, "CoInitializeEx");

    CLSID clsid{};
    hr = CLSIDFromProgID(kProgId_FileChangeNotification, &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__FileChangeNotification,
                              watcher_.put_void());
    }
    if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING) {
        std::fputs("wexwatch: the component Wexmoor.FileChangeNotification is not registered; "
                   "register it with: comreg register /path/to/Wexmoor.so\n",
                   err_);
        CoUninitialize();
        return kExitError;
    }
    int code = kExitOk;
    if (FAILED(hr)) {
        code = ReportFailure(hr, kComponent);
    } else {
        sink_ = comrt::MakeObject<EventSink>(*this);
        hr = sink_ ? connection_.Connect(watcher_.get(), sink_->Identity()) : E_OUTOFMEMORY;
        if (FAILED(hr))
            code = ReportFailure(hr, kComponent);
    }

    // The signals arrive on the signalfd, which the component's pump step dispatches between its
    // waits as a source of the thread's main context: the watch is ended from there, never from
    // a handler.
    const guint signalSource =
        signals_ >= 0 ? g_unix_fd_add(signals_, G_IO_IN, SignalOnSource, this) : 0;

    for (size_t i = 0; code == kExitOk && !endRequested_ && i < folders_.size(); ++i) {
        comrt::Bstr folder(comrt::SystemToUtf16(folders_[i]));
        auto flags = static_cast<wxmNOTIFY_FLAGS>(options_.filter);
        VARIANT_BOOL subfolders = options_.subfolders ? VARIANT_TRUE : VARIANT_FALSE;
        hr = watcher_->AddWatchFolder(folder.get(), &flags, &subfolders);
        if (FAILED(hr))
            code = ReportFailure(hr, Printable(comrt::SystemToUtf16(folders_[i])));
    }

    if (code == kExitOk && !endRequested_) {
        ClearStatusLine();
        // Said from the watch's first pump step, when every folder's notification is armed: a
        // script that starts writing on this line loses no change.
        const guint announce = options_.quiet ? 0 : g_idle_add(AnnounceOnSource, this);
        guint timer = 0;
        if (options_.timeoutSeconds) {
            // Milliseconds where they fit: a timer of whole seconds may fire up to a second late.
            const unsigned seconds = *options_.timeoutSeconds;
            timer = seconds <= G_MAXUINT / 1000
                        ? g_timeout_add(seconds * 1000, TimeoutOnSource, this)
                        : g_timeout_add_seconds(seconds, TimeoutOnSource, this);
        }
        hr = watcher_->StartWatch();
        if (FAILED(hr))
            code = ReportFailure(hr, folders_.size() == 1
                                         ? Printable(comrt::SystemToUtf16(folders_[0]))
                                         : std::string(kComponent));
        if (timer != 0)
            g_source_remove(timer);
        if (announce != 0 && !announced_)
            g_source_remove(announce);
    }

    if (signalSource != 0)
        g_source_remove(signalSource);
    connection_.Disconnect();
    watcher_.reset();
    sink_.reset();
    CoUninitialize();
    if (code == kExitOk && outputFailed_)
        code = kExitError;
    if (code == kExitOk && timedOut_ && !reported_)
        code = kExitTimeout;
    return code;
}

} // namespace wexwatch
