// The kernel32 resource functions. A resource's bytes are a copy read from the module's file,
// kept for the life of the process, so a locked resource stays valid even after FreeLibrary.
#include "registry/module_table.h"
#include "registry/resource_directory.h"

STDAPI_(HRSRC) FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    if (lpName == nullptr || lpType == nullptr) {
        return nullptr;
    }
    const auto table = comrt::resources::ResourcesOfFile(comrt::modules::PathOf(hModule));
    if (!table) {
        return nullptr;
    }
    const comrt::resources::Resource* found = comrt::resources::FindResource(
        *table, comrt::resources::KeyOf(lpType), comrt::resources::KeyOf(lpName));
    // The table lives in the cache for good, so the entry's address is a stable handle.
    return reinterpret_cast<HRSRC>(const_cast<comrt::resources::Resource*>(found));
}

STDAPI_(HGLOBAL) LoadResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        return nullptr;
    }
    const auto* r = reinterpret_cast<const comrt::resources::Resource*>(hResInfo);
    return const_cast<BYTE*>(r->data);
}

STDAPI_(LPVOID) LockResource(HGLOBAL hResData) {
    return hResData;
}

STDAPI_(DWORD) SizeofResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        return 0;
    }
    return reinterpret_cast<const comrt::resources::Resource*>(hResInfo)->size;
}
