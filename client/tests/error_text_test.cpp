// How errors read in the message box, and the time labels of the result window.
#include "com_error.h"
#include "error_box.h"
#include "time_label.h"

#include "contract/errors.h"

#include <comrt/cpp/runtime_error.h>
#include <comrt/cpp/variant.h>

#include <gtest/gtest.h>

namespace {

TEST(ErrorNumberTest, RuntimeErrorsShowTheirOwnNumberAndOthersTheSignedHresult) {
    struct Case {
        HRESULT number;
        long shown;
    };
    // With 0x800A in the high half (failure bit set, facility 10) the low 16 bits alone are shown,
    // so 0x800AFFFF reads 65535. Other values appear as the signed 32-bit number: 0x800B0009
    // differs only in its facility and reads -2146762743.
    const Case cases[] = {
        {wex::kErrSubscript, 9},
        {wex::kErrInvalidUseOfNull, 94},
        {wex::kErrOverflow, 6},
        {comrt::RuntimeError(381), 381},
        {static_cast<HRESULT>(0x800AFFFF), 65535},
        {wex::kErrFolderNotFound, -2147211504},
        {wex::kErrWatchStart, -2147211503},
        {wex::kErrWait, -2147211500},
        {E_FAIL, -2147467259},
        {static_cast<HRESULT>(0x800B0009), -2146762743}, // next facility: not a run-time error
        {static_cast<HRESULT>(0x000A0009), 655369},      // facility 10 without the failure bit
        {S_OK, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client::DisplayNumber(c.number), c.shown) << std::hex << c.number;
    }
}

// Both kinds of number appear here, the signed one for the folder error and the short 9 for the
// subscript error. Each error carries a source too, which must stay out of the text.
TEST(ErrorBoxTextTest, NumberLineBreakDescription) {
    const client::ComError folder{wex::kErrFolderNotFound, QStringLiteral("Wexmoor.WatchFolder"),
                                  QStringLiteral("The system cannot find the path specified.")};
    EXPECT_EQ(client::ErrorBoxText(folder),
              QStringLiteral("Error: -2147211504\r\nThe system cannot find the path specified."));
    const client::ComError subscript{wex::kErrSubscript, QStringLiteral("Wexmoor"),
                                     QStringLiteral("Subscript out of range")};
    EXPECT_EQ(client::ErrorBoxText(subscript),
              QStringLiteral("Error: 9\r\nSubscript out of range"));
}

TEST(ErrorFromCallTest, WithoutErrorInfoTheClientDescribesTheNumber) {
    // With a null object there is nothing to ask for error details, so source and description have
    // to be filled in without it. The wording is left open: the description only must not be
    // empty.
    const client::ComError error = client::ErrorFromCall(nullptr, IID_IDispatch, E_FAIL);
    EXPECT_EQ(error.number, E_FAIL);
    EXPECT_EQ(error.source, QStringLiteral("Test"));
    EXPECT_FALSE(error.description.isEmpty());
}

TEST(TimeLabelTest, TextsShowUnchangedAndANullTimeAsEmpty) {
    EXPECT_EQ(client::TimeLabelText(*comrt::Variant::String(u"2026-12-22 14:05:09").get()),
              QStringLiteral("2026-12-22 14:05:09"));
    // Qt compares a null and an empty QString as equal, so this check and the two below accept
    // either.
    EXPECT_EQ(client::TimeLabelText(*comrt::Variant::String(u"").get()), QString());
    EXPECT_EQ(client::TimeLabelText(*comrt::Variant::Null().get()), QString());
    EXPECT_EQ(client::TimeLabelText(*comrt::Variant().get()), QString());
}

} // namespace
