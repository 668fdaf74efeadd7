// The binary layout that a client of another language relies on when it reads the structures by
// offset (LP64).
#include <comrt/cpp/bstr.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// On LP64 a plain long is 8 bytes, so these types must rest on a 4-byte integer, or the offsets of
// fields behind them would shift.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
static_assert(sizeof(BOOL) == 4 && sizeof(VARIANT_BOOL) == 2 && sizeof(OLECHAR) == 2);
static_assert(sizeof(HRESULT) == 4 && sizeof(SCODE) == 4 && sizeof(VARTYPE) == 2);
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 &&
              offsetof(GUID, Data4) == 8);
// Eight bytes hold vt and what follows it; the union starts at 8 and ends with the 8-byte pRecInfo
// at 16, which gives 24.
static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, vt) == 0);
static_assert(offsetof(VARIANT, lVal) == 8 && offsetof(VARIANT, bstrVal) == 8 &&
              offsetof(VARIANT, dblVal) == 8 && offsetof(VARIANT, pRecInfo) == 16);
static_assert(sizeof(DECIMAL) == 16 && offsetof(DECIMAL, Hi32) == 4 &&
              offsetof(DECIMAL, Lo64) == 8);
static_assert(sizeof(CY) == 8);
static_assert(sizeof(DISPPARAMS) == 24 && offsetof(DISPPARAMS, rgdispidNamedArgs) == 8 &&
              offsetof(DISPPARAMS, cArgs) == 16 && offsetof(DISPPARAMS, cNamedArgs) == 20);
// The 4-byte dwHelpContext at 32 is followed by 4 bytes of padding, because the pointer pvReserved
// needs 8-byte alignment and so lands on 40. The final scode at 56 is padded the same way up to
// 64.
static_assert(sizeof(EXCEPINFO) == 64 && offsetof(EXCEPINFO, bstrSource) == 8 &&
              offsetof(EXCEPINFO, bstrDescription) == 16 &&
              offsetof(EXCEPINFO, bstrHelpFile) == 24 && offsetof(EXCEPINFO, dwHelpContext) == 32 &&
              offsetof(EXCEPINFO, pvReserved) == 40 &&
              offsetof(EXCEPINFO, pfnDeferredFillIn) == 48 && offsetof(EXCEPINFO, scode) == 56);
static_assert(sizeof(CONNECTDATA) == 16 && offsetof(CONNECTDATA, dwCookie) == 8);
static_assert(VARIANT_TRUE == -1 && VARIANT_FALSE == 0);
// Interfaces are one vtable pointer: no virtual destructor, no extra slots.
static_assert(sizeof(IUnknown) == sizeof(void*) && sizeof(IDispatch) == sizeof(void*));

namespace {

TEST(Layout, DecimalOverlaysTheTypeField) {
    VARIANT v;
    // The non-zero fill makes sure that vt can only equal VT_DECIMAL through the write to decVal.
    std::memset(&v, 0xAB, sizeof v);
    v.decVal.wReserved = VT_DECIMAL;
    EXPECT_EQ(v.vt, VT_DECIMAL);
}

TEST(Layout, BstrHasByteLengthPrefixAndTwoZeroBytes) {
    comrt::Bstr b(u"abc");
    uint32_t prefix = 0;
    // The prefix counts bytes, not characters: three 2-byte units give 6, without the terminator.
    std::memcpy(&prefix, reinterpret_cast<const char*>(b.get()) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(b.get()[3], u'\0');
}

} // namespace
