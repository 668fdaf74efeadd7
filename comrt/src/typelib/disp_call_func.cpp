// DispCallFunc: a call through a vtable slot (or to a plain function) whose signature is known
// only at run time, made with libffi.
#include <comrt/ole.h>

#include <ffi.h>

#include <cstdint>
#include <vector>

namespace {

// A VARIANT by value is a 24-byte aggregate; the ABI passes it in memory, which libffi does for
// any struct of that size, so its element layout only has to add up.
ffi_type* VariantType() {
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
    // Size and alignment given up front, so that libffi never writes to this shared object.
    static ffi_type type = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, elements};
    return &type;
}

// DECIMAL is 16 bytes: two eightbytes of integer class.
ffi_type* DecimalType() {
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
    static ffi_type type = {sizeof(DECIMAL), alignof(DECIMAL), FFI_TYPE_STRUCT, elements};
    return &type;
}

// A by-reference or array type is a pointer whatever its base type, so the flags are tested before
// the switch. Null means that the type cannot be passed, and callers turn it into an error.
ffi_type* FfiTypeOf(VARTYPE vt) {
    if (vt & (VT_BYREF | VT_ARRAY)) {
        return &ffi_type_pointer;
    }
    switch (vt) {
    case VT_I1:
        return &ffi_type_sint8;
    case VT_UI1:
        return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL:
        return &ffi_type_sint16;
    case VT_UI2:
        return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT:
        return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT:
        return &ffi_type_uint32;
    case VT_I8:
    case VT_CY:
        return &ffi_type_sint64;
    case VT_UI8:
        return &ffi_type_uint64;
    case VT_R4:
        return &ffi_type_float;
    case VT_R8:
    case VT_DATE:
        return &ffi_type_double;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_PTR:
    case VT_INT_PTR:
    case VT_UINT_PTR:
    case VT_SAFEARRAY:
        return &ffi_type_pointer;
    case VT_VARIANT:
        return VariantType();
    case VT_DECIMAL:
        return DecimalType();
    default:
        return nullptr;
    }
}

// libffi wants the address of each argument's value. A VARIANT is its own value, and a DECIMAL
// overlays the whole VARIANT from its first byte; the other values share the union, so the address
// of llVal serves for all of them.
void* ValueOf(VARIANTARG* arg, VARTYPE vt) {
    if (!(vt & (VT_BYREF | VT_ARRAY)) && (vt == VT_VARIANT || vt == VT_DECIMAL)) {
        return arg;
    }
    return &arg->llVal;
}

// Expects raw to hold at least a full ffi_arg, which is read even for a void result. libffi widens
// small integer results to that size, so they are cut down from word instead of being read at
// their own width.
void StoreResult(VARTYPE vt, const void* raw, VARIANT* result) {
    const auto word = *static_cast<const ffi_arg*>(raw);
    // Sets the result to empty without freeing what it held before, so a caller reusing a VARIANT
    // has to clear it first.
    VariantInit(result);
    result->vt = vt;
    if (vt & (VT_BYREF | VT_ARRAY)) {
        result->byref = *static_cast<void* const*>(raw);
        return;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_VOID:
        result->vt = VT_EMPTY;
        break;
    case VT_I1:
    case VT_UI1:
        result->bVal = static_cast<BYTE>(word);
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        result->iVal = static_cast<SHORT>(word);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_HRESULT:
        result->lVal = static_cast<LONG>(word);
        break;
    case VT_R4:
        result->fltVal = *static_cast<const float*>(raw);
        break;
    case VT_R8:
    case VT_DATE:
        result->dblVal = *static_cast<const double*>(raw);
        break;
    // The returned variant replaces the whole result, including vt, which ends up as the type the
    // callee chose.
    case VT_VARIANT:
        *result = *static_cast<const VARIANT*>(raw);
        break;
    case VT_DECIMAL:
        result->decVal = *static_cast<const DECIMAL*>(raw);
        // The DECIMAL copy covers the bytes of vt, so the type has to be set again after it.
        result->vt = VT_DECIMAL;
        break;
    default:
        result->ullVal = *static_cast<const ULONGLONG*>(raw);
        break;
    }
}

// Argument lists this long stay on the stack.
constexpr UINT kInlineArgs = 16;

// Preparing a call interface costs more than the call itself, and a program makes the same few
// kinds of call over and over, so each thread keeps its recent signatures prepared.
constexpr UINT kCachedArgs = 8;
// Each signature has one possible slot, and a newcomer that lands there replaces the old entry.
constexpr size_t kCacheSlots = 32;

// The prepared cif points at the ffiTypes array beside it, so an entry has to stay where it is and
// cannot be copied to another place. That array has one element more than types, for the instance
// pointer.
struct PreparedCall {
    bool valid = false;
    bool instance = false;
    VARTYPE result = VT_EMPTY;
    UINT count = 0;
    VARTYPE types[kCachedArgs] = {};
    ffi_type* ffiTypes[kCachedArgs + 1] = {};
    ffi_cif cif{};
};

// Different signatures may share a slot, because Matches compares them in full. A method returning
// VT_HRESULT (25) with no arguments gives 0x9E37 ^ 775 = 0x9D30, and modulo 32 that is slot 16.
size_t SignatureSlot(bool instance, VARTYPE result, UINT count, const VARTYPE* types) {
    size_t hash = (instance ? 0x9E37u : 0u) ^ (size_t{result} * 31u) ^ (size_t{count} * 131u);
    for (UINT i = 0; i < count; ++i) {
        hash = hash * 1000003u ^ types[i];
    }
    return hash % kCacheSlots;
}

bool Matches(const PreparedCall& call, bool instance, VARTYPE result, UINT count,
             const VARTYPE* types) {
    // Equal counts are established before the loop, which then reads just the part of types that
    // this entry filled.
    if (!call.valid || call.instance != instance || call.result != result || call.count != count) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        if (call.types[i] != types[i]) {
            return false;
        }
    }
    return true;
}

// The prepared interface for this signature, from the cache or made now; null when a type has
// no native form.
ffi_cif* Prepare(bool instance, VARTYPE result, ffi_type* resultType, UINT count,
                 const VARTYPE* types) {
    // One cache per thread needs no lock. The caller keeps count within kCachedArgs, since the
    // arrays of a slot have no room for more.
    thread_local PreparedCall cache[kCacheSlots];
    PreparedCall& slot = cache[SignatureSlot(instance, result, count, types)];
    if (Matches(slot, instance, result, count, types)) {
        return &slot.cif;
    }
    // The slot is marked unusable before it is overwritten, so an early return cannot leave a
    // half-written entry that matches later.
    slot.valid = false;
    UINT n = 0;
    if (instance) {
        // With an instance, ffiTypes runs one place ahead of types, hence the separate index n.
        slot.ffiTypes[n++] = &ffi_type_pointer;
    }
    for (UINT i = 0; i < count; ++i) {
        slot.types[i] = types[i];
        slot.ffiTypes[n] = FfiTypeOf(types[i]);
        if (!slot.ffiTypes[n]) {
            return nullptr;
        }
        ++n;
    }
    if (ffi_prep_cif(&slot.cif, FFI_DEFAULT_ABI, n, resultType, slot.ffiTypes) != FFI_OK) {
        return nullptr;
    }
    slot.instance = instance;
    slot.result = result;
    slot.count = count;
    slot.valid = true;
    return &slot.cif;
}

// The integer-class arguments of the x86-64 System V convention travel in six registers, in
// order, each widened to 64 bits; extra registers are ignored by the callee. For signatures made
// only of those (the usual automation member: `this`, integers, pointers, an HRESULT result) the
// call goes straight through a six-register function type: libffi's general call costs more
// than fifty times a direct one. Everything else takes libffi.
#if defined(__x86_64__) && !defined(_WIN32)
constexpr UINT kRegisterArgs = 6;

// Floating-point types travel in other registers, a VARIANT goes in memory and a DECIMAL needs two
// registers, so these answer false. A type added here also has to be read correctly by Widened.
bool IntegerClass(VARTYPE vt) {
    if (vt & (VT_BYREF | VT_ARRAY)) {
        return true;
    }
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_HRESULT:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_PTR:
    case VT_INT_PTR:
    case VT_UINT_PTR:
    case VT_SAFEARRAY:
        return true;
    default:
        return false;
    }
}

// Signed types are sign-extended and unsigned ones zero-extended: a VT_I2 of -1 becomes
// 0xFFFFFFFFFFFFFFFF, a VT_UI2 of 0xFFFF stays 0xFFFF. The default reads all 64 bits, which suits
// the pointers and 64-bit integers left over.
uint64_t Widened(const VARIANTARG& arg, VARTYPE vt) {
    if (vt & (VT_BYREF | VT_ARRAY)) {
        return reinterpret_cast<uint64_t>(arg.byref);
    }
    switch (vt) {
    case VT_I1:
        return static_cast<uint64_t>(static_cast<int64_t>(arg.cVal));
    case VT_UI1:
        return arg.bVal;
    case VT_I2:
    case VT_BOOL:
        return static_cast<uint64_t>(static_cast<int64_t>(arg.iVal));
    case VT_UI2:
        return arg.uiVal;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT:
        return static_cast<uint64_t>(static_cast<int64_t>(arg.lVal));
    case VT_UI4:
    case VT_UINT:
        return arg.ulVal;
    default:
        return arg.ullVal;
    }
}

// False means that the function has not been called, so the caller can still make the call through
// libffi. Every check therefore comes before the call itself.
bool CallInRegisters(void (*function)(), void* instance, UINT count, const VARTYPE* types,
                     VARIANTARG* const* args, VARTYPE result, ffi_arg& raw) {
    const UINT total = count + (instance ? 1u : 0u);
    // The instance takes a register too: a method has room for five arguments, a plain function
    // for six.
    if (total > kRegisterArgs ||
        !(result == VT_EMPTY || result == VT_VOID || IntegerClass(result))) {
        return false;
    }
    uint64_t regs[kRegisterArgs] = {};
    UINT n = 0;
    if (instance) {
        regs[n++] = reinterpret_cast<uint64_t>(instance);
    }
    for (UINT i = 0; i < count; ++i) {
        // A null argument is left to the libffi path, which reports it as DISP_E_BADVARTYPE.
        if (!IntegerClass(types[i]) || !args[i]) {
            return false;
        }
        regs[n++] = Widened(*args[i], types[i]);
    }
    using SixRegisters = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    const auto target = reinterpret_cast<SixRegisters>(function);
    // The upper bits of a narrow result, and all of a void one, are undefined here; StoreResult
    // cuts the first to size and ignores the second.
    raw = target(regs[0], regs[1], regs[2], regs[3], regs[4], regs[5]);
    return true;
}
#endif

} // namespace

// S_OK says that the call was made, not that it succeeded: an HRESULT returned by the callee goes
// into pvargResult. With an instance oVft is a byte offset into its vtable; without one it is the
// address of the function.
STDAPI DispCallFunc(void* pvInstance, ULONG_PTR oVft, CALLCONV cc, VARTYPE vtReturn, UINT cActuals,
                    VARTYPE* prgvt, VARIANTARG** prgpvarg, VARIANT* pvargResult) {
    if (cc != CC_STDCALL && cc != CC_CDECL) {
        return E_INVALIDARG;
    }
    if (cActuals && (!prgvt || !prgpvarg)) {
        return E_INVALIDARG;
    }
    void (*function)() = nullptr;
    if (pvInstance) {
        if (oVft % sizeof(void*) != 0) {
            return E_INVALIDARG;
        }
        // An interface pointer leads to a pointer to the vtable. With 8-byte pointers, an oVft of
        // 24 selects slot 3, the first after the three of IUnknown.
        void* const* vtable = *static_cast<void* const* const*>(pvInstance);
        function = reinterpret_cast<void (*)()>(vtable[oVft / sizeof(void*)]);
    } else {
        function = reinterpret_cast<void (*)()>(oVft);
    }
    if (!function) {
        return E_INVALIDARG;
    }
    // FfiTypeOf has no entry for the two void types, so they are handled before it is asked.
    ffi_type* returnType =
        (vtReturn == VT_EMPTY || vtReturn == VT_VOID) ? &ffi_type_void : FfiTypeOf(vtReturn);
    if (!returnType) {
        return DISP_E_BADVARTYPE;
    }

#if defined(__x86_64__) && !defined(_WIN32)
    ffi_arg registerResult = 0;
    if (CallInRegisters(function, pvInstance, cActuals, prgvt, prgpvarg, vtReturn,
                        registerResult)) {
        if (pvargResult) {
            StoreResult(vtReturn, &registerResult, pvargResult);
        }
        return S_OK;
    }
#endif

    const UINT total = cActuals + (pvInstance ? 1u : 0u);
    ffi_type* inlineTypes[kInlineArgs + 1];
    void* inlineValues[kInlineArgs + 1];
    std::vector<ffi_type*> heapTypes;
    std::vector<void*> heapValues;
    ffi_type** types = inlineTypes;
    void** values = inlineValues;
    // The inline arrays hold 17 entries, enough for 16 arguments and an instance. Beyond that the
    // vectors take over, and a failed allocation becomes a status because no exception may leave
    // this C interface.
    if (total > kInlineArgs + 1) {
        try {
            heapTypes.resize(total);
            heapValues.resize(total);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        types = heapTypes.data();
        values = heapValues.data();
    }
    UINT n = 0;
    if (pvInstance) {
        types[n] = &ffi_type_pointer;
        // libffi takes the address of the value, so this is the address of the local pointer and
        // not the instance itself.
        values[n] = &pvInstance;
        ++n;
    }
    for (UINT i = 0; i < cActuals; ++i, ++n) {
        types[n] = FfiTypeOf(prgvt[i]);
        // Checked even when Prepare will supply its own type array, so that a bad type gets
        // DISP_E_BADVARTYPE and not the E_INVALIDARG given for a failed preparation.
        if (!types[n] || !prgpvarg[i]) {
            return DISP_E_BADVARTYPE;
        }
        values[n] = ValueOf(prgpvarg[i], prgvt[i]);
    }

    ffi_cif uncached;
    ffi_cif* cif = nullptr;
    if (cActuals <= kCachedArgs) {
        cif = Prepare(pvInstance != nullptr, vtReturn, returnType, cActuals, prgvt);
        if (!cif) {
            return E_INVALIDARG;
        }
    } else {
        // This cif keeps a pointer to types, which lives until the call below has returned.
        if (ffi_prep_cif(&uncached, FFI_DEFAULT_ABI, total, returnType, types) != FFI_OK) {
            return E_INVALIDARG;
        }
        cif = &uncached;
    }
    // Has room for the largest result, and for the full ffi_arg that libffi may write even when
    // the result is smaller.
    union {
        ffi_arg word;
        double real;
        void* pointer;
        VARIANT variant;
        DECIMAL decimal;
    } raw{};
    ffi_call(cif, function, &raw, values);
    if (pvargResult) {
        StoreResult(vtReturn, &raw, pvargResult);
    } else if (vtReturn == VT_VARIANT) {
        // Nobody receives the variant, so any string or interface it owns is released here.
        VariantClear(&raw.variant);
    }
    return S_OK;
}
