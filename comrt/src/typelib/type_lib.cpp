#include "typelib/type_lib.h"

#include "typelib/name_fold.h"
#include "typelib/stdole_model.h"

#include <new>

namespace comrt::typelib {

HRESULT CopyToBstr(std::u16string_view text, BSTR* out) noexcept {
    if (!out) {
        return S_OK;
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

TypeLib::TypeLib(std::unique_ptr<LibraryModel> model, bool immortal)
    : immortal_(immortal), model_(std::move(model)) {
    infos_.reserve(model_->types.size());
    for (TypeData& type : model_->types) {
        infos_.push_back(std::make_unique<TypeInfo>(*this, type));
    }
}

TypeLib::~TypeLib() {
    for (auto& [href, info] : imported_) {
        info->Release();
    }
}

HRESULT TypeLib::Create(std::unique_ptr<LibraryModel> model, ITypeLib** out) noexcept try {
    *out = new TypeLib(std::move(model), false);
    return S_OK;
} catch (const std::bad_alloc&) {
    *out = nullptr;
    return E_OUTOFMEMORY;
}

TypeLib& TypeLib::StdOle() {
    static TypeLib* const instance = new TypeLib(BuildStdOleModel(), true);
    return *instance;
}

HRESULT TypeLib::ResolveRef(HREFTYPE href, ITypeInfo** out) {
    *out = nullptr;
    if (auto found = model_->typeByOffset.find(href); found != model_->typeByOffset.end()) {
        *out = infos_[found->second].get();
        (*out)->AddRef();
        return S_OK;
    }
    if (auto cached = imported_.find(href); cached != imported_.end()) {
        *out = cached->second;
        (*out)->AddRef();
        return S_OK;
    }
    auto found = model_->imports.find(href);
    if (found == model_->imports.end()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    ITypeInfo* info = nullptr;
    const HRESULT hr = ResolveImport(found->second, &info);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        imported_.emplace(href, info);
    } catch (const std::bad_alloc&) {
        info->Release();
        return E_OUTOFMEMORY;
    }
    info->AddRef();
    *out = info;
    return S_OK;
}

HRESULT TypeLib::ResolveImport(const ImportedType& imported, ITypeInfo** out) {
    ITypeLib* library = nullptr;
    HRESULT hr = S_OK;
    if (IsEqualGUID(imported.library, LIBID_STDOLE2)) {
        library = &StdOle();
        library->AddRef();
    } else {
        hr = LoadRegTypeLib(imported.library, imported.major, imported.minor, imported.lcid,
                            &library);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (imported.byGuid) {
        hr = library->GetTypeInfoOfGuid(imported.type, out);
    } else {
        hr = library->GetTypeInfo(static_cast<UINT>(imported.index), out);
    }
    library->Release();
    return hr;
}

HRESULT TypeLib::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeLib)) {
        *ppvObject = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG TypeLib::AddRef() {
    return ++refs_;
}

ULONG TypeLib::Release() {
    const ULONG left = --refs_;
    if (left == 0 && !immortal_) {
        delete this;
    }
    return left;
}

UINT TypeLib::GetTypeInfoCount() {
    return static_cast<UINT>(model_->visibleTypes);
}

HRESULT TypeLib::GetTypeInfo(UINT index, ITypeInfo** ppTInfo) {
    if (!ppTInfo) {
        return E_INVALIDARG;
    }
    *ppTInfo = nullptr;
    if (index >= model_->visibleTypes) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *ppTInfo = infos_[index].get();
    (*ppTInfo)->AddRef();
    return S_OK;
}

HRESULT TypeLib::GetTypeInfoType(UINT index, TYPEKIND* pTKind) {
    if (!pTKind) {
        return E_INVALIDARG;
    }
    if (index >= model_->visibleTypes) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *pTKind = model_->types[index].attr.typekind;
    return S_OK;
}

HRESULT TypeLib::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) {
    if (!ppTinfo) {
        return E_INVALIDARG;
    }
    *ppTinfo = nullptr;
    for (size_t i = 0; i < model_->visibleTypes; ++i) {
        if (IsEqualGUID(model_->types[i].attr.guid, guid)) {
            *ppTinfo = infos_[i].get();
            (*ppTinfo)->AddRef();
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeLib::GetLibAttr(TLIBATTR** ppTLibAttr) {
    if (!ppTLibAttr) {
        return E_INVALIDARG;
    }
    *ppTLibAttr = &model_->attr;
    return S_OK;
}

HRESULT TypeLib::GetTypeComp(ITypeComp** ppTComp) {
    if (ppTComp) {
        *ppTComp = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT TypeLib::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                  DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    const Documentation* doc = nullptr;
    if (index == -1) {
        doc = &model_->doc;
    } else if (index >= 0 && static_cast<size_t>(index) < model_->visibleTypes) {
        doc = &model_->types[static_cast<size_t>(index)].doc;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return HandOutDocumentation(*doc, model_->helpFile, pBstrName, pBstrDocString, pdwHelpContext,
                                pBstrHelpFile);
}

HRESULT HandOutDocumentation(const Documentation& doc, const std::u16string& helpFile,
                             BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) noexcept {
    BSTR name = nullptr;
    BSTR docString = nullptr;
    BSTR file = nullptr;
    HRESULT hr = pBstrName ? CopyToBstr(doc.name, &name) : S_OK;
    if (SUCCEEDED(hr) && pBstrDocString && doc.docString) {
        hr = CopyToBstr(*doc.docString, &docString);
    }
    if (SUCCEEDED(hr) && pBstrHelpFile && !helpFile.empty()) {
        hr = CopyToBstr(helpFile, &file);
    }
    if (FAILED(hr)) {
        SysFreeString(name);
        SysFreeString(docString);
        SysFreeString(file);
        return hr;
    }
    if (pBstrName) {
        *pBstrName = name;
    }
    if (pBstrDocString) {
        *pBstrDocString = docString;
    }
    if (pBstrHelpFile) {
        *pBstrHelpFile = file;
    }
    if (pdwHelpContext) {
        *pdwHelpContext = doc.helpContext;
    }
    return S_OK;
}

namespace {

// Copies the stored spelling back into the caller's buffer, as IsName and FindName do.
void CopyStoredName(const std::u16string& stored, LPOLESTR buffer) {
    std::copy(stored.begin(), stored.end(), buffer);
}

} // namespace

HRESULT TypeLib::IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) {
    if (!szNameBuf || !pfName) {
        return E_INVALIDARG;
    }
    *pfName = FALSE;
    const std::u16string_view name(szNameBuf);
    for (size_t i = 0; i < model_->visibleTypes; ++i) {
        const TypeData& type = model_->types[i];
        if (NamesEqual(type.doc.name, name)) {
            CopyStoredName(type.doc.name, szNameBuf);
            *pfName = TRUE;
            return S_OK;
        }
        for (const FuncData& func : type.funcs) {
            if (NamesEqual(func.doc.name, name)) {
                CopyStoredName(func.doc.name, szNameBuf);
                *pfName = TRUE;
                return S_OK;
            }
        }
        for (const VarData& var : type.vars) {
            if (NamesEqual(var.doc.name, name)) {
                CopyStoredName(var.doc.name, szNameBuf);
                *pfName = TRUE;
                return S_OK;
            }
        }
    }
    return S_OK;
}

HRESULT TypeLib::FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                          USHORT* pcFound) {
    if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) {
        return E_INVALIDARG;
    }
    const std::u16string_view name(szNameBuf);
    const USHORT capacity = *pcFound;
    USHORT found = 0;
    auto add = [&](size_t index, MEMBERID memid, const std::u16string& stored) {
        if (found < capacity) {
            ppTInfo[found] = infos_[index].get();
            ppTInfo[found]->AddRef();
            rgMemId[found] = memid;
            CopyStoredName(stored, szNameBuf);
            ++found;
        }
    };
    for (size_t i = 0; i < model_->visibleTypes; ++i) {
        const TypeData& type = model_->types[i];
        if (NamesEqual(type.doc.name, name)) {
            add(i, MEMBERID_NIL, type.doc.name);
            continue;
        }
        for (const FuncData& func : type.funcs) {
            if (NamesEqual(func.doc.name, name)) {
                add(i, func.desc.memid, func.doc.name);
                break;
            }
        }
        for (const VarData& var : type.vars) {
            if (NamesEqual(var.doc.name, name)) {
                add(i, var.desc.memid, var.doc.name);
                break;
            }
        }
    }
    *pcFound = found;
    return S_OK;
}

void TypeLib::ReleaseTLibAttr(TLIBATTR*) {}

} // namespace comrt::typelib
