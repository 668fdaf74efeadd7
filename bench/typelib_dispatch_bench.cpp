// The cost of a late-bound call against the early-bound one: IDispatch::Invoke of a method with
// two arguments, one of them by reference, against the same method called through the vtable,
// and GetIDsOfNames of one name against that Invoke. Goals: Invoke at most 100 times the direct
// call, GetIDsOfNames at most one Invoke. Prints the times and the ratios of one run.
#include "widget_object.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace typelib_test;

namespace {

constexpr DISPID kAccumulate = 0x60030008;
constexpr int kIterations = 200000;
constexpr int kRounds = 7;

// The fastest of several rounds, in nanoseconds per call; the minimum is the least disturbed.
template <class Body>
double NanosecondsPerCall(Body body) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kIterations; ++i) {
            body();
        }
        const std::chrono::duration<double, std::nano> elapsed =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / kIterations);
    }
    return best;
}

} // namespace

int main() {
    ITypeLib* lib = nullptr;
    const std::string file = COMRT_TEST_TLB;
    const std::u16string path(file.begin(), file.end());
    if (FAILED(LoadTypeLib(path.c_str(), &lib))) {
        std::fprintf(stderr, "cannot load %s\n", file.c_str());
        return 1;
    }
    ITypeInfo* info = nullptr;
    lib->GetTypeInfoOfGuid(kWidgetIid, &info);
    comrt::ComPtr<Widget> widget = comrt::MakeObject<Widget>(info);
    info->Release();
    lib->Release();

    // Read through a volatile pointer, so that the compiler cannot see the call's target.
    _Widget* volatile early = widget.get();
    LONG total = 0;
    const double direct = NanosecondsPerCall([&] { early->Accumulate(1, &total); });

    VARIANT args[2];
    args[1].vt = VT_I4;
    args[1].lVal = 1;
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &total;
    DISPPARAMS params{args, nullptr, 2, 0};
    IDispatch* volatile late = widget.get();
    const double invoke = NanosecondsPerCall([&] {
        late->Invoke(kAccumulate, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    });

    std::u16string name = u"Accumulate";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    const double lookup =
        NanosecondsPerCall([&] { late->GetIDsOfNames(IID_NULL, names, 1, 0, &id); });

#ifndef NDEBUG
    std::printf("(an unoptimised build: the goals apply to the release preset)\n");
#endif
    const double invokeRatio = invoke / direct;
    const double lookupRatio = lookup / invoke;
    std::printf("direct vtable call      %8.1f ns\n", direct);
    std::printf("IDispatch::Invoke       %8.1f ns\n", invoke);
    std::printf("GetIDsOfNames (1 name)  %8.1f ns\n", lookup);
    std::printf("Invoke / direct         %8.1f   (goal <= 100)  %s\n", invokeRatio,
                invokeRatio <= 100 ? "met" : "MISSED");
    std::printf("GetIDsOfNames / Invoke  %8.2f   (goal <= 1)    %s\n", lookupRatio,
                lookupRatio <= 1 ? "met" : "MISSED");
    return id == kAccumulate && total > 0 ? 0 : 1;
}
