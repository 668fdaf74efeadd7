// Fuzz target: IDispatch::Invoke on a watcher with arguments decoded from the input (member,
// flags, argument count and types, named arguments, null pointers). Every answer must be a
// failure code or S_OK; nothing may crash, leak or touch memory it does not own. The watcher
// comes from the built module through its class object, as any client gets one.
//
// Folder arguments can never name an existing folder: texts are placed under a root that does
// not exist and the process works in an empty folder, so no watch or scan ever starts.
#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Turns each fuzz input into a single Invoke on a fresh watcher. Input hands out bytes in a fixed
// order: first the member, flags, counts and a mask of null pointers, then the arguments built by
// MakeArg, and last the named argument ids. Targets stores what by-reference arguments point to
// and must therefore outlive the call. The class factory and the empty working folder are set up
// once per process and shared by all runs. After the call the harness frees the result, the
// exception strings and the arguments, so a leak reported by the fuzzer points at the dispatch
// code.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Reading past the end yields 0 and not an error, so input of any length, even none, decodes
    // to a complete call.
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            // The first byte is the most significant: 00 00 01 02 gives 258. Shifting is done
            // unsigned, which is well defined for all bit patterns.
            v = v << 8 | Byte();
        }
        return static_cast<int32_t>(v);
    }
    std::u16string Text() {
        std::u16string text = u"/nonexistent-wexmoor-fuzz/";
        // At most 23 code units follow the root. They may take any 16-bit value, so embedded nulls
        // and lone surrogates occur.
        const uint8_t length = Byte() % 24;
        for (uint8_t i = 0; i < length; ++i) {
            text.push_back(static_cast<char16_t>(Byte() | Byte() << 8));
        }
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Storage the by-reference arguments point into, alive across the call.
struct Targets {
    // One slot per argument. A call has at most five arguments, so no two of them share a slot
    // among the eight.
    LONG longs[8] = {};
    VARIANT_BOOL bools[8] = {};
    BSTR texts[8] = {};
    VARIANT variants[8];
    int next = 0;
    Targets() {
        for (VARIANT& v : variants) {
            VariantInit(&v);
        }
    }
    ~Targets() {
        for (BSTR& t : texts) {
            // Freeing a null BSTR does nothing, so unused slots need no check. Slots are freed
            // with whatever value the call left in them.
            SysFreeString(t);
        }
        for (VARIANT& v : variants) {
            VariantClear(&v);
        }
    }
};

// Builds one argument from the next bytes: the first chooses the kind, the rest its value.
// By-value results own their content and the caller must clear them; by-reference results only
// point into targets.
VARIANT MakeArg(Input& in, Targets& targets, IDispatch* self) {
    VARIANT v;
    VariantInit(&v);
    // Advances for by-value arguments too, so the slot follows the argument's position.
    const int slot = targets.next++ % 8;
    switch (in.Byte() % 16) {
    case 0:
        break;
    case 1:
        v.vt = VT_NULL;
        break;
    case 2:
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(in.Int());
        break;
    case 3:
        v.vt = VT_I4;
        v.lVal = in.Int();
        break;
    case 4:
        v.vt = VT_R8;
        // The division gives mostly fractional values, such as 10 / 7.0 = 1.428..., so conversions
        // to integer types have something to round.
        v.dblVal = static_cast<double>(in.Int()) / 7.0;
        break;
    case 5:
        v.vt = VT_BSTR;
        // detach hands the string to the VARIANT, and the caller's VariantClear frees it.
        v.bstrVal = comrt::Bstr(in.Text()).detach();
        break;
    case 6:
        v.vt = VT_BOOL;
        v.boolVal = (in.Byte() & 1) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case 7:
        v.vt = VT_ERROR;
        // DISP_E_PARAMNOTFOUND in a VT_ERROR is how automation clients pass an omitted optional
        // argument, so half of these take that form.
        v.scode = (in.Byte() & 1) ? DISP_E_PARAMNOTFOUND : in.Int();
        break;
    case 8:
        v.vt = VT_DISPATCH;
        v.pdispVal = (in.Byte() & 1) ? self : nullptr;
        if (v.pdispVal != nullptr) {
            // VariantClear releases the pointer later, so the VARIANT needs a reference of its
            // own. Without it the watcher would lose one it never gained.
            v.pdispVal->AddRef();
        }
        break;
    case 9:
        v.vt = VT_UNKNOWN;
        v.punkVal = nullptr;
        break;
    case 10:
        v.vt = VT_BYREF | VT_I4;
        targets.longs[slot] = in.Int();
        // One byte value in eight gives a null pointer behind a by-reference type.
        v.plVal = (in.Byte() % 8 == 0) ? nullptr : &targets.longs[slot];
        return v;
    case 11:
        v.vt = VT_BYREF | VT_BOOL;
        targets.bools[slot] = static_cast<VARIANT_BOOL>(in.Int());
        v.pboolVal = (in.Byte() % 8 == 0) ? nullptr : &targets.bools[slot];
        return v;
    case 12:
        v.vt = VT_BYREF | VT_BSTR;
        // Releases the slot's old string before it is overwritten.
        SysFreeString(targets.texts[slot]);
        targets.texts[slot] = comrt::Bstr(in.Text()).detach();
        v.pbstrVal = &targets.texts[slot];
        return v;
    case 13:
        v.vt = VT_BYREF | VT_VARIANT;
        VariantClear(&targets.variants[slot]);
        targets.variants[slot].vt = VT_I4;
        targets.variants[slot].lVal = in.Int();
        v.pvarVal = &targets.variants[slot];
        return v;
    case 14:
        v.vt = VT_DATE;
        v.date = static_cast<double>(in.Int()) / 1000.0;
        break;
    default: {
        static const VARTYPE scalars[] = {VT_I1,  VT_UI1,  VT_UI2, VT_UI4, VT_I8, VT_UI8,
                                          VT_INT, VT_UINT, VT_CY,  VT_R4,  99};
        v.vt = scalars[in.Byte() % std::size(scalars)];
        // The value is written without regard to the chosen type, so its bits are read as whatever
        // that type says. None of the types in the table owns memory, so clearing has nothing to
        // free.
        v.llVal = in.Int();
        break;
    }
    }
    return v;
}

const DISPID kMembers[] = {DISPID_StartWatch,
                           DISPID_IsRunning,
                           DISPID_EndWatch,
                           DISPID_AddWatchFolder,
                           0,
                           DISPID_UNKNOWN,
                           1,
                           2};

// Loaded once and kept. A watcher whose type library cannot be read would fail every call
// alike and leave the dispatch code unexercised, so that stops the run at once.
IClassFactory* Factory() {
    // The initialiser runs on the first call only. The factory's reference is never released, so
    // the module stays in use for the whole process.
    static IClassFactory* factory = [] {
        const std::u16string path = comrt::Utf8ToUtf16(WEX_MODULE_PATH);
        HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
        using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
        auto get = module == nullptr
                       ? nullptr
                       : reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(
                             GetProcAddress(module, "DllGetClassObject")));
        IClassFactory* f = nullptr;
        // A module that failed to load also leaves get null, so this one test covers loading, the
        // lookup and the class object.
        if (get == nullptr || FAILED(get(CLSID_FileChangeNotification, IID_IClassFactory,
                                         reinterpret_cast<void**>(&f)))) {
            std::abort();
        }
        comrt::ComPtr<_FileChangeNotification> probe;
        comrt::ComPtr<ITypeInfo> info;
        if (FAILED(f->CreateInstance(nullptr, IID__FileChangeNotification, probe.put_void())) ||
            FAILED(probe->GetTypeInfo(0, 0, info.put()))) {
            std::abort();
        }
        return f;
    }();
    return factory;
}

// The folder is removed again when the process ends.
struct EmptyFolder {
    // The process id keeps fuzzers running side by side out of each other's folder.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("wex_invoke_fuzz_" + std::to_string(::getpid()));
    EmptyFolder() {
        std::filesystem::create_directories(path);
        if (::chdir(path.c_str()) != 0) {
            std::abort();
        }
    }
    ~EmptyFolder() {
        std::error_code ignored;
        // Steps out before removing, because some systems refuse to delete a current directory.
        // The error_code overloads keep the destructor from throwing during exit.
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(path, ignored);
    }
};

void WorkInEmptyFolder() {
    // Constructed on the first call and destroyed at process exit; later calls do nothing.
    static EmptyFolder folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WorkInEmptyFolder();
    Input in(data, size);
    comrt::ComPtr<_FileChangeNotification> watcher;
    if (FAILED(
            Factory()->CreateInstance(nullptr, IID__FileChangeNotification, watcher.put_void()))) {
        std::abort();
    }
    const uint8_t pick = in.Byte();
    // Below 0xF0 the byte picks from the table: 13 % 8 = 5 gives DISPID_UNKNOWN. The 16 highest
    // values take four more bytes as an arbitrary id.
    const DISPID id = pick < 0xF0 ? kMembers[pick % std::size(kMembers)] : in.Int();
    // Five bits: the four DISPATCH_ flags 1, 2, 4 and 8 in any mix, and one bit beyond them.
    const WORD flags = static_cast<WORD>(in.Byte() & 0x1F);
    const UINT argCount = in.Byte() % 6;
    // Named arguments are part of the total, so their count is capped by it: a byte giving 2 with
    // one argument becomes 1.
    const UINT namedCount = std::min<UINT>(in.Byte() % 3, argCount);
    const uint8_t pointers = in.Byte();

    // Lives until the function returns, after the arguments pointing into it have been cleared.
    Targets targets;
    std::vector<VARIANT> args;
    for (UINT i = 0; i < argCount; ++i) {
        args.push_back(MakeArg(in, targets, watcher.get()));
    }
    std::vector<DISPID> named;
    for (UINT i = 0; i < namedCount; ++i) {
        const uint8_t which = in.Byte() % 4;
        // 0 gives DISPID_PROPERTYPUT, 1 and 2 give the parameter ids 0 and 1, and 3 gives an
        // arbitrary id.
        named.push_back(which == 0 ? DISPID_PROPERTYPUT : which == 3 ? in.Int() : which - 1);
    }
    DISPPARAMS params{args.data(), named.data(), argCount, namedCount};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argError = 0;
    // Each low bit of pointers nulls one parameter: a value of 5 passes no params and no exception
    // record but keeps the result and the argument index.
    watcher->Invoke(id, IID_NULL, 0, flags, (pointers & 1) ? nullptr : &params,
                    (pointers & 2) ? nullptr : &result, (pointers & 4) ? nullptr : &exception,
                    (pointers & 8) ? nullptr : &argError);
    VariantClear(&result);
    // The record starts zeroed, so strings that the call did not fill are null and freeing them
    // does nothing.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    for (VARIANT& arg : args) {
        // Clearing a by-reference VARIANT leaves its target alone; the destructor of Targets frees
        // those.
        VariantClear(&arg);
    }
    return 0;
}
