/*
 * Compares and hashes names without regard to case, using the system's own rules. Byte strings are
 * first widened from the ANSI code page, then compared ordinally or upper-cased and hashed; texts
 * that are already wide go straight to the comparison.
 */
#include "platform/name_case.h"

#include <windows.h>

#include <climits>
#include <string>

namespace wex::platform {

namespace {

std::wstring Wide(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills the buffer. As the size is given explicitly,
    // no terminator is counted or written.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), n);
    return out;
}

bool EqualOrdinal(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
    // The system's call refuses an empty text given by a null pointer.
    if (na == 0 || nb == 0) {
        // Two empty texts are equal; an empty one never equals a non-empty one.
        return na == nb;
    }
    // The comparison takes int lengths, so a longer text is reported as different rather than cut
    // by the cast.
    if (na > INT_MAX || nb > INT_MAX) {
        return false;
    }
    return CompareStringOrdinal(a, static_cast<int>(na), b, static_cast<int>(nb), TRUE) ==
           CSTR_EQUAL;
}

} // namespace

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
    const std::wstring wa = Wide(a);
    const std::wstring wb = Wide(b);
    return EqualOrdinal(wa.data(), wa.size(), wb.data(), wb.size());
}

// The system's ordinal comparison ignores case by upper case, code unit by code unit.
uint32_t FoldedNameHash(std::string_view name) {
    std::wstring wide = Wide(name);
    if (!wide.empty() && wide.size() <= static_cast<size_t>(UINT_MAX)) {
        CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    }
    uint64_t h = 14695981039346656037ull;
    for (const wchar_t c : wide) {
        h = (h ^ static_cast<uint16_t>(c)) * 1099511628211ull;
    }
    // Mixes the upper half into the lower, so that both halves of the 64-bit value affect the
    // 32-bit result.
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool TextsEqualIgnoringCase(std::basic_string_view<TextUnit> a,
                            std::basic_string_view<TextUnit> b) {
    return EqualOrdinal(a.data(), a.size(), b.data(), b.size());
}

} // namespace wex::platform
