/*
 * Calls C++ virtual methods and one plain function through DispCallFunc, and checks that arguments
 * and results arrive intact. The tests describe a call with two parallel arrays, one of types and
 * one of VARIANT pointers, and select a method by its byte offset in the vtable. The
 * implementation combines its arguments into sums or records them, so a lost or misread argument
 * shows up in the result. The declaration order of the interface and the slot numbers in the tests
 * must change together.
 */
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/variant.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <string>

using comrt::Variant;

namespace {

// A vtable with the signatures DispCallFunc has to get right: small integers, doubles and
// floats (their own registers), a VARIANT by value (in memory), 64-bit values, and results of
// each kind.
struct Mixed {
    // With no base interface, this is slot 0 and the methods below follow as slots 1 to 6.
    // Inserting or reordering a method shifts the numbers the tests pass to Slot.
    virtual HRESULT STDMETHODCALLTYPE First(SHORT a, LONG b, DOUBLE c, FLOAT d, BSTR e, LONGLONG f,
                                            VARIANT_BOOL g, DOUBLE* out) = 0;
    virtual DOUBLE STDMETHODCALLTYPE Half(DOUBLE value) = 0;
    virtual LONG STDMETHODCALLTYPE Length(VARIANT value, LONG extra) = 0;
    virtual void STDMETHODCALLTYPE Note(LONG value) = 0;
    virtual VARIANT STDMETHODCALLTYPE MakeVariant(LONG value) = 0;
    virtual LONG STDMETHODCALLTYPE Narrow(SHORT a, BYTE b, USHORT c, CHAR d, ULONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Many(LONG a1, LONG a2, LONG a3, LONG a4, LONG a5, LONG a6,
                                           LONG a7, DOUBLE d1, DOUBLE d2, DOUBLE d3, DOUBLE d4,
                                           DOUBLE d5, DOUBLE d6, DOUBLE d7, DOUBLE d8, DOUBLE d9,
                                           LONG* sum) = 0;
};

struct MixedImpl final : Mixed {
    // Keeps a copy of the string, since the BSTR argument still belongs to the caller after the
    // call.
    std::u16string text;
    LONG noted = 0;
    HRESULT STDMETHODCALLTYPE First(SHORT a, LONG b, DOUBLE c, FLOAT d, BSTR e, LONGLONG f,
                                    VARIANT_BOOL g, DOUBLE* out) override {
        text.assign(e, SysStringLen(e));
        *out = a + b + c + static_cast<DOUBLE>(d) + static_cast<DOUBLE>(f) + (g ? 1000.0 : 0.0);
        // A success code other than S_OK lets the test tell the method's own result from the
        // status DispCallFunc returns.
        return S_FALSE;
    }
    DOUBLE STDMETHODCALLTYPE Half(DOUBLE value) override { return value / 2; }
    LONG STDMETHODCALLTYPE Length(VARIANT value, LONG extra) override {
        // Returning -1 exposes a VARIANT whose type tag did not survive being passed by value. The
        // string is only measured, not freed, because the caller's Variant still owns it.
        return value.vt == VT_BSTR ? static_cast<LONG>(SysStringLen(value.bstrVal)) + extra : -1;
    }
    void STDMETHODCALLTYPE Note(LONG value) override { noted = value; }
    VARIANT STDMETHODCALLTYPE MakeVariant(LONG value) override {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        // Tripling makes the result differ from the argument, so an echoed input would not pass.
        v.lVal = value * 3;
        return v;
    }
    LONG STDMETHODCALLTYPE Narrow(SHORT a, BYTE b, USHORT c, CHAR d, ULONG* out) override {
        *out = static_cast<ULONG>(c) + b;
        // The signed arguments go into the return value and the unsigned ones into the out
        // parameter, so each kind of widening is checked separately.
        return a * 1000 + d;
    }
    HRESULT STDMETHODCALLTYPE Many(LONG a1, LONG a2, LONG a3, LONG a4, LONG a5, LONG a6, LONG a7,
                                   DOUBLE d1, DOUBLE d2, DOUBLE d3, DOUBLE d4, DOUBLE d5, DOUBLE d6,
                                   DOUBLE d7, DOUBLE d8, DOUBLE d9, LONG* sum) override {
        *sum = a1 + a2 + a3 + a4 + a5 + a6 + a7 +
               static_cast<LONG>(d1 + d2 + d3 + d4 + d5 + d6 + d7 + d8 + d9);
        return S_OK;
    }
};

// DispCallFunc takes a byte offset, not an index: with 8-byte pointers, slot 6 is offset 48.
constexpr ULONG_PTR Slot(int n) {
    return static_cast<ULONG_PTR>(n) * sizeof(void*);
}

TEST(DispCallFunc, PassesEachKindOfArgumentInItsPlace) {
    MixedImpl object;
    Variant a = Variant::I2(1);
    Variant b = Variant::I4(20);
    Variant c = Variant::R8(0.5);
    Variant d;
    d->vt = VT_R4;
    d->fltVal = 0.25f;
    Variant e = Variant::String(u"text");
    Variant f;
    f->vt = VT_I8;
    f->llVal = 300;
    Variant g = Variant::Bool(true);
    DOUBLE out = 0;
    VARIANT outRef;
    // A by-reference argument passes the stored pointer itself, so the method writes straight into
    // the local variable. The variable must outlive the call.
    outRef.vt = VT_BYREF | VT_R8;
    outRef.pdblVal = &out;
    VARTYPE types[] = {VT_I2, VT_I4, VT_R8, VT_R4, VT_BSTR, VT_I8, VT_BOOL, VT_BYREF | VT_R8};
    // Entries follow the parameter order and match types index by index. The object pointer is not
    // listed, which is why the count passed is 8.
    VARIANTARG* args[] = {a.get(), b.get(), c.get(), d.get(), e.get(), f.get(), g.get(), &outRef};
    Variant result;
    // The cast hands over the address of the Mixed part, where the vtable pointer is found; the
    // parameter is an untyped pointer and would convert nothing itself. VT_ERROR as the return
    // type stores the method's HRESULT in scode.
    ASSERT_EQ(DispCallFunc(static_cast<Mixed*>(&object), Slot(0), CC_STDCALL, VT_ERROR, 8, types,
                           args, result.get()),
              S_OK);
    EXPECT_EQ(result.vt(), VT_ERROR);
    EXPECT_EQ(result->scode, S_FALSE);
    EXPECT_EQ(object.text, u"text");
    // The parts add up to 1321.75. Their sizes differ enough that a missing one can be recognised
    // from the wrong total.
    EXPECT_DOUBLE_EQ(out, 1 + 20 + 0.5 + 0.25 + 300 + 1000);
}

TEST(DispCallFunc, ReturnsDoublesLongsVariantsAndNothing) {
    MixedImpl object;
    Mixed* instance = &object;
    Variant value = Variant::R8(5.0);
    VARTYPE r8[] = {VT_R8};
    VARIANTARG* halfArgs[] = {value.get()};
    Variant result;
    ASSERT_EQ(DispCallFunc(instance, Slot(1), CC_STDCALL, VT_R8, 1, r8, halfArgs, result.get()),
              S_OK);
    EXPECT_EQ(result.vt(), VT_R8);
    EXPECT_DOUBLE_EQ(result->dblVal, 2.5);

    Variant text = Variant::String(u"abcd");
    Variant extra = Variant::I4(10);
    VARTYPE lengthTypes[] = {VT_VARIANT, VT_I4};
    // Because the declared type is VT_VARIANT, the whole VARIANT is passed rather than the string
    // inside it. The 4 characters plus 10 give the expected 14.
    VARIANTARG* lengthArgs[] = {text.get(), extra.get()};
    ASSERT_EQ(DispCallFunc(instance, Slot(2), CC_STDCALL, VT_I4, 2, lengthTypes, lengthArgs,
                           result.put()),
              S_OK);
    EXPECT_EQ(result.vt(), VT_I4);
    EXPECT_EQ(result->lVal, 14);

    VARTYPE i4[] = {VT_I4};
    VARIANTARG* noteArgs[] = {extra.get()};
    // VT_EMPTY declares a method without a result. The recorded value is then the only evidence
    // that the call took place.
    ASSERT_EQ(DispCallFunc(instance, Slot(3), CC_STDCALL, VT_EMPTY, 1, i4, noteArgs, result.put()),
              S_OK);
    EXPECT_EQ(result.vt(), VT_EMPTY);
    EXPECT_EQ(object.noted, 10);

    // A returned VARIANT becomes the result itself instead of being wrapped, so the type seen is
    // VT_I4 and the value is 10 * 3.
    ASSERT_EQ(
        DispCallFunc(instance, Slot(4), CC_STDCALL, VT_VARIANT, 1, i4, noteArgs, result.put()),
        S_OK);
    EXPECT_EQ(result.vt(), VT_I4);
    EXPECT_EQ(result->lVal, 30);
}

// The object pointer, seven longs and the out pointer make nine integer arguments, next to nine
// doubles. The usual 64-bit conventions on Linux have at most eight registers for either kind, so
// both kinds overflow to the stack.
TEST(DispCallFunc, SpillsArgumentsBeyondTheRegistersToTheStack) {
    MixedImpl object;
    Variant longs[7];
    Variant doubles[9];
    VARTYPE types[17];
    VARIANTARG* args[17];
    for (int i = 0; i < 7; ++i) {
        longs[i] = Variant::I4(i + 1);
        types[i] = VT_I4;
        args[i] = longs[i].get();
    }
    // The doubles take indexes 7 to 15, directly after the longs, which leaves 16 for the out
    // pointer.
    for (int i = 0; i < 9; ++i) {
        doubles[i] = Variant::R8(10.0 * (i + 1));
        types[7 + i] = VT_R8;
        args[7 + i] = doubles[i].get();
    }
    LONG sum = 0;
    VARIANT sumRef;
    sumRef.vt = VT_BYREF | VT_I4;
    sumRef.plVal = &sum;
    types[16] = VT_BYREF | VT_I4;
    args[16] = &sumRef;
    Variant result;
    ASSERT_EQ(DispCallFunc(static_cast<Mixed*>(&object), Slot(6), CC_STDCALL, VT_ERROR, 17, types,
                           args, result.get()),
              S_OK);
    EXPECT_EQ(result->scode, S_OK);
    // The longs 1 to 7 add up to 28, and the doubles 10 to 90 add up to 450.
    EXPECT_EQ(sum, 28 + 450);
}

// The values are chosen so that wrong widening shows: 200 read as a signed byte would be -56, and
// 60000 as a signed short would be -5536. Correct widening gives -7 * 1000 - 3 = -7003 and 60000 +
// 200 = 60200.
TEST(DispCallFunc, WidensNarrowIntegersWithTheirSign) {
    MixedImpl object;
    Variant a = Variant::I2(-7);
    Variant b;
    b->vt = VT_UI1;
    b->bVal = 200;
    Variant c;
    c->vt = VT_UI2;
    c->uiVal = 60000;
    Variant d;
    d->vt = VT_I1;
    d->cVal = -3;
    ULONG out = 0;
    VARIANT outRef;
    outRef.vt = VT_BYREF | VT_UI4;
    outRef.pulVal = &out;
    VARTYPE types[] = {VT_I2, VT_UI1, VT_UI2, VT_I1, VT_BYREF | VT_UI4};
    VARIANTARG* args[] = {a.get(), b.get(), c.get(), d.get(), &outRef};
    Variant result;
    ASSERT_EQ(DispCallFunc(static_cast<Mixed*>(&object), Slot(5), CC_STDCALL, VT_I4, 5, types, args,
                           result.get()),
              S_OK);
    EXPECT_EQ(result->lVal, -7003);
    EXPECT_EQ(out, 60200u);
}

// Subtraction depends on order, so swapped arguments would give -7 instead of 7.
LONG STDAPICALLTYPE Subtract(LONG a, LONG b) {
    return a - b;
}

TEST(DispCallFunc, CallsAPlainFunctionWithoutAnInstance) {
    Variant a = Variant::I4(10);
    Variant b = Variant::I4(3);
    VARTYPE types[] = {VT_I4, VT_I4};
    VARIANTARG* args[] = {a.get(), b.get()};
    Variant result;
    // With a null instance the second argument is the function's address rather than a vtable
    // offset, and no object pointer is passed.
    ASSERT_EQ(DispCallFunc(nullptr, reinterpret_cast<ULONG_PTR>(&Subtract), CC_CDECL, VT_I4, 2,
                           types, args, result.get()),
              S_OK);
    EXPECT_EQ(result->lVal, 7);
}

TEST(DispCallFunc, RefusesWhatItCannotCall) {
    MixedImpl object;
    Variant a = Variant::I4(1);
    VARTYPE good[] = {VT_I4};
    VARTYPE bad[] = {VT_RECORD};
    VARIANTARG* args[] = {a.get()};
    Variant result;
    Mixed* instance = &object;
    EXPECT_EQ(DispCallFunc(instance, Slot(3), CC_PASCAL, VT_EMPTY, 1, good, args, result.get()),
              E_INVALIDARG);
    EXPECT_EQ(DispCallFunc(instance, Slot(3), CC_STDCALL, VT_EMPTY, 1, bad, args, result.get()),
              DISP_E_BADVARTYPE);
    // An offset of 3 is not a multiple of the pointer size, so it cannot name a vtable slot.
    EXPECT_EQ(DispCallFunc(instance, 3, CC_STDCALL, VT_EMPTY, 1, good, args, result.get()),
              E_INVALIDARG);
    EXPECT_EQ(DispCallFunc(instance, Slot(3), CC_STDCALL, VT_EMPTY, 1, nullptr, args, result.get()),
              E_INVALIDARG);
    // Every refused call carried the argument 1, so a zero here shows that none of them reached
    // the method.
    EXPECT_EQ(object.noted, 0);
}

} // namespace
