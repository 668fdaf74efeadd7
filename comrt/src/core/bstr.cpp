// BSTR: a 32-bit byte length, the characters, then two zero bytes; the pointer handed out is the
// first character. Every function allocates at most once.
#include <comrt/api.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kTerminator = sizeof(OLECHAR);

// A string of byteLength bytes, initialised from data when given, else zeroed.
BSTR AllocateBytes(const void* data, size_t byteLength) {
    // Checked before the cast below, which would otherwise cut the length stored in the prefix.
    if (byteLength > UINT32_MAX) {
        return nullptr;
    }
    // For "abc" this is 4 + 6 + 2 = 12 bytes, and the prefix will say 6: the terminator is not
    // counted.
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + byteLength + kTerminator));
    if (block == nullptr) {
        return nullptr;
    }
    const auto length = static_cast<uint32_t>(byteLength);
    std::memcpy(block, &length, kPrefix);
    unsigned char* chars = block + kPrefix;
    if (data != nullptr) {
        std::memcpy(chars, data, byteLength);
    } else {
        std::memset(chars, 0, byteLength);
    }
    // Written as two bytes because byteLength may be odd (SysAllocStringByteLen), which puts the
    // terminator at an odd address.
    chars[byteLength] = 0;
    chars[byteLength + 1] = 0;
    return reinterpret_cast<BSTR>(chars);
}

// The character count whose byte count fits the 32-bit prefix, or false.
bool CharsToBytes(UINT chars, size_t* bytes) {
    // Up to 2147483647 characters pass, giving 4294967294 bytes; one more would exceed the prefix.
    if (chars > UINT32_MAX / sizeof(OLECHAR)) {
        return false;
    }
    *bytes = size_t{chars} * sizeof(OLECHAR);
    return true;
}

// b must be non-null and come from AllocateBytes; callers test for null first.
unsigned char* BlockOf(BSTR b) {
    return reinterpret_cast<unsigned char*>(b) - kPrefix;
}

uint32_t ByteLength(BSTR b) {
    uint32_t length = 0;
    std::memcpy(&length, BlockOf(b), kPrefix);
    return length;
}

size_t Utf16Length(const OLECHAR* s) {
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

} // namespace

// Stops at the first NUL. An empty string gives a non-null BSTR of length 0, while null gives
// null.
STDAPI_(BSTR) SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    const size_t n = Utf16Length(psz);
    if (n > UINT32_MAX / sizeof(OLECHAR)) {
        return nullptr;
    }
    return AllocateBytes(psz, n * sizeof(OLECHAR));
}

STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    size_t bytes = 0;
    if (!CharsToBytes(ui, &bytes)) {
        return nullptr;
    }
    return AllocateBytes(strIn, bytes);
}

// len counts bytes, and they are copied without conversion to UTF-16.
STDAPI_(BSTR) SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return AllocateBytes(psz, len);
}

// Every failure returns before *pbstr is touched, so the caller still owns the old string.
STDAPI_(INT) SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    size_t bytes = 0;
    if (!CharsToBytes(len, &bytes)) {
        return FALSE;
    }
    // A new block rather than realloc: psz may point into the old string.
    BSTR fresh = AllocateBytes(nullptr, bytes);
    if (fresh == nullptr) {
        return FALSE;
    }
    if (psz != nullptr) {
        std::memcpy(fresh, psz, bytes);
    } else if (*pbstr != nullptr) {
        // Without a source the old contents stay: growing from 6 to 10 bytes keeps 6 and leaves 4
        // zeros, shrinking to 4 keeps 4.
        const size_t keep = ByteLength(*pbstr) < bytes ? ByteLength(*pbstr) : bytes;
        std::memcpy(fresh, *pbstr, keep);
    }
    // Freed only after the copy, since both sources may lie in the old block.
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

STDAPI_(INT) SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    if (psz == nullptr) {
        return SysReAllocStringLen(pbstr, u"", 0);
    }
    const size_t n = Utf16Length(psz);
    if (n > UINT32_MAX / sizeof(OLECHAR)) {
        return FALSE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

STDAPI_(UINT) SysStringLen(BSTR pbstr) {
    // An odd last byte is dropped: 3 bytes count as 1 character.
    return pbstr == nullptr ? 0 : static_cast<UINT>(ByteLength(pbstr) / sizeof(OLECHAR));
}

STDAPI_(UINT) SysStringByteLen(BSTR bstr) {
    return bstr == nullptr ? 0 : ByteLength(bstr);
}

STDAPI_(void) SysFreeString(BSTR bstrString) {
    // Null is accepted, which SysReAllocStringLen relies on when *pbstr was null.
    if (bstrString != nullptr) {
        std::free(BlockOf(bstrString));
    }
}
