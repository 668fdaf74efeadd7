// The one header a client or component includes for COM and OLE Automation. On Windows it is the
// system's; elsewhere comrt's, with the same names, types and layouts.
#pragma once

#ifdef _WIN32
// windows.h first: the others depend on it.
#include <windows.h>

#include <ocidl.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#else
#include <comrt/api.h>
#include <comrt/base.h>
#include <comrt/interfaces.h>
#endif
