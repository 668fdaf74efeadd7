/*
 * Pins down two parts of the layer's error reporting: the last-error value is separate for each
 * thread, and FormatMessageA turns a code into text. Most message tests go through one helper,
 * which hands back the text as a string and, on request, the returned length. The last error is
 * read straight after the call under test, since a later call could replace it.
 */
#include "platform/kernel32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(LastErrorTest, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1 so that the 0 expected below can only come from the new thread, whose last error
    // begins cleared although this thread has already set its own.
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_INVALID_HANDLE);
    });
    // The join must come before the checks: it makes the write to seenByOther visible here and
    // ensures the other thread's SetLastError has already run.
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

std::string MessageOf(DWORD code, DWORD* written = nullptr) {
    char buffer[1024];
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, 1024, nullptr);
    if (written)
        *written = n;
    // The length comes from the return value, so on 0 the uninitialised buffer is never read.
    return n == 0 ? std::string() : std::string(buffer, n);
}

TEST(FormatMessageTest, PathNotFoundHasTheSystemsWording) {
    DWORD n = 0;
    EXPECT_EQ(MessageOf(ERROR_PATH_NOT_FOUND, &n),
              "The system cannot find the path specified.\r\n");
    // The count covers the 42 characters of the sentence plus the carriage return and line feed,
    // but not the terminating null.
    EXPECT_EQ(n, 44u);
}

TEST(FormatMessageTest, EveryCodeTheLayerSetsHasALineEndedText) {
    const DWORD codes[] = {
        ERROR_SUCCESS,
        ERROR_INVALID_FUNCTION,
        ERROR_FILE_NOT_FOUND,
        ERROR_PATH_NOT_FOUND,
        ERROR_TOO_MANY_OPEN_FILES,
        ERROR_ACCESS_DENIED,
        ERROR_INVALID_HANDLE,
        ERROR_NOT_ENOUGH_MEMORY,
        ERROR_OUTOFMEMORY,
        ERROR_NO_MORE_FILES,
        ERROR_GEN_FAILURE,
        ERROR_SHARING_VIOLATION,
        ERROR_NOT_SUPPORTED,
        ERROR_INVALID_PARAMETER,
        ERROR_INSUFFICIENT_BUFFER,
        ERROR_INVALID_NAME,
        ERROR_FILENAME_EXCED_RANGE,
        ERROR_DIRECTORY,
        ERROR_MR_MID_NOT_FOUND,
        ERROR_INVALID_FLAGS,
        ERROR_NOTIFY_ENUM_DIR,
        ERROR_NO_UNICODE_TRANSLATION,
        ERROR_TOO_MANY_LINKS,
        ERROR_CANT_RESOLVE_FILENAME,
        ERROR_INOTIFY_WATCH_LIMIT,
        ERROR_INOTIFY_INSTANCE_LIMIT,
    };
    for (DWORD code : codes) {
        const std::string text = MessageOf(code);
        // Stops the test before the subtraction below, which would wrap around for a text shorter
        // than two characters; it also demands some wording before the line end.
        ASSERT_GT(text.size(), 2u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        // The first line end found must be the one at the very end, so a message broken over
        // several lines fails.
        EXPECT_EQ(text.find("\r\n"), text.size() - 2) << code;
    }
}

TEST(FormatMessageTest, InotifyLimitsNameTheSettingToRaise) {
    EXPECT_NE(MessageOf(ERROR_INOTIFY_WATCH_LIMIT).find("sysctl fs.inotify.max_user_watches"),
              std::string::npos);
    EXPECT_NE(MessageOf(ERROR_INOTIFY_INSTANCE_LIMIT).find("sysctl fs.inotify.max_user_instances"),
              std::string::npos);
}

TEST(FormatMessageTest, UnknownCodeGivesNothing) {
    for (DWORD code : {7u, 999u, 0x20000003u, 0xFFFFFFFFu}) {
        // A nonzero start shows that the 0 was really returned by the call.
        DWORD n = 1;
        EXPECT_EQ(MessageOf(code, &n), "") << code;
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    }
}

TEST(FormatMessageTest, BufferAndFlagsAreChecked) {
    char small[10];
    // The text needs 44 characters and a terminator, so ten bytes cannot hold it; the call is
    // expected to return 0 rather than a shortened text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_PATH_NOT_FOUND, 0, small,
                             sizeof small, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char buffer[100];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "text", 0, 0, buffer, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 3, 0, nullptr, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
