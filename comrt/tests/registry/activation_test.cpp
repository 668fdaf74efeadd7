// Activation end to end: the test server registered with comreg, created by ProgID, unloaded
// once released; and the ways activation refuses.
#include "test_server.h"
#include "test_support.h"

#include <climits>
#include <cstdlib>
#include <thread>

namespace {

using regtest::SetString;

// Whether the module file is mapped into this process.
bool IsMapped(const std::string& path) {
    // The maps file lists resolved paths, so symbolic links are resolved first; if that fails, the
    // path is searched for as given.
    char real[PATH_MAX];
    const std::string target = realpath(path.c_str(), real) != nullptr ? real : path;
    return regtest::ReadFile("/proc/self/maps").find(target) != std::string::npos;
}

// Gives each test an initialised COM thread on top of the base fixture's registry, with helpers to
// register the test server and create its object.
class Activation : public regtest::RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    // Undoes the setup in reverse: unused servers are unloaded and COM is closed before the base
    // fixture's teardown runs.
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
        RegistryTest::TearDown();
    }

    // Runs comreg as a separate process, so the registration that the tests read here was written
    // by another process. The 0x00000000 in its output is S_OK in hexadecimal.
    void Register() {
        const wex::support::ProcessResult r =
            wex::support::RunToEnd({COMRT_COMREG, "register", COMRT_TEST_SERVER});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("0x00000000"), std::string::npos) << r.out;
    }

    // Writes the server path straight into the class key without comreg, so that a test can
    // register a path that comreg would refuse, such as that of a missing file.
    void RegisterPath(const std::u16string& path) {
        ASSERT_EQ(
            SetString(HKEY_CLASSES_ROOT,
                      std::u16string(u"CLSID\\") + kTestCounterClsidText + u"\\InprocServer32",
                      nullptr, path),
            ERROR_SUCCESS);
    }

    HRESULT Create(void** out) {
        return CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                                out);
    }
};

TEST_F(Activation, RegisteredWithComregCreatedByProgIdAndUnloadedOnceReleased) {
    Register();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kTestCounterProgId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestCounter));
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), kTestCounterProgId);
    // The string was allocated for the caller, who has to free it with the COM task allocator.
    CoTaskMemFree(progId);

    // The lookups above read only the registry; the module is not mapped until an object is
    // created.
    EXPECT_FALSE(IsMapped(COMRT_TEST_SERVER));
    comrt::ComPtr<ITestCounter> counter;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                               counter.put_void()),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(counter->Increment(&count), S_OK);
    ASSERT_EQ(counter->Increment(&count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(IsMapped(COMRT_TEST_SERVER));

    // A live object keeps its module.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsMapped(COMRT_TEST_SERVER));
    ASSERT_EQ(counter->Increment(&count), S_OK);

    counter.reset();
    // Releasing the last object only makes the module unloadable; this call is what unloads it.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsMapped(COMRT_TEST_SERVER));

    // And it loads again on the next creation.
    ASSERT_EQ(Create(counter.put_void()), S_OK);
    ASSERT_EQ(counter->Increment(&count), S_OK);
    // The new object counts from the start: one call gives 1, where the old object would have
    // reached 4.
    EXPECT_EQ(count, 1);
}

TEST_F(Activation, ALockedFactoryKeepsTheModuleLoaded) {
    Register();
    comrt::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // From here on only the lock holds the module, as the test keeps no object and no factory.
    factory.reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsMapped(COMRT_TEST_SERVER));
    // The module stays mapped, so its code can still be called through another factory.
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    // The lock belongs to the module and not to one factory, so a second factory can take it back.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsMapped(COMRT_TEST_SERVER));
}

TEST_F(Activation, TheLastUninitialiseUnloadsUnusedServers) {
    Register();
    comrt::ComPtr<ITestCounter> counter;
    ASSERT_EQ(Create(counter.put_void()), S_OK);
    counter.reset();
    ASSERT_TRUE(IsMapped(COMRT_TEST_SERVER));
    // Balances the CoInitialize in SetUp, so it is the last one and must unload the server without
    // a call to CoFreeUnusedLibraries.
    CoUninitialize();
    EXPECT_FALSE(IsMapped(COMRT_TEST_SERVER));
    // Initialises again so that the CoUninitialize in TearDown has its counterpart.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

TEST_F(Activation, ComregUnregisterRemovesTheClassAndShowListsIt) {
    Register();
    const wex::support::ProcessResult shown =
        wex::support::RunToEnd({COMRT_COMREG, "show", "HKEY_CLASSES_ROOT\\CLSID"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    char real[PATH_MAX];
    ASSERT_NE(realpath(COMRT_TEST_SERVER, real), nullptr);
    EXPECT_NE(shown.out.find("{6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E01}"), std::string::npos)
        << shown.out;
    // comreg stores the resolved absolute path, so the expected text is built from realpath and
    // not from the configured name.
    EXPECT_NE(shown.out.find(std::string("(default) = \"") + real + "\""), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("ThreadingModel = \"Apartment\""), std::string::npos) << shown.out;

    const wex::support::ProcessResult r =
        wex::support::RunToEnd({COMRT_COMREG, "unregister", COMRT_TEST_SERVER});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    CLSID clsid{};
    // The codes differ by lookup: an unknown ProgID gives CO_E_CLASSSTRING, while an unknown CLSID
    // gives REGDB_E_CLASSNOTREG, both for creation and for the way back to a ProgID.
    EXPECT_EQ(CLSIDFromProgID(kTestCounterProgId, &clsid), CO_E_CLASSSTRING);
    void* object = nullptr;
    EXPECT_EQ(Create(&object), REGDB_E_CLASSNOTREG);
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), REGDB_E_CLASSNOTREG);
}

// One comreg command line and a text that its error message must contain.
struct ComregFailure {
    std::vector<std::string> args;
    const char* inError;
};

TEST_F(Activation, ComregFailsWithOneLineOnStderr) {
    const std::string garbage = dir_ + "/garbage.so";
    regtest::WriteFile(garbage, "definitely not ELF");
    // The cases fail at different stages: a file that is absent, one that is no module, a library
    // whose error must name the entry point DllRegisterServer, registry keys that cannot be found,
    // and an unknown command.
    const ComregFailure cases[] = {
        {{"register", dir_ + "/missing.so"}, "missing.so"},
        {{"register", garbage}, "garbage.so"},
        {{"register", COMRT_LIBRARY}, "DllRegisterServer"},
        {{"show", "HKEY_NOWHERE"}, "HKEY_NOWHERE"},
        {{"show", "HKCU\\No\\Such\\Key"}, "No\\Such\\Key"},
        {{"frobnicate"}, "usage"},
    };
    for (const ComregFailure& c : cases) {
        std::vector<std::string> args = {COMRT_COMREG};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const wex::support::ProcessResult r = wex::support::RunToEnd(args);
        EXPECT_NE(r.exitCode, 0) << c.args[0];
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        // The first line break must also be the last character, which rules out a second line as
        // well as a missing final break. With empty output both sides would be npos, but the check
        // before this one already fails then.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST_F(Activation, ComregResolvesARelativeModuleArgument) {
    char real[PATH_MAX];
    ASSERT_NE(realpath(COMRT_TEST_SERVER, real), nullptr);
    const std::string path(real);
    const std::string folder = path.substr(0, path.rfind('/'));
    // The argument has the form ./name and only makes sense in the module's own folder.
    gchar* relative = g_build_filename(".", path.substr(path.rfind('/') + 1).c_str(), nullptr);
    std::vector<gchar*> argv = {const_cast<gchar*>(COMRT_COMREG), const_cast<gchar*>("register"),
                                relative, nullptr};
    gint status = 0;
    gchar* out = nullptr;
    // The child is started in that folder through the first argument, so the working folder of the
    // test process stays unchanged. A null environment lets the child inherit this process's.
    ASSERT_TRUE(g_spawn_sync(folder.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, &out, nullptr, &status, nullptr));
    g_free(relative);
    EXPECT_NE(std::string(out).find(path), std::string::npos) << out;
    g_free(out);
    EXPECT_EQ(status, 0);
    std::u16string registered;
    EXPECT_EQ(
        regtest::GetString(HKEY_CLASSES_ROOT,
                           std::u16string(u"CLSID\\") + kTestCounterClsidText + u"\\InprocServer32",
                           nullptr, registered),
        ERROR_SUCCESS);
    // The registry must hold the absolute path, since activation refuses relative ones.
    EXPECT_EQ(comrt::Utf16ToUtf8(registered), path);
}

TEST_F(Activation, UnknownClassAndMissingRegistrationParts) {
    void* object = nullptr;
    EXPECT_EQ(Create(&object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // A class key without InprocServer32 is not registered in process either.
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kTestCounterClsidText,
                        nullptr, u"no server"),
              ERROR_SUCCESS);
    EXPECT_EQ(Create(&object), REGDB_E_CLASSNOTREG);
    // Asking for a local server gives the same code, as the class has no such registration either.
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
        REGDB_E_CLASSNOTREG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"No.Such.Class", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Activation, ARelativeModulePathIsRefusedEvenWhenTheFileIsAtHand) {
    // The module sits in the working folder under the registered name: it must not be used.
    char real[PATH_MAX];
    ASSERT_NE(realpath(COMRT_TEST_SERVER, real), nullptr);
    const std::string path(real);
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The working folder is changed so that the relative names below really lead to an existing
    // module; otherwise a refusal would prove nothing.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // Three forms that are not absolute: a bare name, which a library search could pick up, a ./
    // name, which is valid from this folder, and an empty string.
    for (const std::u16string& relative :
         {comrt::Utf8ToUtf16(name), comrt::Utf8ToUtf16("./" + name), std::u16string()}) {
        RegisterPath(relative);
        void* object = nullptr;
        // Clears the thread's error object, so that the description read below must come from this
        // creation.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(Create(&object), CO_E_DLLNOTFOUND);
        const std::string why = regtest::TakeErrorDescription();
        EXPECT_NE(why.find("only absolute paths"), std::string::npos) << why;
    }
    // The working folder is shared by the whole process, so it is put back for later tests.
    EXPECT_EQ(chdir(before), 0);
    EXPECT_FALSE(IsMapped(path));
}

TEST_F(Activation, AModuleThatCannotLoadGivesAnErrorNamingThePath) {
    const std::string missing = dir_ + "/missing-server.so";
    const std::string garbage = dir_ + "/garbage-server.so";
    regtest::WriteFile(garbage, std::string(4096, 'x'));
    // An absent file is told apart from one that is there but unusable: only the first gives
    // CO_E_DLLNOTFOUND, while a file that is not ELF and a library without DllGetClassObject both
    // give CO_E_ERRORINDLL.
    const struct {
        std::string path;
        HRESULT expected;
        const char* dlerrorText;
    } cases[] = {
        {missing, CO_E_DLLNOTFOUND, "No such file"},
        {garbage, CO_E_ERRORINDLL, "garbage-server.so"},
        // Loadable, but not a server.
        {COMRT_LIBRARY, CO_E_ERRORINDLL, "DllGetClassObject"},
    };
    for (const auto& c : cases) {
        RegisterPath(comrt::Utf8ToUtf16(c.path));
        void* object = nullptr;
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(Create(&object), c.expected) << c.path;
        const std::string why = regtest::TakeErrorDescription();
        // The description must carry both the registered path and the reason, so that a failed
        // activation can be traced to its file.
        EXPECT_NE(why.find(c.path), std::string::npos) << why;
        EXPECT_NE(why.find(c.dlerrorText), std::string::npos) << why;
    }
}

TEST_F(Activation, ADamagedRegistryIsReportedAsAReadFailure) {
    // Overwrites the registry file with filler. Damage must not pass for an empty registry, which
    // would give REGDB_E_CLASSNOTREG or CO_E_CLASSSTRING.
    regtest::WriteFile(registry_, std::string(8192, '\x5A'));
    void* object = nullptr;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(Create(&object), REGDB_E_READREGDB);
    EXPECT_NE(regtest::TakeErrorDescription().find(registry_), std::string::npos);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kTestCounterProgId, &clsid), REGDB_E_READREGDB);
}

TEST_F(Activation, TheUsersClassesComeBeforeTheMachines) {
    Register();
    // A per-user registration pointing elsewhere hides the machine one.
    const std::u16string userKey =
        std::u16string(u"Software\\Classes\\CLSID\\") + kTestCounterClsidText + u"\\InprocServer32";
    const std::string elsewhere = dir_ + "/per-user-server.so";
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, userKey, nullptr, comrt::Utf8ToUtf16(elsewhere)),
              ERROR_SUCCESS);
    void* object = nullptr;
    SetErrorInfo(0, nullptr);
    // The error shows which entry was used: the per-user path names a file that does not exist,
    // and activation does not fall back to the working machine registration.
    EXPECT_EQ(Create(&object), CO_E_DLLNOTFOUND);
    EXPECT_NE(regtest::TakeErrorDescription().find(elsewhere), std::string::npos);
}

TEST(ActivationThread, AThreadThatNeverInitialisedGetsNotInitialised) {
    HRESULT a = S_OK;
    HRESULT b = S_OK;
    // The calls run on a new thread that has not called CoInitialize. Their results go into
    // captured locals, which are read only after the join.
    std::thread([&] {
        void* object = nullptr;
        a = CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             &object);
        b = CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             &object);
    }).join();
    EXPECT_EQ(a, CO_E_NOTINITIALIZED);
    EXPECT_EQ(b, CO_E_NOTINITIALIZED);
}

} // namespace
