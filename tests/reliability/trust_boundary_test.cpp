// What crosses a trust boundary into the component, as a client hands it over through comrt:
// texts that reach the file system, the registry and the events are never interpreted, and
// arguments whose type or pointer is inconsistent are refused without being read.
#include "component_client.h"

#include <comrt/cpp/utf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;
using wex::test::ComponentTest;
using wex::test::Connection;
using wex::test::EventSink;
using wex::test::PumpHook;
using wex::test::TempFolder;
using wex::test::Wide;

// Names a format routine, a shell or a markup reader would act on.
const char* const kHostileNames[] = {
    "%s%n%x",    "%n%n%n%n%n%n",       "%99999999d", "$(touch pwned)", "`touch pwned`; rm -rf x",
    "a|b&c>d<e", "<b>bold<img src=x>", "\\x41\\n",
};

std::string Utf8(BSTR text) {
    return wex::test::Text(text);
}

class TrustBoundary : public ComponentTest {
protected:
    HRESULT Add(_FileChangeNotification* w, const std::string& folder, bool subfolders) {
        comrt::Bstr name(Wide(folder));
        auto flags = static_cast<wxmNOTIFY_FLAGS>(0x1F);
        VARIANT_BOOL include = subfolders ? VARIANT_TRUE : VARIANT_FALSE;
        return w->AddWatchFolder(name.get(), &flags, &include);
    }
    TempFolder temp;
};

TEST_F(TrustBoundary, HostileFolderAndFileNamesArriveInEventsAndRecordsUnchanged) {
    for (const char* hostile : kHostileNames) {
        SCOPED_TRACE(hostile);
        const fs::path folder = temp.path / hostile;
        fs::create_directories(folder / hostile);
        comrt::ComPtr<_FileChangeNotification> w = CreateWatcher();
        ASSERT_TRUE(w);
        comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
        const Connection connection(w.get(), sink.get());
        ASSERT_EQ(Add(w.get(), folder.string(), true), S_OK);
        std::vector<std::string> scanned;
        for (const EventSink::Call& c : sink->calls) {
            if (c.id == DISPID_ScanStatus) {
                scanned.push_back(c.text);
            }
        }
        EXPECT_EQ(scanned, (std::vector<std::string>{folder.string() + "/",
                                                     (folder / hostile).string() + "/"}));
        sink->calls.clear();

        bool written = false;
        const PumpHook pump(w.get(), [&] {
            if (!written) {
                // Made under a hidden name and renamed: never seen half written.
                std::ofstream(folder / hostile / ".placing") << "x";
                fs::rename(folder / hostile / ".placing",
                           folder / hostile / (std::string(hostile) + ".txt"));
                written = true;
            } else if (sink->Count(DISPID_ChangeOccured) > 0) {
                w->EndWatch();
            }
        });
        EXPECT_EQ(w->StartWatch(), S_OK);
        EXPECT_FALSE(pump.TimedOut());
        ASSERT_EQ(sink->Count(DISPID_ChangeOccured), 1);
        const EventSink::Call& change = sink->calls.back();
        EXPECT_EQ(change.text, std::string(hostile) + ".txt");
        comrt::ComPtr<_ChangedFileInfo> record;
        ASSERT_EQ(change.record->QueryInterface(IID__ChangedFileInfo, record.put_void()), S_OK);
        comrt::Bstr path;
        ASSERT_EQ(record->get_Path(path.put()), S_OK);
        EXPECT_EQ(Utf8(path.get()), (folder / hostile).string() + "/");
    }
    // Nothing ran a shell on the way.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(temp.path / "pwned"));
}

// Registration writes the module's own path into the registry and activation loads from it: a
// path full of format and shell characters goes there and back as it is.
TEST_F(TrustBoundary, ModulePathWithFormatAndShellCharactersIsRegisteredAndLoadedAsItIs) {
    const fs::path folder = temp.path / "%s%n%x $(touch pwned)";
    fs::create_directories(folder);
    const fs::path copy = folder / "Wexmoor.so";
    fs::copy_file(WEX_MODULE_PATH, copy);
    HMODULE module = LoadLibraryExW(Wide(copy.string()).c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);

    OLECHAR clsid[40] = {};
    ASSERT_GT(StringFromGUID2(CLSID_FileChangeNotification, clsid, 40), 0);
    const std::u16string key = u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
    HKEY server = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &server), ERROR_SUCCESS);
    WCHAR value[2048] = {};
    DWORD size = sizeof value - sizeof(WCHAR);
    DWORD type = 0;
    EXPECT_EQ(
        RegQueryValueExW(server, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
        ERROR_SUCCESS);
    RegCloseKey(server);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(comrt::Utf16ToUtf8(std::u16string(value)), fs::canonical(copy).string());

    comrt::ComPtr<_FileChangeNotification> w = CreateWatcher();
    EXPECT_TRUE(w);
    w = nullptr;
    EXPECT_EQ(unregisterServer(), S_OK);
    FreeLibrary(module);
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// A folder text with a NUL inside is not cut short at the NUL: that would watch another folder
// than the one named.
TEST_F(TrustBoundary, FolderNameWithAnEmbeddedNulIsRefused) {
    comrt::ComPtr<_FileChangeNotification> w = CreateWatcher();
    ASSERT_TRUE(w);
    const std::u16string real = Wide(temp.path.string());
    for (const std::u16string& tail : {std::u16string(u"\0/elsewhere", 11), std::u16string(1, 0)}) {
        const std::u16string text = real + tail;
        BSTR name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        auto flags = static_cast<wxmNOTIFY_FLAGS>(1);
        EXPECT_EQ(w->AddWatchFolder(name, &flags, nullptr), static_cast<HRESULT>(0x80042710));
        SysFreeString(name);
    }
    // Nothing was added: a start has no folder to watch.
    EXPECT_EQ(w->StartWatch(), static_cast<HRESULT>(0x800A0009));
}

// A name that is not valid UTF-8 travels through the interface with each stray byte as the lone
// surrogate U+DC00 + byte. A client that hands over such a folder name watches that folder, and
// the path and name it is given back are the bytes of the file, which it can open.
TEST_F(TrustBoundary, NamesThatAreNotUtf8GoBothWaysAsTheirSurrogates) {
    struct Case {
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {"caf\xE9", u"caf\xDCE9"},
        {"\x80\xFF", u"\xDC80\xDCFF"},
        {"cut\xE2\x82", u"cut\xDCE2\xDC82"},
        {"surrogate\xED\xA0\x80", u"surrogate\xDCED\xDCA0\xDC80"},
        {"caf\xC3\xA9-\xE9", u"caf\u00E9-\xDCE9"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const fs::path folder = temp.path / c.bytes;
        const fs::path file = folder / (c.bytes + ".txt");
        fs::create_directories(folder);
        comrt::ComPtr<_FileChangeNotification> w = CreateWatcher();
        ASSERT_TRUE(w);
        comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
        const Connection connection(w.get(), sink.get());
        const comrt::Bstr name(Wide(temp.path.string()) + u"/" + c.wide);
        auto flags = static_cast<wxmNOTIFY_FLAGS>(0x1F);
        ASSERT_EQ(w->AddWatchFolder(name.get(), &flags, nullptr), S_OK);

        bool written = false;
        const PumpHook pump(w.get(), [&] {
            if (!written) {
                std::ofstream(folder / ".placing") << "content";
                fs::rename(folder / ".placing", file);
                written = true;
            } else if (sink->Count(DISPID_ChangeOccured) > 0) {
                w->EndWatch();
            }
        });
        EXPECT_EQ(w->StartWatch(), S_OK);
        EXPECT_FALSE(pump.TimedOut());
        ASSERT_EQ(sink->Count(DISPID_ChangeOccured), 1);
        comrt::ComPtr<_ChangedFileInfo> record;
        ASSERT_EQ(
            sink->calls.back().record->QueryInterface(IID__ChangedFileInfo, record.put_void()),
            S_OK);
        comrt::Bstr path;
        comrt::Bstr fileName;
        ASSERT_EQ(record->get_Path(path.put()), S_OK);
        ASSERT_EQ(record->get_Name(fileName.put()), S_OK);
        EXPECT_EQ(std::u16string(path.view()), std::u16string(name.view()) + u"/");
        EXPECT_EQ(std::u16string(fileName.view()), c.wide + u".txt");

        const std::string reported =
            comrt::Utf16ToSystem(std::u16string(path.view()) + std::u16string(fileName.view()));
        EXPECT_EQ(reported, file.string());
        std::ifstream opened(reported);
        std::string content;
        EXPECT_TRUE(std::getline(opened, content));
        EXPECT_EQ(content, "content");
    }
}

// VariantInit sets the type only; the value is zeroed too, so that no case hands over garbage
// by accident.
VARIANT Of(VARTYPE type) {
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    v.vt = type;
    return v;
}

struct BadArguments {
    const char* what;
    // Arguments last first, as DISPPARAMS holds them; the folder text is filled in.
    std::vector<VARIANT> (*make)(BSTR folder);
};

const BadArguments kBadArguments[] = {
    {"null folder text",
     [](BSTR) {
         VARIANT name = Of(VT_BSTR);
         name.bstrVal = nullptr;
         return std::vector<VARIANT>{Of(VT_I4), name};
     }},
    {"folder of an invalid type",
     [](BSTR folder) {
         VARIANT name = Of(0x7FFF);
         name.bstrVal = folder;
         return std::vector<VARIANT>{Of(VT_I4), name};
     }},
    {"folder as a reference to nothing",
     [](BSTR) {
         VARIANT name = Of(VT_BYREF | VT_BSTR);
         name.pbstrVal = nullptr;
         return std::vector<VARIANT>{Of(VT_I4), name};
     }},
    {"folder as an array without data",
     [](BSTR) {
         VARIANT name = Of(VT_ARRAY | VT_BSTR);
         name.parray = nullptr;
         return std::vector<VARIANT>{Of(VT_I4), name};
     }},
    {"flags as a reference to nothing",
     [](BSTR folder) {
         VARIANT name = Of(VT_BSTR);
         name.bstrVal = folder;
         VARIANT flags = Of(VT_BYREF | VT_I4);
         flags.plVal = nullptr;
         return std::vector<VARIANT>{flags, name};
     }},
    {"flags as a reference to a variant of nothing",
     [](BSTR folder) {
         VARIANT name = Of(VT_BSTR);
         name.bstrVal = folder;
         VARIANT flags = Of(VT_BYREF | VT_VARIANT);
         flags.pvarVal = nullptr;
         return std::vector<VARIANT>{flags, name};
     }},
    {"subfolder flag of an invalid type",
     [](BSTR folder) {
         VARIANT name = Of(VT_BSTR);
         name.bstrVal = folder;
         return std::vector<VARIANT>{Of(0x0FFF), Of(VT_I4), name};
     }},
};

TEST_F(TrustBoundary, LateBoundArgumentsOfInconsistentTypeOrPointerAreRefused) {
    comrt::ComPtr<_FileChangeNotification> w = CreateWatcher();
    ASSERT_TRUE(w);
    comrt::Bstr folder = temp.Folder();
    for (const BadArguments& c : kBadArguments) {
        SCOPED_TRACE(c.what);
        EXCEPINFO exception{};
        UINT argError = 99;
        const HRESULT hr = wex::test::InvokeMethod(w.get(), DISPID_AddWatchFolder,
                                                   c.make(folder.get()), &exception, &argError);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
    EXPECT_EQ(w->StartWatch(), static_cast<HRESULT>(0x800A0009));
}

// A compiled caller omits the optional Boolean by passing no pointer; a late-bound reference to
// nothing is taken the same way, as False, and never read.
TEST_F(TrustBoundary, LateBoundNullReferenceForTheOptionalFlagIsTakenAsOmitted) {
    comrt::ComPtr<_FileChangeNotification> w = CreateWatcher();
    ASSERT_TRUE(w);
    fs::create_directories(temp.path / "sub");
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    const Connection connection(w.get(), sink.get());
    comrt::Bstr folder = temp.Folder();
    VARIANT name = Of(VT_BSTR);
    name.bstrVal = folder.get();
    VARIANT flags = Of(VT_I4);
    flags.lVal = 0x1F;
    VARIANT include = Of(VT_BYREF | VT_BOOL);
    include.pboolVal = nullptr;
    EXPECT_EQ(wex::test::InvokeMethod(w.get(), DISPID_AddWatchFolder, {include, flags, name}),
              S_OK);
    // Without its subfolders: no scan, so no ScanStatus.
    EXPECT_EQ(sink->Count(DISPID_ScanStatus), 0);
}

// WatchFlags are stored without a test of their value, so any 32-bit value a late-bound client
// passes must be taken as it is; the undefined-behaviour sanitizer checks that reading it as the
// enumeration type is defined for every one.
TEST_F(TrustBoundary, WatchFlagsBeyondTheEnumerationAreTakenAsTheyAre) {
    comrt::ComPtr<_FileChangeNotification> w = CreateWatcher();
    ASSERT_TRUE(w);
    comrt::Bstr folder = temp.Folder();
    for (LONG value : {LONG{0x7FFFFFFF}, LONG{-1}, LONG{0x200}}) {
        SCOPED_TRACE(value);
        VARIANT name = Of(VT_BSTR);
        name.bstrVal = folder.get();
        VARIANT flags = Of(VT_I4);
        flags.lVal = value;
        EXPECT_EQ(wex::test::InvokeMethod(w.get(), DISPID_AddWatchFolder, {flags, name}), S_OK);
    }
}

} // namespace
