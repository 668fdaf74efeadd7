#include "session.h"

#include "change_line.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

namespace wexwatch {

namespace {

gboolean EndOnSource(gpointer session) {
    static_cast<Session*>(session)->RequestEnd();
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

// Run-time errors are shown by their run-time number, as automation clients show them.
std::string ErrorNumber(HRESULT hr) {
    const auto bits = static_cast<uint32_t>(hr);
    if ((bits & 0xFFFF0000u) == 0x800A0000u)
        return std::to_string(bits & 0xFFFFu);
    return std::to_string(hr);
}

std::u16string FolderArgument(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    return comrt::SystemToUtf16(ec ? folder : absolute.string());
}

} // namespace

Session::Session(const Options& options, FILE* out, FILE* err)
    : options_(options), out_(out), err_(err),
      progressOnTerminal_(!options.quiet && isatty(fileno(err)) == 1) {}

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

void Session::AnnounceWatching() {
    announced_ = true;
    ClearStatusLine();
    std::fprintf(err_, "watching %zu folders", options_.folders.size());
    if (options_.subfolders)
        std::fprintf(err_, " (%u folders in their trees)", foldersScanned_);
    std::fputc('\n', err_);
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
                 Printable(comrt::Utf16ToSystem(folder)).c_str());
    std::fflush(err_);
    statusLineShown_ = true;
}

void Session::OnChange(_ChangedFileInfo* record) {
    if (outputClosed_)
        return;
    ClearStatusLine();
    const std::string line = FormatChange(ReadChange(record), options_.format) + "\n";
    // Flushed line by line so that a pipe sees each change at once.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
        // The reader went away (a closed pipe): nothing more can be reported.
        outputClosed_ = true;
        RequestEnd();
        return;
    }
    if (options_.once)
        RequestEnd();
}

int Session::ReportFailure(HRESULT hr, const char* what) {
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
    if (source.empty())
        source = what;
    if (description.empty())
        description = "failed";
    std::fprintf(err_, "wexwatch: %s: %s (error %s)\n", source.c_str(), description.c_str(),
                 ErrorNumber(hr).c_str());
    return kExitComponentError;
}

int Session::Run() {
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
        return kExitComponentError;
    }
    int code = kExitOk;
    if (FAILED(hr)) {
        code = ReportFailure(hr, "Wexmoor.FileChangeNotification");
    } else {
        sink_ = comrt::MakeObject<EventSink>(*this);
        hr = sink_ ? connection_.Connect(watcher_.get(), sink_->Identity()) : E_OUTOFMEMORY;
        if (FAILED(hr))
            code = ReportFailure(hr, "Advise");
    }

    // SIGINT and SIGTERM become sources of the thread's main context, which the component's pump
    // step dispatches between its waits: the watch is ended from there, never from a handler.
    const guint interrupt = g_unix_signal_add(SIGINT, EndOnSource, this);
    const guint terminate = g_unix_signal_add(SIGTERM, EndOnSource, this);

    for (size_t i = 0; code == kExitOk && !endRequested_ && i < options_.folders.size(); ++i) {
        comrt::Bstr folder(FolderArgument(options_.folders[i]));
        auto flags = static_cast<wxmNOTIFY_FLAGS>(options_.filter);
        VARIANT_BOOL subfolders = options_.subfolders ? VARIANT_TRUE : VARIANT_FALSE;
        hr = watcher_->AddWatchFolder(folder.get(), &flags, &subfolders);
        if (FAILED(hr))
            code = ReportFailure(hr, "AddWatchFolder");
    }

    if (code == kExitOk && !endRequested_) {
        ClearStatusLine();
        // Said from the watch's first pump step, when every folder's notification is armed: a
        // script that starts writing on this line loses no change.
        const guint announce = options_.quiet ? 0 : g_idle_add(AnnounceOnSource, this);
        guint timer = 0;
        if (options_.timeoutSeconds)
            timer = g_timeout_add_seconds(*options_.timeoutSeconds, EndOnSource, this);
        hr = watcher_->StartWatch();
        if (FAILED(hr))
            code = ReportFailure(hr, "StartWatch");
        if (timer != 0)
            g_source_remove(timer);
        if (announce != 0 && !announced_)
            g_source_remove(announce);
    }

    g_source_remove(interrupt);
    g_source_remove(terminate);
    connection_.Disconnect();
    watcher_.reset();
    sink_.reset();
    CoUninitialize();
    return code;
}

} // namespace wexwatch
