// Events through the connection point to a late-bound sink, and the record they carry, which
// outlives its watcher and keeps the module loaded.
#include "component_client.h"

#include <fstream>

namespace {

using wex::test::ComponentTest;
using wex::test::Connection;
using wex::test::EventSink;
using wex::test::Module;
using wex::test::PumpHook;
using wex::test::TempFolder;
using wex::test::Text;

// Drives a watcher created by the module and checks what reaches a sink connected to it, then what
// the handed record still answers. SetUp makes the watcher and the sink; a test opens a Connection
// between them, calls AddWatchFolder alone to get scan events or WatchForOneChange to get one
// change, and reads the outcome from sink_->calls. Since the watch waits inside StartWatch, the
// change is written from a PumpHook and the watch is ended from the sink's handler. Tests about
// lifetime close the Connection first, then drop watcher and record in a chosen order and ask the
// module whether it can unload.
class Events : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        watcher_ = CreateWatcher();
        ASSERT_TRUE(watcher_);
        sink_ = comrt::MakeObject<EventSink>();
    }
    void TearDown() override {
        // The members live until the fixture is destroyed, which is after TearDown, so both
        // references are dropped by hand before the base class tears down.
        sink_ = nullptr;
        watcher_ = nullptr;
        ComponentTest::TearDown();
    }

    // Watches the folder, writes one new file once the watch is waiting, and ends the watch
    // from the ChangeOccured handler.
    void WatchForOneChange() {
        comrt::Bstr folder = folder_.Folder();
        // The three bits combine to 0x1 | 0x8 | 0x10 = 0x19. Creating the file and writing its
        // content can each match one of them.
        wxmNOTIFY_FLAGS flags = static_cast<wxmNOTIFY_FLAGS>(
            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
        ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, nullptr), S_OK);
        // The handler runs while StartWatch is still on the stack. It checks the id because scan
        // events arrive at the same sink, and it ends the watch at the first change, which is why
        // callers can expect a count of exactly 1.
        sink_->onEvent = [this](const EventSink::Call& call) {
            if (call.id == DISPID_ChangeOccured) {
                watcher_->EndWatch();
            }
        };
        // Declared before the hook that captures it by reference, so it is destroyed after the
        // hook. The flag limits the write to one even if the hook's callback runs many times.
        bool written = false;
        PumpHook hook(watcher_.get(), [&] {
            if (!written) {
                written = true;
                // The stream is a temporary, so it is flushed and closed at the end of this
                // statement. The file then holds the 7 bytes of "changed", the size that a later
                // test expects in the record.
                std::ofstream(folder_.path / "new.txt") << "changed";
            }
        });
        EXPECT_EQ(watcher_->StartWatch(), S_OK);
        // A successful return alone does not show that the change ended the watch, so the hook is
        // asked as well.
        EXPECT_FALSE(hook.TimedOut());
    }

    comrt::ComPtr<_FileChangeNotification> watcher_;
    comrt::ComPtr<EventSink> sink_;
    // Declared last and therefore destroyed first, but by then TearDown has released the fixture's
    // reference to the watcher.
    TempFolder folder_;
};

TEST_F(Events, TheContainerOffersExactlyTheEventInterface) {
    comrt::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(watcher_.As(IID_IConnectionPointContainer, container), S_OK);
    comrt::ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    std::vector<comrt::ComPtr<IConnectionPoint>> found;
    for (;;) {
        // A fresh pointer on each turn gives Next an empty slot to fill; the vector keeps its own
        // copy.
        comrt::ComPtr<IConnectionPoint> point;
        ULONG fetched = 0;
        // Asking for one element at a time makes the end plain: Next answers something other than
        // S_OK, S_FALSE by COM's convention, once nothing is left.
        if (points->Next(1, point.put(), &fetched) != S_OK || fetched != 1) {
            break;
        }
        found.push_back(point);
    }
    // Must be an ASSERT, because the lines below index found[0].
    ASSERT_EQ(found.size(), 1u);
    IID iid{};
    ASSERT_EQ(found[0]->GetConnectionInterface(&iid), S_OK);
    // The outgoing interface has two underscores in its name and the watcher's incoming one has a
    // single underscore. Mixing up the two ids is easy, and the lookup below uses the other one.
    EXPECT_TRUE(IsEqualIID(iid, DIID___FileChangeNotification));
    comrt::ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(found[0]->GetConnectionPointContainer(back.put()), S_OK);
    // COM promises a stable pointer only for IUnknown. This asks for more: the point must hand
    // back the very container pointer it was found through.
    EXPECT_EQ(back.get(), container.get());

    comrt::ComPtr<IConnectionPoint> none;
    // The watcher implements this interface but does not raise events through it, so the lookup
    // must fail and leave the out pointer null.
    EXPECT_EQ(container->FindConnectionPoint(IID__FileChangeNotification, none.put()),
              CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(none);
}

TEST_F(Events, EverySinkHearsEachEventAndAnUnadvisedOneNoMore) {
    comrt::ComPtr<EventSink> second = comrt::MakeObject<EventSink>();
    std::filesystem::create_directories(folder_.path / "a");
    comrt::Bstr folder = folder_.Folder();
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    VARIANT_BOOL include = VARIANT_TRUE;
    {
        // Both connections end with this block. The folder has to be added inside it, since the
        // scan events are raised during AddWatchFolder itself, with no StartWatch involved.
        Connection first(watcher_.get(), sink_.get());
        Connection other(watcher_.get(), second.get());
        ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, &include), S_OK);
        EXPECT_GT(sink_->Count(DISPID_ScanStatus), 0);
        EXPECT_EQ(second->Count(DISPID_ScanStatus), sink_->Count(DISPID_ScanStatus));
    }
    // Taken after the connections are gone, as the baseline for the silence expected next.
    const size_t heard = sink_->calls.size();
    // Adding the same folder a second time is accepted with S_OK, so this call gives a still
    // connected sink another chance to hear something.
    ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, &include), S_OK);
    EXPECT_EQ(sink_->calls.size(), heard);
}

TEST_F(Events, ScanStatusCarriesEachFolderAsABstr) {
    std::filesystem::create_directories(folder_.path / "a");
    Connection connection(watcher_.get(), sink_.get());
    comrt::Bstr folder = folder_.Folder();
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    VARIANT_BOOL include = VARIANT_TRUE;
    ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, &include), S_OK);
    ASSERT_GT(sink_->Count(DISPID_ScanStatus), 0);
    bool sawSubfolder = false;
    for (const EventSink::Call& call : sink_->calls) {
        // No watch is started here, so a scan event is the only kind that may have arrived.
        ASSERT_EQ(call.id, DISPID_ScanStatus);
        EXPECT_EQ(call.types, std::vector<VARTYPE>{VT_BSTR});
        EXPECT_EQ(call.text.back(), wex::test::kSeparator);
        // Accumulated over all calls because the test fixes neither the order nor the number of
        // folders reported, only that the subfolder is among them.
        sawSubfolder |= call.text == folder_.FolderText("a");
    }
    EXPECT_TRUE(sawSubfolder);
}

TEST_F(Events, ChangeOccuredPassesTheRecordByReference) {
    Connection connection(watcher_.get(), sink_.get());
    WatchForOneChange();
    // Also guards the back() below, which needs at least one call.
    ASSERT_EQ(sink_->Count(DISPID_ChangeOccured), 1);
    const EventSink::Call& call = sink_->calls.back();
    // One argument of type 0x4000 | 9 = 0x4009: a pointer to the caller's IDispatch pointer, which
    // lets a handler replace or clear it.
    EXPECT_EQ(call.types, std::vector<VARTYPE>{VT_BYREF | VT_DISPATCH});
    EXPECT_EQ(call.text, "new.txt");
    ASSERT_TRUE(call.record);

    // All eight getters answer, late-bound and early-bound alike.
    comrt::ComPtr<_ChangedFileInfo> record;
    ASSERT_EQ(call.record.As(IID__ChangedFileInfo, record), S_OK);
    const struct {
        DISPID id;
        VARTYPE type;
    } getters[] = {
        {DISPID_AttributesString, VT_BSTR},
        {DISPID_Name, VT_BSTR},
        {DISPID_Path, VT_BSTR},
        {DISPID_Attributes, VT_I4},
        {DISPID_TimeCreated, VT_EMPTY},
        {DISPID_TimeLastAccessed, VT_EMPTY},
        {DISPID_TimeLastWritten, VT_EMPTY},
        {DISPID_Size, VT_I4},
    };
    // VT_EMPTY in the table is a marker and not an expected type: a time may come back as a BSTR
    // or as VT_NULL, and either passes.
    for (const auto& getter : getters) {
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(wex::test::PropertyGet(call.record.get(), getter.id, &value), S_OK) << getter.id;
        if (getter.type != VT_EMPTY) {
            EXPECT_EQ(value.vt, getter.type) << getter.id;
        } else {
            EXPECT_TRUE(value.vt == VT_BSTR || value.vt == VT_NULL) << getter.id;
        }
        VariantClear(&value);
    }
    BSTR path = nullptr;
    ASSERT_EQ(record->get_Path(&path), S_OK);
    // Path is the folder alone; the file's name is reported separately, as checked above.
    EXPECT_EQ(Text(path), folder_.FolderText());
    // A getter's BSTR belongs to the caller, so it is freed here.
    SysFreeString(path);
    LONG size = 0;
    ASSERT_EQ(record->get_Size(&size), S_OK);
    // The length of "changed", the text WatchForOneChange writes.
    EXPECT_EQ(size, 7);
}

// Both dual interfaces take a late-bound call only with IID_NULL as its interface id, as the
// system's dispatch does: any other is refused before the name or member is looked at.
TEST_F(Events, LateBoundCallsOfBothObjectsTakeOnlyTheNullInterfaceId) {
    comrt::ComPtr<IDispatch> record;
    {
        Connection connection(watcher_.get(), sink_.get());
        WatchForOneChange();
        ASSERT_EQ(sink_->Count(DISPID_ChangeOccured), 1);
        // Holds its own reference, so the record can be used after the connection has closed.
        record = sink_->calls.back().record;
    }
    ASSERT_TRUE(record);
    comrt::ComPtr<IDispatch> watcher;
    ASSERT_EQ(watcher_.As(IID_IDispatch, watcher), S_OK);

    const struct {
        const char* object;
        IDispatch* dispatch;
        const IID& own;
        const OLECHAR* name;
        DISPID id;
        VARTYPE type;
    } objects[] = {
        {"FileChangeNotification", watcher.get(), IID__FileChangeNotification, OLESTR("IsRunning"),
         DISPID_IsRunning, VT_BOOL},
        {"ChangedFileInfo", record.get(), IID__ChangedFileInfo, OLESTR("Name"), DISPID_Name,
         VT_BSTR},
    };
    for (const auto& o : objects) {
        const struct {
            const char* riid;
            const IID& iid;
            HRESULT result;
        } riids[] = {
            {"IID_NULL", IID_NULL, S_OK},
            {"IID_IUnknown", IID_IUnknown, DISP_E_UNKNOWNINTERFACE},
            {"IID_IDispatch", IID_IDispatch, DISP_E_UNKNOWNINTERFACE},
            {"its own interface", o.own, DISP_E_UNKNOWNINTERFACE},
        };
        for (const auto& r : riids) {
            SCOPED_TRACE(std::string(o.object) + " with " + r.riid);
            // GetIDsOfNames takes non-const name pointers although it only reads them, hence the
            // cast.
            OLECHAR* name = const_cast<OLECHAR*>(o.name);
            DISPID id = 0;
            EXPECT_EQ(o.dispatch->GetIDsOfNames(r.iid, &name, 1, 0, &id), r.result);
            if (r.result == S_OK) {
                EXPECT_EQ(id, o.id);
            }
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            VARIANT value;
            VariantInit(&value);
            EXPECT_EQ(o.dispatch->Invoke(o.id, r.iid, 0, DISPATCH_PROPERTYGET, &none, &value,
                                         nullptr, nullptr),
                      r.result);
            // A refused call must leave the result as VariantInit set it, VT_EMPTY; an accepted
            // one gives the member's own type.
            EXPECT_EQ(value.vt, r.result == S_OK ? o.type : static_cast<VARTYPE>(VT_EMPTY));
            VariantClear(&value);
        }
    }
}

TEST_F(Events, ARecordOutlivingItsWatcherKeepsTheModuleLoaded) {
    comrt::ComPtr<IDispatch> record;
    {
        Connection connection(watcher_.get(), sink_.get());
        WatchForOneChange();
        ASSERT_EQ(sink_->Count(DISPID_ChangeOccured), 1);
        record = sink_->calls.back().record;
        // The recorded calls hold references to the record too. Without this, resetting the local
        // pointer at the end would not destroy it and the module would still count it.
        sink_->calls.clear();
    }
    ASSERT_TRUE(record);
    watcher_ = nullptr;
    // Watcher and connection are gone, so the record alone accounts for this answer.
    EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
    VARIANT name;
    VariantInit(&name);
    EXPECT_EQ(wex::test::PropertyGet(record.get(), DISPID_Name, &name), S_OK);
    EXPECT_EQ(Text(name.bstrVal), "new.txt");
    VariantClear(&name);
    record = nullptr;
    // The sink is still alive at this point and does not count, as it is the test's object and not
    // the module's.
    EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

TEST_F(Events, AHandlerMayClearTheRecordItWasHanded) {
    // Has the sink null the by-reference argument inside its handler. The reference stored with
    // the call must survive that, which the name read afterwards shows.
    sink_->clearRecord = true;
    comrt::ComPtr<IDispatch> record;
    {
        Connection connection(watcher_.get(), sink_.get());
        WatchForOneChange();
        ASSERT_EQ(sink_->Count(DISPID_ChangeOccured), 1);
        record = sink_->calls.back().record;
        sink_->calls.clear();
    }
    ASSERT_TRUE(record);
    VARIANT name;
    VariantInit(&name);
    EXPECT_EQ(wex::test::PropertyGet(record.get(), DISPID_Name, &name), S_OK);
    EXPECT_EQ(Text(name.bstrVal), "new.txt");
    VariantClear(&name);
    // Either object would keep the module loaded, so both go before the final question.
    watcher_ = nullptr;
    record = nullptr;
    EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

} // namespace
