#include "change_line.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/variant.h>

#include <nlohmann/json.hpp>

namespace wexwatch {

namespace {

std::string ReadText(_ChangedFileInfo* record,
                     HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*get)(BSTR*)) {
    comrt::Bstr text;
    if (FAILED((record->*get)(text.put())))
        return {};
    return text.ToUtf8();
}

std::optional<std::string> ReadTime(_ChangedFileInfo* record,
                                    HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*get)(VARIANT*)) {
    comrt::Variant time;
    if (FAILED((record->*get)(time.get())) || time.get()->vt != VT_BSTR)
        return std::nullopt;
    const BSTR text = time.get()->bstrVal;
    return comrt::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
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
    if (format == Format::Json) {
        auto time = [](const std::optional<std::string>& t) {
            return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
        };
        const nlohmann::json line = {
            {"Path", c.path},
            {"Name", c.name},
            {"Size", c.size},
            {"Attributes", c.attributes},
            {"AttributesString", c.attributesString},
            {"TimeCreated", time(c.timeCreated)},
            {"TimeLastAccessed", time(c.timeLastAccessed)},
            {"TimeLastWritten", time(c.timeLastWritten)},
        };
        // Invalid UTF-8 cannot reach here (names arrive as UTF-16), but never let a dump throw.
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string out = Printable(c.path + c.name);
    out += '\t';
    out += std::to_string(c.size);
    out += '\t';
    out += c.attributesString;
    for (const auto* t : {&c.timeCreated, &c.timeLastAccessed, &c.timeLastWritten}) {
        out += '\t';
        out += Printable(t->value_or(std::string()));
    }
    return out;
}

} // namespace wexwatch
