// The full path of the module that holds the component, found on demand from an address inside
// it: the module does no work at load.
#pragma once

#include <comrt/ole.h>

#include <string>

namespace wex {

using OleString = std::basic_string<OLECHAR>;

// Empty when the module cannot be found.
OleString ComponentModulePath();

} // namespace wex
