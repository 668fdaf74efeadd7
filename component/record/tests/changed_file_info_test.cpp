/*
 * Checks the record's contract as its clients and its own component see it. Values go in through
 * static setters that take an interface pointer, or through MakeChangedFileInfo from a FileEntry,
 * and come out through COM getters that return an HRESULT and write to an out pointer. The tests
 * cover what an unfilled record reads as, who owns the texts handed out, how sizes and times are
 * carried over, and which objects the setters refuse. A stand-alone implementation of the same
 * interface serves as the object to refuse.
 */
#include "record/changed_file_info.h"

#include "contract/errors.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>
#include <comrt/cpp/variant.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using wex::ChangedFileInfo;

// The getter is passed as a member pointer so that one helper serves the three text properties.
// The result is copied out before the Bstr goes away. The check is EXPECT because ASSERT cannot be
// used in a function that returns a value, so after a failed getter the caller still gets whatever
// text the Bstr holds.
std::basic_string<OLECHAR> ReadText(_ChangedFileInfo* record,
                                    HRESULT (_ChangedFileInfo::*get)(BSTR*)) {
    comrt::Bstr text;
    EXPECT_EQ((record->*get)(text.put()), S_OK);
    return std::basic_string<OLECHAR>(text.view());
}

// Each call makes a new record, so no case can inherit bits from the one before.
std::basic_string<OLECHAR> AttributesString(int32_t attributes) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    ChangedFileInfo::Attributes(record.get(), attributes);
    return ReadText(record.get(), &_ChangedFileInfo::get_AttributesString);
}

// The cases pin down R 0x1, H 0x2, S 0x4, D 0x10, A 0x20, N 0x80, T 0x100 and C 0x800, written
// from the lowest bit up. So 0x920 is 0x800 + 0x100 + 0x20 and reads "ATC". Bits without a letter
// are skipped: 0x848 gives just "C", and the sign bit in 0x80000001 adds nothing to "R".
TEST(ChangedFileInfoAttributesString, LettersFollowTheFixedOrderOfTheBits) {
    const struct {
        int32_t attributes;
        std::basic_string<OLECHAR> text;
    } cases[] = {
        {0, OLESTR("")},          {0x21, OLESTR("RA")},
        {0x30, OLESTR("DA")},     {0x27, OLESTR("RHSA")},
        {0x920, OLESTR("ATC")},   {0x8, OLESTR("")},
        {0x40, OLESTR("")},       {0x200, OLESTR("")},
        {0x848, OLESTR("C")},     {0x80, OLESTR("N")},
        {-1, OLESTR("RHSDANTC")}, {static_cast<int32_t>(0x80000001u), OLESTR("R")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(AttributesString(c.attributes), c.text);
    }
}

TEST(ChangedFileInfo, AnUnfilledRecordReadsEmptyTextsZerosAndEmptyTimes) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    for (auto get : {&_ChangedFileInfo::get_Name, &_ChangedFileInfo::get_Path,
                     &_ChangedFileInfo::get_AttributesString}) {
        BSTR text = nullptr;
        ASSERT_EQ((record.get()->*get)(&text), S_OK);
        // An allocated empty text, not a null one, so that every read is a separate copy.
        EXPECT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text), 0u);
        SysFreeString(text);
    }
    // Starts at 42 so that a getter that reports success without writing is caught; zero would
    // hide it.
    LONG number = 42;
    EXPECT_EQ(record->get_Attributes(&number), S_OK);
    EXPECT_EQ(number, 0);
    number = 42;
    EXPECT_EQ(record->get_Size(&number), S_OK);
    EXPECT_EQ(number, 0);
    for (auto get : {&_ChangedFileInfo::get_TimeCreated, &_ChangedFileInfo::get_TimeLastAccessed,
                     &_ChangedFileInfo::get_TimeLastWritten}) {
        // Starts as a number for the same reason: VT_EMPTY must come from the getter and not from
        // a Variant that was empty already.
        comrt::Variant time = comrt::Variant::I4(7);
        ASSERT_EQ((record.get()->*get)(time.put()), S_OK);
        EXPECT_EQ(time.vt(), VT_EMPTY);
    }
}

TEST(ChangedFileInfo, EveryReadIsAFreshCopyThatTheCallerMayChange) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    ChangedFileInfo::Name(record.get(), OLESTR("report.txt"));
    ChangedFileInfo::Path(record.get(), OLESTR("/data/in/"));
    // One Variant feeds the three time setters and is then altered in place, so a setter that kept
    // the pointer would show the altered text in the reads below.
    comrt::Variant time = comrt::Variant::String(OLESTR("2026-12-22 14:05:09"));
    ChangedFileInfo::TimeCreated(record.get(), *time.get());
    ChangedFileInfo::TimeLastAccessed(record.get(), *time.get());
    ChangedFileInfo::TimeLastWritten(record.get(), *time.get());
    // The record owns its own copy of what it was given.
    time->bstrVal[0] = u'X';

    for (auto get : {&_ChangedFileInfo::get_Name, &_ChangedFileInfo::get_Path}) {
        BSTR first = nullptr;
        BSTR second = nullptr;
        ASSERT_EQ((record.get()->*get)(&first), S_OK);
        ASSERT_EQ((record.get()->*get)(&second), S_OK);
        // Both texts are still allocated here, so different addresses prove two separate copies.
        EXPECT_NE(first, second);
        EXPECT_EQ(std::basic_string_view<OLECHAR>(first), std::basic_string_view<OLECHAR>(second));
        // Spoils the caller's copy; the reads after the loop show that the record's text did not
        // change with it.
        first[0] = u'#';
        SysFreeString(first);
        SysFreeString(second);
    }
    EXPECT_EQ(ReadText(record.get(), &_ChangedFileInfo::get_Name), OLESTR("report.txt"));
    EXPECT_EQ(ReadText(record.get(), &_ChangedFileInfo::get_Path), OLESTR("/data/in/"));

    for (auto get : {&_ChangedFileInfo::get_TimeCreated, &_ChangedFileInfo::get_TimeLastAccessed,
                     &_ChangedFileInfo::get_TimeLastWritten}) {
        comrt::Variant first;
        ASSERT_EQ((record.get()->*get)(first.put()), S_OK);
        ASSERT_EQ(first.vt(), VT_BSTR);
        EXPECT_EQ(std::basic_string_view<OLECHAR>(first->bstrVal), OLESTR("2026-12-22 14:05:09"));
        // Altered before the second read, so the second text shows whether the change reached the
        // record. The first stays alive until the addresses are compared.
        first->bstrVal[0] = u'#';
        comrt::Variant second;
        ASSERT_EQ((record.get()->*get)(second.put()), S_OK);
        ASSERT_EQ(second.vt(), VT_BSTR);
        EXPECT_NE(first->bstrVal, second->bstrVal);
        EXPECT_EQ(std::basic_string_view<OLECHAR>(second->bstrVal), OLESTR("2026-12-22 14:05:09"));
    }
}

// A VT_BYREF argument is resolved when the setter runs: the record keeps "2026-01-02" although the
// variable it referred to gets another text afterwards. Null is kept as VT_NULL and does not turn
// into the VT_EMPTY of an unfilled time.
TEST(ChangedFileInfo, TimeSettersFollowAReferenceAndKeepNull) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    comrt::Variant target = comrt::Variant::String(OLESTR("2026-01-02"));
    comrt::Variant reference = comrt::Variant::ByRef(target.get());
    ChangedFileInfo::TimeLastWritten(record.get(), *reference.get());
    ChangedFileInfo::TimeCreated(record.get(), *comrt::Variant::Null().get());
    target = comrt::Variant::String(OLESTR("changed later"));

    comrt::Variant written;
    ASSERT_EQ(record->get_TimeLastWritten(written.put()), S_OK);
    ASSERT_EQ(written.vt(), VT_BSTR);
    EXPECT_EQ(std::basic_string_view<OLECHAR>(written->bstrVal), OLESTR("2026-01-02"));
    comrt::Variant created;
    ASSERT_EQ(record->get_TimeCreated(created.put()), S_OK);
    EXPECT_EQ(created.vt(), VT_NULL);
}

TEST(ChangedFileInfo, SizesOfTwoGibibytesAndMoreReadAsTheirSignedLow32Bits) {
    const struct {
        uint64_t bytes;
        LONG read;
    } cases[] = {
        {0x7FFFFFFFull, 0x7FFFFFFF},
        {0x80000000ull, INT32_MIN},
        {0xFFFFFFFFull, -1},
        {0x100000007ull, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        wex::FileEntry file;
        file.Name = "big.bin";
        // The first cast drops the upper 32 bits, the second reads the rest as signed: 0x100000007
        // becomes 7 and 0xFFFFFFFF becomes -1. The record then has to pass that value on
        // unchanged.
        file.Size = static_cast<int32_t>(static_cast<uint32_t>(c.bytes));
        comrt::ComPtr<ChangedFileInfo> record = wex::MakeChangedFileInfo("/data/", file);
        LONG size = 0;
        ASSERT_EQ(record->get_Size(&size), S_OK);
        EXPECT_EQ(size, c.read);
    }
}

TEST(ChangedFileInfo, MakeChangedFileInfoFillsEveryFieldFromTheEntry) {
    wex::FileEntry file;
    file.Name = "caf\xC3\xA9-\xFF.txt"; // "café-" and a byte that is not UTF-8
    file.Size = 1234;
    file.Attributes = 0x21;
    // 2026-12-22 14:05:09 as local time since 1601; created and accessed stay null.
    file.TimeLastWritten.ticks = 13442421909 * wex::kTicksPerSecond;
    comrt::ComPtr<ChangedFileInfo> record = wex::MakeChangedFileInfo("/m\xC3\xBC/", file);

    EXPECT_EQ(ReadText(record.get(), &_ChangedFileInfo::get_AttributesString), OLESTR("RA"));
    LONG number = 0;
    ASSERT_EQ(record->get_Attributes(&number), S_OK);
    EXPECT_EQ(number, 0x21);
    ASSERT_EQ(record->get_Size(&number), S_OK);
    EXPECT_EQ(number, 1234);
    // A null time in the entry reads as VT_NULL, unlike the VT_EMPTY of a record that was never
    // filled.
    for (auto get : {&_ChangedFileInfo::get_TimeCreated, &_ChangedFileInfo::get_TimeLastAccessed}) {
        comrt::Variant time;
        ASSERT_EQ((record.get()->*get)(time.put()), S_OK);
        EXPECT_EQ(time.vt(), VT_NULL);
    }
    comrt::Variant expected;
    // The expected text comes from the conversion function itself, so this test checks that the
    // right time is carried over and does not fix the format of the text.
    wex::LocalTimeToVariant(file.TimeLastWritten, expected.get());
    ASSERT_EQ(expected.vt(), VT_BSTR);
    comrt::Variant written;
    ASSERT_EQ(record->get_TimeLastWritten(written.put()), S_OK);
    ASSERT_EQ(written.vt(), VT_BSTR);
    EXPECT_EQ(std::basic_string_view<OLECHAR>(written->bstrVal),
              std::basic_string_view<OLECHAR>(expected->bstrVal));

#ifdef _WIN32
    // The skip leaves the test at once, so the checks that depend on the encoding of names come
    // last and those above still run on Windows.
    GTEST_SKIP() << "expected difference: on Windows the engine's names are in the system's "
                    "ANSI code page, not UTF-8";
#endif
    EXPECT_EQ(ReadText(record.get(), &_ChangedFileInfo::get_Path), OLESTR("/m\u00FC/"));
    // The two bytes C3 A9 decode to one character, while the stray byte FF becomes the lone
    // surrogate 0xDC00 + 0xFF = 0xDCFF, which keeps its value recoverable.
    EXPECT_EQ(ReadText(record.get(), &_ChangedFileInfo::get_Name), OLESTR("caf\u00E9-\xDCFF.txt"));
}

// Implements the interface but is not the component's record.
class ForeignRecord final : public comrt::Object<ForeignRecord, _ChangedFileInfo> {
public:
    // Both ids lead to the same interface, since _ChangedFileInfo extends IDispatch. The table is
    // static so that it still exists after the return.
    static comrt::InterfaceTable<ForeignRecord> Interfaces() {
        static constexpr comrt::InterfaceEntry<ForeignRecord> table[] = {
            Entry<_ChangedFileInfo>(IID__ChangedFileInfo),
            Entry<_ChangedFileInfo>(IID_IDispatch),
        };
        return table;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    // The getters fail and leave their out pointers untouched; the object offers the right
    // interface and nothing else.
    HRESULT STDMETHODCALLTYPE get_AttributesString(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Attributes(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TimeCreated(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TimeLastAccessed(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TimeLastWritten(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Size(LONG*) override { return E_NOTIMPL; }
};

TEST(ChangedFileInfoSetters, RefuseAnyObjectThatIsNotTheComponentsRecord) {
    comrt::ComPtr<ForeignRecord> foreign = comrt::MakeObject<ForeignRecord>();
    comrt::Variant time = comrt::Variant::String(OLESTR("2026-01-02"));
    // The time setters capture the Variant by reference, which holds because it is declared before
    // the vector and outlives it.
    const std::vector<std::function<void(_ChangedFileInfo*)>> setters = {
        [](_ChangedFileInfo* r) { ChangedFileInfo::Name(r, OLESTR("a")); },
        [](_ChangedFileInfo* r) { ChangedFileInfo::Path(r, OLESTR("/a/")); },
        [](_ChangedFileInfo* r) { ChangedFileInfo::Attributes(r, 1); },
        [&](_ChangedFileInfo* r) { ChangedFileInfo::TimeCreated(r, *time.get()); },
        [&](_ChangedFileInfo* r) { ChangedFileInfo::TimeLastAccessed(r, *time.get()); },
        [&](_ChangedFileInfo* r) { ChangedFileInfo::TimeLastWritten(r, *time.get()); },
        [](_ChangedFileInfo* r) { ChangedFileInfo::Size(r, 1); },
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        SCOPED_TRACE(i);
        // A null pointer must be refused with the same error as a foreign object. The casts give
        // both list elements one type, as the range needs.
        for (_ChangedFileInfo* target : {static_cast<_ChangedFileInfo*>(foreign.get()),
                                         static_cast<_ChangedFileInfo*>(nullptr)}) {
            // Caught per call, so one refusal does not keep the remaining setters from being
            // tried.
            try {
                setters[i](target);
                ADD_FAILURE() << "the setter accepted a foreign object";
            } catch (const wex::Error& e) {
                // The low part 0x1B6 is 438, the Automation runtime error whose text is checked
                // next. The cast is needed because the literal is unsigned and HRESULT is signed.
                EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A01B6));
                EXPECT_EQ(e.description, OLESTR("Object doesn't support this property or method"));
                EXPECT_FALSE(e.source.empty());
            }
        }
    }
}

// The counterpart of the refusals: a pointer obtained by QueryInterface is recognised as the
// component's record, and what is set through it is read back from the original pointer.
TEST(ChangedFileInfoSetters, ReachTheRecordThroughItsInterface) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    comrt::ComPtr<_ChangedFileInfo> asInterface;
    ASSERT_EQ(record.As(IID__ChangedFileInfo, asInterface), S_OK);
    ChangedFileInfo::Name(asInterface.get(), OLESTR("x.txt"));
    ChangedFileInfo::Size(asInterface.get(), -5);
    EXPECT_EQ(ReadText(record.get(), &_ChangedFileInfo::get_Name), OLESTR("x.txt"));
    LONG size = 0;
    ASSERT_EQ(record->get_Size(&size), S_OK);
    EXPECT_EQ(size, -5);
}

TEST(ChangedFileInfo, AnswersItsInterfacesAndIsALiveObjectOfTheModule) {
    // Counts are compared with this starting value, since other objects in the process may be
    // alive already.
    const ULONG before = comrt::ModuleObjectCount();
    {
        // Lives only in the inner block, so its release is complete when the count is read again
        // after it.
        comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
        EXPECT_EQ(comrt::ModuleObjectCount(), before + 1);
        EXPECT_EQ(comrt::ModuleCanUnloadNow(), S_FALSE);
        for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID__ChangedFileInfo}) {
            comrt::ComPtr<IUnknown> p;
            EXPECT_EQ(record->QueryInterface(*iid, p.put_void()), S_OK);
            EXPECT_NE(p.get(), nullptr);
        }
        // Points at itself just to be non-null, so that the check below proves a failed
        // QueryInterface clears the out pointer.
        void* none = &none;
        EXPECT_EQ(record->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        UINT count = 0;
        EXPECT_EQ(record->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
    }
    EXPECT_EQ(comrt::ModuleObjectCount(), before);
}

// The record is left unfilled, so the refusal must come from the null check on the pointer and not
// depend on what is stored.
TEST(ChangedFileInfo, NullOutPointersAreRefused) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    EXPECT_EQ(record->get_AttributesString(nullptr), E_POINTER);
    EXPECT_EQ(record->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(record->get_Path(nullptr), E_POINTER);
    EXPECT_EQ(record->get_Attributes(nullptr), E_POINTER);
    EXPECT_EQ(record->get_TimeCreated(nullptr), E_POINTER);
    EXPECT_EQ(record->get_TimeLastAccessed(nullptr), E_POINTER);
    EXPECT_EQ(record->get_TimeLastWritten(nullptr), E_POINTER);
    EXPECT_EQ(record->get_Size(nullptr), E_POINTER);
}

} // namespace
