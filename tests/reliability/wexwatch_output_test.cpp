// Names that reach wexwatch's output: printed as they are, never taken as a format, and never
// able to drive the terminal that shows them.
#include "component_client.h"
#include "support/child_process.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Child = wex::support::ChildProcess;

// The command line of wexwatch with these arguments.
std::vector<std::string> Wexwatch(const std::vector<std::string>& args) {
    std::vector<std::string> all{WEXWATCH_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class WexwatchOutput : public wex::test::ComponentTest {
protected:
    wex::test::TempFolder temp;
};

TEST_F(WexwatchOutput, FormatCharactersInNamesArePrintedAsTheyAre) {
    const std::string hostile = "%s%n%x%99999999d";
    const fs::path folder = temp.path / hostile;
    fs::create_directories(folder);
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        Child child(Wexwatch({"--once", "--timeout", "20", "--format", format, folder.string()}));
        ASSERT_TRUE(child.WaitForError("watching")) << child.ErrorText();
        // A file of its own per round: a rewrite within the same second with the same size
        // would be no visible change.
        const std::string name = hostile + "." + format;
        std::ofstream(folder / name) << format;
        const std::optional<std::string> line = child.ReadLine();
        ASSERT_TRUE(line) << child.ErrorText();
        if (std::string(format) == "text") {
            EXPECT_EQ(line->substr(0, line->find('\t')), (folder / name).string());
        } else {
            const nlohmann::json change = nlohmann::json::parse(*line);
            EXPECT_EQ(change.at("Path"), folder.string() + "/");
            EXPECT_EQ(change.at("Name"), name);
        }
        EXPECT_EQ(child.Wait(15s), 0) << child.ErrorText();
    }
}

// The progress line shows each folder a scan enters; a name with an escape sequence in it
// must not reach the terminal as one (here: one that would set the window's title).
TEST_F(WexwatchOutput, EscapeSequenceInAFolderNameDoesNotReachTheTerminal) {
    const std::string escape = "\x1b]2;owned\x07";
    fs::create_directories(temp.path / ("a" + escape + "b") / "c");
    Child child(Wexwatch({"-r", "--timeout", "1", temp.path.string()}), {.errorsOnTerminal = true});
    // No file changes: the time runs out.
    EXPECT_EQ(child.Wait(15s), 3) << child.ErrorText();
    ASSERT_NE(child.ErrorText().find("scanned 3 folders"), std::string::npos) << child.ErrorText();
    EXPECT_EQ(child.ErrorText().find("\x1b]"), std::string::npos) << child.ErrorText();
    EXPECT_EQ(child.ErrorText().find('\x07'), std::string::npos) << child.ErrorText();
}

} // namespace
