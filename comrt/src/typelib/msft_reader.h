// Reads a type library in the MSFT binary format (what IDL compilers write) into a LibraryModel.
#pragma once

#include "typelib/library_model.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace comrt::typelib {

// S_OK and a model, or a TYPE_E_* failure for a file that is not a well-formed MSFT library.
// Never reads outside [data, data + size).
HRESULT ReadMsftTypeLib(const uint8_t* data, size_t size, std::unique_ptr<LibraryModel>& out);

} // namespace comrt::typelib
