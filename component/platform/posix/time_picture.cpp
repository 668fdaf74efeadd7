/*
 * Expands a date or time picture in one pass from left to right. Quoted text and characters that
 * are no element are copied as they stand, and a run of one element letter is counted and handed
 * to the date or time helper, where the length of the run picks the form. "dd.MM.yyyy" for 5 March
 * 2024 gives "05.03.2024".
 */
#include "time_picture.h"

#include "calendar.h"

#include <cstdio>
#include <langinfo.h>

namespace wex::platform::posix {
namespace {

// Created once and kept for the whole process, because nl_langinfo_l needs a real locale object
// and cannot take null.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

// The width is a minimum: 5 gives "5" at width 1 and "05" at width 2, and 12 at width 1 stays
// "12".
void AppendNumber(std::string& out, unsigned value, int width) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*u", width, value);
    out += digits;
}

// One or two letters give the number, three the short name, four or more the full name. The names
// rely on consecutive langinfo items: month 3 is MON_1 + 2, so wMonth must be 1 to 12.
void AppendDateElement(std::string& out, char letter, size_t count, const SYSTEMTIME& st,
                       locale_t loc) {
    switch (letter) {
    case 'd':
        if (count <= 2)
            AppendNumber(out, st.wDay, static_cast<int>(count));
        else
            out += nl_langinfo_l(
                (count == 3 ? ABDAY_1 : DAY_1) + DayOfWeek(std::chrono::sys_days{DateOf(st)}), loc);
        break;
    case 'M':
        if (count <= 2)
            AppendNumber(out, st.wMonth, static_cast<int>(count));
        else
            out += nl_langinfo_l((count == 3 ? ABMON_1 : MON_1) + st.wMonth - 1, loc);
        break;
    case 'y':
        if (count <= 2)
            AppendNumber(out, st.wYear % 100u, static_cast<int>(count));
        else
            AppendNumber(out, st.wYear, 4);
        break;
    default: // 'g', the era: the Gregorian calendar has one
        out += "A.D.";
        break;
    }
}

void AppendTimeElement(std::string& out, char letter, size_t count, const SYSTEMTIME& st,
                       locale_t loc) {
    const int width = count >= 2 ? 2 : 1;
    switch (letter) {
    case 'h':
        // Midnight and noon both show as 12, and 13 becomes 1.
        AppendNumber(out, st.wHour % 12 == 0 ? 12u : st.wHour % 12u, width);
        break;
    case 'H':
        AppendNumber(out, st.wHour, width);
        break;
    case 'm':
        AppendNumber(out, st.wMinute, width);
        break;
    case 's':
        AppendNumber(out, st.wSecond, width);
        break;
    default: { // 't': the AM/PM mark, its first character alone for a single t
        // A locale may have an empty mark; then nothing is added.
        const std::string mark = nl_langinfo_l(st.wHour < 12 ? AM_STR : PM_STR, loc);
        out += count == 1 ? mark.substr(0, 1) : mark;
        break;
    }
    }
}

// Case counts: M is the month and m the minute.
bool IsElement(PicturePart part, char c) {
    if (part == PicturePart::Date)
        return c == 'd' || c == 'M' || c == 'y' || c == 'g';
    return c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 't';
}

} // namespace

std::string ExpandPicture(PicturePart part, const char* picture, const SYSTEMTIME& st,
                          locale_t loc) {
    if (loc == nullptr)
        loc = CLocale();
    std::string out;
    for (const char* p = picture; *p != '\0';) {
        if (*p == '\'') {
            // Quoted text; two quotes inside stand for one.
            for (++p; *p != '\0'; ++p) {
                // 'o''clock' gives o'clock. An unclosed quote runs to the end of the picture, and
                // the check after the loop keeps p from stepping past the NUL.
                if (*p == '\'') {
                    if (p[1] != '\'')
                        break;
                    ++p;
                }
                out += *p;
            }
            if (*p == '\'')
                ++p;
            continue;
        }
        if (!IsElement(part, *p)) {
            out += *p++;
            continue;
        }
        const char letter = *p;
        size_t count = 0;
        while (*p == letter) {
            ++count;
            ++p;
        }
        if (part == PicturePart::Date)
            AppendDateElement(out, letter, count, st, loc);
        else
            AppendTimeElement(out, letter, count, st, loc);
    }
    return out;
}

} // namespace wex::platform::posix
