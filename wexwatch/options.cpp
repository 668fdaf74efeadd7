/*
 * Turns the command line into checked options or a one-line error. GLib's option parser stores raw
 * values in Parsed, and ParseCommandLine converts them into Options, with ParseFilter and
 * ParseSeconds refusing whatever they cannot read in full. HelpText builds its text from the same
 * option table, so the help lists exactly what the parser accepts.
 */
#include "options.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace wexwatch {

namespace {

constexpr const char* kSummary = "Reports every new or changed file of the watched folders, once.";

// Kept in step with docs/man/wexwatch.1, which gives the same text.
constexpr const char* kDescription =
    "Output, one line per reported change, written at once:\n"
    "  text  tab-separated columns: 1 path and name, 2 size in bytes, 3 attribute\n"
    "        letters, 4 time created, 5 time last accessed, 6 time last written\n"
    "        (times as texts of the LC_TIME locale; empty when not known).\n"
    "        Control characters (C0, DEL, C1), the bidirectional controls U+061C,\n"
    "        U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, and stray bytes\n"
    "        0x80-0x9F of names that are not UTF-8 are shown as \"?\".\n"
    "  json  one object per line, keys in the record's order: AttributesString,\n"
    "        Name, Path, Attributes, TimeCreated, TimeCreatedIso, TimeLastAccessed,\n"
    "        TimeLastAccessedIso, TimeLastWritten, TimeLastWrittenIso, Size. Each\n"
    "        ...Iso key holds the time beside it in ISO 8601 with its UTC offset\n"
    "        (2026-12-24T17:05:09+01:00), or null. Stray bytes of names that are\n"
    "        not UTF-8 are written as the escapes \\udc80 to \\udcff.\n"
    "\n"
    "Attribute letters: R read-only, H hidden, S system, D folder, A archive,\n"
    "N normal, T temporary, C compressed.\n"
    "\n"
    "Filter names (--filter, any case, with or without FILE_NOTIFY_CHANGE_):\n"
    "  FILE_NAME, DIR_NAME, ATTRIBUTES, SIZE, LAST_WRITE, SECURITY.\n"
    "  Default: FILE_NAME,SIZE,LAST_WRITE, and DIR_NAME too with -r.\n"
    "\n"
    "Exit status:\n"
    "  0  a change was reported, or the watch ended normally (Ctrl-C, SIGTERM,\n"
    "     --once, a closed output)\n"
    "  1  an error (a folder, the component, the output)\n"
    "  2  a usage error\n"
    "  3  --timeout ended the watch before any change was reported\n";

struct FlagName {
    const char* name;
    uint32_t value;
};

// Upper case and without the prefix, the form to which ParseFilter brings a name before it
// compares.
constexpr FlagName kFlagNames[] = {
    {"FILE_NAME", kNotifyFileName}, {"DIR_NAME", kNotifyDirName},     {"ATTRIBUTES", 0x4},
    {"SIZE", kNotifySize},          {"LAST_WRITE", kNotifyLastWrite}, {"SECURITY", 0x100},
};

std::string Upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for most negative values, and bytes above 0x7F are negative where char
    // is signed, hence the unsigned char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Digits only, so signs, blanks and fractions, some of which strtoul would let through, are
// refused. Nine digits reach at most 999999999, which fits a 32-bit unsigned, so overflow needs no
// check.
std::optional<unsigned> ParseSeconds(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// What GOption fills in; strings and the folder list are GLib's until freed.
struct Parsed {
    // GOption writes a whole gboolean, which is an int, through the address it is given; a bool
    // would be too small for it.
    gboolean subfolders = FALSE;
    gboolean once = FALSE;
    gboolean quiet = FALSE;
    gboolean help = FALSE;
    gboolean version = FALSE;
    // Null means that the option was not given, and the default in Options then stands.
    gchar* filter = nullptr;
    gchar* format = nullptr;
    gchar* timeout = nullptr;
    gchar** folders = nullptr;

    Parsed() = default;
    // A copy would free the same strings a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    ~Parsed() {
        // Both GLib functions accept null, so options that were not given need no test.
        g_free(filter);
        g_free(format);
        g_free(timeout);
        g_strfreev(folders);
    }
};

struct ContextFree {
    void operator()(GOptionContext* c) const { g_option_context_free(c); }
};
using Context = std::unique_ptr<GOptionContext, ContextFree>;

// The context keeps the addresses of p's fields, so p has to outlive it. Both callers declare p
// first, which also destroys it last.
Context MakeContext(Parsed& p) {
    const GOptionEntry entries[] = {
        {"subfolders", 'r', 0, G_OPTION_ARG_NONE, &p.subfolders,
         "Include every folder's whole subfolder tree", nullptr},
        {"filter", 0, 0, G_OPTION_ARG_STRING, &p.filter,
         "Kinds of change to watch, comma-separated (see below)", "LIST"},
        {"format", 0, 0, G_OPTION_ARG_STRING, &p.format,
         "text (tab-separated, the default) or json (one object per line)", "FORMAT"},
        {"once", 0, 0, G_OPTION_ARG_NONE, &p.once, "End after the first reported change", nullptr},
        {"timeout", 0, 0, G_OPTION_ARG_STRING, &p.timeout, "End after SECS seconds", "SECS"},
        {"quiet", 'q', 0, G_OPTION_ARG_NONE, &p.quiet, "Show no progress", nullptr},
        {"help", 'h', 0, G_OPTION_ARG_NONE, &p.help, "Show this text", nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &p.version, "Show the version", nullptr},
        // Folder names are bytes, passed on as given, whatever their encoding.
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &p.folders, nullptr, "FOLDER..."},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    Context context(g_option_context_new(nullptr));
    g_option_context_set_summary(context.get(), kSummary);
    g_option_context_set_description(context.get(), kDescription);
    // Help is this program's own option, printed by main, so that GOption never exits for it.
    g_option_context_set_help_enabled(context.get(), FALSE);
    // GLib copies the entries, so the array may be local; the texts they point to are literals.
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    return context;
}

} // namespace

std::optional<uint32_t> ParseFilter(const std::string& list) {
    constexpr std::string_view prefix = "FILE_NOTIFY_CHANGE_";
    uint32_t flags = 0;
    size_t start = 0;
    // With <= the empty text after a trailing comma is looked at too. For "SIZE," start becomes 5,
    // the length of the list, and the empty name found there matches nothing, so the list is
    // refused. An empty list fails in the same way.
    while (start <= list.size()) {
        // Without a further comma find gives npos, which min turns into the end of the list; start
        // then lies one past it and the loop ends.
        const size_t end = std::min(list.find(',', start), list.size());
        std::string name = Upper(std::string_view(list).substr(start, end - start));
        if (name.starts_with(prefix))
            name.erase(0, prefix.size());
        const auto* found = std::find_if(std::begin(kFlagNames), std::end(kFlagNames),
                                         [&](const FlagName& f) { return name == f.name; });
        if (found == std::end(kFlagNames))
            return std::nullopt;
        // Flags are joined by OR, so order and repeats do not matter: SIZE,LAST_WRITE,SIZE gives
        // 0x8 | 0x10 = 0x18.
        flags |= found->value;
        start = end + 1;
    }
    return flags;
}

std::string HelpText() {
    // Nothing is parsed here; p only gives the option entries fields to point at.
    Parsed p;
    const Context context = MakeContext(p);
    gchar* text = g_option_context_get_help(context.get(), TRUE, nullptr);
    // The text from GLib belongs to the caller, so it is copied and then freed.
    std::string out = text;
    g_free(text);
    return out;
}

ParseResult ParseCommandLine(int argc, char** argv) {
    ParseResult result;
    Options& o = result.options;
    Parsed p;
    const Context context = MakeContext(p);
    // GOption removes what it parses from the vector it is given, not from the caller's.
    std::vector<char*> args(argv, argv + argc);
    // Ends the copy with a null as argv itself ends; count leaves it out.
    args.push_back(nullptr);
    int count = argc;
    char** vector = args.data();
    GError* error = nullptr;
    if (!g_option_context_parse(context.get(), &count, &vector, &error)) {
        // On this and the later errors the options are at their defaults or only partly filled, so
        // a caller has to look at error first.
        result.error = error != nullptr ? error->message : "invalid command line";
        g_clear_error(&error);
        return result;
    }
    o.subfolders = p.subfolders != FALSE;
    o.once = p.once != FALSE;
    o.quiet = p.quiet != FALSE;
    o.help = p.help != FALSE;
    o.version = p.version != FALSE;
    // The list is null when no folder was given, and otherwise ends with a null entry.
    for (gchar** f = p.folders; f != nullptr && *f != nullptr; ++f)
        o.folders.emplace_back(*f);
    // This has to come before --filter. With -r the default 0x19 becomes 0x1B, while an explicit
    // list replaces the whole value, so that -r adds no DIR_NAME to it.
    if (o.subfolders)
        o.filter |= kNotifyDirName;
    if (p.filter != nullptr) {
        const auto flags = ParseFilter(p.filter);
        if (!flags) {
            result.error = "--filter needs a list of FILE_NAME, DIR_NAME, ATTRIBUTES, SIZE, "
                           "LAST_WRITE, SECURITY";
            return result;
        }
        o.filter = *flags;
    }
    if (p.format != nullptr) {
        const std::string_view format = p.format;
        // Compared as typed, so JSON in capitals is refused, unlike filter names, which may be in
        // any case.
        if (format == "text") {
            o.format = Format::Text;
        } else if (format == "json") {
            o.format = Format::Json;
        } else {
            result.error = "--format is text or json";
            return result;
        }
    }
    if (p.timeout != nullptr) {
        const auto seconds = ParseSeconds(p.timeout);
        if (!seconds) {
            result.error = "--timeout needs a whole number of seconds";
            return result;
        }
        // 0 is a valid timeout and differs from nullopt, which means none was asked for.
        o.timeoutSeconds = *seconds;
    }
    // Tested last, so that a wrong option value is reported first. Help and version need no
    // folder, but a wrong value beside them is still an error.
    if (!o.help && !o.version && o.folders.empty())
        result.error = "no folder to watch";
    return result;
}

} // namespace wexwatch
