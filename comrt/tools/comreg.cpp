// comreg: registers and unregisters in-process servers, for the user or (as root, --system) for
// the whole machine, and lists and shows the registry. The commands are in kSummary.
#include "registry/reg_enum_value.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>
#include <comrt/ole.h>

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Named {
    HRESULT hr;
    const char* name;
    const char* text;
};

// Searched from the top, so where two rows have the same value the earlier one supplies the name:
// a Win32 access-denied error prints as E_ACCESSDENIED.
constexpr Named kHresults[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "success, nothing to do"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "invalid argument"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB", "the type library could not be registered"},
    {SELFREG_E_CLASS, "SELFREG_E_CLASS", "the classes could not be registered"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the registry could not be read"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the registry could not be written"},
    {TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS", "the registry could not be accessed"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY", "the type library could not be loaded"},
    {HRESULT_FROM_WIN32(ERROR_BADDB), "ERROR_BADDB", "the registry file is damaged"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "ERROR_ACCESS_DENIED", "access denied"},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "ERROR_CANTOPEN", "the registry file cannot be opened"},
    {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "ERROR_CANTWRITE", "the registry file cannot be written"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", "not found"},
};

// A listed code gives "0x80004005 E_FAIL: unspecified failure". An unlisted one keeps its number,
// followed by "success" or "failure" according to its sign.
std::string HresultText(HRESULT hr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    for (const Named& n : kHresults) {
        if (n.hr == hr) {
            return std::string(hex) + " " + n.name + ": " + n.text;
        }
    }
    return std::string(hex) + (SUCCEEDED(hr) ? " success" : " failure");
}

// The description of the thread's error info, if a failing call left one.
std::string TakeErrorDescription() {
    comrt::ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so a second call finds nothing. Callers
    // therefore take the text once, right after the failing call, and keep it.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) {
        return {};
    }
    BSTR description = nullptr;
    std::string text;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
        text = comrt::Utf16ToUtf8(std::u16string_view(description, SysStringLen(description)));
    }
    // Harmless when GetDescription gave nothing, since SysFreeString accepts null.
    SysFreeString(description);
    return text;
}

void Fail(const std::string& line) {
    std::fprintf(stderr, "comreg: %s\n", line.c_str());
}

// Uses up the thread's error info, so it has to run before another call replaces what the failing
// one left.
std::string RegistryProblem(const std::string& what, LSTATUS st) {
    std::string line = what + ": " + HresultText(HRESULT_FROM_WIN32(st));
    const std::string why = TakeErrorDescription();
    return why.empty() ? line : line + " (" + why + ")";
}

// Repeats the default path that MachineRegistryFile returns and the exit codes of main, so a
// change to either belongs here too.
constexpr const char* kSummary =
    "Commands:\n"
    "  register [--system] MODULE...    call each module's DllRegisterServer\n"
    "  unregister [--system] MODULE...  call each module's DllUnregisterServer, then remove the\n"
    "                                   keys it left empty\n"
    "  list                             the registered classes of both registries: scope (user or\n"
    "                                   machine), CLSID, ProgID, module, and \"missing\" when the\n"
    "                                   module file no longer exists\n"
    "  show [KEY]                       the tree below KEY (default HKEY_CLASSES_ROOT; HKCR, HKCU\n"
    "                                   and HKLM also name the roots)\n"
    "\n"
    "Without --system a module is registered for this user only, in $COMRT_REGISTRY, else\n"
    "$XDG_DATA_HOME/comrt/registry.sqlite, else ~/.local/share/comrt/registry.sqlite. With\n"
    "--system (root only) it is registered for every user, in $COMRT_SYSTEM_REGISTRY, else\n"
    "/var/lib/comrt/registry.sqlite. Lookups read the user's keys first, then the machine's.\n"
    "Each module's changes are kept whole or not at all.\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 for a usage error.";

std::string MachineRegistryFile() {
    // As the library places it.
    const char* file = std::getenv("COMRT_SYSTEM_REGISTRY");
    // A variable set to an empty string counts as not set. The result is used for a message; it
    // does not choose the file that is opened.
    return file != nullptr && *file != '\0' ? file : "/var/lib/comrt/registry.sqlite";
}

// In WCHARs, with room for the terminator, as RegEnumValueW counts its buffer.
constexpr DWORD kMaxValueName = 16384;

// Subkey names of a key, read whole before anything below it changes.
LSTATUS SubkeyNames(HKEY key, std::vector<std::u16string>& names) {
    names.clear();
    for (DWORD i = 0;; ++i) {
        // Registry key names have at most 255 characters, which leaves one place for the
        // terminator.
        WCHAR name[256];
        // Set anew on each round, because the call replaces the capacity with the length of the
        // name it found.
        DWORD length = 256;
        const LSTATUS st = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // Running out of items is the normal end; other errors go back to the caller, with names
        // filled in part.
        if (st == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (st != ERROR_SUCCESS) {
            return st;
        }
        names.emplace_back(name, length);
    }
}

// Asks for the first value and the first subkey; the key is empty when neither exists. The result
// in empty counts only when ERROR_SUCCESS is returned.
LSTATUS IsEmptyKey(HKEY key, bool& empty) {
    std::vector<WCHAR> valueName(kMaxValueName);
    DWORD length = kMaxValueName;
    LSTATUS st =
        RegEnumValueW(key, 0, valueName.data(), &length, nullptr, nullptr, nullptr, nullptr);
    // No data buffer is passed, so the size of the value does not matter, just whether there is
    // one.
    if (st != ERROR_SUCCESS && st != ERROR_NO_MORE_ITEMS) {
        return st;
    }
    empty = st == ERROR_NO_MORE_ITEMS;
    WCHAR name[256];
    length = 256;
    st = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (st != ERROR_SUCCESS && st != ERROR_NO_MORE_ITEMS) {
        return st;
    }
    empty = empty && st == ERROR_NO_MORE_ITEMS;
    return ERROR_SUCCESS;
}

// Registry key names ignore case, so paths are folded before they are compared or put in a set.
// Software\Classes and SOFTWARE\CLASSES then give the same text.
std::string Folded(const std::u16string& path) {
    const std::string utf8 = comrt::Utf16ToUtf8(path);
    gchar* folded = g_utf8_casefold(utf8.data(), static_cast<gssize>(utf8.size()));
    std::string out(folded);
    // The folded text is allocated by GLib, so it is copied and then freed with g_free.
    g_free(folded);
    return out;
}

// The roots every registration shares, kept even when empty.
bool IsStandardRoot(const std::string& folded) {
    // Entries must be in folded form, because they are compared with the output of Folded. They
    // start below HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE and do not name the root.
    static const char* const kStandard[] = {
        "software",
        "software\\classes",
        "software\\classes\\clsid",
        "software\\classes\\typelib",
        "software\\classes\\interface",
        "software\\classes\\appid",
    };
    for (const char* standard : kStandard) {
        if (folded == standard) {
            return true;
        }
    }
    return false;
}

// The root itself has the empty path, so its children get no leading backslash: "" and Software
// give Software, and adding Classes gives Software\Classes.
std::u16string Below(const std::u16string& path, const std::u16string& name) {
    return path.empty() ? name : path + u"\\" + name;
}

// The keys below key that are empty (no value, no subkey), by folded path.
LSTATUS CollectEmpty(HKEY key, const std::u16string& path, std::set<std::string>& empty) {
    std::vector<std::u16string> names;
    // ERROR_SUCCESS is 0, so the body runs for failures alone.
    if (LSTATUS st = SubkeyNames(key, names)) {
        return st;
    }
    for (const std::u16string& name : names) {
        HKEY child = nullptr;
        LSTATUS st = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        bool isEmpty = false;
        // A key that holds just an empty subkey is not empty itself: of the two, the subkey alone
        // is recorded.
        st = CollectEmpty(child, Below(path, name), empty);
        if (st == ERROR_SUCCESS) {
            st = IsEmptyKey(child, isEmpty);
        }
        // Closed before the status is looked at, so the error path leaks no handle.
        RegCloseKey(child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        if (isEmpty) {
            empty.insert(Folded(Below(path, name)));
        }
    }
    return ERROR_SUCCESS;
}

// Deletes, deepest first, the keys below key that are empty now but were not before the
// unregistration: what it left behind, and not another program's empty keys or the standard
// roots.
LSTATUS PruneLeftEmpty(HKEY key, const std::u16string& path, const std::set<std::string>& before) {
    // Deleting a subkey shifts the enumeration indexes, so the loop works from a finished list of
    // names.
    std::vector<std::u16string> names;
    if (LSTATUS st = SubkeyNames(key, names)) {
        return st;
    }
    for (const std::u16string& name : names) {
        const std::u16string childPath = Below(path, name);
        HKEY child = nullptr;
        LSTATUS st = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        bool isEmpty = false;
        // Must come before the emptiness test. When a class key holds nothing but a subkey that
        // was emptied, the subkey goes first and the class key then counts as empty too.
        st = PruneLeftEmpty(child, childPath, before);
        if (st == ERROR_SUCCESS) {
            st = IsEmptyKey(child, isEmpty);
        }
        // The handle to the child is given up before the child may be deleted through its parent.
        RegCloseKey(child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        const std::string folded = Folded(childPath);
        // The paths in before were built with the same Below and Folded steps, so they compare
        // directly. A key that was already empty stays, and by staying it also keeps its parents
        // from being empty.
        if (isEmpty && !IsStandardRoot(folded) && before.count(folded) == 0) {
            if ((st = RegDeleteKeyW(key, name.c_str())) != ERROR_SUCCESS) {
                return st;
            }
        }
    }
    return ERROR_SUCCESS;
}

// Handles one module from start to end: resolve, load, find the entry point, open the transaction,
// run it, prune when unregistering, close the transaction, unload, report. On failure it prints
// the reason and returns false, so the caller need only remember the status.
bool RunEntryPoint(const char* argument, bool registering, HKEY scope) {
    const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
    char resolved[PATH_MAX];
    // Modules load only by absolute path, so a relative argument is resolved here.
    if (realpath(argument, resolved) == nullptr) {
        // Saved at once, because building the message below could change errno.
        const int err = errno;
        Fail(std::string("cannot find module '") + argument + "': " + std::strerror(err));
        return false;
    }
    const std::string path(resolved);
    // Drops error info left from earlier work, so that a description found after a failed load
    // belongs to this load.
    SetErrorInfo(0, nullptr);
    HMODULE module = LoadLibraryExW(comrt::Utf8ToUtf16(path).c_str(), nullptr, 0);
    if (module == nullptr) {
        const std::string why = TakeErrorDescription();
        // The loader's own description is preferred; the plain message serves when it left none.
        Fail(why.empty() ? "cannot load module '" + path + "'" : why);
        return false;
    }
    using EntryFn = HRESULT (*)();
    // Through void (*)(), the type GCC accepts as a generic function pointer.
    auto fn =
        reinterpret_cast<EntryFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, entry)));
    // No transaction is open yet, so unloading the module is the whole cleanup.
    if (fn == nullptr) {
        Fail("module '" + path + "' exports no " + entry);
        FreeLibrary(module);
        return false;
    }
    // Every registry call of the entry point joins one transaction, kept only when it succeeds:
    // a failure, a crash or a kill halfway leaves the registry as it was.
    const LSTATUS begun = ComRtRegistryBeginTransaction();
    if (begun != ERROR_SUCCESS) {
        Fail(RegistryProblem("cannot open a registry transaction for '" + path + "'", begun));
        FreeLibrary(module);
        return false;
    }
    std::set<std::string> emptyBefore;
    // The empty keys are noted before the entry point runs; afterwards they could not be told from
    // those it leaves behind. pruned holds the status of this step and later that of the pruning,
    // and stays ERROR_SUCCESS when registering.
    LSTATUS pruned = registering ? ERROR_SUCCESS : CollectEmpty(scope, u"", emptyBefore);
    // If the empty keys could not be collected, the entry point is not run. S_OK then stands for
    // "no failure of the module", so the report below blames the right step.
    const HRESULT hr = pruned == ERROR_SUCCESS ? fn() : S_OK;
    // Taken before the registry calls that follow can replace the module's error info.
    const std::string why = FAILED(hr) ? TakeErrorDescription() : std::string();
    if (SUCCEEDED(hr) && pruned == ERROR_SUCCESS && !registering) {
        pruned = PruneLeftEmpty(scope, u"", emptyBefore);
    }
    const std::string prunedWhy = pruned != ERROR_SUCCESS ? TakeErrorDescription() : std::string();
    // TRUE keeps the changes and FALSE drops them. A failed pruning therefore also takes back an
    // unregistration that went well by itself.
    const LSTATUS ended =
        ComRtRegistryEndTransaction(SUCCEEDED(hr) && pruned == ERROR_SUCCESS ? TRUE : FALSE);
    // Unloaded after the entry point's error text has been copied, since an error object made by
    // the module would have its code there.
    FreeLibrary(module);
    // The causes are reported in the order they arise: the module, the pruning, then the closing
    // of the transaction. Only the first is printed.
    if (FAILED(hr)) {
        Fail(std::string(entry) + " of '" + path + "' failed, the registry is unchanged: " +
             HresultText(hr) + (why.empty() ? "" : " (" + why + ")"));
        return false;
    }
    if (pruned != ERROR_SUCCESS) {
        Fail("cannot remove the keys " + std::string(entry) + " of '" + path +
             "' left empty, the registry is unchanged: " + HresultText(HRESULT_FROM_WIN32(pruned)) +
             (prunedWhy.empty() ? "" : " (" + prunedWhy + ")"));
        return false;
    }
    // Reached when the entry point and the pruning both succeeded, so the failure concerns keeping
    // the changes.
    if (ended != ERROR_SUCCESS) {
        Fail(RegistryProblem(std::string(entry) + " of '" + path +
                                 "' succeeded but its changes could not be kept",
                             ended));
        return false;
    }
    // Prints the code as well, because an entry point may return a success other than S_OK, such
    // as S_FALSE.
    std::printf("%s %s: %s\n", registering ? "registered" : "unregistered", path.c_str(),
                HresultText(hr).c_str());
    return true;
}

// Both names are accepted as input; the long one is what Show prints.
struct Root {
    const char* name;
    const char* shortName;
    HKEY key;
};

const Root kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
};

bool SameText(std::string_view a, std::string_view b) {
    // The sizes are compared first because strncasecmp gets one length for both texts, and string
    // views need not end in a null character.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Strings print in quotes and four-byte DWORDs in hex and decimal, so 10 becomes dword:0x0000000A
// (10). Other types, and data whose size does not fit its type, fall through to the hex form.
std::string FormatValue(DWORD type, const std::vector<BYTE>& data) {
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
        std::u16string text(data.size() / 2, u'\0');
        std::memcpy(text.data(), data.data(), data.size());
        // Stored strings usually include their terminator, which must not show up in the output.
        while (!text.empty() && text.back() == u'\0') {
            text.pop_back();
        }
        return "\"" + comrt::Utf16ToUtf8(text) + "\"";
    }
    if (type == REG_DWORD && data.size() == 4) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), 4);
        char text[32];
        std::snprintf(text, sizeof text, "dword:0x%08X (%u)", v, v);
        return text;
    }
    // A REG_BINARY value (type 3) with the bytes 01 and ff gives hex(3):01,ff.
    std::string out = "hex(" + std::to_string(type) + "):";
    for (size_t i = 0; i < data.size(); ++i) {
        // Holds the comma, two digits and the terminator.
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
        out += byte;
    }
    return out;
}

// Prints the values of a key before its subkeys, two spaces further in per level. An error ends
// the walk through all levels, with what was printed so far left standing.
LSTATUS PrintTree(HKEY key, int depth) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    // Value names may be long; keep the buffer off the stack, which the recursion uses.
    std::vector<WCHAR> valueName(kMaxValueName);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = kMaxValueName;
        DWORD type = 0;
        DWORD size = 0;
        // The first call passes no data buffer and learns the size; the second one fetches the
        // data.
        LSTATUS st =
            RegEnumValueW(key, i, valueName.data(), &nameLength, nullptr, &type, nullptr, &size);
        if (st == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (st != ERROR_SUCCESS) {
            return st;
        }
        std::vector<BYTE> data(size);
        // The first call replaced the capacity with the length of the name, which leaves no room
        // for the terminator on the second call.
        nameLength = kMaxValueName;
        st = RegEnumValueW(key, i, valueName.data(), &nameLength, nullptr, &type, data.data(),
                           &size);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        // Trims the buffer to the number of bytes the second call reports.
        data.resize(size);
        const std::string label =
            nameLength == 0 ? "(default)"
                            : comrt::Utf16ToUtf8(std::u16string_view(valueName.data(), nameLength));
        std::printf("%s%s = %s\n", indent.c_str(), label.c_str(), FormatValue(type, data).c_str());
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD nameLength = 256;
        LSTATUS st = RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (st != ERROR_SUCCESS) {
            return st;
        }
        std::printf("%s%s\n", indent.c_str(),
                    comrt::Utf16ToUtf8(std::u16string_view(name, nameLength)).c_str());
        HKEY child = nullptr;
        st = RegOpenKeyExW(key, name, 0, KEY_READ, &child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
        st = PrintTree(child, depth + 1);
        // Closed whether or not the subtree could be printed.
        RegCloseKey(child);
        if (st != ERROR_SUCCESS) {
            return st;
        }
    }
    return ERROR_SUCCESS;
}

int Show(const char* argument) {
    const std::string text = argument != nullptr ? argument : "HKEY_CLASSES_ROOT";
    const size_t slash = text.find('\\');
    // Without a backslash, slash is npos and substr takes the whole text. HKCR\CLSID splits into
    // the root HKCR and the subkey CLSID.
    const std::string rootName = text.substr(0, slash);
    std::string subKey = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    const Root* root = nullptr;
    for (const Root& r : kRoots) {
        if (SameText(rootName, r.name) || SameText(rootName, r.shortName)) {
            root = &r;
        }
    }
    if (root == nullptr) {
        Fail("unknown root key '" + rootName +
             "'; use HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE");
        // A wrong root name counts as a usage error, hence 2; a registry failure below returns 1.
        return 2;
    }
    HKEY key = nullptr;
    // An empty subkey opens the root itself, under a handle of its own that can be closed like the
    // others.
    LSTATUS st = RegOpenKeyExW(root->key, comrt::Utf8ToUtf16(subKey).c_str(), 0, KEY_READ, &key);
    if (st != ERROR_SUCCESS) {
        Fail(RegistryProblem("cannot open " + text, st));
        return 1;
    }
    std::printf("%s%s%s\n", root->name, subKey.empty() ? "" : "\\", subKey.c_str());
    st = PrintTree(key, 1);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) {
        Fail(RegistryProblem("cannot read " + text, st));
        return 1;
    }
    return 0;
}

// The default string value of key\subKey; empty when there is none.
LSTATUS ReadDefault(HKEY key, const std::u16string& subKey, std::u16string& out) {
    out.clear();
    HKEY handle = nullptr;
    LSTATUS st = RegOpenKeyExW(key, subKey.c_str(), 0, KEY_READ, &handle);
    // A key that does not exist is an ordinary case, such as a class without a ProgID, and gives
    // an empty string with success.
    if (st == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (st != ERROR_SUCCESS) {
        return st;
    }
    DWORD type = 0;
    DWORD size = 0;
    // The null name selects the default value. This call gets the size and the next one the data.
    st = RegQueryValueExW(handle, nullptr, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (st == ERROR_SUCCESS) {
        st = RegQueryValueExW(handle, nullptr, nullptr, &type, data.data(), &size);
    }
    RegCloseKey(handle);
    // The key exists but has no default value, which is treated like a missing key.
    if (st == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (st != ERROR_SUCCESS) {
        return st;
    }
    // For other types, or an odd number of bytes, out stays empty and the call still succeeds.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && size % 2 == 0) {
        out.assign(size / 2, u'\0');
        std::memcpy(out.data(), data.data(), size);
        while (!out.empty() && out.back() == u'\0') {
            out.pop_back();
        }
    }
    return ERROR_SUCCESS;
}

// One line per class with a module, from the user's registry and then the machine's: scope,
// CLSID, ProgID ("-" when none), module path, and "missing" when that file no longer exists.
int List() {
    // The two roots are opened separately and not through HKEY_CLASSES_ROOT, so a class registered
    // in both gets a line for each.
    const struct {
        const char* label;
        HKEY root;
    } scopes[] = {{"user", HKEY_CURRENT_USER}, {"machine", HKEY_LOCAL_MACHINE}};
    int status = 0;
    for (const auto& scope : scopes) {
        HKEY classes = nullptr;
        LSTATUS st = RegOpenKeyExW(scope.root, u"Software\\Classes\\CLSID", 0, KEY_READ, &classes);
        // A registry without this key has no classes to list, which is not a failure.
        if (st == ERROR_FILE_NOT_FOUND) {
            continue;
        }
        std::vector<std::u16string> names;
        if (st == ERROR_SUCCESS) {
            st = SubkeyNames(classes, names);
        }
        // The status is part of the condition, so the continue after a failed read leaves the loop
        // and st is still set for the report below.
        for (size_t i = 0; st == ERROR_SUCCESS && i < names.size(); ++i) {
            std::u16string module;
            std::u16string progId;
            st = ReadDefault(classes, names[i] + u"\\InprocServer32", module);
            if (st == ERROR_SUCCESS) {
                st = ReadDefault(classes, names[i] + u"\\ProgID", progId);
            }
            // A class without a module path has no in-process server to show and is left out.
            if (st != ERROR_SUCCESS || module.empty()) {
                continue;
            }
            const std::string modulePath = comrt::Utf16ToUtf8(module);
            struct stat info {};
            const bool present = stat(modulePath.c_str(), &info) == 0;
            std::printf("%s\t%s\t%s\t%s%s\n", scope.label, comrt::Utf16ToUtf8(names[i]).c_str(),
                        progId.empty() ? "-" : comrt::Utf16ToUtf8(progId).c_str(),
                        modulePath.c_str(), present ? "" : "\tmissing");
        }
        // classes is still null when the key could not be opened.
        if (classes != nullptr) {
            RegCloseKey(classes);
        }
        if (st != ERROR_SUCCESS) {
            // A scope that cannot be read makes the exit status 1, but the other scope is still
            // listed.
            Fail(RegistryProblem(std::string("cannot list the ") + scope.label + "'s classes", st));
            status = 1;
        }
    }
    return status;
}

// Returns the exit status for usage errors, so callers can return its result directly.
int Usage(const char* why) {
    std::fprintf(stderr,
                 "comreg: %s; usage: comreg register [--system] MODULE... | comreg unregister "
                 "[--system] MODULE... | comreg list | comreg show [KEY]; comreg --help for more\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    gboolean system = FALSE;
    GOptionEntry entries[] = {
        {"system", 0, 0, G_OPTION_ARG_NONE, &system,
         "register or unregister for every user of the machine (root only)", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new("COMMAND [MODULE...|KEY]");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_set_summary(context, kSummary);
    GError* error = nullptr;
    // GLib takes the options it knows out of argv and lowers argc. The checks below therefore
    // count just the command and its arguments, wherever --system stood.
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        // The message belongs to error, so it is printed before error is freed.
        const int status = Usage(error->message);
        g_error_free(error);
        return status;
    }
    if (argc < 2) {
        return Usage("no command given");
    }
    const std::string command = argv[1];
    const bool changes = command == "register" || command == "unregister";
    if (!changes && command != "list" && command != "show") {
        // The temporary string lives until the call returns, so its c_str stays valid inside
        // Usage.
        return Usage(("unknown command '" + command + "'").c_str());
    }
    // argc counts the program and the command, so 3 means one module.
    if (changes && argc < 3) {
        return Usage("no module given");
    }
    if ((command == "list" && argc != 2) || (command == "show" && argc > 3)) {
        return Usage("too many arguments");
    }
    if (system && !changes) {
        return Usage("--system goes with register and unregister");
    }
    // Checked before a module is loaded, so a user who is not root gets one clear message and no
    // half-done work.
    if (system && geteuid() != 0) {
        Fail("--system writes the machine's registry " + MachineRegistryFile() +
             ", which only root may do; run it as root, or without --system to " + command +
             " for this user only");
        return 1;
    }
    // Has to precede RunEntryPoint, because the modules' registrations must go to the machine's
    // registry from the first one on. Without --system the call is skipped.
    if (system && ComRtRegistrySetClassesRoot(HKEY_LOCAL_MACHINE) != ERROR_SUCCESS) {
        Fail("cannot direct the registration to the machine's registry");
        return 1;
    }
    // Comes after the argument checks, so the returns above need no CoUninitialize.
    if (FAILED(CoInitialize(nullptr))) {
        Fail("cannot initialise COM on this thread");
        return 1;
    }
    int status = 0;
    if (changes) {
        // Pruning walks this root, so it must be the one the registrations are directed to.
        const HKEY scope = system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // Each module has its own transaction, so one that fails does not undo or stop the others;
        // it just makes the exit status 1.
        for (int i = 2; i < argc; ++i) {
            if (!RunEntryPoint(argv[i], command == "register", scope)) {
                status = 1;
            }
        }
    } else if (command == "list") {
        status = List();
    } else {
        // Without a key, null makes Show fall back to HKEY_CLASSES_ROOT.
        status = Show(argc == 3 ? argv[2] : nullptr);
    }
    CoUninitialize();
    return status;
}
