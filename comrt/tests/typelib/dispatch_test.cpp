/*
 * Calls members of a test object by id and checks how the arguments are matched to parameters,
 * converted, defaulted and written back, and which error a refused call reports. In the
 * DispatchTest fixture, Call packs the arguments into DISPPARAMS and runs Widget's Invoke, then
 * the tests compare the fields the widget recorded with result_, excep_ and argErr_, which Call
 * resets before each invocation. Two tests bypass Call and hand a type description to the dispatch
 * code directly. The last part does the same with a small object of its own, to cover a parameter
 * that has a default value.
 */
#include "typelib_test_support.h"
#include "widget_object.h"

#include <comrt/cpp/variant.h>

#include <vector>

using comrt::Bstr;
using comrt::ComPtr;
using comrt::Variant;
using namespace typelib_test;

namespace {

// Member ids in the test library. kIsRunning serves both reading and writing the property, so the
// flags passed to Invoke have to tell the two apart.
constexpr DISPID kStart = 0x60030001;
constexpr DISPID kIsRunning = 0x68030000;
constexpr DISPID kStop = 0x60030006;
constexpr DISPID kAddFolder = 0x60030007;
constexpr DISPID kAccumulate = 0x60030008;
constexpr DISPID kDescribe = 0x60030009;

// Builds a by-reference argument that points straight at the caller's variable. Nothing is copied,
// so target must outlive the call and must really have the type vt names, because the callee may
// write through it.
VARIANT Ref(VARTYPE vt, void* target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(vt | VT_BYREF);
    v.byref = target;
    return v;
}

// An argument that holds a position but counts as omitted: automation marks it with VT_ERROR and
// DISP_E_PARAMNOTFOUND. It differs from a shorter argument list because it still has an index that
// an error can point to.
VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// Gives each test a fresh widget and keeps the outputs of the last Call in members, so a test can
// check them after the call has returned.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = LoadTestLib();
        ASSERT_TRUE(lib_);
        widget_ = comrt::MakeObject<Widget>(TypeInfoOf(lib_.get(), kWidgetIid).get());
        ASSERT_TRUE(widget_);
    }

    // Arguments in the order of the parameter list, the named ones last; Invoke receives them
    // reversed, which puts the named ones first, where DISPPARAMS keeps them.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, std::vector<DISPID> named = {}) {
        // DISPPARAMS wants the last argument first. For a call (a, b, c) the array is c, b, a, so
        // an error index of 0 means c. The named ids are not reversed: named[0] belongs to the
        // last entry of args.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        lastArgs_ = reversed;
        // Empty lists are passed as null pointers with a count of zero. The structure only borrows
        // the two vectors, which live until Invoke has returned.
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(),
                          named.empty() ? nullptr : named.data(),
                          static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
        result_.clear();
        // A marker that is no plausible argument index. If it is still there after the call,
        // Invoke did not report a position.
        argErr_ = 12345;
        // This drops the string pointers of the previous call without freeing them, so a test that
        // calls again after an exception has to free them first.
        excep_ = EXCEPINFO{};
        return widget_->Invoke(id, IID_NULL, 0, flags, &params, result_.get(), &excep_, &argErr_);
    }

    // The receiver of an EXCEPINFO owns its strings. SysFreeString accepts null, so this also
    // works for tests in which no exception was reported.
    void TearDown() override {
        SysFreeString(excep_.bstrSource);
        SysFreeString(excep_.bstrDescription);
        SysFreeString(excep_.bstrHelpFile);
    }

    ComPtr<ITypeLib> lib_;
    ComPtr<Widget> widget_;
    Variant result_;
    EXCEPINFO excep_{};
    UINT argErr_ = 0;
    std::vector<VARIANT> lastArgs_;
};

TEST_F(DispatchTest, NamesResolveThroughTheObject) {
    // The second name is in lower case on purpose: the lookup must ignore case and still give the
    // id of the property.
    std::u16string names[] = {u"AddFolder", u"isrunning"};
    for (DISPID expected : {kAddFolder, kIsRunning}) {
        LPOLESTR name = names[expected == kAddFolder ? 0 : 1].data();
        DISPID id = 0;
        ASSERT_EQ(widget_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
}

TEST_F(DispatchTest, MethodWithoutArguments) {
    ASSERT_EQ(Call(kStart, DISPATCH_METHOD, {}), S_OK);
    EXPECT_EQ(widget_->starts, 1);
    // Start returns no value, so the cleared result has to stay empty.
    EXPECT_EQ(result_.vt(), VT_EMPTY);
}

TEST_F(DispatchTest, ArgumentsArriveInParameterOrder) {
    LONG flags = 0x10;
    VARIANT_BOOL recurse = VARIANT_TRUE;
    Bstr folder(u"/tmp/watched/");
    // A plain VARIANT has no destructor, so it merely borrows the string. The Bstr remains the
    // owner and has to stay in scope during the call.
    VARIANT name;
    name.vt = VT_BSTR;
    name.bstrVal = folder.get();
    ASSERT_EQ(Call(kAddFolder, DISPATCH_METHOD, {name, Ref(VT_I4, &flags), Ref(VT_BOOL, &recurse)}),
              S_OK);
    EXPECT_EQ(widget_->folder, u"/tmp/watched/");
    EXPECT_EQ(widget_->flagsSeen, 0x10);
    EXPECT_EQ(widget_->recurseSeen, VARIANT_TRUE);
    // A by-reference argument is the caller's own variable.
    EXPECT_EQ(flags, 999);
}

TEST_F(DispatchTest, OmittedOptionalArgumentPassesTheZeroValue) {
    LONG flags = 1;
    Bstr folder(u"/a/");
    VARIANT name;
    name.vt = VT_BSTR;
    name.bstrVal = folder.get();
    // Two ways to leave out the third parameter: a list that stops after two arguments, and a full
    // list whose last entry is marked as missing. Both must reach the widget as False.
    const std::vector<VARIANT> forms[] = {
        {name, Ref(VT_I4, &flags)},
        {name, Ref(VT_I4, &flags), Missing()},
    };
    for (const std::vector<VARIANT>& args : forms) {
        SCOPED_TRACE(args.size());
        // Cleared on each round, otherwise the value recorded for the first form would satisfy the
        // check for the second even if nothing had been passed.
        widget_->recurseSeen.reset();
        ASSERT_EQ(Call(kAddFolder, DISPATCH_METHOD, args), S_OK);
        EXPECT_EQ(widget_->recurseSeen, VARIANT_FALSE);
    }
}

TEST_F(DispatchTest, ByReferenceParameterGivenByValueGetsATemporary) {
    Bstr folder(u"/b/");
    VARIANT name;
    name.vt = VT_BSTR;
    name.bstrVal = folder.get();
    VARIANT flags;
    flags.vt = VT_I4;
    flags.lVal = 5;
    ASSERT_EQ(Call(kAddFolder, DISPATCH_METHOD, {name, flags}), S_OK);
    EXPECT_EQ(widget_->flagsSeen, 5);
    // The callee wrote 999 into the temporary, never into the caller's by-value argument.
    EXPECT_EQ(lastArgs_[0].vt, VT_I4);
    EXPECT_EQ(lastArgs_[0].lVal, 5);
}

TEST_F(DispatchTest, ArgumentsAreCoercedToTheParameterTypes) {
    // Each argument has the wrong type for its parameter: the folder is given as the number 42 and
    // must arrive as the text "42", the flags are given as the text "7" and must arrive as the
    // number 7.
    Variant number = Variant::I4(42);
    Variant text = Variant::String(u"7");
    ASSERT_EQ(Call(kAddFolder, DISPATCH_METHOD, {*number.get(), *text.get()}), S_OK);
    EXPECT_EQ(widget_->folder, u"42");
    EXPECT_EQ(widget_->flagsSeen, 7);

    // The double 2.0 becomes the integer 2 and is added to the 10 already in total, which gives 12
    // in the caller's variable.
    LONG total = 10;
    Variant amount = Variant::R8(2.0);
    ASSERT_EQ(Call(kAccumulate, DISPATCH_METHOD, {*amount.get(), Ref(VT_I4, &total)}), S_OK);
    EXPECT_EQ(total, 12);
}

TEST_F(DispatchTest, AReferenceToAVariantStandsForItsValue) {
    LONG total = 1;
    // A VARIANT that refers to another VARIANT is followed to the value inside: inner holds 4,
    // total starts at 1, and the sum is 5.
    VARIANT inner;
    inner.vt = VT_I4;
    inner.lVal = 4;
    VARIANT amount = Ref(VT_VARIANT, &inner);
    ASSERT_EQ(Call(kAccumulate, DISPATCH_METHOD, {amount, Ref(VT_I4, &total)}), S_OK);
    EXPECT_EQ(total, 5);

    // Here the reference stands for the parameter that is written to. The callee must update the
    // value inside holder, so 100 plus 3 shows up as 103 in the caller's own VARIANT.
    VARIANT holder;
    holder.vt = VT_I4;
    holder.lVal = 100;
    Variant three = Variant::I4(3);
    ASSERT_EQ(Call(kAccumulate, DISPATCH_METHOD, {*three.get(), Ref(VT_VARIANT, &holder)}), S_OK);
    EXPECT_EQ(holder.lVal, 103);
}

// One refused call. args is in parameter order, as Call expects, while argErr is an index into the
// reversed array; a row where no position is reported carries the marker value.
struct Failure {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
    std::vector<DISPID> named;
    HRESULT expected;
    UINT argErr;
};

TEST_F(DispatchTest, FailuresReportTheStandardErrors) {
    LONG total = 0;
    // The rows below copy only the VARIANT structures, not the strings, so these owners must live
    // until the loop has finished.
    Variant garbage = Variant::String(u"not a number");
    Variant folder = Variant::String(u"/c/");
    Variant one = Variant::I4(1);
    const UINT untouched = 12345;
    // The positions follow from the reversal. With two arguments, a bad first one is reported as 1
    // and a bad second one as 0. A required parameter that is simply not given has no entry to
    // point to and leaves the marker, whereas one marked as missing is reported as 0. In the named
    // rows the last argument carries the name, so it is index 0 as well.
    const Failure cases[] = {
        {"unknown id", 0x1234, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, untouched},
        {"method put", kStart, DISPATCH_PROPERTYPUT, {}, {}, DISP_E_MEMBERNOTFOUND, untouched},
        {"too many",
         kAccumulate,
         DISPATCH_METHOD,
         {*one.get(), *one.get(), *one.get()},
         {},
         DISP_E_BADPARAMCOUNT,
         untouched},
        {"mismatch",
         kAccumulate,
         DISPATCH_METHOD,
         {*garbage.get(), Ref(VT_I4, &total)},
         {},
         DISP_E_TYPEMISMATCH,
         1},
        {"by-ref mismatch",
         kAccumulate,
         DISPATCH_METHOD,
         {*one.get(), Ref(VT_R8, &total)},
         {},
         DISP_E_TYPEMISMATCH,
         0},
        {"required omitted",
         kAddFolder,
         DISPATCH_METHOD,
         {*folder.get()},
         {},
         DISP_E_PARAMNOTOPTIONAL,
         untouched},
        {"required missing",
         kAddFolder,
         DISPATCH_METHOD,
         {*folder.get(), Missing()},
         {},
         DISP_E_PARAMNOTOPTIONAL,
         0},
        {"unknown named",
         kAccumulate,
         DISPATCH_METHOD,
         {*one.get(), Ref(VT_I4, &total)},
         {7},
         DISP_E_PARAMNOTFOUND,
         0},
        {"put id on a method",
         kAccumulate,
         DISPATCH_METHOD,
         {*one.get(), Ref(VT_I4, &total)},
         {DISPID_PROPERTYPUT},
         DISP_E_PARAMNOTFOUND,
         0},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(c.id, c.flags, c.args, c.named), c.expected);
        EXPECT_EQ(argErr_, c.argErr);
    }
}

TEST_F(DispatchTest, PropertyGetFillsTheResult) {
    widget_->running = VARIANT_TRUE;
    // Some callers cannot tell a property read from a method call and send both flags. That
    // combination must read the property, but the method flag alone must not, as the last check
    // shows.
    for (WORD flags : {WORD{DISPATCH_PROPERTYGET}, WORD{DISPATCH_METHOD | DISPATCH_PROPERTYGET}}) {
        ASSERT_EQ(Call(kIsRunning, flags, {}), S_OK);
        EXPECT_EQ(result_.vt(), VT_BOOL);
        EXPECT_EQ(result_->boolVal, VARIANT_TRUE);
    }
    EXPECT_EQ(Call(kIsRunning, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, PropertyPutReachesTheByReferenceSetter) {
    Variant value = Variant::Bool(true);
    // A property write passes the new value as an argument named DISPID_PROPERTYPUT, although it
    // is the only argument.
    ASSERT_EQ(Call(kIsRunning, DISPATCH_PROPERTYPUT, {*value.get()}, {DISPID_PROPERTYPUT}), S_OK);
    EXPECT_EQ(widget_->running, VARIANT_TRUE);
    // The setter wrote False through its pointer; the caller's by-value argument kept True.
    EXPECT_EQ(lastArgs_[0].boolVal, VARIANT_TRUE);
    // A value that must be coerced first.
    Variant zero = Variant::I4(0);
    // The integer 0 has to become VARIANT_FALSE. The widget was left running by the first write,
    // so the check cannot pass unless this write arrives.
    ASSERT_EQ(Call(kIsRunning, DISPATCH_PROPERTYPUT, {*zero.get()}, {DISPID_PROPERTYPUT}), S_OK);
    EXPECT_EQ(widget_->running, VARIANT_FALSE);
}

TEST_F(DispatchTest, NamedArgumentsFindTheirParameters) {
    LONG flags = 2;
    VARIANT_BOOL recurse = VARIANT_TRUE;
    Variant folder = Variant::String(u"/d/");
    // Recurse (parameter 2) named, the other two positional.
    ASSERT_EQ(Call(kAddFolder, DISPATCH_METHOD,
                   {*folder.get(), Ref(VT_I4, &flags), Ref(VT_BOOL, &recurse)}, {2}),
              S_OK);
    EXPECT_EQ(widget_->folder, u"/d/");
    EXPECT_EQ(widget_->flagsSeen, 2);
    EXPECT_EQ(widget_->recurseSeen, VARIANT_TRUE);
}

TEST_F(DispatchTest, RetvalVariantByValueDoubleAndInterface) {
    Variant value = Variant::I4(3);
    Variant scale = Variant::String(u"2.5");
    Variant self = Variant::Dispatch(widget_.get());
    ASSERT_EQ(Call(kDescribe, DISPATCH_METHOD, {*value.get(), *scale.get(), *self.get()}), S_OK);
    ASSERT_EQ(result_.vt(), VT_BSTR);
    // The first argument arrives as an untouched VARIANT, so its type code 3 (VT_I4) is visible
    // next to its value. The text "2.5" has become a double, and the interface argument is
    // recognised as the widget itself.
    EXPECT_EQ(std::u16string_view(result_->bstrVal), u"vt=3 i4=3 scale=2.50 other=self");
}

TEST_F(DispatchTest, FailedMemberBecomesAnException) {
    widget_->failStop = true;
    // The member's own failure code is not returned by Invoke. The caller gets DISP_E_EXCEPTION,
    // and the code travels in excep_.scode.
    ASSERT_EQ(Call(kStop, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
    EXPECT_EQ(excep_.scode, kStopFailure);
    ASSERT_NE(excep_.bstrSource, nullptr);
    EXPECT_EQ(std::u16string_view(excep_.bstrSource), u"Widget.Stop");
    ASSERT_NE(excep_.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string_view(excep_.bstrDescription), u"The widget cannot stop.");

    // Without error-info support for the interface only the number travels.
    widget_->supportsErrorInfo = false;
    // Freed by hand because the next Call overwrites excep_ without releasing what it holds.
    SysFreeString(excep_.bstrSource);
    SysFreeString(excep_.bstrDescription);
    ASSERT_EQ(Call(kStop, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
    EXPECT_EQ(excep_.scode, kStopFailure);
    EXPECT_EQ(excep_.bstrSource, nullptr);
    EXPECT_EQ(excep_.bstrDescription, nullptr);
    // GetErrorInfo takes the error object off the thread and thereby clears it, so an object left
    // by the second failure cannot turn up in a later test on the same thread.
    ComPtr<IErrorInfo> stale;
    GetErrorInfo(0, stale.put());
}

TEST_F(DispatchTest, PureDispinterfaceHasNoVtableToCall) {
    // The widget does implement callable members, but the description decides. The one for the
    // events offers no slot to call, so the invocation has to end in an error instead of a jump
    // through the object's table.
    ComPtr<ITypeInfo> events = TypeInfoOf(lib_.get(), kWidgetEventsIid);
    DISPPARAMS none{};
    EXPECT_EQ(DispInvoke(widget_.get(), events.get(), 2, DISPATCH_METHOD, &none, nullptr, nullptr,
                         nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, VtableViewInvokesTheSameSlots) {
    ComPtr<ITypeInfo> widget = TypeInfoOf(lib_.get(), kWidgetIid);
    HREFTYPE href = 0;
    // The index -1 asks a dual interface for its other half, the description of the same members
    // as a vtable interface.
    ASSERT_EQ(widget->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), S_OK);
    ComPtr<ITypeInfo> vtable;
    ASSERT_EQ(widget->GetRefTypeInfo(href, vtable.put()), S_OK);
    LONG total = 1;
    Variant two = Variant::I4(2);
    // Reversed by hand, since this test does not go through Call: the running total is the second
    // parameter and therefore comes first. The expected total is 1 plus 2.
    VARIANT args[] = {Ref(VT_I4, &total), *two.get()};
    DISPPARAMS params{args, nullptr, 2, 0};
    // Invoke takes the object as an untyped pointer and calls slots through it. The cast picks the
    // _Widget part first; without it the address could belong to another base of the object.
    ASSERT_EQ(vtable->Invoke(static_cast<_Widget*>(widget_.get()), kAccumulate, DISPATCH_METHOD,
                             &params, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(total, 3);
}

} // namespace

namespace {

// The declaration must match the library's description slot by slot, because DispInvoke finds
// Scale by its position in the table, directly after the members of IDispatch.
struct IScaler : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Scale(LONG value, LONG factor, LONG* result) = 0;
};

// A minimal object that leaves all argument handling to the dispatch helpers. The type description
// given at construction is the one both GetIDsOfNames and Invoke work from.
class Scaler final : public comrt::Object<Scaler, IScaler> {
public:
    explicit Scaler(ITypeInfo* info) : info_(info) {}
    static comrt::InterfaceTable<Scaler> Interfaces() {
        // A request for IDispatch is answered with the IScaler pointer, which is valid because
        // IScaler derives from it.
        static constexpr comrt::InterfaceEntry<Scaler> table[] = {Entry<IScaler>(IID_IDispatch)};
        return table;
    }
    // Reports no type information, in agreement with GetTypeInfo, which refuses. The description
    // is for internal use only.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        return DispGetIDsOfNames(info_.get(), names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        // The pointer becomes untyped inside the call, so it has to be converted to the interface
        // that info_ describes beforehand.
        return DispInvoke(static_cast<IScaler*>(this), info_.get(), id, flags, params, result,
                          excep, argErr);
    }
    HRESULT STDMETHODCALLTYPE Scale(LONG value, LONG factor, LONG* result) override {
        *result = value * factor;
        return S_OK;
    }

private:
    ComPtr<ITypeInfo> info_;
};

TEST(DispatchDefaults, OmittedParameterTakesItsDefaultValue) {
    ComPtr<ITypeLib> lib = LoadTestLib(COMRT_STANDALONE_TLB);
    ASSERT_TRUE(lib);
    const GUID scalerIid = {
        0x5b7c3a10, 0x8f2e, 0x4d61, {0x9a, 0x35, 0x2c, 0x0e, 0x7d, 0x4b, 0x1b, 0x02}};
    ComPtr<Scaler> scaler = comrt::MakeObject<Scaler>(TypeInfoOf(lib.get(), scalerIid).get());
    ASSERT_TRUE(scaler);
    Variant six = Variant::I4(6);
    Variant two = Variant::I4(2);
    // Arguments are already in DISPPARAMS order, factor before value. With factor left out or
    // marked as missing, the expected 42 is 6 times a default of 7 that can only come from the
    // library; with factor given, 6 times 2 is 12.
    const struct {
        std::vector<VARIANT> reversed;
        LONG expected;
    } cases[] = {
        {{*six.get()}, 42},
        {{Missing(), *six.get()}, 42},
        {{*two.get(), *six.get()}, 12},
    };
    for (const auto& c : cases) {
        // DISPPARAMS needs a pointer to writable arguments, and the table is const, so each round
        // works on a copy.
        std::vector<VARIANT> args = c.reversed;
        DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        Variant result;
        ASSERT_EQ(scaler->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr,
                                 nullptr),
                  S_OK);
        EXPECT_EQ(result.vt(), VT_I4);
        EXPECT_EQ(result->lVal, c.expected);
    }
}

} // namespace
