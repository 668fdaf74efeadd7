// The in-memory form of a type library: the standard description structures, built once at load
// and handed out by pointer (GetTypeAttr, GetFuncDesc and GetVarDesc return these, and their
// Release functions free nothing). The pointers inside them point into the model's own stable
// storage.
#pragma once

#include "typelib/name_fold.h"

#include <comrt/ole.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace comrt::typelib {

// hreftype kinds: a multiple of 4 is a type-info-table offset, an odd value an import-table
// offset (as the file writes them), and a table offset plus 2 the vtable view of a dual interface.
constexpr HREFTYPE kDualVtableViewBit = 2;

// Lets the name indexes be searched with a string_view, without building a string, or with a
// name folded and hashed already.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const noexcept { return HashFoldedName(name); }
    size_t operator()(const FoldedName& name) const noexcept { return name.hash; }
};

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept { return a == b; }
    bool operator()(const FoldedName& a, std::u16string_view b) const noexcept {
        return a.text == b;
    }
    bool operator()(std::u16string_view a, const FoldedName& b) const noexcept {
        return a == b.text;
    }
};

struct Documentation {
    std::u16string name;
    std::optional<std::u16string> docString;
    DWORD helpContext = 0;
};

struct FuncData {
    FUNCDESC desc{};
    std::vector<ELEMDESC> params;
    // The VARIANT types of the parameters and the result, resolved at the first late-bound call.
    bool planned = false;
    HRESULT planResult = S_OK;
    std::vector<VARTYPE> paramTypes;
    VARTYPE returnType = VT_EMPTY;
    std::vector<std::u16string> paramNames;
    std::vector<PARAMDESCEX> defaults;
    Documentation doc;
};

struct VarData {
    VARDESC desc{};
    VARIANT value{};
    Documentation doc;
};

struct ImplData {
    HREFTYPE href = 0;
    INT flags = 0;
};

struct TypeData {
    TYPEATTR attr{};
    Documentation doc;
    std::vector<FuncData> funcs;
    std::vector<VarData> vars;
    std::vector<ImplData> impls;
    // A dual interface stored as its dispatch view also answers as an interface.
    bool dualDispatchView = false;
    // The library index this description answers for (a vtable view answers for its dual).
    size_t containingIndex = 0;
    // Folded member name -> member id, for GetIDsOfNames.
    std::unordered_map<std::u16string, MEMBERID, NameHash, NameEqual> memberIds;
};

struct ImportedType {
    GUID library{};
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    bool byGuid = true;
    GUID type{};
    INT index = 0;
};

struct LibraryModel {
    TLIBATTR attr{};
    Documentation doc;
    std::u16string helpFile;
    // The library's own descriptions first, then the vtable views of its dual interfaces.
    std::vector<TypeData> types;
    size_t visibleTypes = 0;
    std::unordered_map<HREFTYPE, size_t> typeByOffset;
    std::unordered_map<HREFTYPE, ImportedType> imports;
    std::unordered_map<std::u16string, size_t, NameHash, NameEqual> typeByName;
    std::deque<TYPEDESC> typeDescs;
    std::deque<std::vector<uint8_t>> arrayDescs;

    ~LibraryModel();
};

// Builds the folded-name indexes of a finished model.
void IndexNames(LibraryModel& model);

} // namespace comrt::typelib
