/*
 * Splits a type library image into header, segments and type descriptions, and joins them into an
 * image again. Parsing accepts a single layout: header, type offsets, segment directory, segments
 * end to end, then member blocks end to end in type order up to the end of the file. Because
 * nothing lies between or after those parts, serializing can derive the positions from sizes
 * alone, and code working on the parsed form may grow a segment or member block without adjusting
 * offsets. Input that breaks the layout throws FormatError.
 */
#include "msft_file.h"

#include <algorithm>
#include <numeric>

namespace tlbfix {

namespace {

constexpr std::size_t kHeaderSize = 0x54;
constexpr std::size_t kHeaderTypeCount = 0x20;
constexpr std::size_t kHeaderVarFlags = 0x14;
constexpr std::int32_t kHasHelpDll = 0x100;
constexpr std::size_t kSegDirEntrySize = 16;

void Require(bool condition, const char* what) {
    if (!condition) {
        throw FormatError(what);
    }
}

// Rejects a negative value before the cast, which would turn it into a huge size.
std::size_t Checked(std::int32_t value, const char* what) {
    Require(value >= 0, what);
    return static_cast<std::size_t>(value);
}

Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t length, const char* what) {
    // Comparing against the remaining length, after `at` is known to be in range, avoids the sum
    // at + length, which could wrap.
    Require(at <= bytes.size() && length <= bytes.size() - at, what);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

void Append32(Bytes& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// A member block: a length word, the records, then three words per member (ids, names,
// offsets).
std::size_t MemberBlockSize(const Bytes& file, std::size_t at, std::size_t members) {
    const std::size_t records = Checked(Read32(file, at), "negative member data length");
    return 4 + records + 12 * members;
}

} // namespace

// Reads little-endian whatever the host's byte order. Widening to unsigned before shifting keeps a
// top byte of 0x80 or more from overflowing a signed int.
std::int32_t Read32(const Bytes& bytes, std::size_t at) {
    Require(at <= bytes.size() && bytes.size() - at >= 4, "read past the end");
    const std::uint32_t v = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                            std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    return static_cast<std::int32_t>(v);
}

void Write32(Bytes& bytes, std::size_t at, std::int32_t value) {
    Require(at <= bytes.size() && bytes.size() - at >= 4, "write past the end");
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The length is the single byte at +8 and the text starts at +12 with its extent given by that
// length, not by a terminator. An entry at 0x20 with length 5 has its text at 0x2C to 0x30.
std::string MsftFile::NameAt(std::int32_t nameOffset) const {
    const Bytes& names = segments[kSegNames].bytes;
    const std::size_t at = Checked(nameOffset, "negative name offset");
    Require(at + 12 <= names.size(), "name offset outside the name table");
    const std::size_t length = names[at + 8];
    Require(at + 12 + length <= names.size(), "name runs past the name table");
    return std::string(names.begin() + static_cast<std::ptrdiff_t>(at + 12),
                       names.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
}

// An index out of range throws std::out_of_range from at(), not FormatError.
std::string MsftFile::TypeName(std::size_t index) const {
    return NameAt(Read32(types.at(index).record, kTiName));
}

MsftFile ParseMsft(const Bytes& file) {
    Require(file.size() >= kHeaderSize, "too short for a type library header");
    Require(Read32(file, 0) == 0x5446534D, "not an MSFT type library");
    MsftFile result;
    const bool helpDll = (Read32(file, kHeaderVarFlags) & kHasHelpDll) != 0;
    // The flag means one more word follows the fixed header. It stays part of `header`, so it is
    // written back with it.
    const std::size_t headerSize = kHeaderSize + (helpDll ? 4 : 0);
    const std::size_t typeCount = Checked(Read32(file, kHeaderTypeCount), "negative type count");
    // A type's index has to fit in 16 bits, since it is also kept in the upper half of the
    // record's kind word.
    Require(typeCount <= 0xFFFF, "too many type descriptions");
    result.header = Slice(file, 0, headerSize, "truncated header");

    const std::size_t offsetsAt = headerSize;
    // With three types and no extra word, the offsets start at 0x54, the directory at 0x60, and
    // its 15 entries end at 0x150, where the first segment must begin.
    const std::size_t segDirAt = offsetsAt + 4 * typeCount;
    Require(segDirAt + kSegmentCount * kSegDirEntrySize <= file.size(), "truncated segments");

    std::vector<std::pair<std::int32_t, std::size_t>> placed;
    for (std::size_t s = 0; s < kSegmentCount; ++s) {
        const std::size_t entry = segDirAt + s * kSegDirEntrySize;
        const std::int32_t offset = Read32(file, entry);
        const std::int32_t length = Read32(file, entry + 4);
        SegmentData& seg = result.segments[s];
        seg.reserved08 = Read32(file, entry + 8);
        seg.reserved0C = Read32(file, entry + 12);
        // An absent segment keeps its reserved words but stays out of `placed`, and so out of
        // segmentOrder.
        if (offset == -1) {
            Require(length == 0, "absent segment with a length");
            continue;
        }
        seg.present = true;
        seg.bytes = Slice(file, Checked(offset, "bad segment offset"),
                          Checked(length, "bad segment length"), "segment outside the file");
        placed.emplace_back(offset, s);
    }
    // Directory order need not be file order, so sorting by offset recovers the latter. Equal
    // offsets, possible with an empty segment, fall back to slot order.
    std::sort(placed.begin(), placed.end());
    std::size_t expected = segDirAt + kSegmentCount * kSegDirEntrySize;
    for (const auto& [offset, s] : placed) {
        // Catches both gaps and overlaps. `expected` then runs on through the member blocks below.
        Require(static_cast<std::size_t>(offset) == expected, "segments not laid end to end");
        expected += result.segments[s].bytes.size();
        result.segmentOrder.push_back(s);
    }
    Require(result.segments[kSegTypeInfo].bytes.size() == typeCount * kTypeInfoSize,
            "type description table does not match the type count");
    Require(result.segments[kSegNames].present, "no name table");

    for (std::size_t i = 0; i < typeCount; ++i) {
        Require(Read32(file, offsetsAt + 4 * i) == static_cast<std::int32_t>(i * kTypeInfoSize),
                "type descriptions not in table order");
        TypeInfo type;
        type.record = Slice(result.segments[kSegTypeInfo].bytes, i * kTypeInfoSize, kTypeInfoSize,
                            "type description outside its table");
        const auto members = static_cast<std::size_t>(type.FunctionCount() + type.VariableCount());
        const std::size_t memAt = Checked(Read32(type.record, kTiMemOffset), "bad member offset");
        // Without members there is no block, so the stored offset is not compared with the layout
        // and `members` stays empty.
        if (members != 0) {
            Require(memAt == expected, "member blocks not laid end to end");
            type.members = Slice(file, memAt, MemberBlockSize(file, memAt, members),
                                 "member block outside the file");
            expected += type.members.size();
        }
        result.types.push_back(std::move(type));
    }
    Require(expected == file.size(), "unexpected data after the member blocks");
    return result;
}

// Works on copies and leaves `file` unchanged. The type description table is rebuilt from `types`,
// so whatever that segment's bytes held is ignored.
Bytes SerializeMsft(const MsftFile& file) {
    Bytes out = file.header;
    Write32(out, kHeaderTypeCount, static_cast<std::int32_t>(file.types.size()));
    for (std::size_t i = 0; i < file.types.size(); ++i) {
        Append32(out, static_cast<std::int32_t>(i * kTypeInfoSize));
    }

    std::array<SegmentData, kSegmentCount> segments = file.segments;
    Bytes& table = segments[kSegTypeInfo].bytes;
    table.clear();
    // The end of the segments must be known before the table is filled, because its records hold
    // the member block offsets that start there. The table was just cleared, so its size is
    // computed from the number of types.
    std::size_t segmentsEnd = out.size() + kSegmentCount * kSegDirEntrySize;
    for (std::size_t s : file.segmentOrder) {
        segmentsEnd +=
            s == kSegTypeInfo ? file.types.size() * kTypeInfoSize : segments[s].bytes.size();
    }
    std::size_t memAt = segmentsEnd;
    for (const TypeInfo& type : file.types) {
        Bytes record = type.record;
        // A type without members gets the running position too, and adds nothing to it.
        Write32(record, kTiMemOffset, static_cast<std::int32_t>(memAt));
        memAt += type.members.size();
        table.insert(table.end(), record.begin(), record.end());
    }

    std::array<std::int32_t, kSegmentCount> offsets{};
    // Slots not listed in segmentOrder keep -1, the mark ParseMsft reads as absent.
    offsets.fill(-1);
    std::size_t at = out.size() + kSegmentCount * kSegDirEntrySize;
    for (std::size_t s : file.segmentOrder) {
        offsets[s] = static_cast<std::int32_t>(at);
        at += segments[s].bytes.size();
    }
    // The directory is written in slot order, while the data below follows segmentOrder, the same
    // order in which the offsets were assigned.
    for (std::size_t s = 0; s < kSegmentCount; ++s) {
        Append32(out, offsets[s]);
        Append32(out, static_cast<std::int32_t>(segments[s].bytes.size()));
        Append32(out, segments[s].reserved08);
        Append32(out, segments[s].reserved0C);
    }
    for (std::size_t s : file.segmentOrder) {
        out.insert(out.end(), segments[s].bytes.begin(), segments[s].bytes.end());
    }
    // Must follow the order of the loop that assigned memAt, or the records would point at the
    // wrong blocks.
    for (const TypeInfo& type : file.types) {
        out.insert(out.end(), type.members.begin(), type.members.end());
    }
    return out;
}

} // namespace tlbfix
