// libFuzzer target: registry keys and values with arbitrary names, types and data, against a
// registry file of the run's own. Every buffer handed to the registry is exactly as large as the
// size passed with it, so that a write past it is caught by the address sanitizer.
#include "support/scoped_registry.h"

#include <comrt/api.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char16_t* kRoot = u"Software\\RegistryFuzz";

enum class Op : uint8_t {
    CreateKey,
    SetValue,
    QueryValue,
    DeleteValue,
    EnumKeys,
    DeleteKey,
    Count
};

[[noreturn]] void Fail(const char* what, LSTATUS st) {
    std::fprintf(stderr, "registry fuzz: %s (status %ld)\n", what, static_cast<long>(st));
    std::abort();
}

std::u16string FuzzedName(FuzzedDataProvider& in) {
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 40);
    std::u16string name;
    name.reserve(length);
    for (size_t i = 0; i < length && in.remaining_bytes() > 0; ++i) {
        // Mostly letters and the separator, some arbitrary units (surrogate halves included).
        const uint8_t pick = in.ConsumeIntegral<uint8_t>();
        if (pick < 160) {
            name.push_back(static_cast<char16_t>(u'a' + pick % 26));
        } else if (pick < 176) {
            name.push_back(u'\\');
        } else {
            name.push_back(in.ConsumeIntegral<char16_t>());
        }
    }
    // The registry reads names up to their first NUL, as the Win32 calls do.
    const size_t nul = name.find(u'\0');
    if (nul != std::u16string::npos) {
        name.resize(nul);
    }
    return name;
}

// Reading back with buffers of every interesting size: none, too small, exact and larger.
void CheckQuery(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data,
                FuzzedDataProvider& in) {
    DWORD gotType = 0xFFFFFFFF;
    DWORD size = 0;
    LSTATUS st = RegQueryValueExW(key, name, nullptr, &gotType, nullptr, &size);
    if (st != ERROR_SUCCESS || gotType != type || size != data.size()) {
        Fail("size query after a successful write", st);
    }
    if (!data.empty()) {
        const DWORD small = in.ConsumeIntegralInRange<DWORD>(0, size - 1);
        const auto buffer = std::make_unique<BYTE[]>(small == 0 ? 1 : small);
        DWORD offered = small;
        st = RegQueryValueExW(key, name, nullptr, nullptr, buffer.get(), &offered);
        if (st != ERROR_MORE_DATA || offered != size) {
            Fail("query into a buffer too small", st);
        }
    }
    const DWORD extra = in.ConsumeIntegralInRange<DWORD>(0, 8);
    const auto buffer = std::make_unique<BYTE[]>(size + extra + 1);
    DWORD offered = size + extra;
    st = RegQueryValueExW(key, name, nullptr, &gotType, buffer.get(), &offered);
    if (st != ERROR_SUCCESS || offered != size || gotType != type ||
        (size != 0 && std::memcmp(buffer.get(), data.data(), size) != 0)) {
        Fail("value read back differs from what was written", st);
    }
}

// Each name enumerated fits the buffer it was read into, ends with a NUL and opens as a key.
void CheckEnumeration(HKEY key, FuzzedDataProvider& in) {
    for (DWORD index = 0; index < 64; ++index) {
        const DWORD cch = in.ConsumeIntegralInRange<DWORD>(1, 300);
        const auto name = std::make_unique<WCHAR[]>(cch);
        DWORD got = cch;
        const LSTATUS st =
            RegEnumKeyExW(key, index, name.get(), &got, nullptr, nullptr, nullptr, nullptr);
        if (st != ERROR_SUCCESS && st != ERROR_MORE_DATA) {
            // The end, or a handle whose key an earlier step deleted.
            return;
        }
        if (st == ERROR_MORE_DATA) {
            if (got != cch) {
                Fail("enumeration into a buffer too small changed its size", st);
            }
            continue;
        }
        if (got >= cch || name[got] != u'\0' ||
            std::char_traits<char16_t>::length(name.get()) != got) {
            Fail("enumerated name does not fit its buffer", st);
        }
        HKEY child = nullptr;
        const LSTATUS opened = RegOpenKeyExW(key, name.get(), 0, KEY_READ, &child);
        if (opened != ERROR_SUCCESS) {
            Fail("an enumerated key does not open", opened);
        }
        RegCloseKey(child);
    }
}

void RunOne(HKEY root, FuzzedDataProvider& in) {
    std::vector<HKEY> keys{root};
    while (in.remaining_bytes() > 0) {
        const auto op = static_cast<Op>(
            in.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(Op::Count) - 1));
        HKEY key = keys[in.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];
        const std::u16string name = FuzzedName(in);
        // A null value name is the key's default value, as is an empty one.
        const char16_t* valueName = in.ConsumeBool() ? name.c_str() : nullptr;
        switch (op) {
        case Op::CreateKey: {
            HKEY child = nullptr;
            DWORD disposition = 0;
            const LSTATUS st = RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                               nullptr, &child, &disposition);
            if (st == ERROR_SUCCESS) {
                if (disposition != REG_CREATED_NEW_KEY && disposition != REG_OPENED_EXISTING_KEY) {
                    Fail("creation without a disposition", st);
                }
                if (keys.size() < 16) {
                    keys.push_back(child);
                } else {
                    RegCloseKey(child);
                }
            }
            break;
        }
        case Op::SetValue: {
            const DWORD type = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 11)
                                                : in.ConsumeIntegral<DWORD>();
            std::vector<BYTE> data =
                in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 512));
            const LSTATUS st =
                RegSetValueExW(key, valueName, 0, type, data.empty() ? nullptr : data.data(),
                               static_cast<DWORD>(data.size()));
            if (st == ERROR_SUCCESS) {
                CheckQuery(key, valueName, type, data, in);
            }
            break;
        }
        case Op::QueryValue: {
            const DWORD cb = in.ConsumeIntegralInRange<DWORD>(0, 600);
            const auto buffer = std::make_unique<BYTE[]>(cb == 0 ? 1 : cb);
            DWORD offered = cb;
            DWORD type = 0;
            const LSTATUS st = RegQueryValueExW(key, valueName, nullptr, &type,
                                                cb == 0 ? nullptr : buffer.get(), &offered);
            if (st == ERROR_SUCCESS && cb != 0 && offered > cb) {
                Fail("query reported more than it was offered", st);
            }
            break;
        }
        case Op::DeleteValue: {
            if (RegDeleteValueW(key, valueName) == ERROR_SUCCESS) {
                DWORD size = 0;
                const LSTATUS st =
                    RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &size);
                if (st != ERROR_FILE_NOT_FOUND) {
                    Fail("a deleted value is still there", st);
                }
            }
            break;
        }
        case Op::EnumKeys:
            CheckEnumeration(key, in);
            break;
        case Op::DeleteKey:
            RegDeleteTreeW(key, name.c_str());
            break;
        case Op::Count:
            break;
        }
    }
    for (size_t i = 1; i < keys.size(); ++i) {
        RegCloseKey(keys[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Removed again when the process ends.
    static const wex::support::ScopedRegistry registry;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HKEY root = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                        nullptr) != ERROR_SUCCESS) {
        Fail("the fuzz root cannot be created", ERROR_SUCCESS);
    }
    FuzzedDataProvider in(data, size);
    RunOne(root, in);
    RegCloseKey(root);
    // Every input starts from an empty root, so that a finding replays on its own.
    RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
    return 0;
}
