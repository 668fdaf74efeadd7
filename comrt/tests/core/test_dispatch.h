// A small IDispatch for the tests: Invoke runs a callback the test supplies, and the object
// reports its own destruction, so that tests can see reference counts come back to zero.
#pragma once

#include <comrt/cpp/object.h>
#include <comrt/ole.h>

#include <functional>
#include <utility>

namespace comrt::test {

class TestDispatch final : public Object<TestDispatch, IDispatch> {
public:
    using Handler = std::function<HRESULT(DISPID, WORD, DISPPARAMS*, VARIANT*)>;

    explicit TestDispatch(Handler handler = {}, bool* destroyed = nullptr)
        : handler_(std::move(handler)), destroyed_(destroyed) {}
    ~TestDispatch() {
        if (destroyed_ != nullptr) {
            *destroyed_ = true;
        }
    }

    static InterfaceTable<TestDispatch> Interfaces() {
        static constexpr InterfaceEntry<TestDispatch> table[] = {
            Entry<IDispatch>(IID_IDispatch),
        };
        return table;
    }

    ULONG Count() const { return RefCount(); }
    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        // The handler may release this object; keep it alive for the call.
        ComPtr<TestDispatch> keep(this);
        Handler handler = handler_;
        return handler ? handler(id, flags, params, result) : S_OK;
    }

private:
    Handler handler_;
    bool* destroyed_;
};

} // namespace comrt::test
