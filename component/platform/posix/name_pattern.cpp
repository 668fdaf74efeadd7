#include "name_pattern.h"

#include <glib.h>

#include <cstring>

namespace wex::platform::posix {

bool PatternSelectsAll(const char* pattern) {
    return std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0;
}

namespace {

// The next character and its length; a byte that starts no valid UTF-8 sequence stands for itself,
// so that a name with such bytes is matched without reading past its end.
gunichar NextChar(const char* s, const char** next) {
    const gunichar c = g_utf8_get_char_validated(s, -1);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        *next = s + 1;
        return 0x110000u + static_cast<unsigned char>(*s);
    }
    *next = g_utf8_next_char(s);
    return g_unichar_tolower(c);
}

} // namespace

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
        if (*p != '\0') {
            const char* nextP = nullptr;
            const char* nextN = nullptr;
            const gunichar pc = NextChar(p, &nextP);
            const gunichar nc = NextChar(n, &nextN);
            if (*p == '?' || pc == nc) {
                p = nextP;
                n = nextN;
                continue;
            }
        }
        if (starP == nullptr)
            return false;
        p = starP;
        NextChar(starN, &n);
        starN = n;
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

} // namespace wex::platform::posix
