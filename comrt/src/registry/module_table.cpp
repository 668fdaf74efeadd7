/*
 * Loads shared objects and identifies them by load address, the value used as HMODULE. Load opens
 * the file, derives its base address and counts the reference in a mutex-guarded table; Release
 * undoes one Load. PathOf and Symbol also accept modules that were not loaded through the table,
 * by searching the process's loaded objects for the address. A null module means the main program.
 */
#include "registry/module_table.h"

#include <comrt/cpp/utf.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace comrt::modules {

namespace {

struct Loaded {
    void* handle = nullptr;
    // Matches the number of dlopen references held through Load, since dlopen counts repeated
    // opens of one object itself.
    ULONG references = 0;
};

std::mutex tableMutex;
std::map<HMODULE, Loaded> table;

struct BaseSearch {
    uintptr_t base = 0;
    bool found = false;
    std::string name;
};

// The mapping start of an object's first loadable segment: what dladdr reports as dli_fbase.
uintptr_t MappingStart(const dl_phdr_info* info) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            // Rounds down to a page boundary: with 4096-byte pages, load address 0x7f0000000000
            // and p_vaddr 0x1234 give 0x7f0000001000.
            return (info->dlpi_addr + info->dlpi_phdr[i].p_vaddr) & ~(page - 1);
        }
    }
    return 0;
}

int MatchBase(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<BaseSearch*>(data);
    if (MappingStart(info) != search->base) {
        return 0;
    }
    search->found = true;
    search->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // A non-zero result ends dl_iterate_phdr; the name was copied because info belongs to the
    // loader.
    return 1;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink writes no terminator, so the string is built from the returned length.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

HMODULE BaseOfHandle(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return nullptr;
    }
    Dl_info info{};
    // The dynamic section lies inside the object's own mapping, so looking up its address yields
    // that object's base.
    if (dladdr(map->l_ld, &info) == 0) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}

} // namespace

HMODULE Load(const std::string& path, std::string& error) {
    if (path.empty() || path.front() != '/') {
        error = "refusing to load '" + path + "': only absolute module paths are loaded";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(tableMutex);
    // Clears an older error so that the text read after a failure belongs to this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        error = "cannot load module '" + path + "': " + (text != nullptr ? text : "unknown error");
        return nullptr;
    }
    HMODULE module = BaseOfHandle(handle);
    if (module == nullptr) {
        dlclose(handle);
        error = "cannot load module '" + path + "': its load address is unknown";
        return nullptr;
    }
    // Two paths that lead to the same loaded object have the same base and so share one entry.
    Loaded& entry = table[module];
    entry.handle = handle;
    ++entry.references;
    return module;
}

bool Release(HMODULE module) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto it = table.find(module);
    if (it == table.end()) {
        return false;
    }
    // Copied out first because erasing the entry destroys it, while dlclose is still due for each
    // Release.
    void* handle = it->second.handle;
    if (--it->second.references == 0) {
        table.erase(it);
    }
    dlclose(handle);
    return true;
}

std::string PathOf(HMODULE module) {
    if (module == nullptr) {
        return ExecutablePath();
    }
    BaseSearch search;
    search.base = reinterpret_cast<uintptr_t>(module);
    dl_iterate_phdr(MatchBase, &search);
    if (!search.found) {
        return {};
    }
    // The main program is listed with an empty name.
    return search.name.empty() ? ExecutablePath() : search.name;
}

void* Symbol(HMODULE module, const char* name) {
    {
        // Held during dlsym so that a concurrent Release cannot close the handle in between.
        std::lock_guard<std::mutex> lock(tableMutex);
        auto it = table.find(module);
        if (it != table.end()) {
            return dlsym(it->second.handle, name);
        }
    }
    // A module found by address: borrow a handle without keeping a reference.
    void* handle = nullptr;
    if (module == nullptr) {
        handle = dlopen(nullptr, RTLD_LAZY);
    } else {
        const std::string path = PathOf(module);
        if (path.empty()) {
            return nullptr;
        }
        // RTLD_NOLOAD gives a handle only if the object is already loaded, so a symbol lookup
        // never brings in a module.
        handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    }
    if (handle == nullptr) {
        return nullptr;
    }
    void* symbol = dlsym(handle, name);
    // Drops just the borrowed reference. The symbol stays valid only while something else keeps
    // the module loaded.
    dlclose(handle);
    return symbol;
}

} // namespace comrt::modules
