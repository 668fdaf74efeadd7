// comreg for the user and for the whole machine, with the real component: --system is root's
// alone and what it registers an ordinary user reads, unregistering leaves neither the module's
// keys nor empty ones behind, list tells both registries apart and flags a module that is gone, and
// reading creates no registry file.
#include "registry_snapshot.h"
#include "test_support.h"

#include <algorithm>
#include <climits>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// Runs in the child between fork and exec: the rest of the suite runs as root, which --system
// would let through.
void BecomeNobody(gpointer) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(127);
    }
}

wex::support::ProcessResult RunAsOrdinaryUser(const std::vector<std::string>& args) {
    return wex::support::RunToEnd(args, BecomeNobody);
}

// Whether the ordinary user can run comreg where it was built at all: a checkout inside a folder
// only its owner may enter (a 0700 temporary folder, say) keeps everyone else out.
bool OrdinaryUserReachesComreg() {
    return RunAsOrdinaryUser({COMRT_COMREG, "--help"}).exitCode != -1;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class MachineRegistration : public regtest::RegistryTest {
protected:
    std::vector<std::string> Snapshot(const std::string& file) const {
        return Exists(file) ? comregtest::Snapshot(file) : std::vector<std::string>();
    }
};

TEST_F(MachineRegistration, SystemRegistrationIsRefusedForAnOrdinaryUser) {
    if (!OrdinaryUserReachesComreg()) {
        GTEST_SKIP() << "an ordinary user cannot reach the build tree's comreg here";
    }
    for (const char* command : {"register", "unregister"}) {
        SCOPED_TRACE(command);
        const wex::support::ProcessResult r =
            RunAsOrdinaryUser({COMRT_COMREG, command, "--system", WEXMOOR_MODULE});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("only root"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(system_), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(Exists(system_));
    EXPECT_FALSE(Exists(registry_));
}

struct Scope {
    const char* what;
    bool system;
};

class UnregisterScope : public MachineRegistration, public ::testing::WithParamInterface<Scope> {};

TEST_P(UnregisterScope, LeavesNoEmptyKeyAndNoTrace) {
    const bool system = GetParam().system;
    if (system && geteuid() != 0) {
        GTEST_SKIP() << "--system needs root";
    }
    const HKEY root = system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::string rootName = system ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    const std::string& file = system ? system_ : registry_;
    const std::string& otherFile = system ? registry_ : system_;
    // Others' keys, an empty one among them, which unregistering must leave alone.
    ASSERT_EQ(regtest::SetString(root, u"Software\\Unrelated", u"kept", u"yes"), ERROR_SUCCESS);
    HKEY empty = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, u"Software\\Classes\\Empty.Other", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &empty, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(empty);
    const std::vector<std::string> before = Snapshot(file);

    std::vector<std::string> args = {COMRT_COMREG, "register", WEXMOOR_MODULE};
    if (system) {
        args.push_back("--system");
    }
    wex::support::ProcessResult r = wex::support::RunToEnd(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> registered = Snapshot(file);
    ASSERT_NE(registered, before);
    args[1] = "unregister";
    r = wex::support::RunToEnd(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // What stays is what was there and the shared roots of class registrations.
    std::vector<std::string> expected = before;
    for (const char* standard : {"CLSID", "Interface", "TypeLib"}) {
        expected.push_back(rootName + "\\Software\\Classes\\" + standard);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> after = Snapshot(file);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected) << comregtest::Difference(expected, after);
    const std::string module = RealPath(WEXMOOR_MODULE);
    for (const std::string& line : after) {
        EXPECT_EQ(line.find("Wexmoor"), std::string::npos) << line;
        EXPECT_EQ(line.find(module), std::string::npos) << line;
    }
    EXPECT_FALSE(Exists(otherFile)) << "the other registry was written";

    // A second unregistration finds nothing to remove and removes no more.
    r = wex::support::RunToEnd(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> again = Snapshot(file);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, expected) << comregtest::Difference(expected, again);
}

const Scope kScopes[] = {{"user", false}, {"system", true}};
INSTANTIATE_TEST_SUITE_P(Scopes, UnregisterScope, ::testing::ValuesIn(kScopes),
                         regtest::CaseName<Scope>);

TEST_F(MachineRegistration, ListShowsBothRegistriesAndFlagsAMissingModule) {
    const std::string copyDir = dir_ + "/copy";
    ASSERT_EQ(g_mkdir(copyDir.c_str(), 0700), 0);
    const std::string copy = RealPath(copyDir) + "/Wexmoor.so";
    regtest::WriteFile(copy, regtest::ReadFile(WEXMOOR_MODULE));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    wex::support::ProcessResult r = wex::support::RunToEnd({COMRT_COMREG, "register", copy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string module = RealPath(WEXMOOR_MODULE);
    if (geteuid() == 0) {
        r = wex::support::RunToEnd({COMRT_COMREG, "register", "--system", module});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    } else {
        // An ordinary user may write a machine file of their own choosing (see the README).
        const std::u16string key =
            u"Software\\Classes\\CLSID\\{1FBBAB79-BA63-499A-ADC5-54F06A470F1B}";
        ASSERT_EQ(regtest::SetString(HKEY_LOCAL_MACHINE, key + u"\\InprocServer32", nullptr,
                                     comrt::Utf8ToUtf16(module)),
                  ERROR_SUCCESS);
        ASSERT_EQ(regtest::SetString(HKEY_LOCAL_MACHINE, key + u"\\ProgID", nullptr,
                                     u"Wexmoor.FileChangeNotification"),
                  ERROR_SUCCESS);
    }
    r = wex::support::RunToEnd({COMRT_COMREG, "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string clsid = "{1FBBAB79-BA63-499A-ADC5-54F06A470F1B}";
    const std::string progId = "Wexmoor.FileChangeNotification";
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "user\t" + clsid + "\t" + progId + "\t" + copy,
                                "machine\t" + clsid + "\t" + progId + "\t" + module,
                            }));

    ASSERT_EQ(g_remove(copy.c_str()), 0);
    r = wex::support::RunToEnd({COMRT_COMREG, "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "user\t" + clsid + "\t" + progId + "\t" + copy + "\tmissing",
                                "machine\t" + clsid + "\t" + progId + "\t" + module,
                            }));
}

TEST_F(MachineRegistration, AnOrdinaryUserReadsTheMachinesRegistration) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "--system needs root";
    }
    if (!OrdinaryUserReachesComreg()) {
        GTEST_SKIP() << "an ordinary user cannot reach the build tree's comreg here";
    }
    const std::string module = RealPath(WEXMOOR_MODULE);
    wex::support::ProcessResult r =
        wex::support::RunToEnd({COMRT_COMREG, "register", "--system", module});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The ordinary user may pass through the test's folder to the root-owned file, read it and
    // not write it; their own registry does not exist.
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    r = RunAsOrdinaryUser({COMRT_COMREG, "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "machine\t{1FBBAB79-BA63-499A-ADC5-54F06A470F1B}\t"
                     "Wexmoor.FileChangeNotification\t" +
                         module + "\n");
    r = RunAsOrdinaryUser({COMRT_COMREG, "show", "HKCR\\Wexmoor.FileChangeNotification"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("{1FBBAB79-BA63-499A-ADC5-54F06A470F1B}"), std::string::npos) << r.out;
    EXPECT_FALSE(Exists(registry_));
    struct stat st {};
    ASSERT_EQ(stat(system_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(MachineRegistration, ReadingCommandsCreateNoRegistryFile) {
    const std::string xdg = dir_ + "/xdg";
    ASSERT_EQ(g_mkdir(xdg.c_str(), 0700), 0);
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{COMRT_COMREG, "list"}, 0},
        {{COMRT_COMREG, "show"}, 0},
        {{COMRT_COMREG, "show", "HKLM"}, 0},
        {{COMRT_COMREG, "show", "HKCU\\Software"}, 1},
    };
    for (const bool defaultPlace : {false, true}) {
        if (defaultPlace) {
            unsetenv("COMRT_REGISTRY");
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.back() + (defaultPlace ? " (default place)" : ""));
            const wex::support::ProcessResult r = wex::support::RunToEnd(c.args);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            EXPECT_FALSE(Exists(registry_));
            EXPECT_FALSE(Exists(system_));
            EXPECT_FALSE(Exists(xdg + "/comrt"));
        }
    }
    unsetenv("XDG_DATA_HOME");
}

} // namespace
