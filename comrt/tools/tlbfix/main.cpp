// tlbfix: the build's post-pass over widl's type library.
//
//   tlbfix IN OUT [--order T1,T2,...] [--version TYPE=MAJOR.MINOR]... [--add-flags TYPE=0xN]...
//          [--enum-help-strings]
#include "fixups.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps the bytes exact on platforms that translate line endings. The whole file is in
// memory on return, and the stream is closed.
tlbfix::Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw tlbfix::FormatError("cannot open " + path);
    }
    return tlbfix::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const tlbfix::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw tlbfix::FormatError("cannot write " + path);
    }
}

// Empty text gives no parts, and a trailing separator adds none: "1." yields just "1", which main
// then rejects as a version.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

std::pair<std::string, std::string> KeyValue(const std::string& text) {
    // Splits at the first '=', so any later one stays in the value.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        throw tlbfix::FormatError("expected TYPE=VALUE, got " + text);
    }
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Values stay as text here; main converts them. Versions and flags keep command line order, so for
// a type given two versions the later one wins, whereas a repeated --order replaces the earlier
// list.
struct Options {
    std::string input;
    std::string output;
    std::vector<std::string> order;
    std::vector<std::pair<std::string, std::string>> versions;
    std::vector<std::pair<std::string, std::string>> flags;
    bool enumHelpStrings = false;
};

Options Parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and advances it, so the loop does not see the value again as an
        // argument of its own.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw tlbfix::FormatError(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--order") {
            options.order = Split(value(), ',');
        } else if (arg == "--version") {
            options.versions.push_back(KeyValue(value()));
        } else if (arg == "--add-flags") {
            options.flags.push_back(KeyValue(value()));
        } else if (arg == "--enum-help-strings") {
            options.enumHelpStrings = true;
        } else {
            // Unknown options land here too: IN OUT plus a misspelled switch makes three
            // positionals and ends in the usage error.
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        throw tlbfix::FormatError("usage: tlbfix IN OUT [--order T1,T2,...] [--version "
                                  "TYPE=MAJOR.MINOR] [--add-flags TYPE=0xN] [--enum-help-strings]");
    }
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = Parse(argc, argv);
        tlbfix::MsftFile file = tlbfix::ParseMsft(ReadFile(options.input));
        if (!options.order.empty()) {
            tlbfix::ReorderTypes(file, options.order);
        }
        for (const auto& [type, version] : options.versions) {
            const std::vector<std::string> parts = Split(version, '.');
            if (parts.size() != 2) {
                throw tlbfix::FormatError("expected MAJOR.MINOR, got " + version);
            }
            // std::stoi throws on text that does not start with a number, which ends the run
            // through the handler below.
            tlbfix::SetTypeVersion(file, type, std::stoi(parts[0]), std::stoi(parts[1]));
        }
        for (const auto& [type, flags] : options.flags) {
            // Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16 and "010" is 8.
            tlbfix::AddTypeFlags(file, type,
                                 static_cast<std::int32_t>(std::stoul(flags, nullptr, 0)));
        }
        if (options.enumHelpStrings) {
            tlbfix::AddEnumMemberHelpStrings(file);
        }
        // Output is opened only after all edits and serialization have succeeded, so an earlier
        // failure leaves an existing file at that path as it was. It also means IN and OUT may be
        // the same path.
        WriteFile(options.output, tlbfix::SerializeMsft(file));
        return EXIT_SUCCESS;
    } catch (const std::exception& e) {
        // Number conversion errors arrive here as well, since they derive from std::exception. The
        // failing exit status lets the calling build step stop.
        std::fprintf(stderr, "tlbfix: %s\n", e.what());
        return EXIT_FAILURE;
    }
}
