#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace wexwatch {

const char* const kUsage =
    "usage: wexwatch [options] FOLDER...\n"
    "Reports every new or changed file of the watched folders, once.\n"
    "\n"
    "  -r, --subfolders     include every folder's whole subfolder tree\n"
    "      --filter LIST    kinds of change to watch, comma-separated: FILE_NAME, DIR_NAME,\n"
    "                       ATTRIBUTES, SIZE, LAST_WRITE, SECURITY (default LAST_WRITE)\n"
    "      --format FORMAT  text (tab-separated, the default) or json (one object per line)\n"
    "      --once           end after the first reported change\n"
    "      --timeout SECS   end after SECS seconds\n"
    "      --quiet          show no progress\n"
    "      --help           show this text\n"
    "      --version        show the version\n";

namespace {

struct FlagName {
    const char* name;
    uint32_t value;
};

constexpr FlagName kFlagNames[] = {
    {"FILE_NAME", 0x1}, {"DIR_NAME", 0x2},    {"ATTRIBUTES", 0x4},
    {"SIZE", 0x8},      {"LAST_WRITE", 0x10}, {"SECURITY", 0x100},
};

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::optional<unsigned> ParseSeconds(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

} // namespace

std::optional<uint32_t> ParseFilter(const std::string& list) {
    constexpr std::string_view prefix = "FILE_NOTIFY_CHANGE_";
    uint32_t flags = 0;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        std::string name = Upper(std::string_view(list).substr(start, end - start));
        if (name.starts_with(prefix))
            name.erase(0, prefix.size());
        const auto* found = std::find_if(std::begin(kFlagNames), std::end(kFlagNames),
                                         [&](const FlagName& f) { return name == f.name; });
        if (found == std::end(kFlagNames))
            return std::nullopt;
        flags |= found->value;
        start = end + 1;
    }
    return flags;
}

ParseResult ParseCommandLine(int argc, char** argv) {
    ParseResult result;
    Options& o = result.options;
    bool onlyFolders = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options that take a value accept it as the next argument or after "=".
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0)
                return arg.substr(name.size() + 1);
            if (arg == name && i + 1 < argc)
                return std::string(argv[++i]);
            return std::nullopt;
        };
        auto is = [&](const std::string& name) {
            return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
        };
        if (onlyFolders || arg.empty() || arg[0] != '-' || arg == "-") {
            o.folders.push_back(arg);
        } else if (arg == "--") {
            onlyFolders = true;
        } else if (arg == "-r" || arg == "--subfolders") {
            o.subfolders = true;
        } else if (arg == "--once") {
            o.once = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (is("--filter")) {
            const auto text = value("--filter");
            const auto flags = text ? ParseFilter(*text) : std::nullopt;
            if (!flags) {
                result.error = "--filter needs a list of FILE_NAME, DIR_NAME, ATTRIBUTES, SIZE, "
                               "LAST_WRITE, SECURITY";
                return result;
            }
            o.filter = *flags;
        } else if (is("--format")) {
            const auto text = value("--format");
            if (text == "text") {
                o.format = Format::Text;
            } else if (text == "json") {
                o.format = Format::Json;
            } else {
                result.error = "--format is text or json";
                return result;
            }
        } else if (is("--timeout")) {
            const auto text = value("--timeout");
            const auto seconds = text ? ParseSeconds(*text) : std::nullopt;
            if (!seconds) {
                result.error = "--timeout needs a whole number of seconds";
                return result;
            }
            o.timeoutSeconds = *seconds;
        } else {
            result.error = "unknown option " + arg;
            return result;
        }
    }
    if (!o.help && !o.version && o.folders.empty())
        result.error = "no folder to watch";
    return result;
}

} // namespace wexwatch
