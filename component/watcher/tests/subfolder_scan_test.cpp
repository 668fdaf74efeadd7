/*
 * Runs the subfolder scan that adding a folder performs on real temporary trees and checks the two
 * traces it leaves: the folder names sent to the event sink and the subfolder entries kept in the
 * watch list. The fixture connects a sink to a fresh watcher, so a test builds its tree first,
 * calls Add, and then compares Scanned() and Recorded() with what it expects. The two traces
 * follow different orders, which the first test works out in full. Later tests act while Add is
 * still running, from the scan handler or a timer, and the last one fills the record to its limit.
 */
#include "watcher_test_support.h"

#include "watcher/folder_listing.h"

#include <algorithm>

namespace wex {
namespace {

using namespace testing_support;

// The subfolder names of a folder in the order the file system enumerates them.
std::vector<std::string> SubfolderOrder(const std::string& folder) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA record;
    const HANDLE h = FindFirstFileA((folder + "/*").c_str(), &record);
    if (h == INVALID_HANDLE_VALUE) {
        // The search never opened here, so there is no handle to close and the list is simply
        // empty.
        return out;
    }
    // FindFirstFileA has already filled the first record, so the body must run once before the
    // next one is fetched.
    do {
        const std::string name(TrimAtNull(record.cFileName, sizeof record.cFileName));
        // Leaving out names with a leading dot drops "." and ".." along with hidden folders, which
        // the scan skips too. An entry counts as a subfolder when bit 0x10 is set in its
        // attributes.
        if (name[0] != '.' && (record.dwFileAttributes & 0x10) != 0) {
            out.push_back(name);
        }
    } while (FindNextFileA(h, &record) != FALSE);
    FindClose(h);
    return out;
}

class SubfolderScan : public ::testing::Test {
protected:
    TempTree tree;
    comrt::ComPtr<FileChangeNotification> w = MakeFileChangeNotification();
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    // Members are built in the order they are declared, so w and sink must stand above the
    // connection that is made from them. Destruction runs the other way and ends the connection
    // first.
    Connection connection{w.get(), sink.get()};

    std::vector<std::string> Scanned() const {
        std::vector<std::string> out;
        for (const std::u16string& s : sink->scanned) {
            out.push_back(U8(s));
        }
        return out;
    }
    // Paths of the subfolders kept for one watch entry, in stored order; the default is the folder
    // added first.
    std::vector<std::string> Recorded(size_t entry = 0) const {
        std::vector<std::string> out;
        for (const SubFolderEntry& s : w->WatchList().at(entry).SubFolders) {
            out.push_back(s.Path);
        }
        return out;
    }
};

// A watched folder A whose enumeration yields B and C, where B yields D and E, D yields G and C
// yields F: each folder is reported before its subfolders, depth first, while the subfolders
// of one folder are recorded together during that folder's enumeration.
TEST_F(SubfolderScan, ExampleTreeGivesTheEventAndRecordOrders) {
    // C and D get no file of their own, while A, B, E, F and G get one each. The file counts
    // checked at the end depend on this.
    for (const char* f : {"A/B/D/G/g", "A/B/E/e", "A/C/F/f", "A/B/b", "A/a"}) {
        tree.File(f);
    }
    const std::string a = tree.Path("A");
    // The enumeration order belongs to the file system, so it is asked for at run time and not
    // assumed.
    const auto order = [&](const std::string& rel) { return SubfolderOrder(tree.Path(rel)); };
    const std::vector<std::string> ofA = order("A");
    const std::string b = ofA[0] == "B" ? "B" : "C";
    ASSERT_EQ(ofA.size(), 2u);
    const std::vector<std::string> ofB = order("A/B");
    ASSERT_EQ(ofB.size(), 2u);
    const std::string first = "A/" + ofA[0];
    const std::string second = "A/" + ofA[1];
    // Expected orders, written out for B before C and D before E, then mapped through what the
    // file system actually enumerates.
    std::vector<std::string> events;
    std::vector<std::string> records;
    const std::string dFirst = "A/B/" + ofB[0];
    const std::string dSecond = "A/B/" + ofB[1];
    // The single subfolder below D or C, or an empty string for a folder that has none, such as E.
    const auto below = [&](const std::string& rel) {
        return rel == "A/B/D" ? std::string("A/B/D/G")
               : rel == "A/C" ? std::string("A/C/F")
                              : std::string();
    };
    events.push_back("A");
    // Enumerating A records both of its subfolders before either is entered. With B first the
    // records start with B, C, while the events go A, B and on into D.
    records = {first, second};
    for (const std::string& top : {first, second}) {
        events.push_back(top);
        if (top == "A/B") {
            // The same rule one level down. With B before C and D before E the records end up as
            // B, C, D, E, G, F and the events as A, B, D, G, E, C, F.
            records.push_back(dFirst);
            records.push_back(dSecond);
            for (const std::string& d : {dFirst, dSecond}) {
                events.push_back(d);
                if (!below(d).empty()) {
                    records.push_back(below(d));
                    events.push_back(below(d));
                }
            }
        } else {
            records.push_back(below(top));
            events.push_back(below(top));
        }
    }
    // The scan runs inside this call, so its events have reached the sink by the time it returns.
    ASSERT_EQ(Add(w.get(), a, true), S_OK);
    std::vector<std::string> wantEvents;
    for (const std::string& e : events) {
        // Event names end in a separator and recorded paths do not, hence Folder here and Path
        // below.
        wantEvents.push_back(tree.Folder(e));
    }
    std::vector<std::string> wantRecords;
    for (const std::string& r : records) {
        wantRecords.push_back(tree.Path(r));
    }
    EXPECT_EQ(Scanned(), wantEvents);
    EXPECT_EQ(Recorded(), wantRecords);
    // When the file system happens to give the order of the worked example, the events are also
    // held against a literal list, which checks the mapping above as well as the scan.
    if (ofA[0] == "B" && ofB[0] == "D") {
        EXPECT_EQ(Scanned(), (std::vector<std::string>{tree.Folder("A"), tree.Folder("A/B"),
                                                       tree.Folder("A/B/D"), tree.Folder("A/B/D/G"),
                                                       tree.Folder("A/B/E"), tree.Folder("A/C"),
                                                       tree.Folder("A/C/F")}));
    }
    // Each subfolder holds its own files only; a folder without files keeps none.
    const WatchEntry& e = w->WatchList()[0];
    for (const SubFolderEntry& s : e.SubFolders) {
        EXPECT_NE(s.Path.back(), '/');
        const bool hasFile = s.Path != tree.Path("A/C") && s.Path != tree.Path("A/B/D");
        EXPECT_EQ(s.FileCount, hasFile ? 1 : 0) << s.Path;
        EXPECT_EQ(s.Files.size(), hasFile ? 1u : 0u) << s.Path;
    }
    // This is A/a alone: the count of the watched folder leaves out the files of its subfolders.
    EXPECT_EQ(e.FileCount, 1);
    (void)b;
}

TEST_F(SubfolderScan, FolderWithoutSubfoldersRaisesOneEvent) {
    tree.File("f");
    ASSERT_EQ(Add(w.get(), tree.Path(), true), S_OK);
    EXPECT_EQ(Scanned(), std::vector<std::string>{tree.Folder()});
    // The record is not left empty: it holds one entry whose path is blank.
    EXPECT_EQ(Recorded(), std::vector<std::string>{""});
}

TEST_F(SubfolderScan, DotFoldersAreNeitherReportedNorEnteredNorRecorded) {
    tree.File(".cache/hidden");
    tree.File("shown/file");
    ASSERT_EQ(Add(w.get(), tree.Path(), true), S_OK);
    EXPECT_EQ(Scanned(), (std::vector<std::string>{tree.Folder(), tree.Folder("shown")}));
    EXPECT_EQ(Recorded(), std::vector<std::string>{tree.Path("shown")});
}

// A link to a folder is neither a subfolder nor a file, wherever it leads: back up the tree, to a
// folder the scan records anyway, or out of the tree (where anyone who may write into the tree
// could point it at the whole disk). Links to files are listed.
TEST_F(SubfolderScan, LinksToFoldersAreNeverEntered) {
    // Among the links made below, back leads to an ancestor and would send the scan round in a
    // circle, again leads to a folder that is recorded anyway, out leaves the watched folder, and
    // filelink leads to a plain file.
    tree.File("w/sub/file");
    tree.File("outside/other");
    ASSERT_EQ(symlink(tree.Path("w").c_str(), tree.Path("w/sub/back").c_str()), 0);
    ASSERT_EQ(symlink(tree.Path("w/sub").c_str(), tree.Path("w/again").c_str()), 0);
    ASSERT_EQ(symlink(tree.Path("outside").c_str(), tree.Path("w/sub/out").c_str()), 0);
    ASSERT_EQ(symlink(tree.Path("outside/other").c_str(), tree.Path("w/sub/filelink").c_str()), 0);
    ASSERT_EQ(Add(w.get(), tree.Path("w"), true), S_OK);
    EXPECT_EQ(Recorded(), std::vector<std::string>{tree.Path("w/sub")});
    // The two events are for w and w/sub; a link entered as a folder would add to them.
    EXPECT_EQ(sink->scanned.size(), 2u);
    std::vector<std::string> files;
    for (const FileEntry& f : w->WatchList()[0].SubFolders[0].Files) {
        files.push_back(f.Name);
    }
    // The listing follows the order of the file system, so the names are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"file", "filelink"}));
    // Besides sub, w holds just the link again, so a count of 0 shows that a link to a folder is
    // not listed as a file either.
    EXPECT_EQ(w->WatchList()[0].FileCount, 0);
}

TEST_F(SubfolderScan, AddingFromAScanStatusHandlerIsRefusedAndChangesNothing) {
    tree.File("t/s/f");
    tree.Dir("other");
    std::vector<RaisedError> refused;
    sink->onScanStatus = [&](const std::u16string&) {
        refused.push_back(TakeError(Add(w.get(), tree.Path("other"))));
        // During the scan the entry being filled is already in the list but not yet counted, so
        // the size is 1 and the count 0. The refused call must leave both as they are.
        EXPECT_EQ(w->WatchCount(), 0);
        EXPECT_EQ(w->WatchList().size(), 1u);
    };
    ASSERT_EQ(Add(w.get(), tree.Path("t"), true), S_OK);
    // The handler ran for t and for t/s, and the nested add was refused both times.
    ASSERT_EQ(refused.size(), 2u);
    for (const RaisedError& e : refused) {
        EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A000A));
        EXPECT_FALSE(e.description.empty());
    }
    EXPECT_EQ(w->WatchCount(), 1);
    EXPECT_EQ(w->WatchList().size(), 1u);
    sink->onScanStatus = nullptr;
    // The same folder is accepted once the scan is over, so the refusal does not outlast it.
    EXPECT_EQ(Add(w.get(), tree.Path("other")), S_OK);
}

TEST_F(SubfolderScan, ReleasingTheWatcherInAScanStatusHandlerDoesNotCutTheScanShort) {
    tree.File("t/a/f");
    tree.File("t/b/f");
    // The call goes through a raw pointer because the handler sets w to null while the call is
    // still running.
    FileChangeNotification* raw = w.get();
    const ULONG objects = comrt::ModuleObjectCount();
    sink->onScanStatus = [&](const std::u16string&) { w = nullptr; };
    comrt::Bstr name(U16(tree.Path("t")));
    auto flags = static_cast<wxmNOTIFY_FLAGS>(1);
    VARIANT_BOOL include = VARIANT_TRUE;
    EXPECT_EQ(raw->AddWatchFolder(name.get(), &flags, &include), S_OK);
    // The events are for t, a and b. The reference goes at the first of them, so the other two
    // arrive after the release.
    EXPECT_EQ(sink->scanned.size(), 3u);
    // One object fewer than before the call shows that the release did take effect once the scan
    // had finished.
    EXPECT_EQ(comrt::ModuleObjectCount(), objects - 1);
}

TEST_F(SubfolderScan, ClientMessagesRunDuringALongScan) {
    for (int i = 0; i < 200; ++i) {
        tree.File("big/d" + std::to_string(i) + "/f");
    }
    size_t firedAt = 0;
    int fired = 0;
    // Due at once and again after each run, so that no time has to pass: nothing dispatches it
    // but the scan's own pump steps.
    const Timeout tick(0, [&] {
        // Notes how many folders had been reported when the timer first ran. The checks below want
        // 1 to 200 of the 201 events, which places that run inside the scan, after the first event
        // and before the last.
        if (fired++ == 0) {
            firedAt = sink->scanned.size();
        }
        return true;
    });
    ASSERT_EQ(Add(w.get(), tree.Path("big"), true), S_OK);
    EXPECT_EQ(sink->scanned.size(), 201u);
    EXPECT_GT(fired, 0);
    EXPECT_GE(firedAt, 1u);
    EXPECT_LT(firedAt, 201u);
}

TEST_F(SubfolderScan, FolderNameThatIsNotUtf8ArrivesWithItsStrayByteAsASurrogate) {
    tree.File("r/bad\xffname/f");
    ASSERT_EQ(Add(w.get(), tree.Path("r"), true), S_OK);
    ASSERT_EQ(sink->scanned.size(), 2u);
    // The byte 0xFF cannot be decoded, so it becomes the lone surrogate 0xDC00 + 0xFF = 0xDCFF,
    // and the byte can still be told from the name.
    EXPECT_EQ(sink->scanned[1], U16(tree.Folder("r")) + u"bad\xDCFF"
                                                        u"name/");
    // The file inside was found, so the odd name served to list the folder and not just to report
    // it.
    EXPECT_EQ(w->WatchList()[0].SubFolders[0].FileCount, 1);
}

TEST_F(SubfolderScan, MoreThan32767SubfoldersOverflowKeepingTheEntriesMadeSoFar) {
    const std::string root = tree.Dir("wide");
    // One subfolder more than the 32767 that can be recorded. The partly filled entry stays in the
    // list after the failure, but the count of watched folders remains 0.
    for (int i = 0; i < 32768; ++i) {
        ASSERT_EQ(mkdir((root + "/" + std::to_string(i)).c_str(), 0755), 0);
    }
    const RaisedError e = TakeError(Add(w.get(), root, true));
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A0006));
    EXPECT_EQ(w->WatchCount(), 0);
    ASSERT_EQ(w->WatchList().size(), 1u);
    EXPECT_EQ(w->WatchList()[0].SubFolders.size(), 32767u);
    // Subfolders are recorded while their parent is being enumerated, so the overflow comes before
    // the first of them is entered and the root gives the one event.
    EXPECT_EQ(Scanned(), std::vector<std::string>{tree.Folder("wide")});
}

} // namespace
} // namespace wex
