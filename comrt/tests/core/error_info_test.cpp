/*
 * Checks the error object and the per-thread slot that carries it beside an HRESULT. An error is
 * written through one interface and read through another of the same object, then set on a thread
 * and fetched again. Fetching empties the slot, so each error can be read once, and threads do not
 * see each other's errors.
 */
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/error.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using comrt::Bstr;
using comrt::ComPtr;

const GUID kInterface = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};

TEST(ErrorInfo, OneObjectWritesAndReads) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(IID_IErrorInfo, info), S_OK);
    ComPtr<IUnknown> a, b;
    ASSERT_EQ(create.As(IID_IUnknown, a), S_OK);
    ASSERT_EQ(info.As(IID_IUnknown, b), S_OK);
    EXPECT_EQ(a.get(), b.get());

    OLECHAR source[] = u"Wexmoor.Watcher";
    create->SetSource(source);
    create->SetGUID(kInterface);
    create->SetHelpContext(12);
    Bstr text;
    ASSERT_EQ(info->GetSource(text.put()), S_OK);
    EXPECT_EQ(text.view(), u"Wexmoor.Watcher");
    ASSERT_EQ(info->GetDescription(text.put()), S_OK);
    // A field that was never set reads as success with a null string. The text from the call
    // before is gone, so the null comes from this call.
    EXPECT_EQ(text.get(), nullptr);
    GUID g{};
    ASSERT_EQ(info->GetGUID(&g), S_OK);
    EXPECT_TRUE(IsEqualGUID(g, kInterface));
    DWORD context = 0;
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 12u);
}

TEST(ErrorInfo, ReadingTakesItFromTheThread) {
    // An earlier test on this thread may have left an error behind.
    comrt::ClearError();
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);
    EXPECT_FALSE(info);

    // Severity 1, facility 10 and code 76 combine to 0x800A004C; RaiseError must return it
    // unchanged so that callers can return its result directly.
    const HRESULT number = MAKE_HRESULT(1, FACILITY_CONTROL, 76);
    EXPECT_EQ(comrt::RaiseError(number, u"Wexmoor", u"Path not found", kInterface), number);
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr text;
    info->GetDescription(text.put());
    EXPECT_EQ(text.view(), u"Path not found");
    info->GetSource(text.put());
    EXPECT_EQ(text.view(), u"Wexmoor");
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);

    // The first argument is reserved and must be 0.
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, BelongsToTheThreadThatSetIt) {
    comrt::RaiseError(E_FAIL, u"main", u"set on the main thread");
    bool otherSawNone = false;
    bool otherReadOwn = false;
    std::thread other([&] {
        ComPtr<IErrorInfo> info;
        otherSawNone = GetErrorInfo(0, info.put()) == S_FALSE;
        comrt::RaiseError(E_ABORT, u"other", u"set on the other thread");
        if (GetErrorInfo(0, info.put()) == S_OK) {
            Bstr text;
            info->GetSource(text.put());
            otherReadOwn = text.view() == u"other";
        }
        // Left set on purpose: the thread's exit must release it (ASan checks).
        comrt::RaiseError(E_ABORT, u"other", u"left behind");
    });
    // The join also makes the two flags, written by the other thread, readable here without a
    // lock.
    other.join();
    EXPECT_TRUE(otherSawNone);
    EXPECT_TRUE(otherReadOwn);
    ComPtr<IErrorInfo> info;
    // The main thread's error was set before the other thread ran and has survived its reads and
    // writes.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr text;
    info->GetSource(text.put());
    EXPECT_EQ(text.view(), u"main");
}

} // namespace
