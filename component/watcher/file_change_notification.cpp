#include "watcher/file_change_notification.h"

#include "contract/errors.h"
#include "contract/type_info.h"
#include "platform/system_text.h"

#include <comrt/cpp/error.h>

#include <new>

namespace wex {

namespace {

// Every interface method ends here: an error inside the engine becomes the call's HRESULT with
// its source and description as the thread's error info; nothing is thrown across.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
    try {
        comrt::ClearError();
        body();
        return S_OK;
    } catch (const Error& e) {
        return comrt::RaiseError(e.number, e.source, e.description, IID__FileChangeNotification);
    } catch (const std::bad_alloc&) {
        return comrt::RaiseError(kErrOutOfMemory, kSourceRuntime, kTextOutOfMemory,
                                 IID__FileChangeNotification);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

comrt::InterfaceTable<FileChangeNotification> FileChangeNotification::Interfaces() {
    static constexpr comrt::InterfaceEntry<FileChangeNotification> table[] = {
        Entry<_FileChangeNotification>(IID__FileChangeNotification),
        Entry<_FileChangeNotification>(IID_IDispatch),
        Entry<IConnectionPointContainer>(IID_IConnectionPointContainer),
        Entry<ISupportErrorInfo>(IID_ISupportErrorInfo),
    };
    return table;
}

FileChangeNotification::~FileChangeNotification() {
    for (WatchEntry& entry : watchList_) {
        if (entry.ChangeHandle != nullptr) {
            FindCloseChangeNotification(entry.ChangeHandle);
            entry.ChangeHandle = nullptr;
        }
    }
}

HRESULT FileChangeNotification::DispatchTypeInfo(ITypeInfo** info) {
    return GetComponentTypeInfo(IID__FileChangeNotification, info);
}

HRESULT FileChangeNotification::InvokeMember(ITypeInfo* info, DISPID id, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* exception, UINT* argError) {
    // Windows' type-library dispatch hands an omitted optional by-reference Boolean over as a
    // pointer to its VT_ERROR placeholder, which reads as 10, true; comrt hands over no pointer.
    // An omitted IncludeSubFolders is False on both, so the call gets an explicit False.
    if (id == DISPID_AddWatchFolder && (flags & DISPATCH_METHOD) != 0 && params != nullptr &&
        params->cNamedArgs == 0 && params->rgvarg != nullptr &&
        (params->cArgs == 2 || (params->cArgs == 3 && params->rgvarg[0].vt == VT_ERROR &&
                                params->rgvarg[0].scode == DISP_E_PARAMNOTFOUND))) {
        VARIANT_BOOL omitted = VARIANT_FALSE;
        VARIANTARG args[3] = {};
        args[0].vt = VT_BYREF | VT_BOOL;
        args[0].pboolVal = &omitted;
        args[1] = params->rgvarg[params->cArgs - 2];
        args[2] = params->rgvarg[params->cArgs - 1];
        DISPPARAMS filled{args, nullptr, 3, 0};
        const HRESULT call =
            Dual::InvokeMember(info, id, flags, &filled, result, exception, argError);
        // The positions the caller gave, not those of the filled-in list.
        if (argError != nullptr && params->cArgs == 2 && *argError > 0) {
            --*argError;
        }
        return call;
    }
    return Dual::InvokeMember(info, id, flags, params, result, exception, argError);
}

HRESULT FileChangeNotification::StartWatch() {
    return Guarded([this] { Start(); });
}

HRESULT FileChangeNotification::get_IsRunning(VARIANT_BOOL* value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = running_;
    return S_OK;
}

HRESULT FileChangeNotification::put_IsRunning(VARIANT_BOOL* value) {
    if (value == nullptr) {
        return E_POINTER;
    }
    // Every assignment ends the watch, true included; none starts one.
    running_ = *value;
    End();
    return S_OK;
}

HRESULT FileChangeNotification::EndWatch() {
    End();
    return S_OK;
}

HRESULT FileChangeNotification::AddWatchFolder(BSTR FolderName, wxmNOTIFY_FLAGS* WatchFlags,
                                               VARIANT_BOOL* IncludeSubFolders) {
    if (WatchFlags == nullptr) {
        return E_POINTER;
    }
    // A ScanStatus handler may release the client's last reference while the scan runs.
    const comrt::ComPtr<FileChangeNotification> keep(this);
    return Guarded([&] {
        // An omitted optional Boolean arrives as no pointer from a compiled caller: False.
        const int16_t include = IncludeSubFolders != nullptr ? *IncludeSubFolders : 0;
        AddFolder(platform::OleToSystem(
                      {FolderName != nullptr ? FolderName : OLESTR(""), SysStringLen(FolderName)}),
                  static_cast<uint32_t>(*WatchFlags), include);
    });
}

HRESULT FileChangeNotification::InterfaceSupportsErrorInfo(REFIID iid) {
    return IsEqualIID(iid, IID__FileChangeNotification) ? S_OK : S_FALSE;
}

comrt::ComPtr<FileChangeNotification> MakeFileChangeNotification() {
    comrt::ComPtr<FileChangeNotification> watcher = comrt::MakeObject<FileChangeNotification>();
    if (!watcher) {
        throw Error(kErrOutOfMemory, kSourceRuntime, kTextOutOfMemory);
    }
    return watcher;
}

} // namespace wex
