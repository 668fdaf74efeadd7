// The command line of wexwatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wexwatch {

enum class Format { Text, Json };

struct Options {
    std::vector<std::string> folders;
    bool subfolders = false;
    uint32_t filter = 0x10; // FILE_NOTIFY_CHANGE_LAST_WRITE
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

extern const char* const kUsage;

} // namespace wexwatch
