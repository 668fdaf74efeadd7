// The built-in description of the standard automation library (IUnknown and IDispatch), which
// imported references resolve to without a stdole2 type library on disk.
#pragma once

#include "typelib/library_model.h"

#include <memory>

namespace comrt::typelib {

std::unique_ptr<LibraryModel> BuildStdOleModel();

} // namespace comrt::typelib
