/*
 * Formats a date or a time as text, either by the caller's picture or by the pattern of the
 * environment's LC_TIME locale. Both exported calls go through one function that checks the
 * arguments, takes the given or the current local time, builds the text and then measures it
 * against the buffer. The locale is cached per thread, so calls on different threads share no
 * locale object and need no lock.
 */
#include "calendar.h"
#include "last_error.h"
#include "time_picture.h"

#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <new>
#include <string>

using namespace wex::platform::posix;

namespace {

// The LC_TIME locale of the environment, looked up as setlocale(LC_TIME, "") would, but without
// changing the process's locale. Kept per thread and made again only when the name changes.
class TimeLocale {
public:
    ~TimeLocale() {
        if (locale_ != nullptr)
            freelocale(locale_);
    }

    // Null for the C and POSIX locales, and for one that is not installed.
    locale_t Current() {
        // The comparison is by content against a stored copy, so a changed environment variable is
        // noticed at the next call.
        const char* name = EnvironmentName();
        if (name != name_) {
            // The old locale goes away here, and with it the strings nl_langinfo_l returned for
            // it; use such strings before calling Current again.
            if (locale_ != nullptr)
                freelocale(locale_);
            name_ = name;
            // The name is kept even when newlocale fails, so a locale that is not installed is
            // tried once and not at every call.
            locale_ = IsC(name) ? nullptr : newlocale(LC_TIME_MASK, name, nullptr);
        }
        return locale_;
    }

private:
    // The first variable that is set and not empty wins: with LC_ALL empty and LC_TIME=de_DE.UTF-8
    // the answer is de_DE.UTF-8.
    static const char* EnvironmentName() {
        for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
            const char* value = std::getenv(var);
            if (value != nullptr && *value != '\0')
                return value;
        }
        return "C";
    }
    static bool IsC(const char* name) {
        return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
               std::strncmp(name, "C.", 2) == 0;
    }

    std::string name_ = "C";
    locale_t locale_ = nullptr;
};

thread_local TimeLocale t_timeLocale;

bool LocalNow(SYSTEMTIME* st) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local {};
    if (localtime_r(&ts.tv_sec, &local) == nullptr)
        return false;
    // Adding the UTC offset gives a count that shows the local clock when split up as if it were
    // UTC: 12:00:00 with an offset of 3600 becomes 13:00:00.
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff;
    SystemTimeFromSeconds(seconds, static_cast<WORD>(ts.tv_nsec / 1000000), st);
    return true;
}

enum class Part { Date, Time };

// Returns the size of the text with its NUL, or 0 on failure. The try block covers the whole body
// because the string work may throw, and callers expect an error code.
int FormatPart(Part part, LCID locale, DWORD flags, const SYSTEMTIME* when, LPCSTR picture,
               LPSTR out, int cch) try {
    if (locale != LOCALE_SYSTEM_DEFAULT && locale != LOCALE_USER_DEFAULT)
        return Fail(ERROR_INVALID_PARAMETER, 0);
    if ((flags & ~static_cast<DWORD>(LOCALE_NOUSEROVERRIDE)) != 0)
        return Fail(ERROR_INVALID_FLAGS, 0);
    // A null buffer is allowed only with a cch of 0, which asks for the size.
    if (cch < 0 || (cch > 0 && out == nullptr))
        return Fail(ERROR_INVALID_PARAMETER, 0);
    SYSTEMTIME st{};
    if (when != nullptr)
        st = *when;
    else if (!LocalNow(&st))
        return Fail(ERROR_INVALID_PARAMETER, 0);
    if (part == Part::Date ? !ValidDate(st) : !ValidTime(st))
        return Fail(ERROR_INVALID_PARAMETER, 0);

    // The C locale's own date has a two-digit year; ISO forms stand in for it.
    locale_t loc = t_timeLocale.Current();
    const char* format = part == Part::Date ? "%Y-%m-%d" : "%H:%M:%S";
    if (loc != nullptr) {
        const char* own = nl_langinfo_l(part == Part::Date ? D_FMT : T_FMT, loc);
        if (own != nullptr && *own != '\0')
            format = own;
    }
    std::string pictured;
    char text[256];
    // Points into either text or pictured; both outlive the copy at the end.
    const char* result = text;
    size_t length = 0;
    if (picture != nullptr) {
        pictured = ExpandPicture(part == Part::Date ? PicturePart::Date : PicturePart::Time,
                                 picture, st, loc);
        result = pictured.c_str();
        length = pictured.size();
    } else {
        const struct tm t = TmFromSystemTime(st);
        length = loc != nullptr ? strftime_l(text, sizeof text, format, &t, loc)
                                : strftime(text, sizeof text, format, &t);
    }
    // "2024-03-05" needs 11: a cch of 0 returns 11 and leaves the last error alone, while a cch of
    // 10 fails.
    const auto needed = static_cast<int>(length + 1);
    if (cch == 0)
        return needed;
    if (cch < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(out, result, length);
    out[length] = '\0';
    SetLastError(ERROR_SUCCESS);
    return needed;
} catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, 0);
}

} // namespace

extern "C" {

int WINAPI GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate) {
    return FormatPart(Part::Date, Locale, dwFlags, lpDate, lpFormat, lpDateStr, cchDate);
}

int WINAPI GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime) {
    return FormatPart(Part::Time, Locale, dwFlags, lpTime, lpFormat, lpTimeStr, cchTime);
}

} // extern "C"
