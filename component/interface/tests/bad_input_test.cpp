// What a careless or hostile late-bound caller can hand the watcher: each gets a standard
// failure code, never a crash.
#include "component_client.h"
#include "wine_difference.h"

namespace {

using wex::test::ComponentTest;
using wex::test::TempFolder;

// Sets the type only; the test fills in the value where it matters. BSTRs and objects put into the
// result are borrowed from their owners, so it must not be passed to VariantClear.
VARIANT Of(VARTYPE type) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    return v;
}

class BadInput : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        watcher_ = CreateWatcher();
        ASSERT_TRUE(watcher_);
    }
    // The watcher is released while COM is still initialized, since the base class ends with
    // CoUninitialize.
    void TearDown() override {
        watcher_ = nullptr;
        ComponentTest::TearDown();
    }
    // The arguments stand last first, the order DISPPARAMS requires. A failing call may fill the
    // exception's strings, which then belong to the caller; they are freed after each call, and
    // SysFreeString accepts the null ones.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, UINT* argError = nullptr,
                 VARIANT* result = nullptr) {
        DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        EXCEPINFO exception{};
        const HRESULT hr =
            watcher_->Invoke(id, IID_NULL, 0, flags, &params, result, &exception, argError);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        return hr;
    }
    comrt::ComPtr<_FileChangeNotification> watcher_;
    TempFolder folder_;
};

TEST_F(BadInput, WrongArgumentCountsAreRefused) {
    comrt::Bstr folder = folder_.Folder();
    VARIANT name = Of(VT_BSTR);
    name.bstrVal = folder.get();
    VARIANT flags = Of(VT_I4);
    flags.lVal = FILE_NOTIFY_CHANGE_LAST_WRITE;
    VARIANT include = Of(VT_BOOL);
    // With no arguments at all, the dispatcher may complain about the count or about the first
    // required parameter, so both codes pass.
    const HRESULT none = Call(DISPID_AddWatchFolder, DISPATCH_METHOD, {});
    EXPECT_TRUE(none == DISP_E_BADPARAMCOUNT || none == DISP_E_PARAMNOTOPTIONAL) << none;
    EXPECT_EQ(Call(DISPID_IsRunning, DISPATCH_PROPERTYGET, {flags}), DISP_E_BADPARAMCOUNT);
    // One argument too many in each case: four for a method of three parameters, one for a method
    // that takes none.
    const HRESULT surplus[] = {
        Call(DISPID_AddWatchFolder, DISPATCH_METHOD, {include, include, flags, name}),
        Call(DISPID_EndWatch, DISPATCH_METHOD, {flags}),
    };
    // The test is skipped only if a surplus call really succeeded under Wine; any other outcome
    // still has to meet the checks below.
    if (wex::test::RunningUnderWine() && (surplus[0] == S_OK || surplus[1] == S_OK)) {
        GTEST_SKIP() << "expected difference: Wine's DispInvoke calls a method with arguments "
                        "beyond its parameters instead of refusing the count";
    }
    EXPECT_EQ(surplus[0], DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(surplus[1], DISP_E_BADPARAMCOUNT);
}

TEST_F(BadInput, UncoercibleArgumentsAreTypeMismatchesNamingTheArgument) {
    comrt::Bstr folder = folder_.Folder();
    comrt::Bstr text(OLESTR("not a number"));
    VARIANT name = Of(VT_BSTR);
    name.bstrVal = folder.get();
    VARIANT flags = Of(VT_BSTR);
    flags.bstrVal = text.get();
    // No call here has an argument 99, so an index that was never written shows up in the checks.
    UINT argErrors[] = {99, 99};
    EXPECT_EQ(Call(DISPID_AddWatchFolder, DISPATCH_METHOD, {flags, name}, &argErrors[0]),
              DISP_E_TYPEMISMATCH);

    // An object turns into a string only through its default member, and the watcher has none, so
    // it cannot serve as the folder's name.
    VARIANT object = Of(VT_DISPATCH);
    object.pdispVal = watcher_.get();
    VARIANT goodFlags = Of(VT_I4);
    EXPECT_EQ(Call(DISPID_AddWatchFolder, DISPATCH_METHOD, {goodFlags, object}, &argErrors[1]),
              DISP_E_TYPEMISMATCH);
    // The failure codes were checked above and hold under Wine as well; only the argument's index
    // is excused.
    if (wex::test::RunningUnderWine() && (argErrors[0] != 0 || argErrors[1] != 1)) {
        GTEST_SKIP() << "expected difference: Wine's DispInvoke does not name the argument "
                        "that failed to convert (got "
                     << argErrors[0] << " and " << argErrors[1] << ")";
    }
    // Indexes count in the reversed array: the flags come at 0 and the folder at 1.
    EXPECT_EQ(argErrors[0], 0u);
    EXPECT_EQ(argErrors[1], 1u);
}

TEST_F(BadInput, UnknownMembersAndKindsAreNotFound) {
    EXPECT_EQ(Call(0x12345, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(0, DISPATCH_PROPERTYGET, {}), DISP_E_MEMBERNOTFOUND);
    // The event is a member of the source interface that sinks implement, so the watcher's own
    // dispatch does not know its identifier.
    EXPECT_EQ(Call(DISPID_ChangeOccured, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
    VARIANT value = Of(VT_BOOL);
    // A property put passes its value as an argument named DISPID_PROPERTYPUT. The call is well
    // formed, so what gets refused is the kind: EndWatch is a method.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    EXPECT_EQ(watcher_->Invoke(DISPID_EndWatch, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                               nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

// Direct calls must answer with exactly E_POINTER, while Invoke and GetIDsOfNames with null
// arguments only have to fail, with whatever code.
TEST_F(BadInput, NullPointersAreRefused) {
    EXPECT_TRUE(FAILED(watcher_->Invoke(DISPID_IsRunning, IID_NULL, 0, DISPATCH_PROPERTYGET,
                                        nullptr, nullptr, nullptr, nullptr)));
    EXPECT_EQ(watcher_->get_IsRunning(nullptr), E_POINTER);
    EXPECT_EQ(watcher_->put_IsRunning(nullptr), E_POINTER);
    comrt::Bstr folder = folder_.Folder();
    // The null flags cause the refusal. A null third argument is legal and means that the Boolean
    // was left out.
    EXPECT_EQ(watcher_->AddWatchFolder(folder.get(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(watcher_->GetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(watcher_->GetTypeInfo(0, 0, nullptr), E_POINTER);
    comrt::ComPtr<ITypeInfo> info;
    // The watcher describes one type, at index 0, so index 1 is already out of range.
    EXPECT_EQ(watcher_->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
    OLECHAR* name = const_cast<OLECHAR*>(OLESTR("IsRunning"));
    EXPECT_TRUE(FAILED(watcher_->GetIDsOfNames(IID_NULL, &name, 1, 0, nullptr)));
    EXPECT_EQ(watcher_->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

// A late-bound caller may read a property and discard its value, in which case it passes no
// result.
TEST_F(BadInput, AGetterWithoutAResultVariantStillSucceeds) {
    EXPECT_EQ(Call(DISPID_IsRunning, DISPATCH_PROPERTYGET, {}, nullptr, nullptr), S_OK);
}

} // namespace
