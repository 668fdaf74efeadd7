// Shared pieces of the watcher's tests: a temporary tree, a real event sink connected through the
// connection point, the error info of a failed call, and a deadline-bounded wait.
#pragma once

#include "contract/errors.h"
#include "contract/wexmoor_interfaces.h"
#include "watcher/file_change_notification.h"

#ifdef WEX_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

#include <comrt/api.h>
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/event_sink.h>
#include <comrt/cpp/utf.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wex {

// The private operations, for the tests only.
class FileChangeNotificationPeer {
public:
    static void ListIntoNewListing(FileChangeNotification& w, const std::string& path) {
        w.ListFolderFiles(path, 0, FileChangeNotification::ListTarget::NewListing, 0);
    }
    // One pass over entry `index` that knows nothing of what changed, as after a start or lost
    // events: the whole entry is compared and every change raised to the connected sinks.
    static void WalkPass(FileChangeNotification& w, int16_t index) {
        w.running_ = VARIANT_TRUE;
        const uint64_t generation = ++w.generation_;
        comrt::ComPtr<_ChangedFileInfo> last;
        auto lastPump = FileChangeNotification::Clock::now();
        w.watchList_[static_cast<size_t>(index)].WalkDue = true;
        w.RunPass(generation, static_cast<DWORD>(index), last, lastPump);
        w.running_ = VARIANT_FALSE;
    }
};

namespace testing_support {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder (or under `parent`), removed with
// everything in it.
class TempTree {
public:
    explicit TempTree(const fs::path& parent = fs::temp_directory_path()) {
        std::string pattern = (parent / "wex-engine-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        root_ = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The path of rel inside the tree, without a trailing separator ("" gives the root).
    std::string Path(const std::string& rel = "") const {
        return rel.empty() ? root_.string() : (root_ / rel).string();
    }
    std::string Folder(const std::string& rel = "") const { return Path(rel) + "/"; }
    std::string Dir(const std::string& rel) const {
        fs::create_directories(root_ / rel);
        return Path(rel);
    }
    std::string File(const std::string& rel, const std::string& content = "x") const {
        const std::string p = Path(rel);
        fs::create_directories(fs::path(p).parent_path());
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << p;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            close(fd);
        }
        return p;
    }

private:
    fs::path root_;
};

inline std::u16string U16(const std::string& s) {
    return comrt::Utf8ToUtf16(s);
}
inline std::string U8(std::u16string_view s) {
    return comrt::Utf16ToUtf8(s);
}

// The thread's error info after a failed call: number, source, description.
struct RaisedError {
    HRESULT number = S_OK;
    std::u16string source;
    std::u16string description;
};

inline RaisedError TakeError(HRESULT hr) {
    RaisedError out;
    out.number = hr;
    comrt::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        comrt::Bstr source;
        comrt::Bstr description;
        info->GetSource(source.put());
        info->GetDescription(description.put());
        out.source = std::u16string(source.view());
        out.description = std::u16string(description.view());
    }
    return out;
}

// A real sink for __FileChangeNotification: every event is recorded, then passed to the
// handler the test set, if any.
class EventSink final : public comrt::EventSink<EventSink, DIID___FileChangeNotification> {
public:
    static comrt::EventTable<EventSink> EventHandlers() {
        static constexpr comrt::EventHandler<EventSink> table[] = {
            {DISPID_ChangeOccured, 1, &EventSink::ChangeOccured},
            {DISPID_ScanStatus, 1, &EventSink::ScanStatus},
        };
        return table;
    }

    std::function<void(const std::u16string&)> onScanStatus;
    // Receives the event's by-reference argument; it may replace or clear what it points at.
    std::function<void(IDispatch** cfi)> onChange;
    // What the handler reports back to the raise.
    HRESULT changeResult = S_OK;

    std::vector<std::u16string> scanned;
    std::vector<comrt::ComPtr<_ChangedFileInfo>> changes;
    int badEvents = 0;

    void EventRefused(DISPID, const DISPPARAMS*) { ++badEvents; }

private:
    // Counts an event that is not a plain method call with its argument in the declared type.
    bool Expected(comrt::EventArguments& args, VARTYPE type) {
        if (args.Flags() == DISPATCH_METHOD && args[0].vt == type) {
            return true;
        }
        ++badEvents;
        return false;
    }
    HRESULT ScanStatus(comrt::EventArguments& args) {
        if (!Expected(args, VT_BSTR)) {
            return args.Mismatch(0);
        }
        const VARIANTARG& arg = args[0];
        const std::u16string name(arg.bstrVal, SysStringLen(arg.bstrVal));
        scanned.push_back(name);
        if (onScanStatus) {
            onScanStatus(name);
        }
        return S_OK;
    }
    HRESULT ChangeOccured(comrt::EventArguments& args) {
        if (!Expected(args, static_cast<VARTYPE>(VT_BYREF | VT_DISPATCH))) {
            return args.Mismatch(0);
        }
        VARIANTARG& arg = args[0];
        comrt::ComPtr<_ChangedFileInfo> record;
        if (*arg.ppdispVal != nullptr) {
            (*arg.ppdispVal)->QueryInterface(IID__ChangedFileInfo, record.put_void());
        }
        changes.push_back(record);
        if (onChange) {
            onChange(arg.ppdispVal);
        }
        return changeResult;
    }
};

// Connects a sink for the watcher's events for as long as it lives.
class Connection {
public:
    Connection(_FileChangeNotification* watcher, EventSink* sink) {
        comrt::ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(watcher->QueryInterface(IID_IConnectionPointContainer, container.put_void()),
                  S_OK);
        EXPECT_EQ(container->FindConnectionPoint(DIID___FileChangeNotification, point_.put()),
                  S_OK);
        EXPECT_EQ(point_->Advise(sink, &cookie_), S_OK);
    }
    ~Connection() {
        if (point_) {
            point_->Unadvise(cookie_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    comrt::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

inline std::string NameOf(_ChangedFileInfo* record) {
    comrt::Bstr b;
    record->get_Name(b.put());
    return U8(b.view());
}
inline std::string PathOf(_ChangedFileInfo* record) {
    comrt::Bstr b;
    record->get_Path(b.put());
    return U8(b.view());
}

inline HRESULT Add(_FileChangeNotification* w, const std::string& folder, bool subfolders = false,
                   wxmNOTIFY_FLAGS flags = static_cast<wxmNOTIFY_FLAGS>(0x1F)) {
    comrt::Bstr name(U16(folder));
    VARIANT_BOOL include = subfolders ? VARIANT_TRUE : VARIANT_FALSE;
    return w->AddWatchFolder(name.get(), &flags, &include);
}

// Runs the GLib main context's pending sources until pred holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        usleep(1000);
    }
    return true;
}

// A GLib timeout on the thread's main context, removed when it goes out of scope.
class Timeout {
public:
    Timeout(unsigned ms, std::function<bool()> tick) : tick_(std::move(tick)) {
        id_ = g_timeout_add(ms, &Timeout::Fire, this);
    }
    ~Timeout() {
        if (id_ != 0) {
            g_source_remove(id_);
        }
    }
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;

private:
    static gboolean Fire(gpointer self) {
        auto* t = static_cast<Timeout*>(self);
        if (t->tick_()) {
            return G_SOURCE_CONTINUE;
        }
        t->id_ = 0;
        return G_SOURCE_REMOVE;
    }
    std::function<bool()> tick_;
    guint id_ = 0;
};

// Texts in the ISO forms of the C locale, and a fixed zone while the object lives.
class FixedZone {
public:
    explicit FixedZone(const char* tz) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            old_ = old;
        }
        setenv("TZ", tz, 1);
        setenv("LC_ALL", "C", 1);
        tzset();
    }
    ~FixedZone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    FixedZone(const FixedZone&) = delete;
    FixedZone& operator=(const FixedZone&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

// The seconds since 1970 of a UTC calendar time.
inline time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

// Sets a file's access and write times to the given UTC calendar time.
inline void SetUtcTimes(const std::string& path, int year, int month, int day, int hour, int minute,
                        int second) {
    const time_t t = UtcSeconds(year, month, day, hour, minute, second);
    const timespec times[2] = {{t, 0}, {t, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// A watcher over a temporary tree with a sink connected, for tests of the watch; the descriptor
// count is taken first so that a test can show it leaves none open. No fault outlives a test.
class WatchedTreeTest : public ::testing::Test {
protected:
    TempTree tree;
    comrt::ComPtr<FileChangeNotification> w = MakeFileChangeNotification();
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    Connection connection{w.get(), sink.get()};
    // The main context's own wakeup descriptor exists before the count is taken.
    int descriptorsBefore = (g_main_context_default(), OpenDescriptors());

    void TearDown() override {
#ifdef WEX_FAULT_INJECTION
        platform::ClearFaults();
#endif
    }
};

} // namespace testing_support
} // namespace wex
