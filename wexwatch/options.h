// The command line of wexwatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wexwatch {

enum class Format { Text, Json };

inline constexpr uint32_t kNotifyFileName = 0x1;
inline constexpr uint32_t kNotifyDirName = 0x2;
inline constexpr uint32_t kNotifySize = 0x8;
inline constexpr uint32_t kNotifyLastWrite = 0x10;

struct Options {
    std::vector<std::string> folders;
    bool subfolders = false;
    // Without --filter: what a user means by a new or changed file, a file moved in included.
    uint32_t filter = kNotifyFileName | kNotifySize | kNotifyLastWrite;
    Format format = Format::Text;
    bool once = false;
    std::optional<unsigned> timeoutSeconds;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParseResult {
    Options options;
    // Empty on success; otherwise the one-line reason the command line was refused.
    std::string error;
};

ParseResult ParseCommandLine(int argc, char** argv);

// Parses a comma-separated list of notification flag names (full or without the
// FILE_NOTIFY_CHANGE_ prefix, any case); nullopt when a name is unknown or the list is empty.
std::optional<uint32_t> ParseFilter(const std::string& list);

// The whole --help text, the source of the manual page too.
std::string HelpText();

} // namespace wexwatch
