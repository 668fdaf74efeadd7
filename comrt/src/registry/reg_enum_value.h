// RegEnumValueW, which comrt provides beyond the declared subset so that a tool can list a key's
// values. Standard signature and semantics; the values come in case-insensitive name order.
#pragma once

#include <comrt/ole.h>

STDAPI_(LSTATUS)
RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
