// comrt_verres FIELDS OUTPUT: writes a VS_VERSIONINFO block in the standard binary layout from a
// fields file of lines "FILEVERSION a.b.c.d", "PRODUCTVERSION a.b.c.d", "FILETYPE n", "FILEOS n",
// "FILESUBTYPE n", "FILEFLAGS n" and "STRING key<TAB>value". The strings go into table 040904B0,
// with Translation 0x0409/1200.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One block of the version tree, with a key, a value and nested blocks. Whoever fills the value
// also sets valueLength, because its unit differs: characters for text, bytes for binary. Blocks
// that only hold children leave it at 0.
struct Node {
    std::u16string key;
    uint16_t type = 1; // 1 text, 0 binary
    uint16_t valueLength = 0;
    std::vector<uint8_t> value;
    std::vector<Node> children;
};

// Text that is not valid UTF-8 gives an empty string, just as empty text does. n counts UTF-16
// units without the terminator, and the buffer from GLib has to be released with g_free.
std::u16string Wide(const std::string& utf8) {
    glong n = 0;
    GError* error = nullptr;
    gunichar2* w = g_utf8_to_utf16(utf8.c_str(), -1, nullptr, &n, &error);
    if (w == nullptr) {
        g_error_free(error);
        return {};
    }
    std::u16string out(reinterpret_cast<const char16_t*>(w), static_cast<size_t>(n));
    g_free(w);
    return out;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xffff));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

// Aligns by the size of the whole buffer, so the root block has to start at offset 0 for the
// positions to be right.
void Pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// wLength covers the node and its children, not the padding after the last child.
bool Write(const Node& node, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    // Holds the place of wLength, which is known only when the children have been written.
    Put16(out, 0);
    Put16(out, node.valueLength);
    Put16(out, node.type);
    for (char16_t c : node.key) {
        Put16(out, c);
    }
    Put16(out, 0);
    // The value starts on a 4-byte boundary. For "VarFileInfo" the three words take 6 bytes and
    // the key with its NUL 24, so 2 zero bytes bring 30 up to 32.
    Pad4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children) {
        // This padding lies inside the parent and counts in its length, but not in that of the
        // child before it.
        Pad4(out);
        if (!Write(child, out)) {
            return false;
        }
    }
    const size_t length = out.size() - start;
    // wLength has 16 bits. A child that is too long makes the enclosing calls fail as well, and
    // main then stops before it opens the output.
    if (length > 0xffff) {
        return false;
    }
    out[start] = static_cast<uint8_t>(length & 0xff);
    out[start + 1] = static_cast<uint8_t>(length >> 8);
    return true;
}

bool ParseVersion(const std::string& text, uint32_t& ms, uint32_t& ls) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 0xffff ||
        b > 0xffff || c > 0xffff || d > 0xffff) {
        return false;
    }
    ms = (a << 16) | b;
    ls = (c << 16) | d;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: comrt_verres FIELDS OUTPUT\n");
        return 2;
    }
    std::ifstream fields(argv[1]);
    if (!fields) {
        std::fprintf(stderr, "comrt_verres: cannot read %s\n", argv[1]);
        return 1;
    }
    // A field that the input does not mention stays 0, and a repeated one takes the last value. A
    // repeated STRING key adds a further entry instead.
    uint32_t fileMs = 0, fileLs = 0, productMs = 0, productLs = 0;
    uint32_t fileType = 0, fileOs = 0, fileSubtype = 0, fileFlags = 0;
    Node table;
    table.key = u"040904B0";
    std::string line;
    int lineNumber = 0;
    while (std::getline(fields, line)) {
        ++lineNumber;
        if (line.empty()) {
            continue;
        }
        // Without a space, substr takes the whole line as the word and rest stays empty.
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest =
            space == std::string::npos ? std::string() : line.substr(space + 1);
        bool ok = true;
        if (word == "FILEVERSION") {
            ok = ParseVersion(rest, fileMs, fileLs);
        } else if (word == "PRODUCTVERSION") {
            ok = ParseVersion(rest, productMs, productLs);
        } else if (word == "FILETYPE" || word == "FILEOS" || word == "FILESUBTYPE" ||
                   word == "FILEFLAGS") {
            char* end = nullptr;
            // Base 0 takes decimal, 0x and octal notation, so 0x40004 and 262148 mean the same.
            // Anything left behind the number makes the line fail.
            const unsigned long v = std::strtoul(rest.c_str(), &end, 0);
            ok = !rest.empty() && *end == '\0' && v <= 0xffffffffUL;
            uint32_t& target = word == "FILETYPE"      ? fileType
                               : word == "FILEOS"      ? fileOs
                               : word == "FILESUBTYPE" ? fileSubtype
                                                       : fileFlags;
            target = static_cast<uint32_t>(v);
        } else if (word == "STRING") {
            // The first tab ends the key, so the value may hold further tabs or be empty, while an
            // empty key is refused.
            const size_t tab = rest.find('\t');
            ok = tab != std::string::npos && tab > 0;
            if (ok) {
                Node entry;
                entry.key = Wide(rest.substr(0, tab));
                const std::u16string value = Wide(rest.substr(tab + 1));
                // The length counts the terminating NUL, in characters.
                entry.valueLength = static_cast<uint16_t>(value.size() + 1);
                // The value is stored as bytes, two for each UTF-16 unit: "1.0" has a valueLength
                // of 4 and takes 8 bytes.
                for (char16_t c : value) {
                    Put16(entry.value, c);
                }
                Put16(entry.value, 0);
                table.children.push_back(std::move(entry));
            }
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "comrt_verres: %s:%d: cannot read '%s'\n", argv[1], lineNumber,
                         line.c_str());
            return 1;
        }
    }

    Node root;
    root.key = u"VS_VERSION_INFO";
    root.type = 0;
    // The fields of VS_FIXEDFILEINFO in the order the format demands, with flags and OS ahead of
    // type and subtype. Thirteen values of 4 bytes make a valueLength of 52.
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fileMs, fileLs, productMs, productLs, 0x3Fu,
                       fileFlags, fileOs, fileType, fileSubtype, 0u, 0u}) {
        Put32(root.value, v);
    }
    root.valueLength = static_cast<uint16_t>(root.value.size());

    Node strings;
    strings.key = u"StringFileInfo";
    strings.children.push_back(std::move(table));
    Node translation;
    translation.key = u"Translation";
    translation.type = 0;
    // Language first, then code page. The pair must agree with the table's key 040904B0, whose
    // second half 04B0 is 1200 in hexadecimal.
    Put16(translation.value, 0x0409);
    Put16(translation.value, 1200);
    translation.valueLength = 4;
    Node vars;
    vars.key = u"VarFileInfo";
    vars.children.push_back(std::move(translation));
    root.children.push_back(std::move(strings));
    root.children.push_back(std::move(vars));

    std::vector<uint8_t> out;
    if (!Write(root, out)) {
        std::fprintf(stderr, "comrt_verres: the version block exceeds 64 KiB\n");
        return 1;
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed open leaves the stream in a failed state, so this one test catches it together with
    // errors of writing.
    if (!file.flush()) {
        std::fprintf(stderr, "comrt_verres: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
