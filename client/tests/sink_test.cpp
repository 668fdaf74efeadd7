// The client's event sink as the component's connection point calls it: by dispatch id, with
// the arguments in the forms the event interface gives them.
#include "watcher_events.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/variant.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class RecordingHandler final : public client::WatcherEventHandler {
public:
    void clsWXM_ChangeOccured(_ChangedFileInfo* cfi) override { changes.push_back(cfi); }
    void clsWXM_ScanStatus(const QString& FolderName) override { folders.push_back(FolderName); }

    std::vector<_ChangedFileInfo*> changes;
    std::vector<QString> folders;
};

HRESULT Fire(IDispatch* sink, DISPID id, VARIANTARG* args, UINT count,
             WORD flags = DISPATCH_METHOD) {
    DISPPARAMS params{args, nullptr, count, 0};
    UINT argError = 99;
    return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, nullptr, nullptr,
                        &argError);
}

class SinkTest : public testing::Test {
protected:
    RecordingHandler handler;
    comrt::ComPtr<client::FileChangeNotificationSink> sink =
        comrt::MakeObject<client::FileChangeNotificationSink>(&handler);
};

TEST_F(SinkTest, AnswersForTheEventInterfaceAndIDispatch) {
    comrt::ComPtr<IDispatch> events;
    EXPECT_EQ(sink->QueryInterface(DIID___FileChangeNotification, events.put_void()), S_OK);
    EXPECT_EQ(sink->QueryInterface(IID_IDispatch, events.put_void()), S_OK);
    comrt::ComPtr<IUnknown> other;
    EXPECT_EQ(sink->QueryInterface(IID__FileChangeNotification, other.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(other);
}

TEST_F(SinkTest, ScanStatusPassesTheFolderNameUnchanged) {
    comrt::Variant byValue = comrt::Variant::String(u"/watched/sub/");
    EXPECT_EQ(Fire(sink.get(), DISPID_ScanStatus, byValue.get(), 1), S_OK);
    comrt::Bstr name(u"/watched/other/");
    BSTR raw = name.get();
    VARIANTARG byRef;
    byRef.vt = VT_BYREF | VT_BSTR;
    byRef.pbstrVal = &raw;
    EXPECT_EQ(Fire(sink.get(), DISPID_ScanStatus, &byRef, 1), S_OK);
    EXPECT_EQ(handler.folders, (std::vector<QString>{QStringLiteral("/watched/sub/"),
                                                     QStringLiteral("/watched/other/")}));
}

TEST_F(SinkTest, ChangeOccuredTakesTheRecordByReference) {
    IDispatch* record = nullptr;
    VARIANTARG byRef;
    byRef.vt = VT_BYREF | VT_DISPATCH;
    byRef.ppdispVal = &record;
    EXPECT_EQ(Fire(sink.get(), DISPID_ChangeOccured, &byRef, 1), S_OK);
    ASSERT_EQ(handler.changes.size(), 1u);
    EXPECT_EQ(handler.changes[0], nullptr);
}

TEST_F(SinkTest, RejectsWhatTheEventInterfaceDoesNotHold) {
    comrt::Variant text = comrt::Variant::String(u"x");
    comrt::Variant number = comrt::Variant::I4(1);
    // An IDispatch that is no ChangedFileInfo: the sink itself.
    comrt::Variant notARecord = comrt::Variant::Dispatch(sink.get());
    EXPECT_EQ(Fire(sink.get(), DISPID_ChangeOccured, text.get(), 1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Fire(sink.get(), DISPID_ChangeOccured, notARecord.get(), 1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Fire(sink.get(), DISPID_ScanStatus, number.get(), 1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Fire(sink.get(), DISPID_ScanStatus, text.get(), 0), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Fire(sink.get(), 3, text.get(), 1), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Fire(sink.get(), DISPID_ScanStatus, text.get(), 1, DISPATCH_PROPERTYGET),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE(handler.changes.empty());
    EXPECT_TRUE(handler.folders.empty());
}

TEST_F(SinkTest, NothingReachesTheHandlerAfterDisconnect) {
    sink->Disconnect();
    comrt::Variant text = comrt::Variant::String(u"/late/");
    EXPECT_EQ(Fire(sink.get(), DISPID_ScanStatus, text.get(), 1), S_OK);
    EXPECT_TRUE(handler.folders.empty());
}

TEST_F(SinkTest, NamesMapToTheEventsDispatchIds) {
    struct Case {
        const OLECHAR* name;
        HRESULT result;
        DISPID id;
    };
    const Case cases[] = {{OLESTR("ChangeOccured"), S_OK, DISPID_ChangeOccured},
                          {OLESTR("scanstatus"), S_OK, DISPID_ScanStatus},
                          {OLESTR("ChangeOccurred"), DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                          {OLESTR("Scan"), DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
    for (const Case& c : cases) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = 0;
        EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), c.result);
        EXPECT_EQ(id, c.id);
    }
}

} // namespace
