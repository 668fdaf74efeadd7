/*
 * Checks VariantChangeType, mainly through a table in which each row names a source, flags, a
 * target type and the expected result or error. The parameterized test builds the source, converts
 * it into a variant that already holds a string, and compares the member that belongs to the
 * target type. Separate tests cover what a table row cannot express: sources that point at other
 * storage, source and destination being the same variant, and objects asked for their default
 * value.
 */
#include "test_dispatch.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/variant.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace {

using comrt::Variant;

// The target type decides which member is compared: text for VT_BSTR, real for VT_R8 and VT_R4,
// integer for numbers, booleans and error codes. Int, Real and Str fill one member and leave the
// others empty; None is for rows that compare none.
struct Expected {
    LONGLONG integer;
    double real;
    std::u16string text;
};

Expected Int(LONGLONG n) {
    return {n, 0, u""};
}
Expected Real(double r) {
    return {0, r, u""};
}
Expected Str(std::u16string t) {
    return {0, 0, std::move(t)};
}
Expected None() {
    return {0, 0, u""};
}

// source is a function, so the test builds its own Variant when it runs instead of the table
// holding one. value is not looked at when hr is a failure.
struct ChangeCase {
    const char* name;
    std::function<Variant()> source;
    USHORT flags;
    VARTYPE target;
    HRESULT hr;
    Expected value;
};

// Lets a failure message print the case by its name.
std::ostream& operator<<(std::ostream& os, const ChangeCase& c) {
    return os << c.name;
}

Variant Text(std::u16string_view s) {
    return Variant::String(s);
}

// Reads the union member that v.vt selects and widens it, so VT_BOOL true gives -1 and a VT_UI1 of
// 255 stays 255. A type not listed gives -999, which no row expects, so a new integer target needs
// its own case here.
LONGLONG IntegerOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1:
        return v.cVal;
    case VT_UI1:
        return v.bVal;
    case VT_I2:
        return v.iVal;
    case VT_UI2:
        return v.uiVal;
    case VT_I4:
        return v.lVal;
    case VT_UI4:
        return v.ulVal;
    case VT_I8:
        return v.llVal;
    case VT_BOOL:
        return v.boolVal;
    case VT_ERROR:
        return v.scode;
    default:
        return -999;
    }
}

class ChangeType : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeType, GivesTheValueOrTheError) {
    const ChangeCase& c = GetParam();
    Variant source = c.source();
    // A string is put in the destination beforehand so that a failed conversion can be seen to
    // leave its type alone.
    Variant dest = Variant::String(u"replaced on success only");
    const HRESULT hr = VariantChangeType(dest, source, c.flags, c.target);
    // The exact code matters, since the rows tell a value out of range (DISP_E_OVERFLOW) from one
    // that cannot be converted (DISP_E_TYPEMISMATCH).
    ASSERT_EQ(hr, c.hr);
    if (FAILED(hr)) {
        EXPECT_EQ(dest.vt(), VT_BSTR);
        return;
    }
    ASSERT_EQ(dest.vt(), c.target);
    switch (c.target) {
    case VT_BSTR:
        // A null BSTR has length 0, so it also passes where empty text is expected.
        EXPECT_EQ(std::u16string_view(dest->bstrVal, SysStringLen(dest->bstrVal)), c.value.text);
        break;
    case VT_R8:
        // Exact comparison works because the expected values, such as -0.125, have exact binary
        // forms.
        EXPECT_EQ(dest->dblVal, c.value.real);
        break;
    case VT_R4:
        EXPECT_EQ(dest->fltVal, static_cast<float>(c.value.real));
        break;
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // Interface pointers share the union's storage, so punkVal serves VT_DISPATCH too. The
        // rows that get here expect a null pointer.
        EXPECT_EQ(dest->punkVal, nullptr);
        break;
    default:
        EXPECT_EQ(IntegerOf(*dest.get()), c.value.integer);
        break;
    }
}

const ChangeCase kCases[] = {
    {"EmptyToI4", [] { return Variant(); }, 0, VT_I4, S_OK, Int(0)},
    {"EmptyToBstr", [] { return Variant(); }, 0, VT_BSTR, S_OK, Str(u"")},
    {"EmptyToBool", [] { return Variant(); }, 0, VT_BOOL, S_OK, Int(VARIANT_FALSE)},
    {"EmptyToNull", [] { return Variant(); }, 0, VT_NULL, S_OK, None()},
    {"EmptyToDispatch", [] { return Variant(); }, 0, VT_DISPATCH, S_OK, None()},
    {"NullToI4", [] { return Variant::Null(); }, 0, VT_I4, DISP_E_TYPEMISMATCH, None()},
    {"NullToBstr", [] { return Variant::Null(); }, 0, VT_BSTR, DISP_E_TYPEMISMATCH, None()},
    {"NullToBool", [] { return Variant::Null(); }, 0, VT_BOOL, DISP_E_TYPEMISMATCH, None()},
    {"NullToEmpty", [] { return Variant::Null(); }, 0, VT_EMPTY, S_OK, None()},
    {"I4ToNull", [] { return Variant::I4(1); }, 0, VT_NULL, DISP_E_TYPEMISMATCH, None()},
    {"I4FitsI2", [] { return Variant::I4(-32768); }, 0, VT_I2, S_OK, Int(-32768)},
    {"I4OverflowsI2", [] { return Variant::I4(40000); }, 0, VT_I2, DISP_E_OVERFLOW, None()},
    {"NegativeOverflowsUI1", [] { return Variant::I4(-1); }, 0, VT_UI1, DISP_E_OVERFLOW, None()},
    {"I4ToR8", [] { return Variant::I4(-7); }, 0, VT_R8, S_OK, Real(-7.0)},
    {"I4ToBstr", [] { return Variant::I4(-123); }, 0, VT_BSTR, S_OK, Str(u"-123")},
    {"I4ToBool", [] { return Variant::I4(2); }, 0, VT_BOOL, S_OK, Int(VARIANT_TRUE)},
    {"ZeroToBool", [] { return Variant::I2(0); }, 0, VT_BOOL, S_OK, Int(VARIANT_FALSE)},
    {"I4ToDispatch", [] { return Variant::I4(1); }, 0, VT_DISPATCH, DISP_E_TYPEMISMATCH, None()},
    {"I4ToError", [] { return Variant::I4(DISP_E_PARAMNOTFOUND); }, 0, VT_ERROR, S_OK,
     Int(DISP_E_PARAMNOTFOUND)},
    {"I2ToError", [] { return Variant::I2(1); }, 0, VT_ERROR, DISP_E_TYPEMISMATCH, None()},
    {"R8HalfToEven", [] { return Variant::R8(2.5); }, 0, VT_I4, S_OK, Int(2)},
    {"R8HalfToEvenUp", [] { return Variant::R8(3.5); }, 0, VT_I4, S_OK, Int(4)},
    {"R8NegativeHalf", [] { return Variant::R8(-2.5); }, 0, VT_I4, S_OK, Int(-2)},
    {"R8RoundsNearest", [] { return Variant::R8(2.6); }, 0, VT_I4, S_OK, Int(3)},
    {"R8OverflowsI4", [] { return Variant::R8(3e9); }, 0, VT_I4, DISP_E_OVERFLOW, None()},
    {"R8RoundsIntoI2Overflow", [] { return Variant::R8(32767.5); }, 0, VT_I2, DISP_E_OVERFLOW,
     None()},
    {"NaNOverflowsI4", [] { return Variant::R8(std::nan("")); }, 0, VT_I4, DISP_E_OVERFLOW, None()},
    {"R8OverflowsR4", [] { return Variant::R8(1e300); }, 0, VT_R4, DISP_E_OVERFLOW, None()},
    {"R8ToR4", [] { return Variant::R8(0.5); }, 0, VT_R4, S_OK, Real(0.5)},
    {"R8ToBstr", [] { return Variant::R8(1.5); }, 0, VT_BSTR, S_OK, Str(u"1.5")},
    {"R8TenthToBstr", [] { return Variant::R8(0.1); }, 0, VT_BSTR, S_OK, Str(u"0.1")},
    {"R8LargeToBstr", [] { return Variant::R8(1e20); }, 0, VT_BSTR, S_OK, Str(u"1E+20")},
    {"R8ToBool", [] { return Variant::R8(0.25); }, 0, VT_BOOL, S_OK, Int(VARIANT_TRUE)},
    {"TrueToI4", [] { return Variant::Bool(true); }, 0, VT_I4, S_OK, Int(-1)},
    {"TrueToUI1", [] { return Variant::Bool(true); }, 0, VT_UI1, S_OK, Int(255)},
    {"TrueToBstr", [] { return Variant::Bool(true); }, 0, VT_BSTR, S_OK, Str(u"-1")},
    {"FalseToBstr", [] { return Variant::Bool(false); }, 0, VT_BSTR, S_OK, Str(u"0")},
    {"TrueToAlphaBstr", [] { return Variant::Bool(true); }, VARIANT_ALPHABOOL, VT_BSTR, S_OK,
     Str(u"True")},
    {"FalseToAlphaBstr", [] { return Variant::Bool(false); }, VARIANT_ALPHABOOL, VT_BSTR, S_OK,
     Str(u"False")},
    {"TrueToR8", [] { return Variant::Bool(true); }, 0, VT_R8, S_OK, Real(-1.0)},
    {"TextToI4", [] { return Text(u"12"); }, 0, VT_I4, S_OK, Int(12)},
    {"SpacedTextToI4", [] { return Text(u"  -12 "); }, 0, VT_I4, S_OK, Int(-12)},
    {"RealTextToI4", [] { return Text(u"2.5"); }, 0, VT_I4, S_OK, Int(2)},
    {"ExponentTextToI4", [] { return Text(u"1e3"); }, 0, VT_I4, S_OK, Int(1000)},
    {"HexTextToI4", [] { return Text(u"&H1F"); }, 0, VT_I4, S_OK, Int(31)},
    {"OctalTextToI4", [] { return Text(u"&O17"); }, 0, VT_I4, S_OK, Int(15)},
    {"WordTextToI4", [] { return Text(u"abc"); }, 0, VT_I4, DISP_E_TYPEMISMATCH, None()},
    {"EmptyTextToI4", [] { return Text(u""); }, 0, VT_I4, DISP_E_TYPEMISMATCH, None()},
    {"TrailingGarbageToI4", [] { return Text(u"12x"); }, 0, VT_I4, DISP_E_TYPEMISMATCH, None()},
    {"BareExponentToI4", [] { return Text(u"1e"); }, 0, VT_I4, DISP_E_TYPEMISMATCH, None()},
    {"InfinityWordToR8", [] { return Text(u"inf"); }, 0, VT_R8, DISP_E_TYPEMISMATCH, None()},
    {"EmbeddedNulToI4",
     [] {
         // The literal is in two pieces so that the 2 does not become part of the octal escape,
         // and the length 3 is given because the view would otherwise end at the NUL. Parsing that
         // stopped there would wrongly accept "1".
         return Text(std::u16string_view(u"1\0"
                                         u"2",
                                         3));
     },
     0, VT_I4, DISP_E_TYPEMISMATCH, None()},
    {"TextOverflowsI2", [] { return Text(u"40000"); }, 0, VT_I2, DISP_E_OVERFLOW, None()},
    {"HugeTextOverflowsI4", [] { return Text(u"99999999999999999999999"); }, 0, VT_I4,
     DISP_E_OVERFLOW, None()},
    {"TextToR8", [] { return Text(u"-0.125"); }, 0, VT_R8, S_OK, Real(-0.125)},
    {"TrueTextToBool", [] { return Text(u"True"); }, 0, VT_BOOL, S_OK, Int(VARIANT_TRUE)},
    {"FalseTextToBool", [] { return Text(u"false"); }, 0, VT_BOOL, S_OK, Int(VARIANT_FALSE)},
    {"MinusOneTextToBool", [] { return Text(u"-1"); }, 0, VT_BOOL, S_OK, Int(VARIANT_TRUE)},
    {"ZeroTextToBool", [] { return Text(u"0"); }, 0, VT_BOOL, S_OK, Int(VARIANT_FALSE)},
    {"WordTextToBool", [] { return Text(u"yes please"); }, 0, VT_BOOL, DISP_E_TYPEMISMATCH, None()},
    {"TextToDispatch", [] { return Text(u"x"); }, 0, VT_DISPATCH, DISP_E_TYPEMISMATCH, None()},
    {"ErrorToI4", [] { return Variant::Error(DISP_E_PARAMNOTFOUND); }, 0, VT_I4, S_OK,
     Int(DISP_E_PARAMNOTFOUND)},
    {"ErrorToI2", [] { return Variant::Error(1); }, 0, VT_I2, DISP_E_TYPEMISMATCH, None()},
    {"ErrorToBool", [] { return Variant::Error(1); }, 0, VT_BOOL, DISP_E_TYPEMISMATCH, None()},
    {"ErrorToError", [] { return Variant::Error(DISP_E_PARAMNOTFOUND); }, 0, VT_ERROR, S_OK,
     Int(DISP_E_PARAMNOTFOUND)},
    {"ErrorToBstr", [] { return Variant::Error(E_FAIL); }, 0, VT_BSTR, DISP_E_TYPEMISMATCH, None()},
    {"NullDispatchToUnknown", [] { return Variant::Dispatch(nullptr); }, 0, VT_UNKNOWN, S_OK,
     None()},
    {"NullDispatchToI4", [] { return Variant::Dispatch(nullptr); }, 0, VT_I4, DISP_E_TYPEMISMATCH,
     None()},
    {"TargetByRef", [] { return Variant::I4(1); }, 0, VT_BYREF | VT_I4, DISP_E_BADVARTYPE, None()},
    {"TargetArray", [] { return Variant::I4(1); }, 0, VT_ARRAY | VT_I4, DISP_E_BADVARTYPE, None()},
    {"TargetVariant", [] { return Variant::I4(1); }, 0, VT_VARIANT, DISP_E_BADVARTYPE, None()},
    {"TargetUnknownType", [] { return Variant::I4(1); }, 0, VARTYPE{77}, DISP_E_BADVARTYPE, None()},
};

// The row's name becomes the end of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ChangeType, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ChangeTypeByRef, ConvertsWhatTheReferencePoints) {
    SHORT small = 300;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I2;
    ref.piVal = &small;
    Variant dest;
    ASSERT_EQ(VariantChangeType(dest, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string_view(dest->bstrVal, SysStringLen(dest->bstrVal)), u"300");
    // 300 fits VT_I2 but is above 255, so the range check applies to the value referred to.
    ASSERT_EQ(VariantChangeType(dest, &ref, 0, VT_UI1), DISP_E_OVERFLOW);

    Variant inner = Variant::String(u"41");
    VARIANT toVariant;
    VariantInit(&toVariant);
    toVariant.vt = VT_BYREF | VT_VARIANT;
    // The reference borrows inner's VARIANT and is not cleared; inner still owns the string.
    // Converting takes two steps, following the pointer and then parsing "41", and inner must
    // remain a string.
    toVariant.pvarVal = inner.get();
    ASSERT_EQ(VariantChangeType(dest, &toVariant, 0, VT_I4), S_OK);
    EXPECT_EQ(dest->lVal, 41);
    EXPECT_EQ(inner.vt(), VT_BSTR);
}

TEST(ChangeTypeInPlace, ReplacesTheSourceOnlyOnSuccess) {
    Variant v = Variant::String(u"42");
    // Source and destination are one variant, so the text must be read before the result
    // overwrites it.
    ASSERT_EQ(VariantChangeType(v, v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt(), VT_I4);
    EXPECT_EQ(v->lVal, 42);
    Variant w = Variant::String(u"not a number");
    ASSERT_EQ(VariantChangeType(w, w, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(std::u16string_view(w->bstrVal, SysStringLen(w->bstrVal)), u"not a number");
}

TEST(ChangeTypeObject, ReadsTheDefaultValueUnlessTold) {
    auto object = comrt::MakeObject<comrt::test::TestDispatch>(
        [](DISPID id, WORD flags, DISPPARAMS*, VARIANT* result) -> HRESULT {
            // Answers a property get of DISPID_VALUE and refuses other requests, so a conversion
            // that asks in another way fails.
            if (id != DISPID_VALUE || flags != DISPATCH_PROPERTYGET || result == nullptr) {
                return DISP_E_MEMBERNOTFOUND;
            }
            result->vt = VT_BSTR;
            // The value is text, so reaching VT_I4 takes a second conversion, from "17" to 17. The
            // string passes to the caller through result.
            result->bstrVal = SysAllocString(u"17");
            return S_OK;
        });
    Variant v = Variant::Dispatch(object.get());
    Variant dest;
    ASSERT_EQ(VariantChangeType(dest, v, 0, VT_I4), S_OK);
    EXPECT_EQ(dest->lVal, 17);
    // With this flag the object is not asked for its value, and an object as such has no number.
    EXPECT_EQ(VariantChangeType(dest, v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    // An interface target takes the object itself, not its default value, even without the flag.
    ASSERT_EQ(VariantChangeType(dest, v, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(dest.vt(), VT_UNKNOWN);
    EXPECT_EQ(dest->punkVal, static_cast<IUnknown*>(object.get()));
    // Both variants let go of the object before the count is read, so a reference that a
    // conversion failed to release would show as more than 1.
    dest.clear();
    v.clear();
    EXPECT_EQ(object->Count(), 1u);
}

} // namespace
