/*
 * Frees the VARIANTs a library model owns, constants and parameter defaults, and builds its lookup
 * tables from folded names to types and member ids.
 */
#include "typelib/library_model.h"

#include "typelib/name_fold.h"

namespace comrt::typelib {

LibraryModel::~LibraryModel() {
    for (TypeData& type : types) {
        for (VarData& var : type.vars) {
            VariantClear(&var.value);
        }
        for (FuncData& func : type.funcs) {
            for (PARAMDESCEX& ex : func.defaults) {
                VariantClear(&ex.varDefaultValue);
            }
        }
    }
}

void IndexNames(LibraryModel& model) {
    std::u16string folded;
    for (size_t i = 0; i < model.types.size(); ++i) {
        TypeData& type = model.types[i];
        // The vtable views after visibleTypes get member ids but no name entry.
        if (i < model.visibleTypes) {
            type.containingIndex = i;
            FoldName(type.doc.name, folded);
            model.typeByName.emplace(folded, i);
        }
        for (const FuncData& func : type.funcs) {
            FoldName(func.doc.name, folded);
            // emplace keeps the first entry, so a repeated name, such as a property's get and put,
            // keeps its first id.
            type.memberIds.emplace(folded, func.desc.memid);
        }
        for (const VarData& var : type.vars) {
            FoldName(var.doc.name, folded);
            type.memberIds.emplace(folded, var.desc.memid);
        }
    }
}

} // namespace comrt::typelib
