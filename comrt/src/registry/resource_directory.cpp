/*
 * Turns the resource section of a module file into a table that can be searched by type and name.
 * ResourcesOfFile looks in a mutex-guarded cache and, on a miss, lets ReadElfSection fill the
 * table's bytes and ParseResourceSection index them. The entries point into those bytes, so the
 * bytes must not change or go away while an entry is in use; the cache ensures this by keeping its
 * tables. FindResource compares the stored keys with those KeyOf builds, both folded the same way.
 */
#include "registry/resource_directory.h"

#include "registry/elf_section.h"

#include <comrt/cpp/utf.h>

#include <glib.h>

#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>

namespace comrt::resources {

namespace {

constexpr size_t kBlockHeader = 16;
constexpr size_t kEntrySize = 24;
constexpr size_t kBlockAlign = 8;

uint32_t U32(const BYTE* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::string Fold(std::string_view text) {
    gchar* folded = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

// A NUL-terminated string at offset inside the block.
bool StringAt(const BYTE* block, size_t blockSize, uint32_t offset, std::string& out) {
    if (offset >= blockSize) {
        return false;
    }
    const auto* start = reinterpret_cast<const char*>(block + offset);
    // The search ends at the block's end, so an unterminated string is refused instead of running
    // on into the next block.
    const void* nul = std::memchr(start, '\0', blockSize - offset);
    if (nul == nullptr) {
        return false;
    }
    out.assign(start, static_cast<const char*>(nul));
    // Fold passes this text to g_utf8_casefold, which expects valid UTF-8.
    return g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr) != 0;
}

bool KeyAt(const BYTE* block, size_t blockSize, uint32_t id, uint32_t nameOffset,
           ResourceKey& key) {
    if (nameOffset == 0) {
        // Numeric keys are held in a WORD, so a larger id is refused rather than cut to 16 bits.
        if (id > 0xFFFF) {
            return false;
        }
        key = ResourceKey{true, static_cast<WORD>(id), {}};
        return true;
    }
    std::string name;
    if (!StringAt(block, blockSize, nameOffset, name)) {
        return false;
    }
    key = ResourceKey{false, 0, Fold(name)};
    return true;
}

bool SameKey(const ResourceKey& a, const ResourceKey& b) {
    return a.isNumber == b.isNumber && (a.isNumber ? a.number == b.number : a.folded == b.folded);
}

// A file that is replaced or rewritten gets a new identity and a fresh table, while pointers into
// the earlier table stay valid.
struct FileIdentity {
    std::string path;
    dev_t dev;
    ino_t ino;
    int64_t mtime;
    int64_t mtimeNs;
    bool operator<(const FileIdentity& o) const {
        return std::tie(path, dev, ino, mtime, mtimeNs) <
               std::tie(o.path, o.dev, o.ino, o.mtime, o.mtimeNs);
    }
};

std::mutex cacheMutex;
std::map<FileIdentity, std::shared_ptr<const ResourceTable>> cache;

} // namespace

bool ParseResourceSection(ResourceTable& table) {
    table.resources.clear();
    const BYTE* bytes = table.bytes.data();
    const size_t size = table.bytes.size();
    size_t pos = 0;
    while (pos + 4 <= size) {
        // Blocks start 8-byte aligned; the linker fills the gaps with zeros.
        if (U32(bytes + pos) == 0) {
            pos += kBlockAlign;
            continue;
        }
        if (pos + kBlockHeader > size || U32(bytes + pos) != kBlockMagic) {
            return false;
        }
        const BYTE* block = bytes + pos;
        const size_t blockSize = U32(block + 4);
        const size_t count = U32(block + 8);
        // Dividing gives the most entries that fit: a 64-byte block has 48 bytes after its header,
        // so at most 2.
        if (blockSize > size - pos || blockSize < kBlockHeader ||
            count > (blockSize - kBlockHeader) / kEntrySize) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            const BYTE* e = block + kBlockHeader + i * kEntrySize;
            Resource r;
            const uint32_t offset = U32(e + 16);
            const uint32_t length = U32(e + 20);
            // The offset is tested first so that blockSize - offset cannot wrap. Empty data right
            // at the block's end is accepted.
            if (!KeyAt(block, blockSize, U32(e), U32(e + 4), r.type) ||
                !KeyAt(block, blockSize, U32(e + 8), U32(e + 12), r.name) || offset > blockSize ||
                length > blockSize - offset) {
                return false;
            }
            r.data = block + offset;
            r.size = length;
            table.resources.push_back(std::move(r));
        }
        // Rounds up to the next multiple of 8: a 50-byte block at 0 puts pos at 56.
        pos = (pos + blockSize + kBlockAlign - 1) & ~(kBlockAlign - 1);
    }
    return true;
}

ResourceKey KeyOf(LPCWSTR nameOrId) {
    if (IS_INTRESOURCE(nameOrId)) {
        return ResourceKey{true, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(nameOrId)), {}};
    }
    const std::u16string_view text(nameOrId);
    if (text.size() > 1 && text.front() == u'#') {
        uint32_t number = 0;
        bool digits = true;
        for (char16_t c : text.substr(1)) {
            // The range test runs before each digit is added, so a long number fails before
            // wrapping can matter. "#65536" passes the loop, because 6553 was still in range, and
            // is caught by the test below; it is then treated as a name.
            digits = digits && c >= u'0' && c <= u'9' && number <= 0xFFFF;
            number = number * 10 + static_cast<uint32_t>(c - u'0');
        }
        if (digits && number <= 0xFFFF) {
            return ResourceKey{true, static_cast<WORD>(number), {}};
        }
    }
    return ResourceKey{false, 0, Fold(Utf16ToUtf8(text))};
}

std::shared_ptr<const ResourceTable> ResourcesOfFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        return nullptr;
    }
    const FileIdentity id{path, st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    // Held during the read and parse too, so concurrent callers get the same table.
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (auto it = cache.find(id); it != cache.end()) {
        return it->second;
    }
    auto table = std::make_shared<ResourceTable>();
    const SectionRead read = ReadElfSection(path, kSectionName, table->bytes);
    // Failures are not cached, so a later call tries again. A missing section falls through and is
    // cached as an empty table.
    if (read == SectionRead::NotElf || read == SectionRead::Unreadable) {
        return nullptr;
    }
    if (read == SectionRead::Found && !ParseResourceSection(*table)) {
        return nullptr;
    }
    cache.emplace(id, table);
    return table;
}

// If two blocks define the same type and name, the earlier one wins.
const Resource* FindResource(const ResourceTable& table, const ResourceKey& type,
                             const ResourceKey& name) {
    for (const Resource& r : table.resources) {
        if (SameKey(r.type, type) && SameKey(r.name, name)) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace comrt::resources
