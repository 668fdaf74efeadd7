#include "watcher/change_detection.h"

#include "contract/errors.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>
#include <comrt/cpp/variant.h>

#include "platform/name_case.h"
#include "record/changed_file_info.h"
#include "watcher/listing_pairs.h"

#include <optional>
#include <string_view>

namespace wex {

namespace {

// Joined by "or": a time without an answer (TimesEqual gives none when either is null) is no
// difference. Spelled out because it runs once per time of every examined file.
bool TimeDiffers(LocalTime a, LocalTime b) {
    return !a.IsNull() && !b.IsNull() && a.ticks != b.ticks;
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
    return platform::TextsEqualIgnoringCase(ta.view(), tb.view());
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

// Two null times are the same, a null and a text are not: a time that cannot be shown must neither
// end the watch nor hide a change.
bool SameTime(_ChangedFileInfo* a, _ChangedFileInfo* b, TimeGetter get) {
    comrt::Variant ta;
    comrt::Variant tb;
    ThrowIfFailed((a->*get)(ta.put()));
    ThrowIfFailed((b->*get)(tb.put()));
    if (ta.vt() == VT_NULL || tb.vt() == VT_NULL) {
        return ta.vt() == tb.vt();
    }
    return platform::TextsEqualIgnoringCase(TimeText(ta), TimeText(tb));
}

} // namespace

bool Differs(const FileEntry& now, const FileEntry& then) {
    return TimeDiffers(now.TimeLastAccessed, then.TimeLastAccessed) ||
           TimeDiffers(now.TimeCreated, then.TimeCreated) ||
           TimeDiffers(now.TimeLastWritten, then.TimeLastWritten) ||
           now.Attributes != then.Attributes || now.Size != then.Size;
}

const FileEntry* CompareFileLists(const FileList& oldList, const FileList& newList) {
    if (newList.empty()) {
        return nullptr;
    }
    if (oldList.empty()) {
        return &newList.front();
    }
    NameIndex index;
    index.Build(oldList);
    std::vector<int32_t> counterpart;
    PairListings(oldList, index, newList, counterpart);
    for (size_t i = 0; i < newList.size(); ++i) {
        if (counterpart[i] == NameIndex::kNone ||
            Differs(newList[i], oldList[static_cast<size_t>(counterpart[i])])) {
            return &newList[i];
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
    LONG foundSize = 0;
    LONG lastSize = 0;
    ThrowIfFailed(found->get_Size(&foundSize));
    ThrowIfFailed(last->get_Size(&lastSize));
    if (foundSize != lastSize) {
        return false;
    }
    // Two saves within one second show the same texts; the records this component made keep
    // what tells them apart.
    const auto foundTimes = ChangedFileInfo::PreciseTimes(found);
    const auto lastTimes = ChangedFileInfo::PreciseTimes(last);
    if (foundTimes && lastTimes) {
        return *foundTimes == *lastTimes;
    }
    for (const TimeGetter get :
         {&_ChangedFileInfo::get_TimeCreated, &_ChangedFileInfo::get_TimeLastAccessed,
          &_ChangedFileInfo::get_TimeLastWritten}) {
        if (!SameTime(found, last, get)) {
            return false;
        }
    }
    return true;
}

} // namespace wex
