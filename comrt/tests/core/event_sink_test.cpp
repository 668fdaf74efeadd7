// An event sink built on comrt::EventSink, called as a connection point calls it and as a caller
// that does not keep to the event's declaration might.
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/connection_point.h>
#include <comrt/cpp/event_sink.h>
#include <comrt/cpp/variant.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using comrt::ComPtr;
using comrt::MakeObject;

const IID DIID_SinkEvents = {0x6A6B6C6D, 0x2345, 0x5432, {1, 3, 5, 7, 9, 11, 13, 15}};
constexpr DISPID kRenamed = 1;
constexpr DISPID kTick = 7;

// Renamed(Before, After) takes two texts; Tick() none and is reached by its id only.
class Sink final : public comrt::EventSink<Sink, DIID_SinkEvents> {
public:
    // Each row gives the id, the number of arguments and the handler. The optional names start
    // with the event's own, followed by its arguments in declaration order, so Before has id 0 and
    // After id 1.
    static comrt::EventTable<Sink> EventHandlers() {
        // Static, like the table, so that what the rows refer to outlasts this call.
        static constexpr LPCOLESTR renamedNames[] = {OLESTR("Renamed"), OLESTR("Before"),
                                                     OLESTR("After")};
        static constexpr comrt::EventHandler<Sink> table[] = {
            {kRenamed, 2, &Sink::Renamed, renamedNames},
            {kTick, 0, &Sink::Tick},
        };
        return table;
    }

    // Collects the ids of refused calls, which the tests compare with the calls they made.
    void EventRefused(DISPID id, const DISPPARAMS*) { refused.push_back(id); }

    std::vector<std::u16string> texts;
    std::vector<DISPID> refused;
    int ticks = 0;
    // Released inside the next Tick, as a handler that ends its own subscription does.
    ComPtr<Sink> self;

private:
    // Fetches arguments by declaration index, whatever their order in the call. Nothing is
    // recorded until both are known to be texts, so a bad second argument leaves no half event
    // behind.
    HRESULT Renamed(comrt::EventArguments& args) {
        BSTR before = nullptr;
        BSTR after = nullptr;
        HRESULT hr = args.Text(0, before);
        if (SUCCEEDED(hr)) {
            hr = args.Text(1, after);
        }
        if (SUCCEEDED(hr)) {
            // The length comes from the BSTR itself, not from a search for a terminator. The text
            // is copied, and the string is not freed here.
            texts.emplace_back(before, SysStringLen(before));
            texts.emplace_back(after, SysStringLen(after));
        }
        return hr;
    }
    // Counts once before and once after dropping the reference, so one complete event adds 2 and
    // an event cut short would add 1.
    HRESULT Tick(comrt::EventArguments&) {
        ++ticks;
        self = nullptr;
        // Still alive: Invoke holds its own reference until the handler returns.
        ++ticks;
        return S_OK;
    }
};

class EventSinkTest : public ::testing::Test {
protected:
    // The call as a connection point makes it, or with what a careless caller changes.
    HRESULT Call(IDispatch* target, DISPID id, std::vector<VARIANTARG> lastFirst,
                 UINT* argError = nullptr, WORD flags = DISPATCH_METHOD, REFIID iid = IID_NULL,
                 UINT named = 0) {
        // Ids for up to two named arguments, passed on only when a test asks for them.
        DISPID namedIds[] = {0, 1};
        // DISPPARAMS holds arguments in reverse, so the vector lists the last one first. Its
        // variants are shallow copies: the strings still belong to the caller's variants and are
        // not cleared here.
        DISPPARAMS params{lastFirst.empty() ? nullptr : lastFirst.data(),
                          named != 0 ? namedIds : nullptr, static_cast<UINT>(lastFirst.size()),
                          named};
        // Set to a type no handler here produces: it tells whether Invoke reset the result or left
        // it alone. VT_I4 owns nothing, so no clearing is needed.
        VARIANT result;
        VariantInit(&result);
        result.vt = VT_I4;
        const HRESULT hr = target->Invoke(id, iid, LOCALE_USER_DEFAULT, flags, &params, &result,
                                          nullptr, argError);
        resultLeft = result.vt;
        return hr;
    }

    ComPtr<Sink> sink = MakeObject<Sink>();
    comrt::Variant before = comrt::Variant::String(u"old");
    comrt::Variant after = comrt::Variant::String(u"new");
    // The type of the result variant after the last call, which was VT_I4 before it.
    VARTYPE resultLeft = VT_I4;
};

TEST_F(EventSinkTest, AnswersForIUnknownIDispatchAndTheEventInterfaceOnly) {
    const struct {
        const IID& iid;
        HRESULT result;
    } cases[] = {{IID_IUnknown, S_OK},
                 {IID_IDispatch, S_OK},
                 {DIID_SinkEvents, S_OK},
                 {IID_IConnectionPoint, E_NOINTERFACE}};
    for (const auto& c : cases) {
        ComPtr<IUnknown> out;
        EXPECT_EQ(sink->QueryInterface(c.iid, out.put_void()), c.result);
        // Covers both outcomes: an accepted interface must give the sink's identity pointer, a
        // refused one must not.
        EXPECT_EQ(out.get() == sink->Identity(), c.result == S_OK);
    }
}

TEST_F(EventSinkTest, HasNoTypeInformation) {
    UINT count = 9;
    EXPECT_EQ(sink->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sink->GetTypeInfoCount(nullptr), E_POINTER);
    // A non-null value that is never dereferenced; it shows that the failing call clears the
    // output.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(sink.get());
    EXPECT_EQ(sink->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
}

TEST_F(EventSinkTest, ANamedEventAndItsArgumentsMapToTheirIds) {
    struct Case {
        std::vector<const OLECHAR*> names;
        HRESULT result;
        std::vector<DISPID> ids;
    };
    // Names match without regard to case but only in full. Argument ids follow the declaration and
    // not the request: asking for after, then Before, gives 1, 0. An unknown argument name fails
    // the call but leaves the event's id filled in. Tick has no names in the table, so it cannot
    // be found this way.
    const Case cases[] = {
        {{OLESTR("Renamed")}, S_OK, {kRenamed}},
        {{OLESTR("rENAMED"), OLESTR("after"), OLESTR("Before")}, S_OK, {kRenamed, 1, 0}},
        {{OLESTR("Renamed"), OLESTR("During")}, DISP_E_UNKNOWNNAME, {kRenamed, DISPID_UNKNOWN}},
        {{OLESTR("Rename")}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{OLESTR("Tick")}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        std::vector<LPOLESTR> names;
        for (const OLECHAR* n : c.names) {
            // The interface takes non-const strings, hence the cast.
            names.push_back(const_cast<LPOLESTR>(n));
        }
        // Filled with a value no case expects, so an entry left unwritten would show up.
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                      LOCALE_USER_DEFAULT, ids.data()),
                  c.result);
        EXPECT_EQ(ids, c.ids);
    }
    LPOLESTR renamed = const_cast<LPOLESTR>(OLESTR("Renamed"));
    DISPID id = 0;
    EXPECT_EQ(sink->GetIDsOfNames(DIID_SinkEvents, &renamed, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_USER_DEFAULT, &id), E_POINTER);
}

TEST_F(EventSinkTest, EachEventReachesItsHandlerWithItsArgumentsInDeclarationOrder) {
    comrt::Bstr byReference(u"referred");
    // Borrows the string; byReference still owns and frees it.
    BSTR referred = byReference.get();
    VARIANTARG textByReference;
    textByReference.vt = VT_BYREF | VT_BSTR;
    textByReference.pbstrVal = &referred;
    VARIANTARG variantByReference;
    variantByReference.vt = VT_BYREF | VT_VARIANT;
    // Points at a variant that itself holds the string, so the sink has to follow the reference
    // before it sees a text.
    variantByReference.pvarVal = before.get();

    EXPECT_EQ(Call(sink.get(), kRenamed, {*after.get(), *before.get()}), S_OK);
    // Last first again: the plain reference is After and the variant reference is Before, which
    // adds "old" and then "referred".
    EXPECT_EQ(Call(sink.get(), kRenamed, {textByReference, variantByReference}), S_OK);
    EXPECT_EQ(sink->texts, (std::vector<std::u16string>{u"old", u"new", u"old", u"referred"}));
    EXPECT_EQ(Call(sink.get(), kTick, {}), S_OK);
    // An accepted call resets the result to empty, as events return no value.
    EXPECT_EQ(resultLeft, VT_EMPTY);
    EXPECT_EQ(sink->ticks, 2);
    EXPECT_TRUE(sink->refused.empty());
}

TEST_F(EventSinkTest, AnArgumentOfTheWrongTypeIsNamedByItsIndex) {
    comrt::Variant number = comrt::Variant::I4(3);
    // The reported index counts in the reversed array and not in the declaration. A number passed
    // as Before is second in the array and gives 1; passed as After it gives 0.
    const struct {
        std::vector<VARIANTARG> lastFirst;
        UINT argError;
    } cases[] = {
        {{*after.get(), *number.get()}, 1},
        {{*number.get(), *before.get()}, 0},
    };
    for (const auto& c : cases) {
        UINT argError = 99;
        EXPECT_EQ(Call(sink.get(), kRenamed, c.lastFirst, &argError), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(argError, c.argError);
    }
    // In the second case Before was readable, yet nothing was stored.
    EXPECT_TRUE(sink->texts.empty());
}

TEST_F(EventSinkTest, ACallOutsideTheEventsDeclarationIsRefusedInOrder) {
    const VARIANTARG two[] = {*after.get(), *before.get()};
    // Most cases break one rule. The second breaks several at once, with a wrong riid, wrong flags
    // and an unknown id, and shows that the riid is checked first.
    const struct {
        const char* what;
        DISPID id;
        std::vector<VARIANTARG> lastFirst;
        WORD flags;
        const IID& iid;
        UINT named;
        HRESULT result;
    } cases[] = {
        {"another riid",
         kRenamed,
         {two[0], two[1]},
         DISPATCH_METHOD,
         DIID_SinkEvents,
         0,
         DISP_E_UNKNOWNINTERFACE},
        {"another riid before the id",
         3,
         {},
         DISPATCH_PROPERTYGET,
         IID_IDispatch,
         0,
         DISP_E_UNKNOWNINTERFACE},
        {"a property get",
         kRenamed,
         {two[0], two[1]},
         DISPATCH_PROPERTYGET,
         IID_NULL,
         0,
         DISP_E_MEMBERNOTFOUND},
        {"an id with no handler",
         3,
         {two[0], two[1]},
         DISPATCH_METHOD,
         IID_NULL,
         0,
         DISP_E_MEMBERNOTFOUND},
        {"one argument short",
         kRenamed,
         {two[0]},
         DISPATCH_METHOD,
         IID_NULL,
         0,
         DISP_E_BADPARAMCOUNT},
        {"one argument over", kTick, {two[0]}, DISPATCH_METHOD, IID_NULL, 0, DISP_E_BADPARAMCOUNT},
        {"named arguments",
         kRenamed,
         {two[0], two[1]},
         DISPATCH_METHOD,
         IID_NULL,
         2,
         DISP_E_NONAMEDARGS},
    };
    std::vector<DISPID> refused;
    for (const auto& c : cases) {
        EXPECT_EQ(Call(sink.get(), c.id, c.lastFirst, nullptr, c.flags, c.iid, c.named), c.result)
            << c.what;
        // A refused call must leave the caller's result as it was.
        EXPECT_EQ(resultLeft, VT_I4) << c.what;
        refused.push_back(c.id);
    }
    // Every refusal was reported once and in call order, including those for a wrong riid or an
    // unknown id.
    EXPECT_EQ(sink->refused, refused);
    EXPECT_TRUE(sink->texts.empty());
    EXPECT_EQ(sink->ticks, 0);
}

TEST_F(EventSinkTest, AHandlerMayReleaseTheLastReferenceToItsSink) {
    // The move empties the fixture's pointer, so the sink is kept alive only by its own member.
    // Tick breaks that cycle, after which this pointer is dead.
    Sink* raw = sink.get();
    raw->self = std::move(sink);
    EXPECT_EQ(Call(raw, kTick, {}), S_OK);
}

} // namespace
