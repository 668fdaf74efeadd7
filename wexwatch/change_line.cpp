/*
 * Turns one change record into one line of output. ReadChange copies the record's properties into
 * plain fields, and FormatChange makes these into tab-separated text through Printable or into a
 * JSON object through JsonObject. Texts stay UTF-16 until that last step, so that stray bytes of a
 * name, carried as unpaired surrogates, can still be told from real characters. JSON output also
 * parses each time text back, for which IsoTime briefly switches the calling thread's locale.
 */
#include "change_line.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>
#include <comrt/cpp/variant.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <utility>

namespace wexwatch {

namespace {

// A failed getter gives an empty text, so one unreadable property does not lose the whole record.
std::u16string ReadText(_ChangedFileInfo* record,
                        HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*get)(BSTR*)) {
    comrt::Bstr text;
    if (FAILED((record->*get)(text.put())))
        return {};
    return std::u16string(text.view());
}

std::optional<std::u16string>
ReadTime(_ChangedFileInfo* record, HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*get)(VARIANT*)) {
    comrt::Variant time;
    if (FAILED((record->*get)(time.get())) || time.get()->vt != VT_BSTR)
        return std::nullopt;
    const BSTR text = time.get()->bstrVal;
    // SysStringLen counts past embedded nulls and is 0 for a null BSTR, which therefore gives an
    // empty text and not nullopt.
    return std::u16string(text, SysStringLen(text));
}

// UTF-16 writes a character above U+FFFF as a high unit from this range and then a low one:
// U+1F600 is D83D DE00.
bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The library's strings are UTF-8, which has no unpaired surrogates, and a name that is not valid
// UTF-8 arrives with one for each stray byte: those are written as \u escapes, everything between
// them by the library.
std::string JsonString(std::u16string_view text) {
    std::string out = "\"";
    // The first unit not yet written. For a, DC80, b the loop writes a and the escape, moves start
    // to b, and the last appendText writes b.
    size_t start = 0;
    const auto appendText = [&](size_t end) {
        if (end == start)
            return;
        const std::string quoted =
            nlohmann::json(comrt::Utf16ToUtf8(text.substr(start, end - start)))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The library puts quotes around each piece; they are cut off, as all pieces share one
        // pair.
        out.append(quoted, 1, quoted.size() - 2);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Stepping over the low half keeps a proper pair in the run and its second unit from
            // being taken for an unpaired one.
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            appendText(i);
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(text[i]));
            out += escape;
            start = i + 1;
        }
    }
    appendText(text.size());
    out += '"';
    return out;
}

// The environment's LC_TIME locale, as the component reads it, for reading its time texts back.
locale_t EnvironmentTimeLocale() {
    // Worked out at the first call and kept for the life of the process, so a later change of the
    // environment has no effect.
    static const locale_t locale = [] {
        for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
            const char* value = std::getenv(var);
            // The first variable that is set and not empty decides. If its locale is not installed
            // the result is null, and the variables after it are not tried.
            if (value != nullptr && *value != '\0')
                return newlocale(LC_TIME_MASK, value, nullptr);
        }
        return locale_t{};
    }();
    return locale;
}

// strptime returns where it stopped, so a text with anything left over is refused. The result is
// written only on success, which lets IsoTime try several formats in turn.
bool ParseWhole(const std::string& text, const char* format, std::tm& out) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    if (end == nullptr || *end != '\0')
        return false;
    out = tm;
    return true;
}

// The text is local time without its zone; the offset is the one in force at that time, as the
// component chose it when it wrote the text.
std::optional<std::string> IsoTime(const std::u16string& text) {
    const std::string local = comrt::Utf16ToUtf8(text);
    std::tm tm{};
    bool parsed = ParseWhole(local, "%Y-%m-%d %H:%M:%S", tm);
    if (!parsed && EnvironmentTimeLocale() != nullptr) {
        const locale_t previous = uselocale(EnvironmentTimeLocale());
        parsed = ParseWhole(local, "%x %X", tm) || ParseWhole(local, "%x %r", tm);
        // Put back whether or not a format matched, since the rest of the thread relies on its own
        // locale.
        uselocale(previous);
    }
    if (!parsed)
        return std::nullopt;
    // mktime may shift the fields, for instance an hour skipped when summer time starts, so those
    // to be printed are saved first. From mktime only the offset is used.
    const std::tm wall = tm;
    tm.tm_isdst = -1;
    // -1 is also the valid result for one second before the epoch; errno tells the two apart.
    errno = 0;
    if (mktime(&tm) == -1 && errno != 0)
        return std::nullopt;
    const long offset = tm.tm_gmtoff;
    // The sign is printed apart from the size: an offset of -12600 seconds gives 210 minutes and
    // is written as -03:30.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  wall.tm_year + 1900, wall.tm_mon + 1, wall.tm_mday, wall.tm_hour, wall.tm_min,
                  wall.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(buffer);
}

std::string JsonObject(const ChangeFields& c) {
    const auto time = [](const std::optional<std::u16string>& t) {
        return t ? JsonString(*t) : std::string("null");
    };
    const auto iso = [](const std::optional<std::u16string>& t) {
        // A time that is present still gives null here when its text fits none of the formats.
        const auto text = t ? IsoTime(*t) : std::nullopt;
        return text ? nlohmann::json(*text).dump() : std::string("null");
    };
    // In the order the record declares its properties.
    const std::pair<const char*, std::string> members[] = {
        {"AttributesString", JsonString(c.attributesString)},
        {"Name", JsonString(c.name)},
        {"Path", JsonString(c.path)},
        {"Attributes", nlohmann::json(c.attributes).dump()},
        {"TimeCreated", time(c.timeCreated)},
        {"TimeCreatedIso", iso(c.timeCreated)},
        {"TimeLastAccessed", time(c.timeLastAccessed)},
        {"TimeLastAccessedIso", iso(c.timeLastAccessed)},
        {"TimeLastWritten", time(c.timeLastWritten)},
        {"TimeLastWrittenIso", iso(c.timeLastWritten)},
        {"Size", nlohmann::json(c.size).dump()},
    };
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1)
            out += ',';
        out += nlohmann::json(key).dump();
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}

bool Masked(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

// Masks before converting to bytes, because afterwards a stray 0x9B would look like the second
// byte of U+00DB, which is C3 9B in UTF-8.
std::string Printable(std::u16string_view text) {
    std::u16string shown(text);
    for (size_t i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i];
        if (IsHighSurrogate(c) && i + 1 < shown.size() && IsLowSurrogate(shown[i + 1])) {
            // The low half of a pair may lie in the range masked below without being a stray byte:
            // U+10080 is D800 DC80.
            ++i;
        } else if (Masked(c) || (c >= 0xDC80 && c <= 0xDC9F)) {
            // U+DC80 to U+DC9F stand for the stray bytes 0x80 to 0x9F, which an 8-bit terminal
            // takes as C1 controls (0x9B starts a control sequence).
            shown[i] = u'?';
        }
    }
    return comrt::Utf16ToSystem(shown);
}

ChangeFields ReadChange(_ChangedFileInfo* record) {
    ChangeFields c;
    c.path = ReadText(record, &_ChangedFileInfo::get_Path);
    c.name = ReadText(record, &_ChangedFileInfo::get_Name);
    c.attributesString = ReadText(record, &_ChangedFileInfo::get_AttributesString);
    LONG value = 0;
    if (SUCCEEDED(record->get_Size(&value)))
        c.size = value;
    value = 0;
    if (SUCCEEDED(record->get_Attributes(&value)))
        c.attributes = value;
    c.timeCreated = ReadTime(record, &_ChangedFileInfo::get_TimeCreated);
    c.timeLastAccessed = ReadTime(record, &_ChangedFileInfo::get_TimeLastAccessed);
    c.timeLastWritten = ReadTime(record, &_ChangedFileInfo::get_TimeLastWritten);
    return c;
}

std::string FormatChange(const ChangeFields& c, Format format) {
    if (format == Format::Json)
        return JsonObject(c);
    // Nothing is put between path and name, so a separator has to come with the texts themselves.
    std::string out = Printable(c.path + c.name);
    out += '\t';
    out += std::to_string(c.size);
    out += '\t';
    out += Printable(c.attributesString);
    // A missing time still gets its tab, so each line has six columns.
    for (const auto* t : {&c.timeCreated, &c.timeLastAccessed, &c.timeLastWritten}) {
        out += '\t';
        out += Printable(t->value_or(std::u16string()));
    }
    return out;
}

} // namespace wexwatch
