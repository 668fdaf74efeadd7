/*
 * Implements the record of one changed file as a COM object: getters hand out copies, and static
 * setters fill the fields through the interface pointer. A setter first finds the concrete object
 * by querying for a private interface id, which turns away foreign implementations with an error.
 * Times are held twice, as variants for clients and as precise values for the component;
 * MakeChangedFileInfo sets the precise ones last, because each time setter clears them.
 */
#include "record/changed_file_info.h"

#include "contract/errors.h"
#include "contract/type_info.h"
#include "platform/system_text.h"

#include <climits>

namespace wex {

namespace {

// Answered only by this component's own records; it appears in no type library, so no other
// implementation of _ChangedFileInfo can claim to be one.
constexpr IID IID_ChangedFileInfoObject = {
    0x5D0B7E43, 0x2C8A, 0x4F61, {0x9E, 0x17, 0xB4, 0x3A, 0x60, 0xC2, 0x8D, 0x95}};

// The caller gets its own BSTR to free. A null result from the allocation is reported as lack of
// memory.
HRESULT CopyText(const comrt::Bstr& text, BSTR* out) noexcept {
    if (out == nullptr) {
        return E_POINTER;
    }
    // An unset field still reads as a separate, allocated empty text.
    *out = SysAllocStringLen(text.get() != nullptr ? text.get() : OLESTR(""), text.length());
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CopyNumber(int32_t number, LONG* out) noexcept {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = number;
    return S_OK;
}

comrt::Bstr TextOf(std::basic_string_view<OLECHAR> text) {
    // A BSTR's length is a UINT, so a larger size would be cut short by the cast below.
    if (text.size() > UINT_MAX) {
        throw Error(kErrOutOfMemory, kSourceChangedFileInfo, kTextOutOfMemory);
    }
    // A default view has no buffer; the record still stores an allocated empty text.
    comrt::Bstr out(text.empty() ? OLESTR("") : text.data(), static_cast<UINT>(text.size()));
    // The constructor reports no failure itself; a null buffer, even for an empty text, means the
    // allocation failed.
    if (out.get() == nullptr) {
        throw Error(kErrOutOfMemory, kSourceChangedFileInfo, kTextOutOfMemory);
    }
    return out;
}

// The text of each attribute bit, in the order the letters appear.
struct AttributeLetter {
    int32_t bit;
    OLECHAR letter;
};
// Attributes 0x21, for example, hold the bits 0x1 and 0x20 and so read as "RA". Bits that are not
// in this table add no letter.
constexpr AttributeLetter kAttributeLetters[] = {
    {0x1, OLECHAR('R')},  {0x2, OLECHAR('H')},  {0x4, OLECHAR('S')},   {0x10, OLECHAR('D')},
    {0x20, OLECHAR('A')}, {0x80, OLECHAR('N')}, {0x100, OLECHAR('T')}, {0x800, OLECHAR('C')},
};

} // namespace

// IDispatch is answered with the same pointer as _ChangedFileInfo, which derives from it. The
// private id yields the object's own address instead of an interface pointer, and Own and
// PreciseTimes rely on that when they cast the result back.
comrt::InterfaceTable<ChangedFileInfo> ChangedFileInfo::Interfaces() {
    static constexpr comrt::InterfaceEntry<ChangedFileInfo> table[] = {
        Entry<_ChangedFileInfo>(IID__ChangedFileInfo),
        Entry<_ChangedFileInfo>(IID_IDispatch),
        {&IID_ChangedFileInfoObject, [](ChangedFileInfo* self) noexcept -> void* { return self; }},
    };
    return table;
}

HRESULT ChangedFileInfo::DispatchTypeInfo(ITypeInfo** info) {
    return GetComponentTypeInfo(IID__ChangedFileInfo, info);
}

HRESULT ChangedFileInfo::get_AttributesString(BSTR* value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    // One slot per table entry, so the letters always fit. There is no terminator, since the
    // length is passed along; with no bit set, the length is 0 and the result is an allocated
    // empty text.
    OLECHAR letters[std::size(kAttributeLetters)];
    UINT length = 0;
    for (const AttributeLetter& a : kAttributeLetters) {
        if ((attributes_ & a.bit) != 0) {
            letters[length++] = a.letter;
        }
    }
    *value = SysAllocStringLen(letters, length);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ChangedFileInfo::get_Name(BSTR* value) {
    return CopyText(name_, value);
}

HRESULT ChangedFileInfo::get_Path(BSTR* value) {
    return CopyText(path_, value);
}

HRESULT ChangedFileInfo::get_Attributes(LONG* value) {
    return CopyNumber(attributes_, value);
}

HRESULT ChangedFileInfo::get_TimeCreated(VARIANT* value) {
    return timeCreated_.CopyTo(value);
}

HRESULT ChangedFileInfo::get_TimeLastAccessed(VARIANT* value) {
    return timeLastAccessed_.CopyTo(value);
}

HRESULT ChangedFileInfo::get_TimeLastWritten(VARIANT* value) {
    return timeLastWritten_.CopyTo(value);
}

HRESULT ChangedFileInfo::get_Size(LONG* value) {
    return CopyNumber(size_, value);
}

// The returned reference holds no count of its own: it is valid only while the caller keeps its
// reference to record.
ChangedFileInfo& ChangedFileInfo::Own(_ChangedFileInfo* record) {
    void* self = nullptr;
    if (record == nullptr || FAILED(record->QueryInterface(IID_ChangedFileInfoObject, &self)) ||
        self == nullptr) {
        throw Error(kErrNotChangedFileInfo, kSourceChangedFileInfo, kTextNotChangedFileInfo);
    }
    // This cast is exact only because the interface table put a ChangedFileInfo pointer into the
    // void pointer.
    auto* own = static_cast<ChangedFileInfo*>(self);
    // The caller's reference keeps the object alive for the call; the query's own is not needed.
    own->Release();
    return *own;
}

// Takes two steps: it walks a chain of variants that refer to variants, up to 16 links, then
// copies the value found. The field is replaced only after the copy has succeeded, so a throw
// leaves the old time in place.
void ChangedFileInfo::StoreTime(comrt::Variant& field, const VARIANT& time) {
    const VARIANT* source = &time;
    // Bounded so that a variant referring to itself cannot hang the setter.
    for (int depth = 0; depth < 16 && source->vt == (VT_BYREF | VT_VARIANT); ++depth) {
        // A reference that leads nowhere is an invalid argument, not an empty time.
        if (source->pvarVal == nullptr) {
            throw Error(kErrInvalidArgument, kSourceChangedFileInfo, kTextInvalidArgument);
        }
        source = source->pvarVal;
    }
    comrt::Variant copy;
    // Also dereferences a by-reference value of any other type (a BSTR by reference, say).
    // mingw-w64 declares the source without const.
    const HRESULT hr = VariantCopyInd(copy.get(), const_cast<VARIANT*>(source));
    // Kept apart from the other failures so that lack of memory is not blamed on the caller's
    // value.
    if (hr == E_OUTOFMEMORY) {
        throw Error(kErrOutOfMemory, kSourceChangedFileInfo, kTextOutOfMemory);
    }
    if (FAILED(hr)) {
        throw Error(kErrInvalidArgument, kSourceChangedFileInfo, kTextInvalidArgument);
    }
    field = std::move(copy);
}

void ChangedFileInfo::Name(_ChangedFileInfo* record, std::basic_string_view<OLECHAR> name) {
    Own(record).name_ = TextOf(name);
}

void ChangedFileInfo::Path(_ChangedFileInfo* record, std::basic_string_view<OLECHAR> path) {
    Own(record).path_ = TextOf(path);
}

void ChangedFileInfo::Attributes(_ChangedFileInfo* record, int32_t attributes) {
    Own(record).attributes_ = attributes;
}

void ChangedFileInfo::TimeCreated(_ChangedFileInfo* record, const VARIANT& time) {
    ChangedFileInfo& own = Own(record);
    StoreTime(own.timeCreated_, time);
    // The precise times describe the three fields together, so changing one drops the whole set.
    // This line runs only if the store succeeded; a refused value leaves both forms as they were.
    own.precise_.reset();
}

void ChangedFileInfo::TimeLastAccessed(_ChangedFileInfo* record, const VARIANT& time) {
    ChangedFileInfo& own = Own(record);
    StoreTime(own.timeLastAccessed_, time);
    own.precise_.reset();
}

void ChangedFileInfo::TimeLastWritten(_ChangedFileInfo* record, const VARIANT& time) {
    ChangedFileInfo& own = Own(record);
    StoreTime(own.timeLastWritten_, time);
    own.precise_.reset();
}

// Uses the same query as Own, but a null or foreign record gives an empty result instead of an
// exception, so a caller can ask this of records it did not make.
std::optional<std::array<LocalTime, 3>> ChangedFileInfo::PreciseTimes(_ChangedFileInfo* record) {
    void* self = nullptr;
    if (record == nullptr || FAILED(record->QueryInterface(IID_ChangedFileInfoObject, &self)) ||
        self == nullptr) {
        return std::nullopt;
    }
    auto* own = static_cast<ChangedFileInfo*>(self);
    // Drops the reference the query added; the caller's own reference keeps the object alive for
    // the read below.
    own->Release();
    return own->precise_;
}

void ChangedFileInfo::Size(_ChangedFileInfo* record, int32_t size) {
    Own(record).size_ = size;
}

comrt::ComPtr<ChangedFileInfo> CreateChangedFileInfo() {
    comrt::ComPtr<ChangedFileInfo> record = comrt::MakeObject<ChangedFileInfo>();
    // A null pointer here means the object could not be allocated; it becomes an exception so that
    // callers need not test the result.
    if (!record) {
        throw Error(kErrOutOfMemory, kSourceChangedFileInfo, kTextOutOfMemory);
    }
    return record;
}

comrt::ComPtr<ChangedFileInfo> MakeChangedFileInfo(std::string_view folder, const FileEntry& file) {
    comrt::ComPtr<ChangedFileInfo> record = CreateChangedFileInfo();
    // The setters take the plain interface pointer; record holds the reference for as long as r is
    // used.
    _ChangedFileInfo* r = record.get();
    // Converts a time into a fresh variant and passes it to the given setter, which stores a copy,
    // so the local variant may end with the call.
    const auto setTime = [r](void (*setter)(_ChangedFileInfo*, const VARIANT&), LocalTime time) {
        comrt::Variant text;
        LocalTimeToVariant(time, text.get());
        setter(r, *text.get());
    };
    ChangedFileInfo::Path(r, platform::SystemToOle(folder));
    ChangedFileInfo::Name(r, platform::SystemToOle(file.Name));
    ChangedFileInfo::Size(r, file.Size);
    setTime(&ChangedFileInfo::TimeCreated, file.TimeCreated);
    setTime(&ChangedFileInfo::TimeLastAccessed, file.TimeLastAccessed);
    setTime(&ChangedFileInfo::TimeLastWritten, file.TimeLastWritten);
    ChangedFileInfo::Attributes(r, static_cast<int32_t>(file.Attributes));
    // Must follow the three time setters, each of which resets this field. The order is created,
    // last accessed, last written, as PreciseTimes returns it.
    record->precise_ = {file.TimeCreated, file.TimeLastAccessed, file.TimeLastWritten};
    return record;
}

} // namespace wex
