// libFuzzer target of the type-library reader: any input either fails to load or loads into a
// library that can be browsed whole.
#include "typelib/msft_reader.h"
#include "typelib/type_lib.h"
#include "walk_type_lib.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<comrt::typelib::LibraryModel> model;
    if (FAILED(comrt::typelib::ReadMsftTypeLib(data, size, model))) {
        return 0;
    }
    ITypeLib* lib = nullptr;
    if (SUCCEEDED(comrt::typelib::TypeLib::Create(std::move(model), &lib))) {
        typelib_walk::WalkLibrary(lib);
        lib->Release();
    }
    return 0;
}
