#include "name_pattern.h"

#include <glib.h>

#include <cstring>

namespace wex::platform::posix {

bool PatternSelectsAll(const char* pattern) {
    return std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0;
}

bool PatternMatches(const char* pattern, const char* name) {
    // Greedy match with one backtrack point, the last star: linear in practice, no allocation.
    const char* p = pattern;
    const char* n = name;
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (*p != '\0' && (*p == '?' || g_unichar_tolower(g_utf8_get_char(p)) ==
                                            g_unichar_tolower(g_utf8_get_char(n)))) {
            p = g_utf8_next_char(p);
            n = g_utf8_next_char(n);
            continue;
        }
        if (starP == nullptr)
            return false;
        p = starP;
        n = starN = g_utf8_next_char(starN);
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

} // namespace wex::platform::posix
