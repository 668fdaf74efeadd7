// LoadTypeLib, LoadTypeLibEx and LoadRegTypeLib: a type library from a .tlb file, from the
// TYPELIB resource of a module, or through its registration.
#include "registry/resource_directory.h"
#include "typelib/msft_reader.h"
#include "typelib/registry_keys.h"
#include "typelib/type_lib.h"

#include <comrt/cpp/utf.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace comrt::typelib {

namespace {

constexpr uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};

// "path\N" names resource N of the module at path, as on Windows; the folder separator here
// is "/", so the backslash is unambiguous.
struct LibrarySource {
    std::string path;
    WORD resource = 1;
};

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Splits off a resource number only when the rest of the name allows it: "libfoo.so\2" gives
// "libfoo.so" and 2, while "libfoo.so" gives resource 1. A file that exists under the whole name
// wins, so a backslash in a real file name still works.
LibrarySource ParseSource(std::u16string_view name) {
    LibrarySource source{Utf16ToUtf8(name), 1};
    const size_t slash = name.rfind(u'\\');
    if (slash == std::u16string_view::npos || slash + 1 == name.size() || FileExists(source.path)) {
        return source;
    }
    unsigned long index = 0;
    for (char16_t c : name.substr(slash + 1)) {
        // The range is tested before each further digit, so index stays below 655360 however long
        // the number is. A suffix that is not a number from 1 to 65535 leaves the whole name as
        // the path.
        if (c < u'0' || c > u'9' || index > 0xFFFF) {
            return source;
        }
        index = index * 10 + static_cast<unsigned long>(c - u'0');
    }
    if (index == 0 || index > 0xFFFF) {
        return source;
    }
    return {Utf16ToUtf8(name.substr(0, slash)), static_cast<WORD>(index)};
}

HRESULT ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    struct stat info {};
    // fopen can succeed on a directory, and a device might never reach its end, so only regular
    // files are read.
    if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(f);
        return TYPE_E_CANTLOADLIBRARY;
    }
    uint8_t buffer[65536];
    HRESULT hr = S_OK;
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof(buffer), f);
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A short read means either end of file or an error, and ferror tells which. On an error
        // bytes keeps what was read so far, so callers must check the result.
        if (got < sizeof(buffer)) {
            if (std::ferror(f)) {
                hr = TYPE_E_IOERROR;
            }
            break;
        }
    }
    std::fclose(f);
    return hr;
}

std::string AbsolutePath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free below. A path
    // that cannot be resolved is used as it stands.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Read as data, as Windows maps a module for its type library: the module is not loaded, so its
// constructors do not run, and a program (which cannot be loaded a second time) works too.
HRESULT ReadModuleResource(const std::string& path, WORD resource, std::vector<uint8_t>& bytes) {
    const auto table = resources::ResourcesOfFile(AbsolutePath(path));
    if (!table) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    const resources::Resource* found = resources::FindResource(
        *table, resources::KeyOf(u"TYPELIB"), resources::KeyOf(MAKEINTRESOURCEW(resource)));
    if (found == nullptr) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    // The bytes are copied, so the caller's buffer does not depend on the resource table, which
    // goes away on return.
    bytes.assign(found->data, found->data + found->size);
    return S_OK;
}

HRESULT LoadFromPath(LPCOLESTR file, ITypeLib** out) {
    const LibrarySource source = ParseSource(file);
    std::vector<uint8_t> bytes;
    HRESULT hr = ReadWholeFile(source.path, bytes);
    if (FAILED(hr)) {
        return hr;
    }
    // The size test comes first because the comparison reads four bytes. A file that is not an ELF
    // module is parsed directly as a type library, and any resource number is ignored.
    if (bytes.size() >= sizeof(kElfMagic) &&
        std::equal(std::begin(kElfMagic), std::end(kElfMagic), bytes.begin())) {
        bytes.clear();
        hr = ReadModuleResource(source.path, source.resource, bytes);
        if (FAILED(hr)) {
            return hr;
        }
    }
    std::unique_ptr<LibraryModel> model;
    hr = ReadMsftTypeLib(bytes.data(), bytes.size(), model);
    if (FAILED(hr)) {
        return hr;
    }
    return TypeLib::Create(std::move(model), out);
}

} // namespace

} // namespace comrt::typelib

using namespace comrt::typelib;

STDAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
    if (!pptlib) {
        return E_INVALIDARG;
    }
    *pptlib = nullptr;
    if (!szFile || !*szFile) {
        return E_INVALIDARG;
    }
    // Checked before loading, so a bad regkind touches no file.
    if (regkind != REGKIND_DEFAULT && regkind != REGKIND_REGISTER && regkind != REGKIND_NONE) {
        return E_INVALIDARG;
    }
    HRESULT hr;
    try {
        hr = LoadFromPath(szFile, pptlib);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Only this kind writes a registration; the default kind loads just as REGKIND_NONE does. If
    // registering fails, the loaded library is released, so the caller gets either success with a
    // library or a failure with null.
    if (regkind == REGKIND_REGISTER) {
        hr = RegisterTypeLib(*pptlib, szFile, nullptr);
        if (FAILED(hr)) {
            (*pptlib)->Release();
            *pptlib = nullptr;
        }
    }
    return hr;
}

STDAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib);
}

STDAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
    if (!pptlib) {
        return E_INVALIDARG;
    }
    *pptlib = nullptr;
    std::u16string path;
    HRESULT hr;
    try {
        hr = FindRegisteredPath(rguid, wVerMajor, wVerMinor, lcid, path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The path came from the registration, so the library is loaded without registering it again.
    return LoadTypeLibEx(path.c_str(), REGKIND_NONE, pptlib);
}
