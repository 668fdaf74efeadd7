/*
 * Drives an event source with one outgoing interface through its connection point: sinks are
 * advised, events are raised on the source, and cookies, reference counts and the order of calls
 * are compared. The fixture builds a new source for each test and fetches its point before the
 * test body runs. Sinks append to one shared list of calls, which a test reads once the raise has
 * returned. Several tests change the subscriptions, raise again or drop the source from inside a
 * sink, while the firing is still under way.
 */
#include "test_dispatch.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/connection_point.h>
#include <comrt/cpp/object.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using comrt::ComPtr;
using comrt::MakeObject;
using comrt::test::TestDispatch;

const IID DIID_TestEvents = {0x5E5E5E5E, 0x1234, 0x4321, {9, 8, 7, 6, 5, 4, 3, 2}};

class Source final : public comrt::Object<Source, comrt::EventSource<DIID_TestEvents>> {
public:
    // Optional flag set by the destructor. It must point at something that outlives the source.
    bool* destroyed = nullptr;
    ~Source() {
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }
    static comrt::InterfaceTable<Source> Interfaces() {
        static constexpr comrt::InterfaceEntry<Source> table[] = {
            Entry<IConnectionPointContainer>(IID_IConnectionPointContainer),
        };
        return table;
    }
    // Touches no member after Fire: a sink may release the last reference.
    HRESULT Raise(DISPID id, VARIANTARG* args, UINT count) { return Fire(id, args, count); }
};

class ConnectionPointTest : public ::testing::Test {
protected:
    // A new source for each test means the cookies start again, so tests can expect 1 for the
    // first sink.
    ComPtr<Source> source = MakeObject<Source>();
    ComPtr<IConnectionPoint> point;
    std::vector<std::string> calls;

    void SetUp() override {
        ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, point.put()), S_OK);
    }

    // A sink that records its name and then runs more.
    ComPtr<TestDispatch> Sink(std::string name, std::function<void(DISPPARAMS*)> more = {}) {
        // The name and the extra step are copied into the sink, so they live as long as it does;
        // the call list is reached through the fixture.
        return MakeObject<TestDispatch>(
            [this, name, more](DISPID id, WORD flags, DISPPARAMS* params, VARIANT*) {
                // A call with flags other than DISPATCH_METHOD gets a trailing "?", so comparing
                // with "first:5" checks the flags as well as the id.
                calls.push_back(name + ":" + std::to_string(id) +
                                (flags == DISPATCH_METHOD ? "" : "?"));
                // Calling an empty std::function throws, so the default must be skipped.
                if (more) {
                    more(params);
                }
                return S_OK;
            });
    }

    DWORD Advise(IUnknown* sink) {
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        return cookie;
    }
};

TEST_F(ConnectionPointTest, ContainerFindsOnlyItsPoint) {
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(source->FindConnectionPoint(IID_IDispatch, other.put()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(other);
    EXPECT_EQ(source->FindConnectionPoint(DIID_TestEvents, nullptr), E_POINTER);

    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID_TestEvents));
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
    ComPtr<IUnknown> a, b;
    // COM requires one IUnknown pointer per object, so equal pointers show that the point leads
    // back to this very source.
    container.As(IID_IUnknown, a);
    source.As(IID_IUnknown, b);
    EXPECT_EQ(a.get(), b.get());
}

TEST_F(ConnectionPointTest, EnumeratesTheOnePoint) {
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* got[2] = {};
    // Starts at a value Next cannot deliver here, so the 1 below must have been written by the
    // call.
    ULONG fetched = 9;
    // Two are asked for and one exists: S_FALSE reports the short delivery, and fetched says how
    // many entries are valid.
    EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], point.get());
    // Next hands out a counted reference in a raw pointer, which the receiver has to release.
    got[0]->Release();
    EXPECT_EQ(points->Next(1, got, nullptr), S_FALSE);
    ComPtr<IEnumConnectionPoints> clone;
    ASSERT_EQ(points->Clone(clone.put()), S_OK);
    // The clone takes over the position too: it starts at the end, where the original stood, until
    // it is reset.
    EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);
    ASSERT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(1), S_OK);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    ASSERT_EQ(points->Reset(), S_OK);
    EXPECT_EQ(points->Next(1, got, nullptr), S_OK);
    got[0]->Release();
}

TEST_F(ConnectionPointTest, AdviseGivesCookiesAndEnumerationListsSinks) {
    auto first = Sink("first");
    auto second = Sink("second");
    EXPECT_EQ(Advise(first.get()), 1u);
    EXPECT_EQ(Advise(second.get()), 2u);

    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // The fetched count may be null only when one item is asked for. The refused call must not
    // advance the enumerator, as the next one still gets both sinks.
    EXPECT_EQ(connections->Next(2, data, nullptr), E_POINTER);
    ASSERT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, 1u);
    EXPECT_EQ(data[1].dwCookie, 2u);
    EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(first.get()));
    // Ours, the point's, the enumerator's snapshot and the copy it handed out.
    EXPECT_EQ(first->Count(), 4u);
    data[0].pUnk->Release();
    data[1].pUnk->Release();
    // With the handed-out copies already released, dropping the enumerator frees its snapshot and
    // leaves two references: ours and the point's.
    connections = nullptr;
    EXPECT_EQ(first->Count(), 2u);
}

TEST_F(ConnectionPointTest, AdviseRefusesWhatIsNotASink) {
    // A stale value, to show that a failed Advise resets the cookie to 0.
    DWORD cookie = 7;
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    // A real object that is no event sink, so the refusal depends on its interfaces and not on a
    // null pointer.
    ComPtr<ICreateErrorInfo> notASink;
    ASSERT_EQ(CreateErrorInfo(notASink.put()), S_OK);
    EXPECT_EQ(point->Advise(notASink.get(), &cookie), CONNECT_E_CANNOTCONNECT);
}

TEST_F(ConnectionPointTest, UnadviseOfAnUnknownCookieFails) {
    auto sink = Sink("only");
    const DWORD cookie = Advise(sink.get());
    EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // A cookie is good for one Unadvise; the second finds nothing.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink->Count(), 1u);
}

TEST_F(ConnectionPointTest, FireCallsSinksInOrderWithArgumentsByReference) {
    LONG counter = 1;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_I4;
    arg.plVal = &counter;
    // Each factor leaves a different trace: 1 * 10 + 1 = 11, then 11 * 100 + 1 = 1101. The other
    // order would end at 1011.
    auto times = [&](LONG factor) {
        return [&arg, factor](DISPPARAMS* params) {
            ASSERT_EQ(params->cArgs, 1u);
            // Comparing addresses shows that the sinks get the caller's own argument array and not
            // a copy. The lambda returns void because the ASSERT macros need that.
            ASSERT_EQ(params->rgvarg, &arg);
            *params->rgvarg[0].plVal = *params->rgvarg[0].plVal * factor + 1;
        };
    };
    auto first = Sink("first", times(10));
    auto second = Sink("second", times(100));
    Advise(first.get());
    Advise(second.get());
    ASSERT_EQ(source->Raise(5, &arg, 1), S_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:5", "second:5"}));
    EXPECT_EQ(counter, 1101);
    EXPECT_EQ(arg.vt, VT_BYREF | VT_I4);
}

TEST_F(ConnectionPointTest, EverySinkIsCalledAndTheFirstFailureReturned) {
    auto failing = MakeObject<TestDispatch>([this](DISPID, WORD, DISPPARAMS*, VARIANT*) -> HRESULT {
        calls.push_back("failing");
        return E_ACCESSDENIED;
    });
    auto also = MakeObject<TestDispatch>([this](DISPID, WORD, DISPPARAMS*, VARIANT*) -> HRESULT {
        calls.push_back("also");
        return E_FAIL;
    });
    auto fine = Sink("fine");
    Advise(failing.get());
    Advise(also.get());
    Advise(fine.get());
    // The first failure is kept: neither the later E_FAIL nor the final success replaces it.
    EXPECT_EQ(source->Raise(1, nullptr, 0), E_ACCESSDENIED);
    EXPECT_EQ(calls, (std::vector<std::string>{"failing", "also", "fine:1"}));
}

TEST_F(ConnectionPointTest, SinksMayUnadviseAndAdviseWhileFiring) {
    DWORD secondCookie = 0, firstCookie = 0;
    ComPtr<TestDispatch> late = Sink("late");
    // The cookies are captured by reference because they are assigned only after this sink has
    // been made.
    auto first = Sink("first", [&](DISPPARAMS*) {
        EXPECT_EQ(point->Unadvise(secondCookie), S_OK);
        EXPECT_EQ(point->Unadvise(firstCookie), S_OK);
        DWORD lateCookie = 0;
        EXPECT_EQ(point->Advise(late.get(), &lateCookie), S_OK);
        // Cookies 1 to 3 went to the first three sinks. Two of them are free by now, but numbers
        // are not reused.
        EXPECT_EQ(lateCookie, 4u);
    });
    auto second = Sink("second");
    auto third = Sink("third");
    firstCookie = Advise(first.get());
    secondCookie = Advise(second.get());
    Advise(third.get());
    // From here only the point holds the first sink, and it unadvises itself while called.
    first = nullptr;

    ASSERT_EQ(source->Raise(2, nullptr, 0), S_OK);
    // The second sink was removed before its turn and is skipped; the late one, added during the
    // firing, has to wait for the next event.
    EXPECT_EQ(calls, (std::vector<std::string>{"first:2", "third:2"}));
    calls.clear();
    ASSERT_EQ(source->Raise(3, nullptr, 0), S_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"third:3", "late:3"}));
    EXPECT_EQ(second->Count(), 1u);
}

TEST_F(ConnectionPointTest, SinkMayUnadviseItselfAndBeDestroyed) {
    bool destroyed = false;
    DWORD cookie = 0;
    auto* self = new TestDispatch(
        [&](DISPID, WORD, DISPPARAMS*, VARIANT*) -> HRESULT {
            calls.push_back("self");
            point->Unadvise(cookie);
            return S_OK;
        },
        &destroyed);
    // Our own reference keeps the object alive until the point has taken one.
    self->AddRef();
    cookie = Advise(self);
    self->Release(); // now only the point holds it
    auto after = Sink("after");
    Advise(after.get());
    ASSERT_EQ(source->Raise(1, nullptr, 0), S_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "after:1"}));
}

TEST_F(ConnectionPointTest, NestedFireDefersRemovalToTheOutermost) {
    DWORD victim = 0;
    int depth = 0;
    auto outer = Sink("outer", [&](DISPPARAMS*) {
        // Only the first call raises again; without the counter each nested event would raise
        // another without end.
        if (depth++ == 0) {
            point->Unadvise(victim);
            source->Raise(9, nullptr, 0);
        }
    });
    auto target = Sink("victim");
    auto tail = Sink("tail");
    Advise(outer.get());
    victim = Advise(target.get());
    Advise(tail.get());
    ASSERT_EQ(source->Raise(8, nullptr, 0), S_OK);
    // The nested event 9 runs to its end inside the first sink, then event 8 goes on with the
    // tail. The victim gets neither, although it was advised when event 8 began.
    EXPECT_EQ(calls, (std::vector<std::string>{"outer:8", "outer:9", "tail:9", "tail:8"}));
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
    // Exactly two connections are left, so the removal did take effect once the firing was over.
    EXPECT_EQ(connections->Skip(2), S_OK);
    EXPECT_EQ(connections->Skip(1), S_FALSE);
}

TEST_F(ConnectionPointTest, SinkMayReleaseTheContainerWhileFiring) {
    bool destroyed = false;
    source->destroyed = &destroyed;
    // The sink empties the smart pointer during the call, so the call is made through a plain one,
    // which must not be used afterwards.
    Source* raw = source.get();
    auto releaser = Sink("releaser", [&](DISPPARAMS*) { source = nullptr; });
    auto after = Sink("after");
    Advise(releaser.get());
    Advise(after.get());
    ASSERT_EQ(raw->Raise(4, nullptr, 0), S_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(calls, (std::vector<std::string>{"releaser:4", "after:4"}));
    // The point outlives its container without a dangling back pointer.
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point->GetConnectionPointContainer(container.put()), E_UNEXPECTED);
    EXPECT_FALSE(container);
}

} // namespace
