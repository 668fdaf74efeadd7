/*
 * Runs real watches over folders in a temporary tree and checks what the sink collected, which
 * error was raised, and which handles and descriptors stayed open. StartWatch keeps the test's
 * thread until the watch ends, so whatever must happen meanwhile is set up before the call.
 * Timeouts run on that same thread from the loop's pump steps, sink handlers run inside the event
 * being raised, and a second thread writes where changes must go on while the loop works. The
 * callbacks capture the fixture's watcher, sink and tree by reference and need no lock for them,
 * since they share the loop's thread.
 */
#include "watcher_test_support.h"

#include "support/gap_meter.h"
#include "watcher/system_error_text.h"

#ifdef WEX_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

namespace wex {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

class WatchLoop : public WatchedTreeTest {
protected:
    // Runs the watch; a GLib timeout ends it once done() holds or the deadline has passed, so
    // that no test can hang.
    HRESULT Watch(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The address of timedOut goes along so that a test can tell a watch ended by done() from
        // one that merely ran into the limit.
        return WatchUntil(w.get(), done, limit, &timedOut);
    }

    // Ends the watch once at least `n` events arrived and then `quiet` passed without another.
    std::function<bool()>
    AfterEvents(size_t n, std::chrono::milliseconds quiet = std::chrono::milliseconds(600)) {
        // The state sits behind shared pointers because a std::function may be copied: all copies
        // then see the same count and the same time.
        auto seen = std::make_shared<size_t>(0);
        auto since = std::make_shared<Clock::time_point>(Clock::now());
        return [this, n, quiet, seen, since] {
            if (sink->changes.size() != *seen) {
                *seen = sink->changes.size();
                *since = Clock::now();
            }
            // An event beyond n restarts the quiet time instead of ending the watch, so an
            // unwanted repeat still lands in the sink and fails the size check. With n = 1 and 600
            // ms, an event at 150 ms ends the watch at about 750 ms; a repeat at 300 ms moves that
            // to about 900 ms.
            return *seen >= n && Clock::now() - *since >= quiet;
        };
    }

    // A null ChangeHandle stands for a closed entry. An entry that was never opened counts as
    // closed, and so does an empty list.
    bool AllClosed() const {
        for (const WatchEntry& e : w->WatchList()) {
            if (e.ChangeHandle != nullptr) {
                return false;
            }
        }
        return true;
    }

    // The 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that left its output
    // untouched would fail a comparison with either.
    VARIANT_BOOL Running() const {
        VARIANT_BOOL r = 1;
        EXPECT_EQ(w->get_IsRunning(&r), S_OK);
        return r;
    }

    bool timedOut = false;
};

// The number carries run-time error 9 in its low word. The start fails before any wait, and the
// watcher must not be left marked as running.
TEST_F(WatchLoop, StartWithNoFolderRaisesSubscriptError) {
    const RaisedError e = TakeError(w->StartWatch());
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A0009));
    EXPECT_EQ(e.description, u"Subscript out of range");
    EXPECT_EQ(Running(), VARIANT_FALSE);
}

// The folder that fails is the middle one: "a" has its handle by then and must lose it again. It
// is removed after Add, so the failure belongs to the start and not to the adding.
TEST_F(WatchLoop, DeletedFolderFailsTheStartAndClosesEarlierHandles) {
    tree.Dir("a");
    tree.Dir("b");
    tree.Dir("c");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("b")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("c")), S_OK);
    ASSERT_EQ(rmdir(tree.Path("b").c_str()), 0);
    const RaisedError e = TakeError(w->StartWatch());
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042711));
    // The same 32 bits read as a signed number: 0x80040000 plus 0x2711, which is 10001.
    EXPECT_EQ(e.number, -2147211503);
    EXPECT_EQ(e.source, u"Wexmoor.Start");
    EXPECT_EQ(e.description, GetSystemErrorText(ERROR_PATH_NOT_FOUND));
    ASSERT_GE(e.description.size(), 2u);
    // The system text keeps its closing line break. The size check before this must stop the test,
    // because size() - 2 would wrap around on a shorter text.
    EXPECT_EQ(e.description.substr(e.description.size() - 2), u"\r\n");
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(Running(), VARIANT_FALSE);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// Both flags are taken from inside the watch. Without them the checks for closed handles
// afterwards would also pass for a watch that had never opened any.
TEST_F(WatchLoop, EndWatchFromAPumpStepReturnsNormallyWithEveryHandleClosed) {
    tree.Dir("a");
    tree.Dir("b");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("b"), true), S_OK);
    bool sawRunning = false;
    bool sawOpen = false;
    EXPECT_EQ(Watch([&] {
                  sawRunning = Running() == VARIANT_TRUE;
                  sawOpen = !AllClosed();
                  return true;
              }),
              S_OK);
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(sawOpen);
    EXPECT_EQ(Running(), VARIANT_FALSE);
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    // Again, and on the idle watcher: nothing to close, nothing raised.
    EXPECT_EQ(w->EndWatch(), S_OK);
    // A watcher without a single folder, so its list is empty as well as idle.
    EXPECT_EQ(MakeFileChangeNotification()->EndWatch(), S_OK);
}

// The value assigned does not matter: VARIANT_TRUE leaves an idle watcher idle, and given in a
// pump step it ends the watch just as EndWatch does. The predicate returns false so that it does
// not ask for the end itself.
TEST_F(WatchLoop, AnyAssignmentToIsRunningEndsTheWatch) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    VARIANT_BOOL yes = VARIANT_TRUE;
    EXPECT_EQ(w->put_IsRunning(&yes), S_OK);
    EXPECT_EQ(Running(), VARIANT_FALSE);
    EXPECT_EQ(Watch([&] {
                  VARIANT_BOOL t = VARIANT_TRUE;
                  w->put_IsRunning(&t);
                  return false;
              }),
              S_OK);
    EXPECT_EQ(Running(), VARIANT_FALSE);
    EXPECT_TRUE(AllClosed());
}

TEST_F(WatchLoop, OneChangeGivesOneEventWithTheFileAndItsFolder) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    bool written = false;
    // The delay puts the change after the start. As the callback runs on the loop's thread, no
    // pass can read the folder between two of the writes.
    const Timeout writer(150, [&] {
        // Several notifications for one change: create, several writes, close.
        const int fd = open(tree.Path("a/new.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(::write(fd, "abc", 3), 3);
        }
        close(fd);
        written = true;
        return false;
    });
    // The quiet time after the first event gives the remaining notifications of the same change
    // time to cause a second one, which the count would show.
    EXPECT_EQ(Watch(AfterEvents(1)), S_OK);
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(sink->changes.size(), 1u);
    ASSERT_TRUE(sink->changes[0]);
    EXPECT_EQ(NameOf(sink->changes[0].get()), "new.txt");
    EXPECT_EQ(PathOf(sink->changes[0].get()), tree.Folder("a"));
    LONG size = 0;
    sink->changes[0]->get_Size(&size);
    // Five writes of three bytes each: the record describes the finished file.
    EXPECT_EQ(size, 15);
    EXPECT_EQ(sink->badEvents, 0);
}

// The sink has stored the record by the time onChange runs, so the size is 1 during the first
// event. That check keeps the second event from writing again.
TEST_F(WatchLoop, ChangeMadeInsideTheHandlerIsReportedNext) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    sink->onChange = [&](IDispatch**) {
        if (sink->changes.size() == 1) {
            tree.File("a/second", "made while the handler ran");
        }
    };
    const Timeout writer(150, [&] {
        tree.File("a/first");
        return false;
    });
    EXPECT_EQ(Watch(AfterEvents(2, std::chrono::milliseconds(300))), S_OK);
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(sink->changes.size(), 2u);
    EXPECT_EQ(NameOf(sink->changes[0].get()), "first");
    EXPECT_EQ(NameOf(sink->changes[1].get()), "second");
}

// Events come from comparing the folder with its snapshot, not from counting notifications. The
// handler's writes signal the folder again, but the pass that follows finds the file as it was
// reported.
TEST_F(WatchLoop, ChangedAndChangedBackDuringTheHandlerGivesNoEvent) {
    tree.Dir("a");
    const std::string file = tree.File("a/f", "one");
    // Times have whole seconds, so every change here also changes the size.
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    sink->onChange = [&](IDispatch**) {
        if (sink->changes.size() != 1) {
            return;
        }
        struct stat st {};
        // The times are taken before the two rewrites, while the file is still in the state just
        // reported: "three", 5 bytes. It then goes to 7 bytes and back to 5.
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        tree.File("a/f", "changed");
        tree.File("a/f", "three");
        const timespec times[2] = {st.st_atim, st.st_mtim};
        // The rewrites moved the modification time, perhaps into the next second, and the equal
        // size alone would not hide that.
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const Timeout writer(150, [&] {
        tree.File("a/f", "three");
        return false;
    });
    EXPECT_EQ(Watch(AfterEvents(1, std::chrono::milliseconds(800))), S_OK);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(sink->changes.size(), 1u);
}

TEST_F(WatchLoop, RepeatIsSuppressedUnlessTheHandlerClearedItsRecord) {
    // The same folder twice: both entries see the one change, and the second finds exactly
    // what was reported by the first.
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        // Each round gets its own tree, watcher and sink, so the second count starts from zero and
        // no file of the first round is found again.
        TempTree t;
        comrt::ComPtr<FileChangeNotification> w2 = MakeFileChangeNotification();
        comrt::ComPtr<EventSink> s2 = comrt::MakeObject<EventSink>();
        const Connection c2(w2.get(), s2.get());
        ASSERT_EQ(Add(w2.get(), t.Path()), S_OK);
        ASSERT_EQ(Add(w2.get(), t.Path()), S_OK);
        // The record is handed over by reference and the handler may replace it. It releases the
        // reference before setting null; the second entry then has nothing to compare its find
        // with and reports it.
        s2->onChange = [&](IDispatch** cfi) {
            if (clear && *cfi != nullptr) {
                (*cfi)->Release();
                *cfi = nullptr;
            }
        };
        const Timeout writer(150, [&] {
            t.File("f", "content");
            return false;
        });
        const auto start = Clock::now();
        // The watch runs its full 1200 ms instead of stopping at the first event, so that a second
        // report, wanted or not, has time to come.
        const Timeout stopper(20, [&] {
            if (Clock::now() - start > std::chrono::milliseconds(1200)) {
                w2->EndWatch();
                return false;
            }
            return true;
        });
        EXPECT_EQ(w2->StartWatch(), S_OK);
        // Two entries find one change: cleared, each of them reports it; left alone, the second
        // report is dropped as a repeat.
        EXPECT_EQ(s2->changes.size(), clear ? 2u : 1u);
    }
}

TEST_F(WatchLoop, SuppressedRepeatNoLongerMasksTheChangesBehindIt) {
    // The second entry finds the first entry's report again and does not raise it, but takes it
    // into its snapshot all the same: the next change is reported once, and the first file is
    // never reported twice.
    ASSERT_EQ(Add(w.get(), tree.Path()), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path()), S_OK);
    // Later files come before or after "first" in the enumeration as the file system likes;
    // with several of them, one surely comes after it.
    const std::vector<std::string> names = {"first", "n1", "n2", "n3", "n4"};
    size_t step = 0;
    // Returning true keeps the timeout alive, so one file is made every 300 ms and each change
    // gets a pass of its own before the next. The last of the five comes at about 1500 ms.
    const Timeout writer(300, [&] {
        tree.File(names[step]);
        return ++step < names.size();
    });
    EXPECT_EQ(Watch(AfterEvents(names.size(), std::chrono::milliseconds(600))), S_OK);
    // Both entries see all five files, so reports that were not suppressed would push the count
    // towards ten.
    ASSERT_EQ(sink->changes.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(NameOf(sink->changes[i].get()), names[i]);
    }
}

// A timeout can only fire in a pump step, so a counter raised by a 1 ms timeout shows whether one
// ran between two events: equal readings mean that none of its ticks did.
TEST_F(WatchLoop, TwoFoldersSignalledTogetherAreReportedLowerFirstWithoutAPumpStepBetween) {
    tree.Dir("a");
    tree.Dir("b");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("b")), S_OK);
    int ticks = 0;
    std::vector<int> ticksAtEvent;
    sink->onChange = [&](IDispatch**) { ticksAtEvent.push_back(ticks); };
    const Timeout counter(1, [&] {
        ++ticks;
        return true;
    });
    // The folder with the higher index is changed first, so the expected order can only come from
    // the index and not from the time of the change. One callback makes both changes, so the loop
    // cannot wake between them.
    const Timeout writer(150, [&] {
        tree.File("b/later-index");
        tree.File("a/lower-index");
        return false;
    });
    EXPECT_EQ(Watch(AfterEvents(2)), S_OK);
    ASSERT_EQ(sink->changes.size(), 2u);
    EXPECT_EQ(NameOf(sink->changes[0].get()), "lower-index");
    EXPECT_EQ(NameOf(sink->changes[1].get()), "later-index");
    ASSERT_EQ(ticksAtEvent.size(), 2u);
    EXPECT_EQ(ticksAtEvent[0], ticksAtEvent[1]);
}

TEST_F(WatchLoop, FoldersAddedAfterAWatchJoinTheNextStart) {
    for (const char* d : {"A", "B", "C"}) {
        tree.Dir(d);
    }
    ASSERT_EQ(Add(w.get(), tree.Path("A")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("B")), S_OK);
    // This predicate holds at its first call: the watch opens the handles of A and B, then closes
    // them, before C is added.
    EXPECT_EQ(Watch([] { return true; }), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("C")), S_OK);
    ASSERT_EQ(w->WatchCount(), 3);
    EXPECT_EQ(w->WatchList()[2].Path, tree.Folder("C"));
    const Timeout writer(150, [&] {
        tree.File("C/c");
        return false;
    });
    EXPECT_EQ(Watch(AfterEvents(1, std::chrono::milliseconds(200))), S_OK);
    ASSERT_EQ(sink->changes.size(), 1u);
    EXPECT_EQ(PathOf(sink->changes[0].get()), tree.Folder("C"));
}

// The change is made right after the folder is added, and the watch goes on to 600 ms, long enough
// for an event if the running loop had taken the entry in. It is listed at once but gets no
// handle.
TEST_F(WatchLoop, FolderAddedDuringTheWatchIsNotWaitedOnUntilTheNextStart) {
    tree.Dir("a");
    tree.Dir("late");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    bool added = false;
    const Timeout adder(50, [&] {
        EXPECT_EQ(Add(w.get(), tree.Path("late")), S_OK);
        tree.File("late/f");
        added = true;
        return false;
    });
    const auto start = Clock::now();
    EXPECT_EQ(Watch([&] { return added && Clock::now() - start > std::chrono::milliseconds(600); }),
              S_OK);
    EXPECT_TRUE(sink->changes.empty());
    EXPECT_EQ(w->WatchCount(), 2);
    EXPECT_TRUE(AllClosed());
}

// A wait takes at most 64 handles, so 65 folders are one too many. Opening them succeeds and only
// the wait fails, which is why the handles stay open here, unlike after a start that fails on a
// folder: they are closed by EndWatch.
TEST_F(WatchLoop, MoreThan64FoldersFailAtTheFirstWaitWithAllHandlesObtained) {
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(Add(w.get(), tree.Dir("d" + std::to_string(i))), S_OK);
    }
    const RaisedError e = TakeError(w->StartWatch());
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042714));
    EXPECT_EQ(e.source, u"FileChangeNotification.Wait");
    EXPECT_EQ(e.description, GetSystemErrorText(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(e.description.empty());
    EXPECT_EQ(Running(), VARIANT_FALSE);
    for (const WatchEntry& entry : w->WatchList()) {
        EXPECT_NE(entry.ChangeHandle, nullptr);
    }
    EXPECT_EQ(w->EndWatch(), S_OK);
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(WatchLoop, DestroyingAWatcherStoppedByAnErrorClosesItsHandles) {
    comrt::ComPtr<FileChangeNotification> w2 = MakeFileChangeNotification();
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(Add(w2.get(), tree.Dir("d" + std::to_string(i))), S_OK);
    }
    EXPECT_EQ(w2->StartWatch(), static_cast<HRESULT>(0x80042714));
    // Shows that the failed wait left something open; otherwise the comparison after the release
    // would prove nothing.
    EXPECT_GT(OpenDescriptors(), descriptorsBefore);
    w2 = nullptr;
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// The handler gives up the fixture's reference while StartWatch is still on the stack and then
// calls the watcher again. This works only if the object is kept alive by another reference until
// the loop has returned.
TEST_F(WatchLoop, ReleasingTheWatcherInsideAHandlerDoesNotDestroyItUnderTheLoop) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    FileChangeNotification* raw = w.get();
    // Taken while the watcher exists, so the count expected at the end is exactly one lower.
    const ULONG objects = comrt::ModuleObjectCount();
    sink->onChange = [&](IDispatch**) {
        w = nullptr;
        raw->EndWatch();
    };
    const Timeout writer(150, [&] {
        tree.File("a/f");
        return false;
    });
    EXPECT_EQ(WatchUntil(raw, [] { return false; }), S_OK);
    EXPECT_FALSE(w);
    ASSERT_EQ(sink->changes.size(), 1u);
    // Lets go of the record held by the sink, which would otherwise keep an object alive and spoil
    // the count.
    sink->changes.clear();
    // Destroyed once StartWatch returned; its connection point lives on with the fixture.
    EXPECT_EQ(comrt::ModuleObjectCount(), objects - 1);
}

// The sink answers the first event with E_FAIL, and the second file, made 150 ms later, must still
// be reported.
TEST_F(WatchLoop, FailingHandlerDoesNotEndTheWatch) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    sink->changeResult = E_FAIL;
    int step = 0;
    const Timeout writer(150, [&] {
        tree.File("a/f" + std::to_string(step));
        return ++step < 2;
    });
    EXPECT_EQ(Watch(AfterEvents(2, std::chrono::milliseconds(200))), S_OK);
    EXPECT_EQ(sink->changes.size(), 2u);
}

TEST_F(WatchLoop, StartInsideAHandlerReplacesTheHandlesAndEndsBothLoops) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    HRESULT nested = E_FAIL;
    sink->onChange = [&](IDispatch**) {
        if (sink->changes.size() == 1) {
            // The inner StartWatch returns only once its own watch ends, so its stopper has to be
            // in place before the call. It fires in the inner loop's pump steps.
            const Timeout stop(100, [&] {
                w->EndWatch();
                return false;
            });
            nested = w->StartWatch();
        }
    };
    const Timeout writer(150, [&] {
        tree.File("a/f");
        return false;
    });
    EXPECT_EQ(Watch(AfterEvents(1, std::chrono::milliseconds(100))), S_OK);
    EXPECT_EQ(nested, S_OK);
    EXPECT_TRUE(AllClosed());
    // The inner start opens new handles for an entry that already has one. An equal count shows
    // that the outer watch's handle was closed and not merely overwritten.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// A folder that arrives in the tree is announced with ScanStatus while the snapshot takes it in;
// a start from that handler would run a second loop over the same entry under the update still
// in progress, leaving its subfolder list cut short or doubled.
TEST_F(WatchLoop, StartFromAScanStatusOfAnArrivingFolderIsRefusedAndTheSnapshotStaysWhole) {
    tree.File("t/a/deep/f");
    tree.File("t/b/f");
    tree.File("t/c/f");
    ASSERT_EQ(Add(w.get(), tree.Path("t"), true), S_OK);
    // The subfolders at every depth are counted: a, a/deep, b and c.
    ASSERT_EQ(w->WatchList()[0].SubFolders.size(), 4u);
    bool watching = false;
    bool nestedTried = false;
    RaisedError nested;
    sink->onScanStatus = [&](const std::u16string& folder) {
        // `watching` keeps out whatever is announced before the writer has run, and `nestedTried`
        // limits the attempt to one. Only the arriving folder is of interest, because its snapshot
        // update is in progress at that moment.
        if (!watching || nestedTried || U8(folder) != tree.Folder("t/new")) {
            return;
        }
        nestedTried = true;
        // Afterwards the tree holds fewer subfolders than the snapshot has recorded.
        fs::remove_all(tree.Path("t/b"));
        fs::remove_all(tree.Path("t/c"));
        const Timeout writer(50, [&] {
            tree.File("t/second");
            return false;
        });
        const Timeout stop(1500, [&] {
            w->EndWatch();
            return false;
        });
        // The call is expected to come back at once with an error. The two timeouts above matter
        // only to a start that does run: one gives it a change, the other ends it after 1500 ms.
        nested = TakeError(w->StartWatch());
    };
    const Timeout writer(150, [&] {
        watching = true;
        tree.File("t/new/first");
        return false;
    });
    EXPECT_EQ(Watch([&] { return nestedTried && !sink->changes.empty(); }), S_OK);
    EXPECT_FALSE(timedOut);
    ASSERT_TRUE(nestedTried);
    // Run-time error 10, returned to the handler. The outer watch is not disturbed and goes on to
    // report the new file.
    EXPECT_EQ(nested.number, static_cast<HRESULT>(0x800A000A));
    EXPECT_FALSE(nested.description.empty());
    ASSERT_FALSE(sink->changes.empty());
    EXPECT_EQ(PathOf(sink->changes[0].get()) + NameOf(sink->changes[0].get()),
              tree.Folder("t/new") + "first");
    std::vector<std::string> recorded;
    for (const SubFolderEntry& s : w->WatchList()[0].SubFolders) {
        recorded.push_back(s.Path);
    }
    // Sorting serves both checks below: adjacent_find sees only neighbouring duplicates, and
    // binary_search needs sorted input.
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(std::adjacent_find(recorded.begin(), recorded.end()), recorded.end());
    // Only the folders that surely still exist are asked for. The two removed by the handler may
    // or may not be recorded yet when the watch ends.
    for (const std::string& p : {tree.Path("t/a"), tree.Path("t/a/deep"), tree.Path("t/new")}) {
        EXPECT_TRUE(std::binary_search(recorded.begin(), recorded.end(), p)) << p;
    }
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(WatchLoop, BusyFolderStarvesNeitherTheClientNorTheFoldersBehindIt) {
    tree.Dir("busy");
    tree.Dir("quiet");
    ASSERT_EQ(Add(w.get(), tree.Path("busy")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("quiet")), S_OK);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string p = tree.Path("busy/log");
        const auto start = Clock::now();
        bool quietDone = false;
        int n = 0;
        while (!stop && Clock::now() - start < std::chrono::seconds(2)) {
            // Each write differs in size from the one before, since times have whole seconds and
            // could not tell them apart: 2, 3, up to 50, then 1 and 2 again. The size is never 0.
            tree.File("busy/log", std::string(static_cast<size_t>(++n % 50 + 1), 'x'));
            if (!quietDone && Clock::now() - start > std::chrono::milliseconds(500)) {
                tree.File("quiet/once");
                quietDone = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    wex::support::GapMeter gaps;
    // The timeout asks for a tick every 10 ms, so the longest gap between ticks is the longest
    // time the loop kept the client's messages waiting.
    const Timeout tick(10, [&] {
        gaps.Tick();
        return true;
    });
    bool quietSeen = false;
    sink->onChange = [&](IDispatch** cfi) {
        comrt::ComPtr<_ChangedFileInfo> r;
        // The record may be null, so it is tested before its interface is asked for.
        if (*cfi != nullptr) {
            (*cfi)->QueryInterface(IID__ChangedFileInfo, r.put_void());
        }
        if (r && NameOf(r.get()) == "once") {
            quietSeen = true;
        }
    };
    const auto start = Clock::now();
    // Runs a little past the writer's own limit of two seconds, so the folder is busy for nearly
    // the whole watch.
    EXPECT_EQ(Watch([&] { return Clock::now() - start > std::chrono::milliseconds(2200); }), S_OK);
    stop = true;
    writer.join();
    EXPECT_TRUE(quietSeen);
    EXPECT_GT(sink->changes.size(), 5u);
    // Not starved, with room for a sanitizer build on a loaded machine; the 150 ms goal itself is
    // wex_soak's.
    EXPECT_LE(gaps.WorstMs(), 1000);
}

// A change found in the same pass as an update the snapshot cannot take is raised all the same;
// the watch then ends with the update's error.
TEST_F(WatchLoop, ChangeFoundWithAFailedSnapshotUpdateIsRaisedBeforeTheWatchEnds) {
    // Both cases fill up to 32767, the largest signed 16-bit number, before the folder is added,
    // so that the next entry is the one that no longer fits.
    const struct {
        const char* what;
        bool subfolders;
        // Fills the watched folder up to the limit.
        std::function<void(const std::string&)> fill;
        // What the pass finds: `reported` and the entry the snapshot cannot take.
        std::function<void(const std::string&)> change;
        const char* reported;
    } cases[] = {
        {"the 32768th file of a folder", false,
         [](const std::string& root) {
             for (int i = 0; i < 32767; ++i) {
                 close(open((root + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
             }
         },
         [](const std::string& root) {
             // Here one file is both the change to report and the entry that cannot be taken.
             close(open((root + "/over").c_str(), O_WRONLY | O_CREAT, 0644));
         },
         "over"},
        {"the 32768th subfolder of a tree", true,
         [](const std::string& root) {
             for (int i = 0; i < 32767; ++i) {
                 mkdir((root + "/" + std::to_string(i)).c_str(), 0755);
             }
         },
         [](const std::string& root) {
             // Here the two are separate: the file is the change, and the new folder is the
             // 32768th subfolder. One callback makes both, so the same pass can find them.
             close(open((root + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644));
             mkdir((root + "/extra").c_str(), 0755);
         },
         "new.txt"},
    };
    // A watched tree needs an inotify watch for each folder, more than 32767 in the second case.
    // If the limit cannot be read, `watches` stays 0 and that case is skipped.
    std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
    long watches = 0;
    limit >> watches;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.subfolders && watches < 40000) {
            std::cout << "skipped: " << c.what << " needs more inotify watches than " << watches
                      << "\n";
            continue;
        }
        const comrt::ComPtr<FileChangeNotification> watcher = MakeFileChangeNotification();
        const comrt::ComPtr<EventSink> events = comrt::MakeObject<EventSink>();
        const Connection connected(watcher.get(), events.get());
        const std::string root = tree.Dir(c.subfolders ? "tree" : "flat");
        c.fill(root);
        ASSERT_EQ(Add(watcher.get(), root, c.subfolders), S_OK);
        const Timeout writer(150, [&] {
            c.change(root);
            return false;
        });
        // A bound for a watch that does not fail: ended here it would raise no error, and the
        // check of the number would tell.
        const Timeout stop(20000, [&] {
            watcher->EndWatch();
            return false;
        });
        const RaisedError e = TakeError(watcher->StartWatch());
        // Run-time error 6, overflow. The event count after it shows that the change was raised
        // before the error ended the watch.
        EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A0006));
        ASSERT_EQ(events->changes.size(), 1u);
        EXPECT_EQ(NameOf(events->changes[0].get()), c.reported);
        watcher->EndWatch();
    }
}

TEST_F(WatchLoop, ThousandStartEndCyclesLeaveNoDescriptorOpen) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    std::atomic<bool> stop{false};
    // Something changes all the time, so that every watch sees a change at once and its
    // handler ends it.
    std::thread writer([&] {
        int n = 0;
        while (!stop) {
            // The size runs through 1 to 64 and differs from write to write, so a change can be
            // seen even within one second.
            tree.File("a/f", std::string(static_cast<size_t>(++n % 64 + 1), 'x'));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    sink->onChange = [&](IDispatch**) { w->EndWatch(); };
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        // Each round has its own guard, dropped at the end of the round: a watch that sees no
        // change ends after two seconds instead of blocking the test.
        const Timeout guard(2000, [&] {
            w->EndWatch();
            return false;
        });
        if (w->StartWatch() != S_OK) {
            ++failures;
        }
    }
    stop = true;
    // The writer uses `stop` and the tree by reference, so it must have finished before the test
    // leaves this scope.
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST(SystemErrorText, KnownCodeEndsWithItsLineBreakAndUnknownIsEmpty) {
    EXPECT_EQ(GetSystemErrorText(ERROR_PATH_NOT_FOUND),
              u"The system cannot find the path specified.\r\n");
    // An unknown code gives an empty text, not a placeholder, so a caller can tell that the system
    // has none.
    EXPECT_EQ(GetSystemErrorText(0x3FFFFFF1), u"");
}

#ifdef WEX_FAULT_INJECTION
TEST_F(WatchLoop, WaitFailuresEndTheWatchWithTheirTexts) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    // 0xFFFFFFFF is the wait's own failure value, so the text comes from the system error; the
    // other results are quoted as numbers. With a single folder the only valid index is 0, which
    // is why even 1 counts as a failure.
    const struct {
        DWORD result;
        DWORD error;
        std::u16string text;
    } cases[] = {
        {128, 0, u"Wait failed with a return status code of 128."},
        {0xFFFFFFFF, ERROR_INVALID_HANDLE, GetSystemErrorText(ERROR_INVALID_HANDLE)},
        {0x7FFFFFFF, 0, u"Wait failed with a return status code of 2147483647."},
        {1, 0, u"Wait failed with a return status code of 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // The fault is set before the start, so it meets the wait of this case's own watch.
        platform::InjectFault(platform::FaultCall::WaitForMultipleObjects, 1, c.error, c.result);
        const RaisedError e = TakeError(w->StartWatch());
        EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042714));
        EXPECT_EQ(e.source, u"FileChangeNotification.Wait");
        EXPECT_EQ(e.description, c.text);
        EXPECT_EQ(Running(), VARIANT_FALSE);
        // Stopped by an error: the handles stay open until the watch is ended.
        EXPECT_FALSE(AllClosed());
        // Closes the handle left over from the failed wait, so the next case starts the same
        // watcher from a clean state.
        w->EndWatch();
        EXPECT_TRUE(AllClosed());
    }
}

// The rearm happens only after a folder was signalled, so the watch starts and waits normally
// until the writer's change at 150 ms. The error is raised under the same number and source as a
// failed wait.
TEST_F(WatchLoop, FailedRearmEndsTheWatchWithTheSystemText) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    platform::InjectFault(platform::FaultCall::FindNextChangeNotification, 1, ERROR_ACCESS_DENIED);
    const Timeout writer(150, [&] {
        tree.File("a/f");
        return false;
    });
    const RaisedError e = TakeError(WatchUntil(w.get(), [] { return false; }));
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042714));
    EXPECT_EQ(e.source, u"FileChangeNotification.Wait");
    EXPECT_EQ(e.description, GetSystemErrorText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Running(), VARIANT_FALSE);
    EXPECT_FALSE(AllClosed());
    w->EndWatch();
}
#endif

} // namespace
} // namespace wex
