// How the module makes a watcher: all that the class factory needs of the engine.
#pragma once

#include <comrt/ole.h>

namespace wex {

// A new watcher with an empty watch list, answered as interface iid. E_POINTER for a null out,
// E_OUTOFMEMORY when it cannot be allocated, E_NOINTERFACE (with *out null) for an interface it
// does not have.
HRESULT CreateFileChangeNotification(REFIID iid, void** out);

} // namespace wex
