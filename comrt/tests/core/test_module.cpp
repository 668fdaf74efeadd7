// A shared module built twice (TEST_MODULE names its entry points) and with default visibility,
// so that only the helper's own attributes keep the two modules' object counts apart.
#include <comrt/cpp/object.h>

#define TEST_MODULE_CAT2(a, b) a##b
#define TEST_MODULE_CAT(a, b) TEST_MODULE_CAT2(a, b)
#define TEST_MODULE_NAME(suffix) TEST_MODULE_CAT(TEST_MODULE, suffix)

namespace {

class Thing final : public comrt::Object<Thing, IUnknown> {
public:
    static comrt::InterfaceTable<Thing> Interfaces() {
        static constexpr comrt::InterfaceEntry<Thing> table[] = {
            Entry<IUnknown>(IID_IUnknown),
        };
        return table;
    }
};

} // namespace

extern "C" IUnknown* TEST_MODULE_NAME(Create)() {
    return comrt::MakeObject<Thing>().detach();
}
extern "C" ULONG TEST_MODULE_NAME(Objects)() {
    return comrt::ModuleObjectCount();
}
extern "C" HRESULT TEST_MODULE_NAME(CanUnloadNow)() {
    return comrt::ModuleCanUnloadNow();
}
