// The post-pass changes exactly what widl cannot express and nothing else, and running it again
// changes nothing.
#include "support/temp_folder.h"
#include "type_listing.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A library that fails to load is recorded as a non-fatal failure and gives an empty list, so a
// caller has to check for emptiness before it compares: two failed loads would compare equal.
std::vector<std::string> Listing(const fs::path& path) {
    comrt::ComPtr<ITypeLib> library;
    const std::u16string wide = comrt::Utf8ToUtf16(path.string());
    EXPECT_EQ(LoadTypeLib(reinterpret_cast<const OLECHAR*>(wide.c_str()), library.put()), S_OK)
        << path;
    return library ? wex::test::ListTypeLib(library.get()) : std::vector<std::string>{};
}

// A file that cannot be opened gives an empty string and no error, hence the size checks in the
// tests that cut the result up.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the raw status of std::system, not an exit code: 0 means a clean exit with 0, and
// anything else has to be taken apart with WIFEXITED and WEXITSTATUS.
int RunTlbfix(const fs::path& in, const fs::path& out) {
    // The quotes keep a path with spaces in one argument; WEX_TLBFIX_ARGS stays unquoted so that
    // the shell can split it.
    const std::string command = std::string(WEX_TLBFIX_PATH) + " '" + in.string() + "' '" +
                                out.string() + "' " + WEX_TLBFIX_ARGS + " 2>/dev/null";
    return std::system(command.c_str());
}

class Tlbfix : public ::testing::Test {
protected:
    // Has to be declared before dir_, which is bound to this object's root during construction.
    const wex::support::TempFolder folder_{"wex_tlbfix"};
    const fs::path& dir_ = folder_.Root();
};

// The assertion leaves only this helper, not the calling test; the line then stays as it was.
void Replace(std::string& line, const std::string& from, const std::string& to) {
    const std::size_t at = line.find(from);
    ASSERT_NE(at, std::string::npos) << line << " lacks " << from;
    line.replace(at, from.size(), to);
}

TEST_F(Tlbfix, ChangesOnlyOrderEventVersionAndFlagsAndEnumHelpStrings) {
    std::vector<std::string> before = Listing(WEX_TYPELIB_RAW_PATH);
    const std::vector<std::string> after = Listing(WEX_TYPELIB_PATH);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.size(), after.size());

    for (std::string& line : before) {
        if (line.rfind("order ", 0) == 0) {
            line = "order _FileChangeNotification FileChangeNotification _ChangedFileInfo "
                   "ChangedFileInfo __FileChangeNotification wxmNOTIFY_FLAGS wxmFILE_ATTRIBUTES";
        } else if (line.rfind("__FileChangeNotification: guid", 0) == 0) {
            // Only bit 0x80 is added to the flags: 0x1010 becomes 0x1090.
            Replace(line, "flags 0x1010 version 0.0", "flags 0x1090 version 1.0");
        } else if (line.rfind("wxm", 0) == 0 && line.find(": var ") != std::string::npos) {
            // "wxmX: var i NAME id ... doc """ gains its own name as help string.
            const std::size_t nameAt = line.find(' ', line.find(": var ") + 6) + 1;
            // The search for the space starts 6 characters past ": var ", on the index, so an
            // index of two digits works as well. "wxmNOTIFY_FLAGS: var 0
            // FILE_NOTIFY_CHANGE_FILE_NAME id" gives FILE_NOTIFY_CHANGE_FILE_NAME.
            const std::string name = line.substr(nameAt, line.find(' ', nameAt) - nameAt);
            Replace(line, "doc \"\"", "doc \"" + name + "\"");
        }
    }
    EXPECT_EQ(before, after);
}

TEST_F(Tlbfix, SecondRunIsByteIdentical) {
    const fs::path again = dir_ / "again.tlb";
    ASSERT_EQ(RunTlbfix(WEX_TYPELIB_PATH, again), 0);
    EXPECT_EQ(Bytes(again), Bytes(WEX_TYPELIB_PATH));
}

TEST_F(Tlbfix, RefusesDamagedInputWithoutWritingOutput) {
    const std::string good = Bytes(WEX_TYPELIB_RAW_PATH);
    // Keeps the cuts and the write at 0x20 below inside the string.
    ASSERT_GT(good.size(), 0x200u);
    std::map<std::string, std::string> damaged = {
        {"empty", ""},
        {"header only", good.substr(0, 0x54)},
        {"truncated", good.substr(0, good.size() - 7)},
        {"not msft", "XSFT" + good.substr(4)},
        {"extra tail", good + "junk"},
    };
    std::string huge = good;
    // The length stays that of the good file, so size alone cannot give this damage away.
    huge[0x20] = '\x7f'; // type count
    damaged["huge count"] = huge;
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        const fs::path in = dir_ / "in.tlb";
        const fs::path out = dir_ / "out.tlb";
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the tool starts.
        std::ofstream(in, std::ios::binary) << bytes;
        EXPECT_NE(RunTlbfix(in, out), 0);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Tlbfix, NeverCrashesOnTruncatedOrCorruptedInput) {
    const std::string good = Bytes(WEX_TYPELIB_RAW_PATH);
    ASSERT_FALSE(good.empty());
    const fs::path in = dir_ / "in.tlb";
    const fs::path out = dir_ / "out.tlb";
    // A stride prime to the record sizes reaches every field kind without a run per byte.
    for (std::size_t at = 0; at < good.size(); at += 37) {
        for (const std::string& bytes :
             {good.substr(0, at), good.substr(0, at) + '\xff' + good.substr(at + 1)}) {
            std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
            const int status = RunTlbfix(in, out);
            ASSERT_TRUE(WIFEXITED(status)) << "at " << at;
            // A shell reports a child killed by a signal as 128 plus its number, for example 139
            // for signal 11, so a crash can also arrive here as a normal exit with a high code.
            ASSERT_LE(WEXITSTATUS(status), 1) << "at " << at;
        }
    }
}

} // namespace
