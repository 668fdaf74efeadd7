/*
 * Checks how VARIANT values are cleared, copied and converted, both as raw structures and through
 * the owning comrt::Variant. Ownership is observed from outside: interfaces by the reference count
 * of a TestDispatch, strings by comparing pointers and text. Raw values are built by hand, with vt
 * set to match the union member in use, because the functions go by that tag. A plain string or
 * interface belongs to its VARIANT, while a by-reference value only points at something owned
 * elsewhere.
 */
#include "test_dispatch.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/variant.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using comrt::ComPtr;
using comrt::MakeObject;
using comrt::test::TestDispatch;

// Takes the length from the BSTR itself, so embedded NULs are compared too. The view is valid only
// while the VARIANT keeps its string.
std::u16string_view Text(const VARIANT& v) {
    return {v.bstrVal, SysStringLen(v.bstrVal)};
}

TEST(Variant, ClearFreesTheValueAndReleasesInterfaces) {
    ComPtr<TestDispatch> object = MakeObject<TestDispatch>();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = object.get();
    // Storing the raw pointer takes no reference, so this supplies the one that VariantClear gives
    // back.
    object->AddRef();
    ASSERT_EQ(object->Count(), 2u);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(object->Count(), 1u);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"freed by VariantClear (ASan sees a leak otherwise)");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, ClearLeavesByReferenceTargetsAlone) {
    BSTR owned = SysAllocString(u"still mine");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &owned;
    // Were the target freed here, the comparison and SysFreeString below would work on released
    // memory.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(std::u16string_view(owned, SysStringLen(owned)), u"still mine");
    SysFreeString(owned);
}

class VariantBadType : public ::testing::TestWithParam<VARTYPE> {};

TEST_P(VariantBadType, IsRefusedWithoutTouchingTheValue) {
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    v.vt = GetParam();
    v.byref = reinterpret_cast<void*>(0x1); // must never be dereferenced
    VARIANT dest;
    VariantInit(&dest);
    // The refused clear leaves vt as it was, so the same bad value can serve the calls that
    // follow.
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, GetParam());
    EXPECT_EQ(VariantCopy(&dest, &v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopyInd(&dest, &v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&dest, &v, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(dest.vt, VT_EMPTY);
}

INSTANTIATE_TEST_SUITE_P(Cases, VariantBadType,
                         ::testing::Values(VARTYPE{15}, VARTYPE{VT_VARIANT}, VARTYPE{VT_VOID},
                                           VARTYPE{VT_PTR}, VARTYPE{VT_LPWSTR}, VARTYPE{0x0FFF},
                                           VARTYPE{VT_BYREF | VT_EMPTY},
                                           VARTYPE{VT_BYREF | VT_NULL}, VARTYPE{VT_VECTOR | VT_I4},
                                           VARTYPE{VT_RESERVED | VT_I4},
                                           // Held by value, SAFEARRAYs and records are refused.
                                           VARTYPE{VT_ARRAY | VT_I4}, VARTYPE{VT_RECORD}));

TEST(Variant, CopyIsDeepForStringsAndSharesInterfaces) {
    ComPtr<TestDispatch> object = MakeObject<TestDispatch>();
    comrt::Variant source = comrt::Variant::Dispatch(object.get());
    comrt::Variant target = comrt::Variant::String(u"overwritten");
    ASSERT_EQ(VariantCopy(target, source), S_OK);
    EXPECT_EQ(target->pdispVal, object.get());
    // object, source and target hold one reference each; the string that target held before has
    // been replaced.
    EXPECT_EQ(object->Count(), 3u);

    const OLECHAR chars[] = {u'x', u'\0', u'y'};
    comrt::Variant text = comrt::Variant::String({chars, 3});
    ASSERT_EQ(VariantCopy(target, text), S_OK);
    // Overwriting target with the string released its interface, from 3 to 2.
    EXPECT_EQ(object->Count(), 2u);
    EXPECT_NE(target->bstrVal, text->bstrVal);
    EXPECT_EQ(Text(*target.get()), std::u16string_view(chars, 3));
    // Copying a value onto itself must not clear the destination first, or the text would be gone
    // before it was read.
    EXPECT_EQ(VariantCopy(target, target), S_OK);
    EXPECT_EQ(Text(*target.get()), std::u16string_view(chars, 3));
}

TEST(Variant, CopyOfByReferenceCopiesThePointer) {
    LONG value = 5;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &value;
    comrt::Variant copy;
    // Only the address is copied, so value has to outlive copy.
    ASSERT_EQ(VariantCopy(copy, &ref), S_OK);
    EXPECT_EQ(copy.vt(), VT_BYREF | VT_I4);
    EXPECT_EQ(copy->plVal, &value);
}

TEST(Variant, CopyIndFollowsReferences) {
    BSTR text = SysAllocString(u"referenced");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    comrt::Variant copy;
    ASSERT_EQ(VariantCopyInd(copy, &ref), S_OK);
    EXPECT_EQ(copy.vt(), VT_BSTR);
    // Following the reference allocates a separate string, which is why text is still freed by
    // hand below while copy frees its own.
    EXPECT_NE(copy->bstrVal, text);
    EXPECT_EQ(Text(*copy.get()), u"referenced");
    SysFreeString(text);

    comrt::Variant inner = comrt::Variant::I4(42);
    VARIANT toVariant;
    VariantInit(&toVariant);
    toVariant.vt = VT_BYREF | VT_VARIANT;
    toVariant.pvarVal = inner.get();
    // The result takes the type of the inner value, VT_I4, and not VT_VARIANT. The previous string
    // in copy is replaced.
    ASSERT_EQ(VariantCopyInd(copy, &toVariant), S_OK);
    EXPECT_EQ(copy.vt(), VT_I4);
    EXPECT_EQ(copy->lVal, 42);

    // A reference to a reference to a VARIANT is not followed twice.
    VARIANT twice;
    VariantInit(&twice);
    twice.vt = VT_BYREF | VT_VARIANT;
    twice.pvarVal = &toVariant;
    EXPECT_EQ(VariantCopyInd(copy, &twice), E_INVALIDARG);

    VARIANT nullRef;
    VariantInit(&nullRef);
    nullRef.vt = VT_BYREF | VT_I4;
    nullRef.plVal = nullptr;
    EXPECT_EQ(VariantCopyInd(copy, &nullRef), E_INVALIDARG);
}

// Source and destination are one VARIANT, and the 16-byte DECIMAL overlays both vt and the pointer
// at offset 8. The pointer must therefore be read before the value is written, and vt must hold
// VT_DECIMAL afterwards although d.wReserved is 0. The value 15 with scale 1 stands for 1.5.
TEST(Variant, CopyIndInPlaceReplacesTheReference) {
    DECIMAL d{};
    d.scale = 1;
    d.Lo64 = 15;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_DECIMAL;
    v.pdecVal = &d;
    ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
    EXPECT_EQ(v.vt, VT_DECIMAL);
    EXPECT_EQ(v.decVal.Lo64, 15u);
    EXPECT_EQ(v.decVal.scale, 1);
}

TEST(VariantOwner, CopiesMovesAndDetaches) {
    ComPtr<TestDispatch> object = MakeObject<TestDispatch>();
    {
        comrt::Variant a = comrt::Variant::Unknown(object.get());
        comrt::Variant b = a;
        EXPECT_EQ(object->Count(), 3u);
        // Moving passes the reference on, so the count stays at 3 and b is left empty.
        comrt::Variant c = std::move(b);
        EXPECT_EQ(b.vt(), VT_EMPTY);
        EXPECT_EQ(object->Count(), 3u);
        // detach makes raw the owner, and a raw VARIANT has no destructor, so it is cleared by
        // hand. That leaves object and a, a count of 2.
        VARIANT raw = c.detach();
        EXPECT_EQ(c.vt(), VT_EMPTY);
        VariantClear(&raw);
        EXPECT_EQ(object->Count(), 2u);
    }
    EXPECT_EQ(object->Count(), 1u);
    comrt::Variant n = comrt::Variant::I4(7);
    // Converts in place: the same VARIANT is source and destination.
    ASSERT_EQ(n.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(Text(*n.get()), u"7");
}

} // namespace
