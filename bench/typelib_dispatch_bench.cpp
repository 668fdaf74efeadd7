// The cost of a late-bound call against the early-bound one: IDispatch::Invoke of a method with
// two arguments, one of them by reference, against the same method called through the vtable,
// and GetIDsOfNames of one name against that Invoke. Goals: Invoke at most 100 times the direct
// call, GetIDsOfNames at most one Invoke. Prints the times and the ratios of one run; exits 1
// when a goal is missed, 2 when the type library cannot be loaded. --quick: fewer rounds.
#include "widget_object.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using namespace typelib_test;

namespace {

constexpr DISPID kAccumulate = 0x60030008;
constexpr double kInvokeGoal = 100.0;
constexpr double kLookupGoal = 1.0;
constexpr const char* kMeasureSwitch = "--measure";

using Figures = std::array<double, 3>;

bool HasSwitch(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

bool Quick(int argc, char** argv) {
    const char* env = std::getenv("WEX_BENCH_QUICK");
    return HasSwitch(argc, argv, "--quick") ||
           (env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0);
}

template <class Body>
double NanosecondsPerCall(int iterations, Body& body) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        body();
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / iterations;
}

// The three kinds take turns in short rounds, each round in another order, so that a clock change
// or a neighbour's burst falls on all of them alike; the fastest round of each kind is its least
// disturbed figure.
template <class A, class B, class C>
Figures FastestRounds(int rounds, int iterations, A& a, B& b, C& c) {
    Figures best{1e300, 1e300, 1e300};
    // Warms the caches and the branch predictors before anything counts.
    NanosecondsPerCall(iterations, a);
    NanosecondsPerCall(iterations, b);
    NanosecondsPerCall(iterations, c);
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            const int kind = (round + k) % 3;
            const double t = kind == 0   ? NanosecondsPerCall(iterations, a)
                             : kind == 1 ? NanosecondsPerCall(iterations, b)
                                         : NanosecondsPerCall(iterations, c);
            best[static_cast<size_t>(kind)] = std::min(best[static_cast<size_t>(kind)], t);
        }
    }
    return best;
}

// One process's figures: direct, Invoke, GetIDsOfNames in nanoseconds per call.
int Measure(bool quick) {
    ITypeLib* lib = nullptr;
    const std::string file = COMRT_TEST_TLB;
    const std::u16string path(file.begin(), file.end());
    if (FAILED(LoadTypeLib(path.c_str(), &lib))) {
        std::fprintf(stderr, "cannot load %s\n", file.c_str());
        return 2;
    }
    ITypeInfo* info = nullptr;
    lib->GetTypeInfoOfGuid(kWidgetIid, &info);
    comrt::ComPtr<Widget> widget = comrt::MakeObject<Widget>(info);
    info->Release();
    lib->Release();

    // Read through a volatile pointer, so that the compiler cannot see the call's target.
    _Widget* volatile early = widget.get();
    LONG total = 0;
    auto direct = [&] { early->Accumulate(1, &total); };

    VARIANT args[2];
    args[1].vt = VT_I4;
    args[1].lVal = 1;
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &total;
    DISPPARAMS params{args, nullptr, 2, 0};
    IDispatch* volatile late = widget.get();
    HRESULT invoked = S_OK;
    auto invoke = [&] {
        invoked = late->Invoke(kAccumulate, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                               nullptr);
    };

    std::u16string name = u"Accumulate";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    auto lookup = [&] { late->GetIDsOfNames(IID_NULL, names, 1, 0, &id); };

    const Figures best = FastestRounds(quick ? 9 : 21, 50000, direct, invoke, lookup);
    if (id != kAccumulate || invoked != S_OK || total <= 0) {
        std::fprintf(stderr, "the calls did not reach Accumulate\n");
        return 2;
    }
    std::printf("%.6f %.6f %.6f\n", best[0], best[1], best[2]);
    return 0;
}

// Each process gets its own address layout, and the two late-bound paths are close enough for a
// layout to decide which of them is faster; the median over several processes is the figure
// that does not depend on one layout.
bool MeasureInChild(const char* self, bool quick, Figures& out) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv{const_cast<char*>(self), const_cast<char*>(kMeasureSwitch)};
    if (quick) {
        argv.push_back(const_cast<char*>("--quick"));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return false;
    }
    std::string text;
    char chunk[256];
    ssize_t n = 0;
    while ((n = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text.c_str(), "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = Quick(argc, argv);
    if (HasSwitch(argc, argv, kMeasureSwitch)) {
        return Measure(quick);
    }
    const int processes = quick ? 3 : 9;
    std::array<std::vector<double>, 3> figures;
    std::vector<double> lookupRatios;
    for (int p = 0; p < processes; ++p) {
        Figures f{};
        if (!MeasureInChild("/proc/self/exe", quick, f)) {
            std::fprintf(stderr, "a measuring process failed\n");
            return 2;
        }
        for (size_t k = 0; k < 3; ++k) {
            figures[k].push_back(f[k]);
        }
        lookupRatios.push_back(f[2] / f[1]);
    }
    const double direct = Median(figures[0]);
    const double invoke = Median(figures[1]);
    const double lookup = Median(figures[2]);

#ifndef NDEBUG
    std::printf("(an unoptimised build: the goals apply to the release preset)\n");
#endif
    const double invokeRatio = invoke / direct;
    const double lookupRatio = lookup / invoke;
    const bool invokeMet = invokeRatio <= kInvokeGoal;
    const bool lookupMet = lookupRatio <= kLookupGoal;
    std::printf("median over %d processes of each one's fastest interleaved round\n", processes);
    std::printf("direct vtable call      %8.2f ns\n", direct);
    std::printf("IDispatch::Invoke       %8.2f ns\n", invoke);
    std::printf("GetIDsOfNames (1 name)  %8.2f ns   (per process %.3f to %.3f of Invoke)\n", lookup,
                *std::min_element(lookupRatios.begin(), lookupRatios.end()),
                *std::max_element(lookupRatios.begin(), lookupRatios.end()));
    std::printf("Invoke / direct         %8.1f   (goal <= %.0f)  %s\n", invokeRatio, kInvokeGoal,
                invokeMet ? "met" : "MISSED");
    std::printf("GetIDsOfNames / Invoke  %8.3f   (goal <= %.0f)    %s\n", lookupRatio, kLookupGoal,
                lookupMet ? "met" : "MISSED");
    return invokeMet && lookupMet ? 0 : 1;
}
