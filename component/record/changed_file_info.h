// ChangedFileInfo: the record of one changed file that the watcher hands to its client. Clients
// only read it; the component fills it once, through the setters below, before handing it out.
#pragma once

#include "contract/file_entry.h"
#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/dispatch.h>
#include <comrt/cpp/object.h>
#include <comrt/cpp/runtime_error.h>
#include <comrt/cpp/variant.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wex {

// A setter called on an object that merely implements _ChangedFileInfo: run-time error 438.
inline constexpr HRESULT kErrNotChangedFileInfo = comrt::RuntimeError(438);
inline constexpr const OLECHAR* kSourceChangedFileInfo = OLESTR("Wexmoor.ChangedFileInfo");
inline constexpr const OLECHAR* kTextNotChangedFileInfo =
    OLESTR("Object doesn't support this property or method");

// Counted in the module's live objects, so a client holding a record keeps the module loaded.
// IDispatch is driven by the type library; compiled clients use the vtable.
class ChangedFileInfo final
    : public comrt::Object<ChangedFileInfo,
                           comrt::DualDispatch<ChangedFileInfo, _ChangedFileInfo>> {
public:
    static comrt::InterfaceTable<ChangedFileInfo> Interfaces();

    static HRESULT DispatchTypeInfo(ITypeInfo** info);

    // Each returns a fresh copy: the caller owns and frees it, and nothing it does to it reaches
    // the record. They fail only for a null out pointer (E_POINTER) or when memory runs out.
    HRESULT STDMETHODCALLTYPE get_AttributesString(BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_Attributes(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_TimeCreated(VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE get_TimeLastAccessed(VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE get_TimeLastWritten(VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE get_Size(LONG* value) override;

    // The component's setters, one per field. They take the interface so that the component can
    // call them on any record it holds; on an object that is not a ChangedFileInfo of this
    // component they throw Error(kErrNotChangedFileInfo). The time setters follow a by-reference
    // variant to its target and store a full copy; a value that cannot be copied throws
    // Error(kErrInvalidArgument), and running out of memory Error(kErrOutOfMemory).
    static void Name(_ChangedFileInfo* record, std::basic_string_view<OLECHAR> name);
    static void Path(_ChangedFileInfo* record, std::basic_string_view<OLECHAR> path);
    static void Attributes(_ChangedFileInfo* record, int32_t attributes);
    static void TimeCreated(_ChangedFileInfo* record, const VARIANT& time);
    static void TimeLastAccessed(_ChangedFileInfo* record, const VARIANT& time);
    static void TimeLastWritten(_ChangedFileInfo* record, const VARIANT& time);
    static void Size(_ChangedFileInfo* record, int32_t size);

    // The times of a record this component made from a file entry, at the precision the snapshot
    // keeps (created, last accessed, last written); none for any other record, or once a time
    // setter has replaced one of them.
    static std::optional<std::array<LocalTime, 3>> PreciseTimes(_ChangedFileInfo* record);

private:
    friend comrt::ComPtr<ChangedFileInfo> MakeChangedFileInfo(std::string_view folder,
                                                              const FileEntry& file);
    // The concrete object behind record, or a thrown Error(kErrNotChangedFileInfo).
    static ChangedFileInfo& Own(_ChangedFileInfo* record);
    static void StoreTime(comrt::Variant& field, const VARIANT& time);

    // Null until set; read back as the empty text.
    comrt::Bstr name_;
    comrt::Bstr path_;
    int32_t attributes_ = 0;
    comrt::Variant timeCreated_;
    comrt::Variant timeLastAccessed_;
    comrt::Variant timeLastWritten_;
    int32_t size_ = 0;
    std::optional<std::array<LocalTime, 3>> precise_;
};

// A new, unfilled record (empty texts, zeros, three VT_EMPTY times). Throws
// Error(kErrOutOfMemory) when it cannot be allocated.
comrt::ComPtr<ChangedFileInfo> CreateChangedFileInfo();

// The record of `file` as listed in `folder` (UTF-8, ending with the separator): its setters are
// called in the order Path, Name, Size, TimeCreated, TimeLastAccessed, TimeLastWritten,
// Attributes. Texts are converted to UTF-16 (a byte that is not UTF-8 becomes a lone surrogate,
// as platform::SystemToOle does); times become their texts, or Null. Throws Error on failure.
comrt::ComPtr<ChangedFileInfo> MakeChangedFileInfo(std::string_view folder, const FileEntry& file);

} // namespace wex
