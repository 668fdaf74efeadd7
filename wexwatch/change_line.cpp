#include "change_line.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>
#include <comrt/cpp/variant.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

namespace wexwatch {

namespace {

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
    return std::u16string(text, SysStringLen(text));
}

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
    size_t start = 0;
    const auto appendText = [&](size_t end) {
        if (end == start)
            return;
        const std::string quoted =
            nlohmann::json(comrt::Utf16ToUtf8(text.substr(start, end - start)))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out.append(quoted, 1, quoted.size() - 2);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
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

std::string JsonObject(const ChangeFields& c) {
    const auto time = [](const std::optional<std::u16string>& t) {
        return t ? JsonString(*t) : std::string("null");
    };
    // In the order of the library's own objects, which sort their members by name.
    const std::pair<const char*, std::string> members[] = {
        {"Attributes", nlohmann::json(c.attributes).dump()},
        {"AttributesString", JsonString(c.attributesString)},
        {"Name", JsonString(c.name)},
        {"Path", JsonString(c.path)},
        {"Size", nlohmann::json(c.size).dump()},
        {"TimeCreated", time(c.timeCreated)},
        {"TimeLastAccessed", time(c.timeLastAccessed)},
        {"TimeLastWritten", time(c.timeLastWritten)},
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

} // namespace

std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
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
    std::string out = Printable(comrt::Utf16ToSystem(c.path + c.name));
    out += '\t';
    out += std::to_string(c.size);
    out += '\t';
    out += comrt::Utf16ToSystem(c.attributesString);
    for (const auto* t : {&c.timeCreated, &c.timeLastAccessed, &c.timeLastWritten}) {
        out += '\t';
        out += Printable(comrt::Utf16ToSystem(t->value_or(std::u16string())));
    }
    return out;
}

} // namespace wexwatch
