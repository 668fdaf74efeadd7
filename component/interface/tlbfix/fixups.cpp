/*
 * Edits a parsed type library in memory: it reorders the type descriptions, sets a version or
 * flags on one of them, and gives enum constants help strings. Types are found by name, and an
 * unknown name throws FormatError. Reordering changes the record offsets by which other tables
 * refer to types, so one old-to-new map is built and applied to those tables in the same call.
 * Offsets of segments and member blocks are not maintained here, because SerializeMsft works them
 * out again from the sizes.
 */
#include "fixups.h"

#include <algorithm>
#include <cstring>

namespace tlbfix {

namespace {

constexpr std::int32_t kVtUserDefined = 29;
constexpr std::size_t kGuidEntrySize = 24;
constexpr std::size_t kRefEntrySize = 16;
constexpr std::size_t kTypeDescSize = 8;
// A constant's record without and with its optional help context and help string words.
constexpr std::int32_t kConstRecordSize = 0x14;
constexpr std::int32_t kConstRecordWithHelp = 0x1C;

std::size_t IndexOf(const MsftFile& file, const std::string& name) {
    for (std::size_t i = 0; i < file.types.size(); ++i) {
        if (file.TypeName(i) == name) {
            return i;
        }
    }
    throw FormatError("no type description named " + name);
}

// A reference to a type description of this library is its record's offset in the table;
// imported ones have a low bit set, and -1/-2 mean none or the library itself.
struct HrefMap {
    std::vector<std::size_t> newIndex;

    // Divides the old offset by the record size to get the old index, then scales the new index
    // back up. If type 2 moves to the front, newIndex[2] is 0 and 200 becomes 0. The record size,
    // 100, is a multiple of four, so a local reference has its two low bits clear and cannot be
    // mistaken for an imported one.
    std::int32_t operator()(std::int32_t href) const {
        if (href < 0 || (href & 3) != 0) {
            return href;
        }
        const auto offset = static_cast<std::size_t>(href);
        if (offset % kTypeInfoSize != 0 || offset / kTypeInfoSize >= newIndex.size()) {
            throw FormatError("reference to no type description");
        }
        return static_cast<std::int32_t>(newIndex[offset / kTypeInfoSize] * kTypeInfoSize);
    }
};

// Rewrites one reference word in entries of fixed size; `field` is that word's offset within the
// entry. Trailing bytes shorter than an entry are left alone.
void RemapEvery(Bytes& bytes, std::size_t stride, std::size_t field, const HrefMap& map) {
    for (std::size_t at = 0; at + stride <= bytes.size(); at += stride) {
        Write32(bytes, at + field, map(Read32(bytes, at + field)));
    }
}

// Name entries vary in length: a reference word, a second word, a word whose low byte is the
// name's length, then the text padded to four bytes. A five-letter name thus takes 12 + 8 = 20
// bytes.
void RemapNames(Bytes& names, const HrefMap& map) {
    std::size_t at = 0;
    while (at + 12 <= names.size()) {
        Write32(names, at, map(Read32(names, at)));
        at += 12 + ((std::size_t{names[at + 8]} + 3) & ~std::size_t{3});
    }
}

void RemapTypeDescs(Bytes& descs, const HrefMap& map) {
    for (std::size_t at = 0; at + kTypeDescSize <= descs.size(); at += kTypeDescSize) {
        // The second word is a type reference just for this kind. In other descriptors it means
        // something else and must not go through the map, which could alter it or throw.
        if ((Read32(descs, at) & 0xFFFF) == kVtUserDefined) {
            Write32(descs, at + 4, map(Read32(descs, at + 4)));
        }
    }
}

// The string table's encoding: a 16-bit length, the bytes, padding with 'W' to a multiple of
// four and to at least eight.
std::size_t EncodedStringSize(std::size_t length) {
    // The extra 4 for short strings enforces the minimum: length 2 gives 11, rounded down to 8,
    // where 7 would have given 4. Length 7 gives 12.
    return ((length < 3 ? length + 4 : length) + 5) & ~std::size_t{3};
}

// Returns the offset of an equal string already in the table, or else appends one. Appending
// leaves existing offsets valid. "abc" is stored as 03 00, its three letters and three padding
// bytes.
std::int32_t AllocString(Bytes& strings, const std::string& text) {
    std::size_t at = 0;
    while (at + 2 <= strings.size()) {
        const std::size_t length = std::size_t{strings[at]} | std::size_t{strings[at + 1]} << 8;
        if (at + 2 + length > strings.size()) {
            break;
        }
        if (length == text.size() &&
            std::memcmp(strings.data() + at + 2, text.data(), length) == 0) {
            return static_cast<std::int32_t>(at);
        }
        at += EncodedStringSize(length);
    }
    if (text.size() > 0xFFFF) {
        throw FormatError("help string too long");
    }
    const std::size_t offset = strings.size();
    strings.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    strings.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    strings.insert(strings.end(), text.begin(), text.end());
    strings.resize(offset + EncodedStringSize(text.size()), 0x57);
    return static_cast<std::int32_t>(offset);
}

// Rebuilds the member block with wider constant records. The positions count variables alone, so
// the type must have no functions. Two plain records make recordsLength 0x28, ids at 0x2C, names
// at 0x34 and offsets at 0x3C; afterwards the records take 0x38 bytes and start at 0 and 0x1C.
void AddHelpStrings(MsftFile& file, TypeInfo& type) {
    const auto count = static_cast<std::size_t>(type.VariableCount());
    const Bytes& block = type.members;
    const std::size_t recordsLength = static_cast<std::size_t>(Read32(block, 0));
    const std::size_t idsAt = 4 + recordsLength;
    const std::size_t namesAt = idsAt + 4 * count;
    const std::size_t offsetsAt = namesAt + 4 * count;

    Bytes records;
    std::vector<std::int32_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t offset = Read32(block, offsetsAt + 4 * i);
        const auto at = static_cast<std::size_t>(offset);
        // The record's first word must be readable before its size can be trusted; this also keeps
        // the subtraction in the next check from wrapping.
        if (offset < 0 || at + 4 > recordsLength) {
            throw FormatError("constant record outside its block");
        }
        const std::int32_t info = Read32(block, 4 + at);
        const std::int32_t size = info & 0xFFFF;
        if (size < kConstRecordSize || static_cast<std::size_t>(size) > recordsLength - at) {
            throw FormatError("constant record outside its block");
        }
        // Taken before the copy, so it is the record's start in the new block. Earlier records may
        // have grown, which makes the old offset useless.
        offsets.push_back(static_cast<std::int32_t>(records.size()));
        const auto begin = block.begin() + static_cast<std::ptrdiff_t>(4 + at);
        records.insert(records.end(), begin, begin + size);
        // Longer records are copied unchanged, so a constant that already has the wider form keeps
        // its help string and a second run adds nothing.
        if (size == kConstRecordSize) {
            const std::size_t recordAt = records.size() - static_cast<std::size_t>(size);
            const std::string name = file.NameAt(Read32(block, namesAt + 4 * i));
            const std::int32_t help = AllocString(file.segments[kSegStrings].bytes, name);
            records.resize(recordAt + static_cast<std::size_t>(kConstRecordWithHelp), 0);
            // The low half of the word is the record's size and must match the new length; the
            // upper half is kept.
            Write32(records, recordAt, (info & ~0xFFFF) | kConstRecordWithHelp);
            Write32(records, recordAt + 0x14, 0); // help context
            Write32(records, recordAt + 0x18, help);
        }
    }

    Bytes rebuilt(4);
    Write32(rebuilt, 0, static_cast<std::int32_t>(records.size()));
    rebuilt.insert(rebuilt.end(), records.begin(), records.end());
    rebuilt.insert(rebuilt.end(), block.begin() + static_cast<std::ptrdiff_t>(idsAt),
                   block.begin() + static_cast<std::ptrdiff_t>(offsetsAt));
    for (std::int32_t offset : offsets) {
        const std::size_t at = rebuilt.size();
        rebuilt.resize(at + 4);
        Write32(rebuilt, at, offset);
    }
    // `block` refers to type.members, so the replacement has to wait until the ids and names have
    // been copied out of it.
    type.members = std::move(rebuilt);
}

} // namespace

// `order` may name just some of the types; the rest follow in their old order. With A, B, C and
// the order {C}, oldOfNew is {2, 0, 1} and newIndex, its inverse, is {1, 2, 0}.
void ReorderTypes(MsftFile& file, const std::vector<std::string>& order) {
    const std::size_t count = file.types.size();
    std::vector<std::size_t> oldOfNew;
    for (const std::string& name : order) {
        const std::size_t index = IndexOf(file, name);
        if (std::find(oldOfNew.begin(), oldOfNew.end(), index) != oldOfNew.end()) {
            throw FormatError("type named twice in the order: " + name);
        }
        oldOfNew.push_back(index);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (std::find(oldOfNew.begin(), oldOfNew.end(), i) == oldOfNew.end()) {
            oldOfNew.push_back(i);
        }
    }
    HrefMap map{std::vector<std::size_t>(count)};
    for (std::size_t n = 0; n < count; ++n) {
        map.newIndex[oldOfNew[n]] = n;
    }

    std::vector<TypeInfo> types;
    for (std::size_t n = 0; n < count; ++n) {
        TypeInfo type = file.types[oldOfNew[n]];
        // The record's own index lives in the upper half of its kind word.
        const std::int32_t kind = Read32(type.record, kTiTypeKind);
        Write32(type.record, kTiTypeKind, (kind & 0xFFFF) | static_cast<std::int32_t>(n << 16));
        // For other kinds this word is not treated as a reference and stays as it is.
        if (type.Kind() == kTkindInterface || type.Kind() == kTkindDispatch) {
            Write32(type.record, kTiDataType1, map(Read32(type.record, kTiDataType1)));
        }
        types.push_back(std::move(type));
    }
    file.types = std::move(types);

    constexpr std::size_t kHeaderDispatchRef = 0x4C;
    Write32(file.header, kHeaderDispatchRef, map(Read32(file.header, kHeaderDispatchRef)));

    // The map takes old offsets, so each table must pass through it exactly once. In a GUID entry
    // the reference follows the 16 bytes of the GUID.
    RemapEvery(file.segments[kSegReferences].bytes, kRefEntrySize, 0, map);
    RemapEvery(file.segments[kSegGuids].bytes, kGuidEntrySize, 16, map);
    RemapNames(file.segments[kSegNames].bytes, map);
    RemapTypeDescs(file.segments[kSegTypeDescs].bytes, map);
}

// The minor number goes in the upper half: version 1.2 is stored as 0x00020001.
void SetTypeVersion(MsftFile& file, const std::string& type, int major, int minor) {
    Write32(file.types[IndexOf(file, type)].record, kTiVersion, (minor << 16) | (major & 0xFFFF));
}

// Adds bits to those already set; it cannot clear one.
void AddTypeFlags(MsftFile& file, const std::string& type, std::int32_t flags) {
    Bytes& record = file.types[IndexOf(file, type)].record;
    Write32(record, kTiFlags, Read32(record, kTiFlags) | flags);
}

void AddEnumMemberHelpStrings(MsftFile& file) {
    for (TypeInfo& type : file.types) {
        // An enum without members has no block, and reading its length word would throw.
        if (type.Kind() == kTkindEnum && !type.members.empty()) {
            AddHelpStrings(file, type);
        }
    }
}

} // namespace tlbfix
