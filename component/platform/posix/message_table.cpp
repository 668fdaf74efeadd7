/*
 * Turns an error code into a fixed English text and copies it into the caller's buffer. The call
 * checks its flags and buffer first, then searches a constant table, and writes to the buffer only
 * once the text is known to fit, so a failing call leaves the buffer as it was. Every failure
 * returns 0 and puts its reason in the thread's last error.
 */
#include "last_error.h"

#include <cstring>

namespace wex::platform::posix {
namespace {

// The text is a string literal, so a pointer to it stays valid for the life of the process and
// nobody frees it.
struct Message {
    DWORD code;
    const char* text;
};

// One text for every code the layer sets. Each ends with the line break that system messages end
// with, because callers pass the text on unchanged.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The process has too many files open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access to the file or folder was refused.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not open or is of the wrong kind.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation.\r\n"},
    {ERROR_OUTOFMEMORY, "The system ran out of memory.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_GEN_FAILURE, "The device or file system reported a failure.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the result.\r\n"},
    {ERROR_INVALID_NAME, "The file name, folder name or path is not well formed.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or path is too long.\r\n"},
    {ERROR_DIRECTORY, "The name is not a folder.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "There is no message text for this code.\r\n"},
    {ERROR_INVALID_FLAGS, "The flags are not valid.\r\n"},
    {ERROR_NOTIFY_ENUM_DIR, "Too many changes happened at once; the folder has to be listed "
                            "again to find them.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, "The name is not valid UTF-8 text.\r\n"},
    {ERROR_TOO_MANY_LINKS, "The file has too many links.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name cannot be resolved: its symbolic links form a loop or "
                                  "are nested too deeply.\r\n"},
    {ERROR_INOTIFY_WATCH_LIMIT,
     "The limit of inotify watches for this user is reached. Raise it with "
     "\"sysctl fs.inotify.max_user_watches=<number>\" (add it to /etc/sysctl.conf to keep "
     "it).\r\n"},
    {ERROR_INOTIFY_INSTANCE_LIMIT,
     "The limit of inotify instances for this user is reached. Raise it with "
     "\"sysctl fs.inotify.max_user_instances=<number>\" (add it to /etc/sysctl.conf to keep "
     "it).\r\n"},
};

// Scans from the top and the first match wins, so a second row for the same code would never be
// reached. Null means the table has no such code, which the caller reports as
// ERROR_MR_MID_NOT_FOUND.
const char* MessageFor(DWORD code) {
    for (const Message& m : kMessages) {
        if (m.code == code)
            return m.text;
    }
    return nullptr;
}

} // namespace
} // namespace wex::platform::posix

using namespace wex::platform::posix;

// There is one language: every language identifier gets the same texts.
extern "C" DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                       DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                                       void* Arguments) {
    (void)lpSource;
    (void)dwLanguageId;
    (void)Arguments;
    // Inserts are never expanded here, so FORMAT_MESSAGE_IGNORE_INSERTS is accepted but changes
    // nothing. Another bit is refused, since flags such as FORMAT_MESSAGE_ALLOCATE_BUFFER give
    // lpBuffer a different meaning.
    const DWORD supported = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (dwFlags & ~supported) != 0 ||
        lpBuffer == nullptr || nSize == 0)
        return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    const char* text = MessageFor(dwMessageId);
    if (text == nullptr)
        return Fail(ERROR_MR_MID_NOT_FOUND, DWORD{0});
    const size_t length = std::strlen(text);
    // The closing NUL needs room too. "There are no more files.\r\n" has 26 characters, so an
    // nSize of 26 fails and 27 is enough.
    if (length + 1 > nSize)
        return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    std::memcpy(lpBuffer, text, length + 1);
    // This overwrites the thread's last error, so a caller that wants to describe that error must
    // have read its code before the call.
    SetLastError(ERROR_SUCCESS);
    // The count leaves out the NUL, unlike the one GetDateFormatA returns.
    return static_cast<DWORD>(length);
}
