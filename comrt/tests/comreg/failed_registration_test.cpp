// comreg with a module whose entry point fails halfway, and with a registry file it may not use:
// nothing of the attempt stays, and the failure is one line on stderr.
#include "half_registering_server.h"
#include "registry_snapshot.h"
#include "test_support.h"

#include <climits>
#include <sys/stat.h>

namespace {

class FailedRegistration : public regtest::RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(regtest::SetString(HKEY_CURRENT_USER, u"Software\\Unrelated", u"kept", u"yes"),
                  ERROR_SUCCESS);
    }

    std::vector<std::string> Snapshot() const { return comregtest::Snapshot(registry_); }

    static void ExpectOneLine(const std::string& err) {
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
};

TEST_F(FailedRegistration, ARegistrationThatFailsHalfwayLeavesNothing) {
    const std::vector<std::string> before = Snapshot();
    const wex::support::ProcessResult r =
        wex::support::RunToEnd({COMRT_COMREG, "register", COMRT_HALF_REGISTERING_SERVER});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("the registry is unchanged"), std::string::npos) << r.err;
    // The module's own description outlives the rollback.
    EXPECT_NE(r.err.find("stopped halfway on purpose"), std::string::npos) << r.err;
    ExpectOneLine(r.err);
    EXPECT_EQ(Snapshot(), before) << comregtest::Difference(before, Snapshot());
}

TEST_F(FailedRegistration, AnUnregistrationThatFailsHalfwayLeavesTheRegistrationWhole) {
    for (const HalfRegisteredValue& v : kHalfRegisteredValues) {
        ASSERT_EQ(regtest::SetString(HKEY_CLASSES_ROOT, v.key, nullptr, v.value), ERROR_SUCCESS);
    }
    const std::vector<std::string> registered = Snapshot();
    const wex::support::ProcessResult r =
        wex::support::RunToEnd({COMRT_COMREG, "unregister", COMRT_HALF_REGISTERING_SERVER});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("stopped halfway on purpose"), std::string::npos) << r.err;
    ExpectOneLine(r.err);
    EXPECT_EQ(Snapshot(), registered) << comregtest::Difference(registered, Snapshot());
}

TEST_F(FailedRegistration, EachModuleOfOneCommandIsKeptOrDroppedByItself) {
    const wex::support::ProcessResult r = wex::support::RunToEnd(
        {COMRT_COMREG, "register", COMRT_HALF_REGISTERING_SERVER, COMRT_TEST_SERVER});
    EXPECT_EQ(r.exitCode, 1);
    char real[PATH_MAX];
    ASSERT_NE(realpath(COMRT_TEST_SERVER, real), nullptr);
    EXPECT_NE(r.out.find(std::string("registered ") + real), std::string::npos) << r.out;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ComRtTest.Counter", &clsid), S_OK);
    std::u16string text;
    EXPECT_EQ(regtest::GetString(HKEY_CLASSES_ROOT, kHalfClassKey, nullptr, text),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CLSIDFromProgID(u"ComRtTest.Half", &clsid), CO_E_CLASSSTRING);
}

TEST_F(FailedRegistration, ARegistryFileThatMayNotBeUsedIsRefusedBeforeTheModuleRuns) {
    const std::vector<std::string> before = Snapshot();
    ASSERT_EQ(chmod(registry_.c_str(), 0620), 0);
    const wex::support::ProcessResult r =
        wex::support::RunToEnd({COMRT_COMREG, "register", COMRT_TEST_SERVER});
    ASSERT_EQ(chmod(registry_.c_str(), 0600), 0);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("cannot open a registry transaction"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("writable by group or others"), std::string::npos) << r.err;
    ExpectOneLine(r.err);
    EXPECT_EQ(Snapshot(), before);
}

} // namespace
