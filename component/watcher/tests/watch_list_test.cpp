/*
 * Checks what adding a folder leaves in the watcher's list: path, settings, counts and files when
 * it succeeds, and an error with the list unchanged when it is refused. Tests use the Add helper
 * or, where the raw arguments matter, call AddWatchFolder with a BSTR and pointers. Refusal tests
 * compare both WatchCount() and the size of WatchList(), as an entry can be in the list without
 * being counted. The last test creates the object through its creation function and follows the
 * module's object count.
 */
#include "watcher_test_support.h"

#include "watcher/create_watcher.h"

namespace wex {
namespace {

using namespace testing_support;

class WatchList : public ::testing::Test {
protected:
    TempTree tree;
    comrt::ComPtr<FileChangeNotification> w = MakeFileChangeNotification();
};

TEST_F(WatchList, TrailingSeparatorIsAddedOnceOrKept) {
    tree.Dir("a");
    tree.Dir("b");
    // a is given without a trailing separator and b with one; both are stored with exactly one.
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Folder("b")), S_OK);
    ASSERT_EQ(w->WatchCount(), 2);
    EXPECT_EQ(w->WatchList()[0].Path, tree.Folder("a"));
    EXPECT_EQ(w->WatchList()[1].Path, tree.Folder("b"));
}

TEST_F(WatchList, MissingFolderRaisesTheFolderErrorAndChangesNothing) {
    // A valid folder goes in first, so that the refusal is tried on a list that has something to
    // lose.
    ASSERT_EQ(Add(w.get(), tree.Path()), S_OK);
    const RaisedError e = TakeError(Add(w.get(), tree.Path("nowhere")));
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042710));
    // The same 32 bits read as a signed number: 2147755792 - 4294967296 = -2147211504.
    EXPECT_EQ(e.number, -2147211504);
    EXPECT_EQ(e.source, u"Wexmoor.WatchFolder");
    EXPECT_EQ(e.description, u"The system cannot find the path specified.");
    EXPECT_EQ(w->WatchCount(), 1);
    EXPECT_EQ(w->WatchList().size(), 1u);
}

TEST_F(WatchList, EmptyFolderNameIsRefusedBeforeAnythingIsStored) {
    auto flags = static_cast<wxmNOTIFY_FLAGS>(1);
    VARIANT_BOOL include = VARIANT_FALSE;
    // In COM a null BSTR and one of length zero both mean the empty string, so both must give the
    // same error. SysFreeString accepts null, so the loop can free either.
    for (BSTR name : {static_cast<BSTR>(nullptr), SysAllocString(u"")}) {
        const RaisedError e = TakeError(w->AddWatchFolder(name, &flags, &include));
        EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A0005));
        EXPECT_FALSE(e.description.empty());
        SysFreeString(name);
    }
    EXPECT_EQ(w->WatchCount(), 0);
    EXPECT_TRUE(w->WatchList().empty());
}

TEST_F(WatchList, SettingsAreStoredUnchanged) {
    tree.Dir("a");
    comrt::Bstr name(U16(tree.Path("a")));
    wxmNOTIFY_FLAGS flags = static_cast<wxmNOTIFY_FLAGS>(0);
    // VARIANT_TRUE is -1, so a stored 1 shows that the value is kept as given and not turned into
    // a standard Boolean.
    VARIANT_BOOL one = 1;
    ASSERT_EQ(w->AddWatchFolder(name.get(), &flags, &one), S_OK);
    // An omitted optional Boolean is False.
    flags = static_cast<wxmNOTIFY_FLAGS>(8);
    ASSERT_EQ(w->AddWatchFolder(name.get(), &flags, nullptr), S_OK);
    EXPECT_EQ(w->WatchList()[0].WatchFlags, 0u);
    EXPECT_EQ(w->WatchList()[0].IncludeSubFolders, 1);
    EXPECT_EQ(w->WatchList()[1].WatchFlags, 8u);
    EXPECT_EQ(w->WatchList()[1].IncludeSubFolders, 0);
    EXPECT_TRUE(w->WatchList()[1].SubFolders.empty());
}

TEST_F(WatchList, FolderOfOnlySubfoldersHasNoFiles) {
    tree.File("sub/inner");
    ASSERT_EQ(Add(w.get(), tree.Path()), S_OK);
    // sub is not counted as a file, and its own file does not count for the folder above it.
    EXPECT_EQ(w->WatchList()[0].FileCount, 0);
    EXPECT_TRUE(w->WatchList()[0].Files.empty());
}

TEST_F(WatchList, TreeWithoutSubfoldersKeepsOneBlankEntry) {
    tree.File("only");
    ASSERT_EQ(Add(w.get(), tree.Path(), true), S_OK);
    const WatchEntry& e = w->WatchList()[0];
    ASSERT_EQ(e.SubFolders.size(), 1u);
    EXPECT_TRUE(e.SubFolders[0].Path.empty());
    EXPECT_EQ(e.SubFolders[0].FileCount, 0);
    EXPECT_TRUE(e.SubFolders[0].Files.empty());
    // The file belongs to the watched folder itself; the blank subfolder entry keeps a count of 0.
    EXPECT_EQ(e.FileCount, 1);
}

TEST_F(WatchList, SameFolderTwiceGivesTwoIndependentEntries) {
    tree.File("f");
    ASSERT_EQ(Add(w.get(), tree.Path()), S_OK);
    // Duplicates are not refused: the second add appends an entry with its own listing, here with
    // a different subfolder setting.
    ASSERT_EQ(Add(w.get(), tree.Path(), true), S_OK);
    ASSERT_EQ(w->WatchCount(), 2);
    EXPECT_EQ(w->WatchList()[0].Files.size(), 1u);
    EXPECT_EQ(w->WatchList()[1].Files.size(), 1u);
}

TEST_F(WatchList, The32768thFolderOverflows) {
    // One folder can be added again and again because duplicates are allowed. The limit of 32767
    // is the largest signed 16-bit number.
    for (int i = 0; i < 32767; ++i) {
        ASSERT_EQ(Add(w.get(), tree.Path()), S_OK) << i;
    }
    const RaisedError e = TakeError(Add(w.get(), tree.Path()));
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A0006));
    EXPECT_EQ(w->WatchCount(), 32767);
    // Here the failed add leaves no entry behind, so the size of the list still equals the count.
    EXPECT_EQ(w->WatchList().size(), 32767u);
}

TEST_F(WatchList, AnswersErrorInfoForItsDefaultInterfaceOnly) {
    comrt::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(w->QueryInterface(IID_ISupportErrorInfo, support.put_void()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__FileChangeNotification), S_OK);
    // S_FALSE is an answer and not a failure: it tells a client not to expect error information
    // from that interface.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__ChangedFileInfo), S_FALSE);
}

TEST(WatcherObject, CreationGivesAnEmptyIdleWatcherCountedInTheModule) {
    // Other objects may be alive in the module, so the counts are compared with this starting
    // value and not with zero.
    const ULONG before = comrt::ModuleObjectCount();
    comrt::ComPtr<_FileChangeNotification> w;
    ASSERT_EQ(CreateFileChangeNotification(IID__FileChangeNotification, w.put_void()), S_OK);
    // The watcher and its connection point.
    EXPECT_EQ(comrt::ModuleObjectCount(), before + 2);
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(w->get_IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
    // Starting from a non-null pointer shows that a refused creation sets the output to null and
    // does not just leave it alone.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateFileChangeNotification(IID__ChangedFileInfo, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    w = nullptr;
    // Dropping the last reference frees the connection point as well, and the refused creation has
    // left no object behind.
    EXPECT_EQ(comrt::ModuleObjectCount(), before);
}

} // namespace
} // namespace wex
