/*
 * Exercises the reference-counting helpers through one widget class: interface lookup,
 * destruction, the module's object and lock counts, the class factory and the smart pointer. The
 * widget answers for its interfaces from a static table, lets tests read its count directly, and
 * can report its own destruction or run code during it. The module counts are shared by the tests
 * in this executable, and some tests expect them to start at zero, so a test must drop its objects
 * and locks before it ends.
 */
#include <comrt/cpp/class_factory.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using comrt::ComPtr;
using comrt::MakeObject;

const IID IID_IWidget = {0xA1B2C3D4, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

struct IWidget : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Ping(LONG* value) = 0;
};

// The two COM bases give the object two IUnknown subobjects at different addresses, so a single
// identity across interfaces does not come by itself and has to be checked.
class Widget final : public comrt::Object<Widget, IWidget, ISupportErrorInfo> {
public:
    std::function<void(Widget*)> onDestroy;
    bool* destroyed = nullptr;

    // The hook runs first, while the members are still intact, so it can take and drop references
    // on the dying object. The flag is set only after the hook has returned.
    ~Widget() {
        if (onDestroy) {
            onDestroy(this);
        }
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }

    static comrt::InterfaceTable<Widget> Interfaces() {
        // IWidget derives from IDispatch, so one base serves both identifiers. IID_IUnknown has no
        // entry here, yet queries for it are expected to succeed.
        static constexpr comrt::InterfaceEntry<Widget> table[] = {
            Entry<IWidget>(IID_IWidget),
            Entry<IWidget>(IID_IDispatch),
            Entry<ISupportErrorInfo>(IID_ISupportErrorInfo),
        };
        return table;
    }

    ULONG Count() const { return RefCount(); }

    HRESULT STDMETHODCALLTYPE Ping(LONG* value) override {
        *value = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return IsEqualIID(iid, IID_IWidget) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
};

TEST(Object, QueryInterfaceFollowsTheTable) {
    ComPtr<Widget> widget = MakeObject<Widget>();
    ASSERT_EQ(widget->Count(), 1u);
    EXPECT_EQ(widget->QueryInterface(IID_IWidget, nullptr), E_POINTER);

    // Starting from a non-null value shows that a failed query writes null to the output and does
    // not just leave it alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(widget->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(widget->Count(), 1u);

    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(widget.As(IID_IDispatch, dispatch), S_OK);
    EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<IWidget*>(widget.get()));
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(dispatch.As(IID_ISupportErrorInfo, support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IWidget), S_OK);
    ComPtr<IWidget> back;
    ASSERT_EQ(support.As(IID_IWidget, back), S_OK);
    LONG value = 0;
    back->Ping(&value);
    EXPECT_EQ(value, 7);
    // widget, dispatch, support and back hold one reference each; the failed query added none.
    EXPECT_EQ(widget->Count(), 4u);
}

TEST(Object, IUnknownIsTheSamePointerFromEveryInterface) {
    ComPtr<Widget> widget = MakeObject<Widget>();
    ComPtr<IUnknown> fromWidget, fromSupport;
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(widget.As(IID_ISupportErrorInfo, support), S_OK);
    ASSERT_EQ(
        static_cast<IWidget*>(widget.get())->QueryInterface(IID_IUnknown, fromWidget.put_void()),
        S_OK);
    ASSERT_EQ(support.As(IID_IUnknown, fromSupport), S_OK);
    EXPECT_EQ(fromWidget.get(), fromSupport.get());
    // The two interface pointers differ, but asking either of them for IUnknown must give the same
    // address, since COM compares objects by that pointer.
    EXPECT_NE(static_cast<void*>(support.get()), static_cast<void*>(fromWidget.get()));
    EXPECT_EQ(fromWidget.get(), widget->Identity());
}

TEST(Object, LastReleaseDeletesAndLeavesTheModuleCount) {
    const ULONG before = comrt::ModuleObjectCount();
    bool destroyed = false;
    {
        ComPtr<Widget> widget = MakeObject<Widget>();
        widget->destroyed = &destroyed;
        EXPECT_EQ(comrt::ModuleObjectCount(), before + 1);
        EXPECT_EQ(comrt::ModuleCanUnloadNow(), S_FALSE);
        IWidget* raw = widget.get();
        // This manual reference outlives the smart pointer: the count goes from 1 to 2, back to 1
        // when widget is cleared, and to 0 with the explicit Release, which deletes the object.
        raw->AddRef();
        widget = nullptr;
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(raw->Release(), 0u);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(comrt::ModuleObjectCount(), before);
}

TEST(Object, ReferenceTakenWhileBeingDestroyedDoesNotDeleteTwice) {
    bool destroyed = false;
    ComPtr<Widget> widget = MakeObject<Widget>();
    widget->destroyed = &destroyed;
    // Taking and dropping a reference inside the destructor must not count as another last
    // release; a second delete would run the destructor, and this hook, again.
    widget->onDestroy = [](Widget* self) {
        ComPtr<IWidget> again(self);
        again = nullptr;
    };
    widget = nullptr;
    EXPECT_TRUE(destroyed);
}

TEST(Module, LocksKeepTheModuleLoaded) {
    // Stops at once if an earlier test left an object alive, because the unload checks below would
    // then answer S_FALSE whatever the locks do.
    ASSERT_EQ(comrt::ModuleObjectCount(), 0u);
    EXPECT_EQ(comrt::ModuleCanUnloadNow(), S_OK);
    comrt::ModuleLockServer(TRUE);
    EXPECT_EQ(comrt::ModuleCanUnloadNow(), S_FALSE);
    comrt::ModuleLockServer(FALSE);
    EXPECT_EQ(comrt::ModuleCanUnloadNow(), S_OK);
    // One unlock more than there were locks must leave the unsigned count at 0; if it wrapped
    // round, the module could not unload.
    comrt::ModuleLockServer(FALSE);
    EXPECT_EQ(comrt::ModuleLockCount(), 0u);
}

TEST(ClassFactory, CreatesRefusesAggregationAndLocks) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(comrt::ClassFactory<Widget>::Get(IID_IClassFactory, factory.put_void()), S_OK);
    ComPtr<IWidget> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWidget, widget.put_void()), S_OK);
    LONG value = 0;
    widget->Ping(&value);
    EXPECT_EQ(value, 7);

    ComPtr<IUnknown> none;
    // Any non-null outer object asks for aggregation, so the existing widget will do.
    EXPECT_EQ(factory->CreateInstance(widget.get(), IID_IUnknown, none.put_void()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, none.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(none);

    widget = nullptr;
    // The lock outlives the factory it was taken through: with both pointers dropped the object
    // count is 0, yet unloading stays refused until the lock is taken back.
    factory->LockServer(TRUE);
    factory = nullptr;
    EXPECT_EQ(comrt::ModuleObjectCount(), 0u);
    EXPECT_EQ(comrt::ModuleCanUnloadNow(), S_FALSE);
    comrt::ModuleLockServer(FALSE);
    EXPECT_EQ(comrt::ModuleCanUnloadNow(), S_OK);
}

TEST(ComPtr, OwnsExactlyOneReference) {
    ComPtr<Widget> owner = MakeObject<Widget>();
    Widget* raw = owner.get();
    {
        ComPtr<Widget> copy = owner;
        EXPECT_EQ(raw->Count(), 2u);
        ComPtr<Widget> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(raw->Count(), 2u);
        ComPtr<IWidget> base = moved;
        EXPECT_EQ(raw->Count(), 3u);
        // Resetting to the pointer already held is neutral, so the count stays at 3 and the object
        // survives.
        moved.reset(raw);
        EXPECT_EQ(raw->Count(), 3u);
        moved.reset();
        EXPECT_EQ(raw->Count(), 2u);
    }
    EXPECT_EQ(raw->Count(), 1u);

    // attach takes over a reference without adding one, so the test adds it first: owner and
    // adopted make 2. detach hands it out without a release, still 2, and the receiver must
    // release it.
    raw->AddRef();
    ComPtr<Widget> adopted;
    adopted.attach(raw);
    EXPECT_EQ(raw->Count(), 2u);
    Widget* handed = adopted.detach();
    EXPECT_EQ(raw->Count(), 2u);
    handed->Release();

    Widget* out = nullptr;
    ASSERT_EQ(owner.CopyTo(&out), S_OK);
    EXPECT_EQ(raw->Count(), 2u);
    out->Release();

    ComPtr<IUnknown> empty;
    ComPtr<IDispatch> target;
    // A query through an empty pointer returns an error and does not call through null.
    EXPECT_EQ(empty.As(IID_IDispatch, target), E_POINTER);
    EXPECT_TRUE(empty == nullptr);
}

} // namespace
