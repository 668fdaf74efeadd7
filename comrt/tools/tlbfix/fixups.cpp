/*
 * Edits a parsed type library in memory: reorders its type descriptions, changes versions and
 * flags, and gives enumeration constants help strings. Each public function works directly on the
 * MsftFile it is handed, and those that target a type find it by name through IndexOf, so they do
 * not depend on table positions. Reordering is the far-reaching edit: it builds one HrefMap from
 * old to new positions and passes it to the Remap helpers, which patch the segments that refer to
 * types. The help string edit grows the shared string segment and rebuilds each enumeration's
 * member block. Malformed input is reported by throwing FormatError.
 */
#include "fixups.h"

#include <algorithm>
#include <cstring>

namespace tlbfix {

namespace {

constexpr std::size_t kTypeInfoSize = msft::kTypeInfoSize;
// A constant's record without and with its optional help context and help string words.
constexpr std::int32_t kConstRecordSize = msft::kVarFixedSize;
// Attribute words are addressed by index, so a record that carries a help string must also have
// room for the slots before it; hence the index plus one.
constexpr std::int32_t kConstRecordWithHelp =
    msft::kVarFixedSize + (msft::kAttrHelpString + 1) * msft::kAttributeSize;

// Linear search in which the first type with a matching name wins. An unknown name throws, so
// callers can use the result as an index without checking it.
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
    // Indexed by old position, holding the new one. ReorderTypes fills a slot for each type in the
    // library.
    std::vector<std::size_t> newIndex;

    // Negative and low-bit references pass through unchanged. The rest must be an exact multiple
    // of the record size S and lie inside the table: if newIndex[2] is 0, a reference of 2*S
    // becomes 0. An offset into the middle of a record throws instead of being rounded.
    std::int32_t operator()(std::int32_t href) const {
        if (href < 0 || (href & msft::kHrefAlignMask) != 0) {
            return href;
        }
        const auto offset = static_cast<std::size_t>(href);
        if (offset % kTypeInfoSize != 0 || offset / kTypeInfoSize >= newIndex.size()) {
            throw FormatError("reference to no type description");
        }
        return static_cast<std::int32_t>(newIndex[offset / kTypeInfoSize] * kTypeInfoSize);
    }
};

// For tables of fixed-size entries: stride is the entry size and field the position of the
// reference within it. An incomplete entry at the end is left untouched.
void RemapEvery(Bytes& bytes, std::size_t stride, std::size_t field, const HrefMap& map) {
    for (std::size_t at = 0; at + stride <= bytes.size(); at += stride) {
        Write32(bytes, at + field, map(Read32(bytes, at + field)));
    }
}

// Name entries are padded to a multiple of four.
void RemapNames(Bytes& names, const HrefMap& map) {
    std::size_t at = 0;
    while (at + msft::kNameChars <= names.size()) {
        Write32(names, at + msft::kNameHref, map(Read32(names, at + msft::kNameHref)));
        // The length shares its word with other bits, so it is masked before use. A name of 5
        // characters takes 8 bytes after the fixed part; a wrong step here would make the next
        // reference be read from the middle of a name.
        const std::size_t length = Read32(names, at + msft::kNameLength) & msft::kNameLengthMask;
        at += msft::kNameChars + ((length + 3) & ~std::size_t{3});
    }
}

void RemapTypeDescs(Bytes& descs, const HrefMap& map) {
    for (std::size_t at = 0; at + msft::kTypeDescSize <= descs.size(); at += msft::kTypeDescSize) {
        // The value word is a type reference only for VT_USERDEFINED. Remapping it for other
        // variant types would corrupt or reject unrelated data.
        if (msft::LowWord(Read32(descs, at + msft::kTypeDescVt)) == VT_USERDEFINED) {
            const std::size_t value = at + msft::kTypeDescValue;
            Write32(descs, value, map(Read32(descs, value)));
        }
    }
}

// The string table's encoding: a 16-bit length, the bytes, padding with 'W' to a multiple of
// four and to at least eight.
std::size_t EncodedStringSize(std::size_t length) {
    // Adds two for the length word and three for rounding up. Length 1 gives (5 + 5) & ~3 = 8,
    // length 6 gives 11 & ~3 = 8, and length 7 gives 12. The extra 4 for short strings is what
    // keeps the minimum at eight.
    return ((length < 3 ? length + 4 : length) + 5) & ~std::size_t{3};
}

// Returns the offset of the entry's length word, not of its characters. An identical string
// already in the table is reused; otherwise a new entry is appended, so offsets handed out earlier
// stay valid.
std::int32_t AllocString(Bytes& strings, const std::string& text) {
    const comrt::typelib::ByteView table(strings.data(), strings.size());
    std::size_t at = 0;
    while (at + msft::kStringChars <= strings.size()) {
        const std::size_t length = table.U16(static_cast<std::int64_t>(at + msft::kStringLength));
        const std::size_t chars = at + msft::kStringChars;
        if (chars + length > strings.size()) {
            break;
        }
        if (length == text.size() &&
            std::memcmp(strings.data() + chars, text.data(), length) == 0) {
            return static_cast<std::int32_t>(at);
        }
        at += EncodedStringSize(length);
    }
    // The stored length has 16 bits. The low byte is written first below, matching the U16 read in
    // the search.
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

// The member block holds a length word, the records, then three parallel arrays with one entry per
// constant: ids, names and record offsets. Growing a record shifts those behind it, so the block
// is assembled anew and swapped in at the end; until then it is only read.
void AddHelpStrings(MsftFile& file, TypeInfo& type) {
    const auto count = static_cast<std::size_t>(type.VariableCount());
    const Bytes& block = type.members;
    const std::size_t recordsLength =
        static_cast<std::size_t>(Read32(block, msft::kMemberRecordsLength));
    const std::size_t arrayBytes = msft::kMemberArrayEntrySize * count;
    const std::size_t idsAt = msft::kMemberRecords + recordsLength;
    const std::size_t namesAt = idsAt + arrayBytes;
    const std::size_t offsetsAt = namesAt + arrayBytes;

    Bytes records;
    std::vector<std::int32_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = msft::kMemberArrayEntrySize * i;
        const std::int32_t offset = Read32(block, offsetsAt + entry);
        const auto at = static_cast<std::size_t>(offset);
        // Makes sure the info word can be read, and also that at is below recordsLength, so the
        // subtraction in the size check cannot wrap.
        if (offset < 0 || at + msft::kRecordInfo + sizeof(std::int32_t) > recordsLength) {
            throw FormatError("constant record outside its block");
        }
        const std::int32_t info = Read32(block, msft::kMemberRecords + at + msft::kRecordInfo);
        const std::int32_t size = msft::LowWord(info);
        if (size < kConstRecordSize || static_cast<std::size_t>(size) > recordsLength - at) {
            throw FormatError("constant record outside its block");
        }
        // Records are packed again in array order, so each offset is the length gathered so far.
        // Two bare records of size F, grown to H, end up at 0 and H.
        offsets.push_back(static_cast<std::int32_t>(records.size()));
        const auto begin = block.begin() + static_cast<std::ptrdiff_t>(msft::kMemberRecords + at);
        records.insert(records.end(), begin, begin + size);
        // Larger records are copied as they are, which is why a second run adds nothing.
        if (size == kConstRecordSize) {
            const std::size_t recordAt = records.size() - static_cast<std::size_t>(size);
            const std::string name = file.NameAt(Read32(block, namesAt + entry));
            const std::int32_t help = AllocString(file.segments[msft::kSegString].bytes, name);
            records.resize(recordAt + static_cast<std::size_t>(kConstRecordWithHelp), 0);
            // The low half of the info word is the record size and must follow the growth; the
            // upper half is kept.
            Write32(records, recordAt + msft::kRecordInfo, (info & ~0xFFFF) | kConstRecordWithHelp);
            const std::size_t attributes = recordAt + msft::kVarFixedSize;
            Write32(records, attributes + msft::kAttrHelpContext * msft::kAttributeSize, 0);
            Write32(records, attributes + msft::kAttrHelpString * msft::kAttributeSize, help);
        }
    }

    Bytes rebuilt(msft::kMemberRecords);
    Write32(rebuilt, msft::kMemberRecordsLength, static_cast<std::int32_t>(records.size()));
    rebuilt.insert(rebuilt.end(), records.begin(), records.end());
    // Ids and names are indexed by constant, not by byte position, so both arrays carry over
    // unchanged.
    rebuilt.insert(rebuilt.end(), block.begin() + static_cast<std::ptrdiff_t>(idsAt),
                   block.begin() + static_cast<std::ptrdiff_t>(offsetsAt));
    for (std::int32_t offset : offsets) {
        const std::size_t at = rebuilt.size();
        rebuilt.resize(at + msft::kMemberArrayEntrySize);
        Write32(rebuilt, at, offset);
    }
    type.members = std::move(rebuilt);
}

} // namespace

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
    // Types not named keep their relative order behind the named ones. With A, B, C and the order
    // "C", oldOfNew becomes 2, 0, 1.
    for (std::size_t i = 0; i < count; ++i) {
        if (std::find(oldOfNew.begin(), oldOfNew.end(), i) == oldOfNew.end()) {
            oldOfNew.push_back(i);
        }
    }
    HrefMap map{std::vector<std::size_t>(count)};
    for (std::size_t n = 0; n < count; ++n) {
        // Inverts the permutation: 2, 0, 1 gives newIndex 1, 2, 0. Each index occurs once in
        // oldOfNew, so no slot is left unset.
        map.newIndex[oldOfNew[n]] = n;
    }

    std::vector<TypeInfo> types;
    for (std::size_t n = 0; n < count; ++n) {
        TypeInfo type = file.types[oldOfNew[n]];
        // The record's own index lives in the upper half of its kind word.
        const std::int32_t kind = Read32(type.record, msft::kTypeInfoKind);
        Write32(type.record, msft::kTypeInfoKind,
                msft::LowWord(kind) | static_cast<std::int32_t>(n << msft::kTypeIndexShift));
        // For these two kinds the word refers to the base type; for others it is not treated as a
        // reference and stays as it is.
        if (type.Kind() == TKIND_INTERFACE || type.Kind() == TKIND_DISPATCH) {
            Write32(type.record, msft::kTypeInfoDataType1,
                    map(Read32(type.record, msft::kTypeInfoDataType1)));
        }
        types.push_back(std::move(type));
    }
    file.types = std::move(types);

    Write32(file.header, msft::kHeaderDispatchHref,
            map(Read32(file.header, msft::kHeaderDispatchHref)));

    RemapEvery(file.segments[msft::kSegRef].bytes, msft::kRefEntrySize, msft::kRefHref, map);
    RemapEvery(file.segments[msft::kSegGuid].bytes, msft::kGuidEntrySize, msft::kGuidHref, map);
    RemapNames(file.segments[msft::kSegName].bytes, map);
    RemapTypeDescs(file.segments[msft::kSegTypeDesc].bytes, map);
}

void SetTypeVersion(MsftFile& file, const std::string& type, int major, int minor) {
    // Minor goes in the upper half and major in the lower, so 1.2 is stored as 0x00020001.
    Write32(file.types[IndexOf(file, type)].record, msft::kTypeInfoVersion,
            (minor << 16) | msft::LowWord(major));
}

void AddTypeFlags(MsftFile& file, const std::string& type, std::int32_t flags) {
    Bytes& record = file.types[IndexOf(file, type)].record;
    // Flags are only added, so those already set survive and repeating the call changes nothing.
    Write32(record, msft::kTypeInfoFlags, Read32(record, msft::kTypeInfoFlags) | flags);
}

void AddEnumMemberHelpStrings(MsftFile& file) {
    for (TypeInfo& type : file.types) {
        // An enumeration without constants has no member block to take apart.
        if (type.Kind() == TKIND_ENUM && !type.members.empty()) {
            AddHelpStrings(file, type);
        }
    }
}

} // namespace tlbfix
