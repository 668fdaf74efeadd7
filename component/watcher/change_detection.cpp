#include "watcher/change_detection.h"

#include "interface/errors.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>
#include <comrt/cpp/variant.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wex {

namespace {

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool IsAscii(std::basic_string_view<OLECHAR> text) {
    for (const OLECHAR c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

template <class Char>
Char AsciiLower(Char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <class Char>
bool EqualIgnoringAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Letters fold through the C++ library's wide-character case tables of a UTF-8 locale: lower case
// of upper case, so that variants such as final sigma, long s or the Kelvin sign meet their plain
// letters. Without such a locale only ASCII letters fold.
const std::ctype<wchar_t>* WideCase() {
    static const std::optional<std::locale> locale = []() -> std::optional<std::locale> {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", ""}) {
            try {
                return std::locale(name);
            } catch (const std::runtime_error&) {
            }
        }
        return std::nullopt;
    }();
    static const std::ctype<wchar_t>* const facet =
        locale ? &std::use_facet<std::ctype<wchar_t>>(*locale) : nullptr;
    return facet;
}

char32_t FoldLetter(char32_t c) {
    const std::ctype<wchar_t>* wide = WideCase();
    if (c < 0x80 || wide == nullptr ||
        c > static_cast<char32_t>(std::numeric_limits<wchar_t>::max())) {
        return AsciiLower(c);
    }
    const wchar_t w = static_cast<wchar_t>(c);
    return static_cast<char32_t>(wide->tolower(wide->toupper(w)));
}

void AppendUtf16(std::basic_string<OLECHAR>& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<OLECHAR>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<OLECHAR>(0xD800 + (c >> 10)));
        out.push_back(static_cast<OLECHAR>(0xDC00 + (c & 0x3FF)));
    }
}

std::basic_string<OLECHAR> CaseFold(std::basic_string_view<OLECHAR> text) {
    std::basic_string<OLECHAR> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf16(out, FoldLetter(c));
    }
    return out;
}

// The fold of a UTF-8 name, in UTF-8; ASCII letters fold to lower case, so a folded name can be
// compared with an ASCII one under EqualIgnoringAsciiCase. A name that is not valid UTF-8 has no
// fold and stands for itself: its undecodable bytes are not letters.
std::optional<std::string> CaseFold(std::string_view utf8) {
    const std::basic_string<OLECHAR> wide = comrt::Utf8ToUtf16(utf8);
    if (comrt::Utf16ToUtf8(wide) != utf8) {
        return std::nullopt;
    }
    return comrt::Utf16ToUtf8(CaseFold(std::basic_string_view<OLECHAR>(wide)));
}

bool TextsEqualIgnoringCase(std::basic_string_view<OLECHAR> a, std::basic_string_view<OLECHAR> b) {
    if (IsAscii(a) && IsAscii(b)) {
        return EqualIgnoringAsciiCase(a, b);
    }
    return CaseFold(a) == CaseFold(b);
}

uint32_t HashExact(std::string_view text) {
    const uint64_t h = std::hash<std::string_view>{}(text);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// 64-bit FNV-1a over ASCII-lowered bytes, so that it agrees with EqualIgnoringAsciiCase.
uint32_t HashFolded(std::string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The old list's names, looked up by exact name and by case-folded name, each mapping to the
// first old element that carries it. Two open-addressing tables over indices into the list, so
// building them costs a handful of allocations however long the list is; only names outside
// ASCII are folded and stored, and the folded table is made only when it is first needed.
class OldListIndex {
public:
    explicit OldListIndex(const FileList& old) : old_(old) {
        size_t capacity = 16;
        while (capacity < old.size() * 2) {
            capacity *= 2;
        }
        mask_ = capacity - 1;
        exact_.assign(capacity, Slot{});
        firstOfName_.assign(old.size(), 0);
        for (size_t i = 0; i < old.size(); ++i) {
            InsertExact(static_cast<uint32_t>(i));
        }
    }

    // The counterpart of a new element: the first exact namesake, else the first whose name
    // differs only in case; null for a new file. A listing mostly comes in the same order as its
    // snapshot, so the old element at the same position is tried first; it is the answer when it
    // carries the name and no earlier element does.
    const FileEntry* Find(const std::string& name, size_t position) {
        if (position < old_.size() && firstOfName_[position] != 0 && old_[position].Name == name) {
            return &old_[position];
        }
        const uint32_t exactHash = HashExact(name);
        for (size_t s = exactHash & mask_; exact_[s].entry != 0; s = (s + 1) & mask_) {
            const Slot& slot = exact_[s];
            if (slot.hash == exactHash && old_[slot.entry - 1].Name == name) {
                return &old_[slot.entry - 1];
            }
        }
        BuildFolded();
        if (IsAscii(name)) {
            return FindFolded(name);
        }
        const std::optional<std::string> fold = CaseFold(name);
        return FindFolded(fold ? std::string_view(*fold) : std::string_view(name));
    }

private:
    struct Slot {
        uint32_t entry = 0; // old index + 1; 0 marks a free slot
        uint32_t hash = 0;
    };
    struct FoldKey {
        uint32_t offset = 0;
        uint32_t length = 0;
        bool inArena = false;
    };

    // Made on the first name without an exact namesake: most listings never need it.
    void BuildFolded() {
        if (!folded_.empty()) {
            return;
        }
        folded_.assign(mask_ + 1, Slot{});
        foldKeys_.resize(old_.size());
        for (size_t i = 0; i < old_.size(); ++i) {
            const std::string& name = old_[i].Name;
            if (IsAscii(name)) {
                continue;
            }
            if (const std::optional<std::string> fold = CaseFold(name)) {
                foldKeys_[i] = {static_cast<uint32_t>(arena_.size()),
                                static_cast<uint32_t>(fold->size()), true};
                arena_.append(*fold);
            }
        }
        for (size_t i = 0; i < old_.size(); ++i) {
            InsertFolded(static_cast<uint32_t>(i));
        }
    }

    std::string_view FoldedKey(uint32_t i) const {
        const FoldKey& k = foldKeys_[i];
        return k.inArena ? std::string_view(arena_).substr(k.offset, k.length)
                         : std::string_view(old_[i].Name);
    }

    void InsertExact(uint32_t i) {
        const std::string& name = old_[i].Name;
        const uint32_t hash = HashExact(name);
        size_t s = hash & mask_;
        for (; exact_[s].entry != 0; s = (s + 1) & mask_) {
            if (exact_[s].hash == hash && old_[exact_[s].entry - 1].Name == name) {
                return; // an earlier namesake wins
            }
        }
        exact_[s] = {i + 1, hash};
        firstOfName_[i] = 1;
    }

    void InsertFolded(uint32_t i) {
        const std::string_view key = FoldedKey(i);
        const uint32_t hash = HashFolded(key);
        size_t s = hash & mask_;
        for (; folded_[s].entry != 0; s = (s + 1) & mask_) {
            if (folded_[s].hash == hash &&
                EqualIgnoringAsciiCase(FoldedKey(folded_[s].entry - 1), key)) {
                return;
            }
        }
        folded_[s] = {i + 1, hash};
    }

    const FileEntry* FindFolded(std::string_view key) const {
        const uint32_t hash = HashFolded(key);
        for (size_t s = hash & mask_; folded_[s].entry != 0; s = (s + 1) & mask_) {
            const Slot& slot = folded_[s];
            if (slot.hash == hash && EqualIgnoringAsciiCase(FoldedKey(slot.entry - 1), key)) {
                return &old_[slot.entry - 1];
            }
        }
        return nullptr;
    }

    const FileList& old_;
    size_t mask_ = 0;
    std::vector<Slot> exact_;
    // 1 where an old element is the first to carry its exact name.
    std::vector<uint8_t> firstOfName_;
    std::vector<Slot> folded_;
    std::vector<FoldKey> foldKeys_;
    std::string arena_;
};

// Joined by "or": a time without an answer (TimesEqual gives none when either is null) is no
// difference. Spelled out because it runs once per time of every listed file.
bool TimeDiffers(LocalTime a, LocalTime b) {
    return !a.IsNull() && !b.IsNull() && a.seconds != b.seconds;
}

bool Differs(const FileEntry& now, const FileEntry& then) {
    return TimeDiffers(now.TimeLastAccessed, then.TimeLastAccessed) ||
           TimeDiffers(now.TimeCreated, then.TimeCreated) ||
           TimeDiffers(now.TimeLastWritten, then.TimeLastWritten) ||
           now.Attributes != then.Attributes || now.Size != then.Size;
}

void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) {
        throw Error(hr, kSourceRuntime, OLESTR("Automation error"));
    }
}

using TextGetter = HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*)(BSTR*);
using TimeGetter = HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*)(VARIANT*);

bool SameText(_ChangedFileInfo* a, _ChangedFileInfo* b, TextGetter get) {
    comrt::Bstr ta;
    comrt::Bstr tb;
    ThrowIfFailed((a->*get)(ta.put()));
    ThrowIfFailed((b->*get)(tb.put()));
    return TextsEqualIgnoringCase(ta.view(), tb.view());
}

// A time as the text it is compared by; Empty (a record never filled) reads as the empty text.
std::basic_string_view<OLECHAR> TimeText(comrt::Variant& time) {
    if (time.vt() == VT_EMPTY) {
        return {};
    }
    if (time.vt() != VT_BSTR && FAILED(time.ChangeType(VT_BSTR))) {
        throw Error(RuntimeError(13), kSourceRuntime, OLESTR("Type mismatch"));
    }
    const BSTR text = time->bstrVal;
    return {text != nullptr ? text : OLESTR(""), SysStringLen(text)};
}

// Joined by "and": no answer when either time is Null.
std::optional<bool> SameTime(_ChangedFileInfo* a, _ChangedFileInfo* b, TimeGetter get) {
    comrt::Variant ta;
    comrt::Variant tb;
    ThrowIfFailed((a->*get)(ta.put()));
    ThrowIfFailed((b->*get)(tb.put()));
    if (ta.vt() == VT_NULL || tb.vt() == VT_NULL) {
        return std::nullopt;
    }
    return TextsEqualIgnoringCase(TimeText(ta), TimeText(tb));
}

} // namespace

const FileEntry* CompareFileLists(const FileList& oldList, const FileList& newList) {
    if (newList.empty()) {
        return nullptr;
    }
    if (oldList.empty()) {
        return &newList.front();
    }
    OldListIndex index(oldList);
    for (size_t i = 0; i < newList.size(); ++i) {
        const FileEntry& now = newList[i];
        const FileEntry* then = index.Find(now.Name, i);
        if (then == nullptr || Differs(now, *then)) {
            return &now;
        }
    }
    return nullptr;
}

bool IsSameFileState(_ChangedFileInfo* found, _ChangedFileInfo* last) {
    if (found == nullptr || last == nullptr) {
        return false;
    }
    if (!SameText(found, last, &_ChangedFileInfo::get_Path) ||
        !SameText(found, last, &_ChangedFileInfo::get_Name)) {
        return false;
    }
    bool unknown = false;
    for (const TimeGetter get :
         {&_ChangedFileInfo::get_TimeCreated, &_ChangedFileInfo::get_TimeLastAccessed,
          &_ChangedFileInfo::get_TimeLastWritten}) {
        const std::optional<bool> same = SameTime(found, last, get);
        if (!same.has_value()) {
            unknown = true;
        } else if (!*same) {
            return false;
        }
    }
    LONG foundSize = 0;
    LONG lastSize = 0;
    ThrowIfFailed(found->get_Size(&foundSize));
    ThrowIfFailed(last->get_Size(&lastSize));
    if (foundSize != lastSize) {
        return false;
    }
    if (unknown) {
        throw Error(kErrInvalidUseOfNull, kSourceRuntime, kTextInvalidUseOfNull);
    }
    return true;
}

} // namespace wex
