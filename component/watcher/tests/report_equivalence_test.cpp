// Random batches of file-system operations under a running watch, each checked against what a
// fresh watcher over the same folder records once the batch is done: the reports must name every
// new or changed file with its final state, nothing else, and in the order of a fresh walk.
#include "watcher_test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <sys/inotify.h>
#include <tuple>
#include <utility>

namespace wex {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// No report nor scan event for this long after a batch, and the watcher's snapshot agrees with a
// fresh scan: the engine has nothing left to say. Its pump steps inside a walk or a pass come right
// after an event, so a quiet this long is never in the middle of one.
constexpr auto kQuiet = std::chrono::milliseconds(60);
// Reports further apart than this come from different passes.
constexpr auto kPassGap = std::chrono::milliseconds(150);
// A file still open for writing (as far as the engine can tell: truncate() never closes) may be
// held back for a while; a quiet this long outlasts that hold, so the snapshot need not agree.
constexpr auto kLongQuiet = std::chrono::milliseconds(1500);
// A batch whose reports have not settled after this long fails the test with its seed instead of
// waiting for the limit of the whole run.
constexpr auto kSettleLimit = std::chrono::seconds(10);

// A null time matches only another null, whatever precision LocalTime keeps.
bool SameTime(LocalTime a, LocalTime b) {
    if (a.IsNull() || b.IsNull()) {
        return a.IsNull() && b.IsNull();
    }
    // Neither time is null here, so a comparison without an answer counts as a difference.
    return TimesEqual(a, b).value_or(false);
}

// Leaves out the name, because callers have already paired the two entries and a counterpart may
// differ in letter case.
bool SameState(const FileEntry& a, const FileEntry& b) {
    return a.Size == b.Size && a.Attributes == b.Attributes &&
           SameTime(a.TimeCreated, b.TimeCreated) &&
           SameTime(a.TimeLastWritten, b.TimeLastWritten) &&
           SameTime(a.TimeLastAccessed, b.TimeLastAccessed);
}

// A time as a record shows it.
struct ShownTime {
    VARTYPE vt = VT_EMPTY;
    std::u16string text;
    bool operator==(const ShownTime&) const = default;
};

// Takes the length from the string itself and not from a terminator, and treats a null string as
// empty text. The variant is cleared on the way out, so the caller can hand it to the next getter.
ShownTime TakeShown(VARIANT& v) {
    ShownTime out{v.vt, {}};
    if (v.vt == VT_BSTR && v.bstrVal != nullptr) {
        out.text.assign(v.bstrVal, SysStringLen(v.bstrVal));
    }
    VariantClear(&v);
    return out;
}

// Sends an engine time through the conversion to a variant, so that a file's entry can be compared
// with what a record shows.
ShownTime ShownOf(LocalTime t) {
    VARIANT v;
    VariantInit(&v);
    LocalTimeToVariant(t, &v);
    return TakeShown(v);
}

std::string Describe(const ShownTime& t) {
    if (t.vt == VT_NULL) {
        return "Null";
    }
    if (t.vt != VT_BSTR) {
        return "<type " + std::to_string(t.vt) + ">";
    }
    return U8(t.text);
}

// What a client can read from a record besides its path and name. The times are texts, so two
// states that SameState tells apart by a fraction of a second can be equal here.
struct ShownState {
    LONG size = 0;
    LONG attributes = 0;
    ShownTime created;
    ShownTime accessed;
    ShownTime written;
    bool operator==(const ShownState&) const = default;
    // What the repeat rule compares: everything but the attributes.
    bool SameButAttributes(const ShownState& o) const {
        return size == o.size && created == o.created && accessed == o.accessed &&
               written == o.written;
    }
};

ShownState StateOf(_ChangedFileInfo* r) {
    ShownState s;
    r->get_Size(&s.size);
    r->get_Attributes(&s.attributes);
    // One variant serves the three getters in turn, because TakeShown leaves it empty after each
    // of them.
    VARIANT v;
    VariantInit(&v);
    r->get_TimeCreated(&v);
    s.created = TakeShown(v);
    r->get_TimeLastAccessed(&v);
    s.accessed = TakeShown(v);
    r->get_TimeLastWritten(&v);
    s.written = TakeShown(v);
    return s;
}

ShownState StateOf(const FileEntry& f) {
    return {f.Size, static_cast<LONG>(f.Attributes), ShownOf(f.TimeCreated),
            ShownOf(f.TimeLastAccessed), ShownOf(f.TimeLastWritten)};
}

std::string Describe(const ShownState& s) {
    std::ostringstream out;
    out << "size " << s.size << ", attributes 0x" << std::hex << s.attributes << std::dec
        << ", created " << Describe(s.created) << ", accessed " << Describe(s.accessed)
        << ", written " << Describe(s.written);
    return out.str();
}

// Folds byte by byte, which is enough for the workload's ASCII names. The cast is needed because
// tolower is undefined for negative char values.
std::string Folded(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return s;
}

// The folder (with its separator) and the file's name.
using Key = std::pair<std::string, std::string>;

// What a watcher's snapshot records, keyed for comparison, with the order a walk reports in.
struct Scan {
    std::set<std::string> folders;
    std::map<Key, FileEntry> files;
    // Folder first (the watched one, then the subfolders from the last recorded), then position.
    std::map<Key, std::pair<size_t, size_t>> rank;
    // The names of each folder in recorded order. Counterparts needs it to find the first case
    // variant, and the sorted maps have lost it.
    std::map<std::string, std::vector<std::string>> listed;
};

// Turns a watch entry into maps that can be compared and gives each folder its place in the walk.
// The watched folder gets rank 0; of three subfolders recorded as s0, s1, s2, the last one, s2,
// gets 1, s1 gets 2 and s0 gets 3.
Scan ScanOf(const WatchEntry& entry) {
    Scan s;
    size_t folderRank = 0;
    const auto take = [&](const std::string& folder, int16_t count, const FileList& files) {
        s.folders.insert(folder);
        std::vector<std::string>& names = s.listed[folder];
        // Only counted files belong to the snapshot. A count of 3 over a list of 5 takes the first
        // 3, a negative count takes none, and a count beyond the list stops at its end.
        const size_t n = std::min(files.size(), static_cast<size_t>(std::max<int16_t>(count, 0)));
        for (size_t i = 0; i < n; ++i) {
            const Key key{folder, files[i].Name};
            s.files[key] = files[i];
            s.rank[key] = {folderRank, i};
            names.push_back(files[i].Name);
        }
        ++folderRank;
    };
    take(entry.Path, entry.FileCount, entry.Files);
    for (auto sub = entry.SubFolders.rbegin(); sub != entry.SubFolders.rend(); ++sub) {
        // A folder without subfolders has a blank entry in this list. It is no folder of its own,
        // so it adds nothing and uses up no rank.
        if (!sub->Path.empty()) {
            // Subfolders are recorded without a closing separator, the watched folder with one.
            // The separator is added so that the keys match the path a record gives.
            take(sub->Path + '/', sub->FileCount, sub->Files);
        }
    }
    return s;
}

// Both maps are sorted by key, so they can be walked in step. The sizes have to be compared first,
// or std::equal could read past the end of the shorter second map. Ranks are not compared.
bool SameScan(const Scan& a, const Scan& b) {
    return a.folders == b.folders && a.files.size() == b.files.size() &&
           std::equal(a.files.begin(), a.files.end(), b.files.begin(),
                      [](const auto& x, const auto& y) {
                          return x.first == y.first && SameState(x.second, y.second);
                      });
}

// What each file after a batch was before it: the same name, else the first listed before that
// differs only in letter case and is no other file's counterpart. A rename in case alone is no new
// file, while beside an old "Case" a new "case" is.
std::map<Key, const FileEntry*> Counterparts(const Scan& before, const Scan& after) {
    // The pointers lead into before.files, so `before` has to outlive the returned map. A file
    // without an entry here is new.
    std::map<Key, const FileEntry*> out;
    // A lasting empty list for the reference below to bind to when the folder was not there
    // before.
    static const std::vector<std::string> kNone;
    for (const auto& [folder, names] : after.listed) {
        const auto old = before.listed.find(folder);
        const std::vector<std::string>& oldNames = old == before.listed.end() ? kNone : old->second;
        std::set<std::string> taken;
        // Exact names are settled for the whole folder before case variants are tried. With an old
        // "Case" and a fresh listing of "case", "Case", a single pass would give the old file to
        // "case"; this way it goes to "Case", and "case" counts as new.
        for (const std::string& name : names) {
            if (const auto exact = before.files.find({folder, name}); exact != before.files.end()) {
                out[{folder, name}] = &exact->second;
                taken.insert(name);
            }
        }
        for (const std::string& name : names) {
            if (out.count({folder, name}) != 0) {
                continue;
            }
            for (const std::string& oldName : oldNames) {
                if (taken.count(oldName) == 0 && Folded(oldName) == Folded(name)) {
                    out[{folder, name}] = &before.files.at({folder, oldName});
                    taken.insert(oldName);
                    break;
                }
            }
        }
    }
    return out;
}

void DoNotPump(void*) {}

// The test's own GLib sources must not run inside a reference scan's pump steps.
class PumpsHeld {
public:
    PumpsHeld() { ComRtSetPumpHook(&DoNotPump, nullptr); }
    // Sets the hook to null and not back to an earlier one, so two of these must not be nested:
    // the end of the inner one would end the hold of the outer one too.
    ~PumpsHeld() { ComRtSetPumpHook(nullptr, nullptr); }
    PumpsHeld(const PumpsHeld&) = delete;
    PumpsHeld& operator=(const PumpsHeld&) = delete;
};

// Random operations on the watched tree, chosen from what is there now (sorted, so that a seed
// replays the same work on any file system).
class Workload {
public:
    Workload(const TempTree& tree, const TempTree& outside, bool deep, uint32_t seed)
        : root_(tree.Path()), outside_(outside.Path()), deep_(deep), random_(seed) {}

    // Has to run before the folder is added to the watcher, so that the starting files belong to
    // the snapshot. Folders such as b/Sub and b/sub need a file system that tells letter case
    // apart.
    void Build() {
        const std::vector<std::string> folders =
            deep_
                ? std::vector<std::string>{"a",     "a/sub", "a/sub/deep", "a/x",   "b",   "b/Sub",
                                           "b/sub", "c",     "c/x",        "c/x/y", "c/w", "d"}
                : std::vector<std::string>{"sub", "x"};
        for (const std::string& f : folders) {
            fs::create_directories(Full(f));
        }
        for (const std::string& f : Folders()) {
            // The flat watch's own folder gets seven writes because most of the work happens
            // there; other folders get 0 to 3. A name may be drawn twice, and the second write
            // then replaces the first, so there can be fewer files than writes.
            const size_t files = (f.empty() && !deep_) ? 7 : Pick(4);
            for (size_t i = 0; i < files; ++i) {
                Write(Join(f, Pick(kFileNames)), O_CREAT | O_TRUNC, Pick(48));
            }
        }
        // The stock that MoveFolderIn takes from. Folders moved out of the tree later join it and
        // can come back under another name.
        for (const char* f : {"in1", "in1/deep", "in2", "in3"}) {
            fs::create_directories(fs::path(outside_) / f);
        }
        for (const char* f : {"in1/case", "in1/n2", "in1/deep/z", "in2/Data", "in2/data"}) {
            WriteAt((fs::path(outside_) / f).string(), O_CREAT | O_TRUNC, 1 + Pick(20));
        }
    }

    // Returns a description of each operation carried out, for the failure message. Draws that did
    // not fit count towards the limit but not towards the result: a batch of 12 may use up to 600
    // draws and may end with fewer than 12 operations.
    std::vector<std::string> Batch(size_t operations) {
        std::vector<std::string> done;
        // Most draws fit what is there; a tree left with no file or folder to act on still ends.
        for (size_t draw = 0; done.size() < operations && draw < 50 * operations; ++draw) {
            if (std::optional<std::string> d = One()) {
                done.push_back(std::move(*d));
            }
        }
        return done;
    }

    // Gives a number from 0 to n - 1, or 0 without a draw when n is 0, so a caller has to rule out
    // an empty list before indexing it. The standard fixes the sequence of mt19937 but not the
    // results of its distributions; a plain remainder keeps a seed's choices the same with every
    // library.
    size_t Pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random_() % n); }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Pick(N)];
    }

    // Relative to the watched folder, "" for itself.
    std::vector<std::string> Folders() const { return Entries(true); }
    std::vector<std::string> Files() const { return Entries(false); }
    std::string Full(const std::string& rel) const {
        return rel.empty() ? root_ : root_ + "/" + rel;
    }

private:
    // Several names differ only in letter case, so random creates and renames run into the rules
    // for case variants again and again.
    static constexpr const char* kFileNames[] = {"case", "Case",    "CASE",    "data",
                                                 "Data", "log.txt", "Log.txt", "n1",
                                                 "n2",   "n3",      "report",  "z"};
    static constexpr const char* kFolderNames[] = {"sub", "Sub", "x", "y", "deep", "Deep", "w"};
    // Counts the watched folder too, since Folders() includes it. The limit is checked before a
    // folder is added, so moving in a folder with subfolders can take the tree past it.
    static constexpr size_t kMaxFolders = 20;

    enum class Op {
        Create,
        Write,
        Append,
        Truncate,
        Chmod,
        TimesWithinTheSecond,
        SetTimes,
        CaseTwin,
        Rename,
        Delete,
        MakeFolder,
        RemoveEmptyFolder,
        RemoveFolderTree,
        MoveFolderOut,
        MoveFolderIn,
        MoveFolder,
    };

    static std::string Join(const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    }
    // Counts the parts of a relative path: "" is 0, "a" is 1, "c/x/y" is 3. Operations that need a
    // parent refuse one deeper than 2, so the folder they add lies at depth 3 at most.
    static size_t Depth(const std::string& rel) {
        return rel.empty() ? 0 : 1 + static_cast<size_t>(std::count(rel.begin(), rel.end(), '/'));
    }

    // Asks the disk anew at each call, so a choice reflects the operations before it. With folders
    // wanted, "" stands for the watched folder and sorts first. Links are not followed, and an
    // error ends the walk with what was found so far.
    std::vector<std::string> Entries(bool folders) const {
        std::vector<std::string> out;
        if (folders) {
            out.emplace_back();
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::file_status st = it->symlink_status();
            if (folders ? fs::is_directory(st) : fs::is_regular_file(st)) {
                out.push_back(fs::relative(it->path(), root_).generic_string());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The flat watch sees only its own folder, so most of the work happens there.
    std::string PickFolder() {
        const std::vector<std::string> folders = Folders();
        // Three of four draws give the watched folder at once; the fourth chooses among all
        // folders, the watched one included. A deep watch skips this draw and treats its folders
        // alike.
        if (!deep_ && Pick(4) != 0) {
            return "";
        }
        return folders[Pick(folders.size())];
    }
    // Chooses the folder first and then a file directly in it, so a folder with one file is chosen
    // as often as one with many. There is no result when the chosen folder holds no file.
    std::optional<std::string> PickFile() {
        const std::string folder = PickFolder();
        std::vector<std::string> files;
        for (const std::string& f : Files()) {
            if (fs::path(f).parent_path().generic_string() == folder) {
                files.push_back(f);
            }
        }
        if (files.empty()) {
            return std::nullopt;
        }
        return files[Pick(files.size())];
    }
    // Leaves out the watched folder itself. Removing and moving folders goes through here, so the
    // root of the watch stays in place.
    std::optional<std::string> PickSubFolder(bool emptyOnly) {
        std::vector<std::string> folders;
        for (const std::string& f : Folders()) {
            if (!f.empty() && (!emptyOnly || fs::is_empty(Full(f)))) {
                folders.push_back(f);
            }
        }
        if (folders.empty()) {
            return std::nullopt;
        }
        return folders[Pick(folders.size())];
    }

    std::string Content(size_t n) {
        std::string s(n, 'a');
        for (char& c : s) {
            c = static_cast<char>('a' + Pick(26));
        }
        return s;
    }
    // The flags say whether the file is created, emptied or appended to. Closing it matters: a
    // file that seems still open for writing may be held back by the engine. A failed open ends
    // only this function, not the operation that called it.
    void WriteAt(const std::string& path, int flags, size_t n) {
        const std::string text = Content(n);
        const int fd = open(path.c_str(), O_WRONLY | flags, 0644);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    void Write(const std::string& rel, int flags, size_t n) { WriteAt(Full(rel), flags, n); }
    // Root may write to a read-only file, anyone else may not: every user runs the same work.
    std::string Writable(const std::string& rel) {
        struct stat st {};
        if (stat(Full(rel).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
            EXPECT_EQ(chmod(Full(rel).c_str(), (st.st_mode & 07777) | S_IWUSR), 0);
            return " (made writable first)";
        }
        return "";
    }
    bool Exists(const std::string& rel) const {
        struct stat st {};
        return lstat(Full(rel).c_str(), &st) == 0;
    }

    // Draws an operation in proportion to its weight. The weights add up to 31; a roll of 8 passes
    // Create (8 - 4 = 4) and Write (4 - 3 = 1) and stops at Append, since 1 is less than 3.
    std::optional<std::string> One() {
        static constexpr std::pair<Op, int> kWeights[] = {
            {Op::Create, 4},           {Op::Write, 3},         {Op::Append, 3},
            {Op::Truncate, 2},         {Op::Chmod, 2},         {Op::TimesWithinTheSecond, 2},
            {Op::SetTimes, 2},         {Op::CaseTwin, 2},      {Op::Rename, 3},
            {Op::Delete, 2},           {Op::MakeFolder, 1},    {Op::RemoveEmptyFolder, 1},
            {Op::RemoveFolderTree, 1}, {Op::MoveFolderOut, 1}, {Op::MoveFolderIn, 1},
            {Op::MoveFolder, 1},
        };
        int total = 0;
        for (const auto& w : kWeights) {
            total += w.second;
        }
        auto roll = static_cast<int>(Pick(static_cast<size_t>(total)));
        Op op = Op::Create;
        for (const auto& w : kWeights) {
            if (roll < w.second) {
                op = w.first;
                break;
            }
            roll -= w.second;
        }
        return Apply(op);
    }

    // Carries out one operation and describes it, or returns nothing when it does not fit the
    // tree. Each refusal has to come before the first change on disk; otherwise the batch would
    // contain a change that its description leaves out.
    std::optional<std::string> Apply(Op op) {
        switch (op) {
        case Op::Create: {
            const std::string rel = Join(PickFolder(), Pick(kFileNames));
            if (fs::is_directory(Full(rel))) {
                return std::nullopt;
            }
            // Has to be asked before the write, which creates the file and would make the answer
            // yes in each case.
            const std::string how = Exists(rel) ? " over the file there" + Writable(rel) : "";
            const size_t n = Pick(48);
            Write(rel, O_CREAT | O_TRUNC, n);
            return "create " + rel + " with " + std::to_string(n) + " bytes" + how;
        }
        case Op::Write:
        case Op::Append: {
            const std::optional<std::string> rel = PickFile();
            if (!rel) {
                return std::nullopt;
            }
            const std::string how = Writable(*rel);
            // A rewrite may leave the file empty, while an append adds at least one byte, since
            // appending nothing would leave the file as it was.
            const size_t n = op == Op::Write ? Pick(48) : 1 + Pick(16);
            Write(*rel, op == Op::Write ? O_TRUNC : O_APPEND, n);
            return std::string(op == Op::Write ? "rewrite " : "append to ") + *rel + ", " +
                   std::to_string(n) + " bytes" + how;
        }
        case Op::Truncate: {
            const std::optional<std::string> rel = PickFile();
            if (!rel) {
                return std::nullopt;
            }
            const std::string how = Writable(*rel);
            // The new length may lie beyond the present one; the file then grows by zero bytes
            // instead of losing its end.
            const auto n = static_cast<off_t>(Pick(64));
            // By path, no close follows, so the engine may take the file for one still being
            // written and hold it back for a while: rare, since every such batch waits that long.
            if (pathTruncates_ == 0 && Pick(4) == 0) {
                // The counter is not reset between batches, so a whole run has at most one
                // truncation by path and waits for the long quiet seldom.
                ++pathTruncates_;
                EXPECT_EQ(truncate(Full(*rel).c_str(), n), 0);
                return "truncate " + *rel + " to " + std::to_string(n) + " by path" + how;
            }
            const int fd = open(Full(*rel).c_str(), O_WRONLY);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(ftruncate(fd, n), 0);
            close(fd);
            return "truncate " + *rel + " to " + std::to_string(n) + how;
        }
        case Op::Chmod: {
            const std::optional<std::string> rel = PickFile();
            if (!rel) {
                return std::nullopt;
            }
            // The modes 0444 and 0400 take away the owner's right to write, which is why later
            // writes to a file go through Writable first.
            static constexpr mode_t kModes[] = {0644, 0444, 0600, 0400, 0664};
            const mode_t mode = Pick(kModes);
            EXPECT_EQ(chmod(Full(*rel).c_str(), mode), 0);
            std::ostringstream d;
            d << "chmod " << std::oct << mode << " " << *rel;
            return d.str();
        }
        case Op::TimesWithinTheSecond:
        case Op::SetTimes: {
            const std::optional<std::string> rel = PickFile();
            if (!rel) {
                return std::nullopt;
            }
            struct stat st {};
            EXPECT_EQ(stat(Full(*rel).c_str(), &st), 0);
            // Both times are always set: the kernel tells an access time set alone from a read
            // by nothing, and the platform rightly ignores reads.
            timespec times[2] = {st.st_atim, st.st_mtim};
            std::string what;
            if (op == Op::TimesWithinTheSecond) {
                // Only the part below the second changes, so the texts in a record can stay the
                // same while the engine's times differ. Check allows for a missing report in that
                // case.
                times[0].tv_nsec = static_cast<long>(Pick(1'000'000'000));
                times[1].tv_nsec = static_cast<long>(Pick(1'000'000'000));
                what = "move the times of " + *rel + " within their seconds";
            } else if (Pick(3) == 0) {
                times[0].tv_nsec = UTIME_NOW;
                times[1].tv_nsec = UTIME_NOW;
                what = "set the times of " + *rel + " to now";
            } else {
                // 0 and 1 are the indexes of the access and write time in the array, and 2 means
                // both. A time that is not chosen is written back with the value just read.
                const int which = static_cast<int>(Pick(3));
                const auto past = static_cast<time_t>(1'500'000'000 + Pick(200'000'000));
                for (int i = 0; i < 2; ++i) {
                    if (which == 2 || which == i) {
                        times[i] = {past, static_cast<long>(Pick(1'000'000'000))};
                    }
                }
                what = std::string("set the ") +
                       (which == 0   ? "access time"
                        : which == 1 ? "write time"
                                     : "access and write times") +
                       " of " + *rel + " to " + std::to_string(past);
            }
            EXPECT_EQ(utimensat(AT_FDCWD, Full(*rel).c_str(), times, 0), 0);
            return what;
        }
        case Op::CaseTwin: {
            const std::optional<std::string> rel = PickFile();
            if (!rel) {
                return std::nullopt;
            }
            const fs::path p(*rel);
            std::string name = p.filename().string();
            // Flips one letter: position 0 turns "data" into "Data". Position 3 of "log.txt" is
            // the dot, which has no case, so that draw is refused.
            const size_t at = Pick(name.size());
            const auto c = static_cast<unsigned char>(name[at]);
            if (!std::isalpha(c)) {
                return std::nullopt;
            }
            name[at] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
            const std::string twin = Join(p.parent_path().generic_string(), name);
            if (Exists(twin)) {
                return std::nullopt;
            }
            // The two halves meet opposite rules: a rename in letter case leaves the file its
            // counterpart, while a twin created beside the old file is a new one.
            if (Pick(2) == 0) {
                EXPECT_EQ(rename(Full(*rel).c_str(), Full(twin).c_str()), 0);
                return "rename " + *rel + " to " + twin + " (letter case only)";
            }
            const size_t n = Pick(48);
            Write(twin, O_CREAT | O_TRUNC, n);
            return "create " + twin + " beside " + *rel + " with " + std::to_string(n) + " bytes";
        }
        case Op::Rename: {
            const std::optional<std::string> rel = PickFile();
            if (!rel) {
                return std::nullopt;
            }
            const std::string folder = PickFolder();
            // One time in three the file keeps its name and only changes folder. If the same
            // folder is drawn as well, the target equals the source and the operation is refused
            // below.
            const std::string name =
                Pick(3) == 0 ? fs::path(*rel).filename().string() : std::string(Pick(kFileNames));
            const std::string to = Join(folder, name);
            if (to == *rel || fs::is_directory(Full(to))) {
                return std::nullopt;
            }
            const std::string how = Exists(to) ? " over the file there" : "";
            EXPECT_EQ(rename(Full(*rel).c_str(), Full(to).c_str()), 0);
            return "rename " + *rel + " to " + to + how;
        }
        case Op::Delete: {
            const std::optional<std::string> rel = PickFile();
            if (!rel) {
                return std::nullopt;
            }
            EXPECT_EQ(unlink(Full(*rel).c_str()), 0);
            return "delete " + *rel;
        }
        case Op::MakeFolder: {
            const std::string parent = PickFolder();
            if (Folders().size() >= kMaxFolders || Depth(parent) > 2) {
                return std::nullopt;
            }
            const std::string rel = Join(parent, Pick(kFolderNames));
            if (Exists(rel)) {
                return std::nullopt;
            }
            EXPECT_EQ(mkdir(Full(rel).c_str(), 0755), 0);
            // In the other half a file follows the mkdir at once, so it may already be there when
            // the engine first learns of the folder.
            if (Pick(2) == 0) {
                return "make folder " + rel;
            }
            const std::string file = Join(rel, Pick(kFileNames));
            Write(file, O_CREAT | O_TRUNC, Pick(48));
            return "make folder " + rel + " and write " + file + " in it";
        }
        case Op::RemoveEmptyFolder: {
            const std::optional<std::string> rel = PickSubFolder(true);
            if (!rel) {
                return std::nullopt;
            }
            EXPECT_EQ(rmdir(Full(*rel).c_str()), 0);
            return "remove empty folder " + *rel;
        }
        case Op::RemoveFolderTree: {
            const std::optional<std::string> rel = PickSubFolder(false);
            // Below six folders, the watched one included, nothing is taken away. The flat tree
            // starts with three, so it has to grow before this can happen.
            if (!rel || Folders().size() < 6) {
                return std::nullopt;
            }
            fs::remove_all(Full(*rel));
            return "remove folder " + *rel + " with everything in it";
        }
        case Op::MoveFolderOut: {
            const std::optional<std::string> rel = PickSubFolder(false);
            if (!rel || Folders().size() < 6) {
                return std::nullopt;
            }
            // The running number gives each folder moved out a name of its own, so the rename does
            // not meet one moved out earlier.
            const std::string to = outside_ + "/out" + std::to_string(++movedOut_);
            EXPECT_EQ(rename(Full(*rel).c_str(), to.c_str()), 0);
            return "move folder " + *rel + " out of the tree";
        }
        case Op::MoveFolderIn: {
            std::vector<std::string> waiting;
            for (const auto& e : fs::directory_iterator(outside_)) {
                waiting.push_back(e.path().filename().string());
            }
            std::sort(waiting.begin(), waiting.end());
            const std::string parent = PickFolder();
            if (waiting.empty() || Folders().size() >= kMaxFolders || Depth(parent) > 2) {
                return std::nullopt;
            }
            const std::string from = waiting[Pick(waiting.size())];
            const std::string rel = Join(parent, Pick(kFolderNames));
            if (Exists(rel)) {
                return std::nullopt;
            }
            EXPECT_EQ(rename((outside_ + "/" + from).c_str(), Full(rel).c_str()), 0);
            return "move folder " + from + " from outside the tree in as " + rel;
        }
        case Op::MoveFolder: {
            const std::optional<std::string> rel = PickSubFolder(false);
            const std::string parent = PickFolder();
            // A folder cannot be moved into itself or below itself. The separator added to the
            // prefix keeps "a" from matching a neighbour such as "ab".
            if (!rel || Depth(parent) > 2 || parent == *rel || parent.rfind(*rel + "/", 0) == 0) {
                return std::nullopt;
            }
            const std::string to = Join(parent, Pick(kFolderNames));
            if (Exists(to)) {
                return std::nullopt;
            }
            EXPECT_EQ(rename(Full(*rel).c_str(), Full(to).c_str()), 0);
            return "move folder " + *rel + " to " + to;
        }
        }
        return std::nullopt;
    }

    std::string root_;
    std::string outside_;
    bool deep_;
    // The one source of all draws. Adding, removing or moving a single draw changes everything a
    // seed does from there on, so a seed noted earlier then replays other work.
    std::mt19937 random_;
    int movedOut_ = 0;
    int pathTruncates_ = 0;
};

// With the environment variable set, that single seed replaces the fixed ones. Base 0 lets it be
// written in decimal, as 0x and hexadecimal digits, or in octal after a leading 0; text that is no
// number gives 0.
std::vector<uint32_t> Seeds() {
    if (const char* s = std::getenv("WEX_EQUIVALENCE_SEED"); s != nullptr && *s != '\0') {
        return {static_cast<uint32_t>(std::strtoul(s, nullptr, 0))};
    }
    return {20261224, 7, 4242};
}

struct Mode {
    const char* name;
    bool deep;
};

// GoogleTest finds this function through the argument's type when it prints a parameter; without
// it the bytes of the struct would be shown.
void PrintTo(const Mode& m, std::ostream* out) {
    *out << m.name;
}

constexpr Mode kFlat{"Flat", false};
constexpr Mode kTree{"Tree", true};

// Joins the workload, the watcher and the comparison for both suites. A test calls Prepare, then
// StartWatching, then Watch with a tick. The tick changes the tree, and later ticks ask Settled
// whether the reports have come to rest before Check compares them with a fresh scan. The handlers
// set in Prepare keep the times that Settled and Check rely on.
class ReportEquivalenceBase : public WatchedTreeTest {
protected:
    TempTree outside;
    std::unique_ptr<Workload> work;
    // Moved on by each report and each scan event; Settled measures the quiet from here.
    Clock::time_point lastActivity = Clock::now();
    // When each of sink->changes arrived.
    std::vector<Clock::time_point> reportTimes;
    // Runs inside each ChangeOccured, after it was recorded.
    std::function<void()> onReport;
    bool deep = false;
    uint32_t seed = 0;

    void Prepare(const Mode& mode, uint32_t s) {
        deep = mode.deep;
        seed = s;
        work = std::make_unique<Workload>(tree, outside, deep, seed);
        work->Build();
        sink->onScanStatus = [this](const std::u16string&) { lastActivity = Clock::now(); };
        sink->onChange = [this](IDispatch**) {
            lastActivity = Clock::now();
            // One entry for each event, in step with sink->changes: Check uses the same index for
            // both.
            reportTimes.push_back(lastActivity);
            if (onReport) {
                onReport();
                // The handler's own work counts as activity too.
                lastActivity = Clock::now();
            }
        };
    }

    void StartWatching() { ASSERT_EQ(Add(w.get(), tree.Path(), deep), S_OK); }

    // Adds the same folder to a second watcher that is never started, and uses its snapshot as the
    // truth to compare with. The hold has to be set up first, or the test's own timeout could run
    // during the scan and change the tree. The result is an empty Scan if the folder was not
    // counted.
    Scan Fresh() const {
        const PumpsHeld held;
        comrt::ComPtr<FileChangeNotification> fresh = MakeFileChangeNotification();
        EXPECT_EQ(Add(fresh.get(), tree.Path(), deep), S_OK);
        return fresh->WatchCount() == 1 ? ScanOf(fresh->WatchList()[0]) : Scan{};
    }

    // The fresh scan once the reports of a batch applied at `appliedAt` have settled.
    std::optional<Scan> Settled(Clock::time_point appliedAt) const {
        // Taken before the fresh scan, so the time the scan needs does not count as quiet.
        // Starting at the later of the two moments lets a batch that causes no report wait its 60
        // ms too.
        const auto quiet = Clock::now() - std::max(appliedAt, lastActivity);
        if (quiet < kQuiet) {
            return std::nullopt;
        }
        Scan fresh = Fresh();
        // Agreement ends the wait early. A snapshot that still differs after 1500 ms is passed on
        // all the same, so that Check can name the differences instead of the batch just running
        // out of time.
        if (quiet >= kLongQuiet || SameScan(ScanOf(w->WatchList()[0]), fresh)) {
            return fresh;
        }
        return std::nullopt;
    }

    std::string Show(const Key& key) const {
        // Cuts off the path of the watched folder, so a file n1 in folder a is shown as "/a/n1".
        // The minimum keeps substr from throwing when a report carries a shorter path.
        std::string folder = key.first.substr(std::min(key.first.size(), tree.Path().size()));
        return folder + key.second;
    }

    std::string Replay() const {
        return "seed " + std::to_string(seed) +
               " (replay with WEX_EQUIVALENCE_SEED=" + std::to_string(seed) + ")";
    }

    // The reports [from, to) of one batch against the scans before and after it, and the watcher's
    // own snapshot against the one after, when `watched` is set. Adds one failure with everything
    // found; true when nothing was.
    bool Check(const std::string& what, const std::vector<std::string>& operations,
               const Scan& before, const Scan& after, size_t from, size_t to,
               _ChangedFileInfo* lastBefore, const Scan* watched) {
        std::vector<std::string> problems;
        std::set<Key> changed;
        const std::map<Key, const FileEntry*> counterparts = Counterparts(before, after);
        const auto counterpart = [&](const Key& key) -> const FileEntry* {
            const auto it = counterparts.find(key);
            return it == counterparts.end() ? nullptr : it->second;
        };
        // A file is expected in the reports when it has no counterpart or its state differs from
        // it. Deleted files are not in `after`, so no report is expected for them.
        for (const auto& [key, entry] : after.files) {
            const FileEntry* old = counterpart(key);
            if (old == nullptr || !SameState(*old, entry)) {
                changed.insert(key);
            }
        }
        std::map<Key, std::vector<ShownState>> shown;
        // The index of the first report of each file, in report order.
        std::vector<std::pair<Key, size_t>> firsts;
        for (size_t i = from; i < to; ++i) {
            _ChangedFileInfo* r = sink->changes[i].get();
            if (r == nullptr) {
                problems.push_back("an event without a record");
                continue;
            }
            const Key key{PathOf(r), NameOf(r)};
            const ShownState state = StateOf(r);
            std::vector<ShownState>& seen = shown[key];
            if (seen.empty()) {
                firsts.emplace_back(key, i);
            } else if (seen.back() == state) {
                problems.push_back("reported twice in a row with the same state: " + Show(key) +
                                   ": " + Describe(state));
            }
            seen.push_back(state);
            if (after.files.count(key) == 0) {
                problems.push_back("reported, but no such file after the batch: " + Show(key));
            } else if (changed.count(key) == 0) {
                problems.push_back("reported, but unchanged: " + Show(key) + ": " +
                                   Describe(state));
            }
        }
        // The repeat rule: a record the client cannot tell from the one raised before it (names
        // compared without case, attributes not at all) is not raised.
        std::vector<std::pair<Key, ShownState>> raised;
        // The last report before this batch counts as raised too, since the repeat rule does not
        // start anew with a batch.
        if (lastBefore != nullptr) {
            raised.emplace_back(Key{PathOf(lastBefore), NameOf(lastBefore)}, StateOf(lastBefore));
        }
        for (size_t i = from; i < to; ++i) {
            if (_ChangedFileInfo* r = sink->changes[i].get()) {
                raised.emplace_back(Key{PathOf(r), NameOf(r)}, StateOf(r));
            }
        }
        const auto repeats = [&](const Key& key, const ShownState& state) {
            // A match with any record raised in this span excuses a missing report, because
            // nothing shows after which of them the file's turn came.
            return std::any_of(raised.begin(), raised.end(), [&](const auto& r) {
                return Folded(r.first.first) == Folded(key.first) &&
                       Folded(r.first.second) == Folded(key.second) &&
                       r.second.SameButAttributes(state);
            });
        };
        // Only the last report of a file has to show its final state. Earlier ones may show states
        // in between, as when a file was reported once before the batch was fully worked through.
        for (const Key& key : changed) {
            const ShownState expected = StateOf(after.files.at(key));
            const auto it = shown.find(key);
            if (it == shown.end()) {
                if (!repeats(key, expected)) {
                    const FileEntry* old = counterpart(key);
                    problems.push_back(
                        (old == nullptr ? "new, not reported: " : "changed, not reported: ") +
                        Show(key) + ": " + Describe(expected) +
                        (old == nullptr ? "" : " (was " + Describe(StateOf(*old)) + ")"));
                }
            } else if (!(it->second.back() == expected)) {
                problems.push_back("last report of " + Show(key) + " shows " +
                                   Describe(it->second.back()) + ", the file has " +
                                   Describe(expected));
            }
        }
        // A file held back while it may still be being written comes in a later pass; each pass
        // walks in the reference order.
        const auto samePass = [&](size_t first, size_t last) {
            // Looks at each gap between neighbouring reports and not at the whole distance: three
            // reports 100 ms apart belong to one pass, though the first and the last are 200 ms
            // apart.
            for (size_t i = first + 1; i <= last; ++i) {
                if (reportTimes[i] - reportTimes[i - 1] >= kPassGap) {
                    return false;
                }
            }
            return true;
        };
        for (size_t i = 1; i < firsts.size(); ++i) {
            if (!samePass(firsts[i - 1].second, firsts[i].second)) {
                continue;
            }
            const auto a = after.rank.find(firsts[i - 1].first);
            const auto b = after.rank.find(firsts[i].first);
            // Ranks compare by folder first and then by position, so {0, 5} comes before {1, 0}. A
            // reported file that no longer exists has no rank; it was already named as a problem
            // above.
            if (a != after.rank.end() && b != after.rank.end() && b->second < a->second) {
                problems.push_back("out of the walk's order: " + Show(firsts[i].first) +
                                   " reported after " + Show(firsts[i - 1].first));
            }
        }
        if (watched != nullptr) {
            // The loops go both ways, since one direction finds only what the snapshot lacks and
            // the other only what it still has. Names are matched with their exact case, so after
            // a rename in case alone the snapshot must hold the new name, although the file does
            // not count as new.
            for (const std::string& f : after.folders) {
                if (watched->folders.count(f) == 0) {
                    problems.push_back("the watcher's snapshot lacks folder " + Show({f, ""}));
                }
            }
            for (const std::string& f : watched->folders) {
                if (after.folders.count(f) == 0) {
                    problems.push_back("the watcher's snapshot still has folder " + Show({f, ""}));
                }
            }
            for (const auto& [key, entry] : after.files) {
                const auto it = watched->files.find(key);
                if (it == watched->files.end()) {
                    problems.push_back("the watcher's snapshot lacks " + Show(key));
                } else if (!SameState(it->second, entry)) {
                    problems.push_back("the watcher's snapshot has " + Show(key) + " as " +
                                       Describe(StateOf(it->second)) + ", the file has " +
                                       Describe(StateOf(entry)));
                }
            }
            for (const auto& [key, entry] : watched->files) {
                if (after.files.count(key) == 0) {
                    problems.push_back("the watcher's snapshot still has " + Show(key));
                }
            }
        }
        if (problems.empty()) {
            return true;
        }
        std::ostringstream message;
        message << what << ", " << Replay() << "\noperations:";
        for (const std::string& op : operations) {
            message << "\n  " << op;
        }
        message << "\nreports:";
        for (size_t i = from; i < to; ++i) {
            if (_ChangedFileInfo* r = sink->changes[i].get()) {
                message << "\n  " << Show({PathOf(r), NameOf(r)}) << ": " << Describe(StateOf(r));
            }
        }
        message << "\nfound:";
        for (const std::string& p : problems) {
            message << "\n  " << p;
        }
        ADD_FAILURE() << message.str();
        return false;
    }

    _ChangedFileInfo* LastReportBefore(size_t index) const {
        return index == 0 ? nullptr : sink->changes[index - 1].get();
    }

    // Random batches one after another, each applied from a pump step once the reports of the one
    // before settled, and checked against a fresh scan.
    class Batches {
    public:
        Batches(ReportEquivalenceBase& t, int count, size_t maxOperations, Scan before)
            : t_(t), count_(count), maxOperations_(maxOperations), before_(std::move(before)) {}

        // One pump step's share; false once every batch is done or one failed.
        bool Tick() {
            // The first call only applies a batch. Later calls return true while its reports are
            // still coming in, then check it and apply the next one in the same step.
            if (!applied_) {
                Apply();
                return true;
            }
            std::optional<Scan> settled = t_.Settled(appliedAt_);
            if (!settled) {
                if (Clock::now() - appliedAt_ > kSettleLimit) {
                    ADD_FAILURE() << Name() << ": the reports did not settle, " << t_.Replay();
                    return false;
                }
                return true;
            }
            Scan after = std::move(*settled);
            // Read before the next batch is applied, so the snapshot and the fresh scan describe
            // the same tree.
            const Scan watched = ScanOf(t_.w->WatchList()[0]);
            const bool ok = t_.Check(Name(), operations_, before_, after, from_,
                                     t_.sink->changes.size(), t_.LastReportBefore(from_), &watched);
            // The state after this batch is where the next one starts from, so it has to be stored
            // before Apply changes the tree again.
            before_ = std::move(after);
            applied_ = false;
            // A failed check ends the expression before the counter is raised, so Done() reaches
            // the full count only if each batch passed.
            if (!ok || ++done_ == count_) {
                return false;
            }
            Apply();
            return true;
        }
        int Done() const { return done_; }

    private:
        std::string Name() const {
            return "batch " + std::to_string(done_ + 1) + " of " + std::to_string(count_);
        }
        void Apply() {
            // Reports from this index on belong to the new batch, so it is noted before the first
            // operation.
            from_ = t_.sink->changes.size();
            operations_ = t_.work->Batch(1 + t_.work->Pick(maxOperations_));
            // Taken after the operations, so that the time they need counts neither as quiet nor
            // towards the settle limit.
            appliedAt_ = Clock::now();
            applied_ = true;
        }

        ReportEquivalenceBase& t_;
        int count_;
        size_t maxOperations_;
        Scan before_;
        bool applied_ = false;
        int done_ = 0;
        size_t from_ = 0;
        Clock::time_point appliedAt_;
        std::vector<std::string> operations_;
    };

    // Runs the watch with `tick` called from a GLib timeout until it returns false.
    HRESULT Watch(const std::function<bool()>& tick, std::chrono::seconds limit) {
        const support::Deadline deadline(limit);
        // StartWatch does not return before the watch is ended, so each path that stops the ticks
        // calls EndWatch first; a callback that merely returned false would leave the test
        // waiting.
        const Timeout driver(10, [&] {
            if (deadline.Passed()) {
                ADD_FAILURE() << "the run took longer than " << limit.count() << " s, " << Replay();
                w->EndWatch();
                return false;
            }
            if (!tick()) {
                w->EndWatch();
                return false;
            }
            return true;
        });
        return w->StartWatch();
    }
};

class ReportEquivalence : public ReportEquivalenceBase,
                          public ::testing::WithParamInterface<std::tuple<Mode, uint32_t>> {};

TEST_P(ReportEquivalence, EveryBatchIsReportedAsAFreshScanSeesIt) {
    const auto& [mode, s] = GetParam();
    Prepare(mode, s);
    SCOPED_TRACE(Replay());
    StartWatching();
    constexpr int kBatches = 20;
    // This first scan is taken before the watch runs and before an operation is applied, so it
    // describes the tree that the watcher has just recorded.
    Batches batches(*this, kBatches, 12, Fresh());
    EXPECT_EQ(Watch([&] { return batches.Tick(); }, std::chrono::seconds(60)), S_OK);
    EXPECT_EQ(sink->badEvents, 0);
}

INSTANTIATE_TEST_SUITE_P(Random, ReportEquivalence,
                         ::testing::Combine(::testing::Values(kFlat, kTree),
                                            ::testing::ValuesIn(Seeds())),
                         [](const auto& p) {
                             // Puts the seed into the test's name, as in Flat_seed7, using only
                             // the letters, digits and underscores that GoogleTest allows there.
                             return std::string(std::get<0>(p.param).name) + "_seed" +
                                    std::to_string(std::get<1>(p.param));
                         });

long QueueLimit() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    long n = 0;
    // A limit that cannot be read comes out as 0, and the test is then skipped.
    return (in >> n) ? n : 0;
}

// An inotify instance of the test's own beside the watcher's: it shows that the flood did
// overflow a queue of the system's size.
class QueueProbe {
public:
    explicit QueueProbe(const std::string& folder) {
        // Without the non-blocking flag the loop in Overflowed would wait for ever once the queue
        // is empty.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        // Reports writes to files directly in this folder only, so appends to a file in a
        // subfolder do not count towards this queue.
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MODIFY), 0);
    }
    ~QueueProbe() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    QueueProbe(const QueueProbe&) = delete;
    QueueProbe& operator=(const QueueProbe&) = delete;

    // Empties the queue while it looks for the overflow mark, so it gives its answer once: a later
    // call sees only the events that came after.
    bool Overflowed() const {
        alignas(inotify_event) char buffer[64 * 1024];
        bool overflow = false;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return overflow;
            }
            // Events vary in length, because a name of e.len bytes follows the fixed part.
            // Stepping by that part alone would read the name as the next event.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event e;
                std::memcpy(&e, buffer + at, sizeof e);
                overflow = overflow || (e.mask & IN_Q_OVERFLOW) != 0;
                at += static_cast<ssize_t>(sizeof e + e.len);
            }
        }
    }

private:
    int fd_ = -1;
};

class OverflowEquivalence : public ReportEquivalenceBase,
                            public ::testing::WithParamInterface<Mode> {};

// A ChangeOccured handler blocks the loop, so nothing reads the kernel's queue while it runs: more
// events than the queue holds overflow it, and the engine must fall back to a full walk.
TEST_P(OverflowEquivalence, OverflowedQueueGivesTheSameReportsAsAFreshScan) {
    const long limit = QueueLimit();
    if (limit <= 0) {
        GTEST_SKIP() << "no inotify queue limit in /proc/sys/fs/inotify/max_queued_events";
    }
    Prepare(GetParam(), Seeds().front());
    SCOPED_TRACE(Replay());
    // Alternating between files, since the kernel folds an event into an identical one before it.
    std::vector<std::string> flood = {"flood-a", "flood-b"};
    if (deep) {
        flood.push_back("a/flood-c");
    }
    for (const std::string& f : flood) {
        // The flood files exist before the watch starts, so the appends change known files and do
        // not create new ones.
        tree.File(f, "start");
    }
    StartWatching();

    // The run is split into two spans that are checked apart: from `initial` to `atHandler` lies
    // only the trigger file, and from there to `after` lie the flood and the batch made with it.
    const Scan initial = Fresh();
    Scan atHandler;
    Scan after;
    size_t split = 0;
    bool flooded = false;
    bool overflowSeen = false;
    std::vector<std::string> inHandler;
    onReport = [&] {
        // The flood causes reports of its own, and they run this handler again. Without the flag
        // each of them would start another flood.
        if (flooded) {
            return;
        }
        flooded = true;
        // The report being handled is already in the list, so it falls into the first span, [0,
        // split).
        split = sink->changes.size();
        atHandler = Fresh();
        // Has to exist before the first append; its queue receives only events from then on.
        const QueueProbe probe(tree.Path());
        std::vector<int> fds;
        for (const std::string& f : flood) {
            fds.push_back(open(tree.Path(f).c_str(), O_WRONLY | O_APPEND));
            EXPECT_GE(fds.back(), 0);
        }
        // With a limit of 16384 this makes 32832 appends. In the deep tree a third of them go to
        // the subfolder, which leaves 21888 for the probe's folder, still more than the queue
        // holds.
        const size_t writes = 2 * static_cast<size_t>(limit) + 64;
        for (size_t i = 0; i < writes; ++i) {
            EXPECT_EQ(::write(fds[i % fds.size()], "+", 1), 1);
        }
        for (const int fd : fds) {
            close(fd);
        }
        // These operations come when the queue is already full, so their events are lost and only
        // a walk over the tree can find them.
        inHandler = work->Batch(8);
        inHandler.insert(inHandler.begin(),
                         std::to_string(writes) + " one-byte appends, in turn to each flood file");
        overflowSeen = probe.Overflowed();
    };

    // Filled in later, because the batches need the scan after the overflow as their starting
    // point.
    std::optional<Batches> batches;
    bool checked = false;
    bool failed = false;
    Clock::time_point appliedAt;
    bool triggered = false;
    EXPECT_EQ(Watch(
                  [&] {
                      if (!triggered) {
                          // The new file only serves to cause the first report, whose handler then
                          // does the flooding. It is made from a tick, so the watch is already
                          // running.
                          tree.File("trigger", "go");
                          triggered = true;
                          appliedAt = Clock::now();
                          return true;
                      }
                      if (checked) {
                          return batches->Tick();
                      }
                      std::optional<Scan> settled;
                      // Before the first report has come, the quiet means nothing: the tree could
                      // pass for settled although the flood has not happened yet.
                      if (flooded) {
                          settled = Settled(appliedAt);
                      }
                      if (!settled) {
                          if (Clock::now() - appliedAt > kSettleLimit) {
                              ADD_FAILURE() << "no settled reports after the overflow";
                              return false;
                          }
                          return true;
                      }
                      after = std::move(*settled);
                      const Scan watched = ScanOf(w->WatchList()[0]);
                      // No report came before the trigger's, so there is no earlier record to
                      // pass. The watcher's snapshot is left out as well, since by now it already
                      // contains the later changes.
                      failed =
                          !Check("the report whose handler flooded the queue", {"create trigger"},
                                 initial, atHandler, 0, split, nullptr, nullptr);
                      // The call stands before `|| failed`, so this span is checked and its
                      // problems are listed even if the first one failed.
                      failed = !Check("the changes made while the queue overflowed", inHandler,
                                      atHandler, after, split, sink->changes.size(),
                                      LastReportBefore(split), &watched) ||
                               failed;
                      checked = true;
                      // Three ordinary batches follow, to show that after the overflow the watch
                      // goes back to reporting single changes correctly.
                      batches.emplace(*this, 3, 12, after);
                      return !failed;
                  },
                  std::chrono::seconds(60)),
              S_OK);
    EXPECT_TRUE(flooded);
    EXPECT_TRUE(overflowSeen) << "the flood did not overflow a queue of " << limit << " events";
    // If one of the two checks failed, the batches did not run and a failure is already recorded,
    // so their number counts only when both passed.
    EXPECT_TRUE(failed || (batches && batches->Done() == 3));
}

INSTANTIATE_TEST_SUITE_P(Kernel, OverflowEquivalence, ::testing::Values(kFlat, kTree),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace wex
