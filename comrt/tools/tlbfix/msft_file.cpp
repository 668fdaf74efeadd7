/*
 * Splits the bytes of an MSFT type library into header, type records, member blocks and segments,
 * and joins such parts into a file again. Parsing accepts one layout: header, type offsets,
 * segment directory, segments end to end, then the member blocks in type order, with nothing left
 * over. Because the layout is that strict, the serializer can work out the type count and the
 * offsets of types, segments and member blocks from the sizes of the parts, so these sizes may
 * change between the two calls. Names are looked up by their byte offset in the name segment.
 */
#include "msft_file.h"

#include <algorithm>
#include <numeric>

namespace tlbfix {

namespace {

constexpr std::size_t kTypeInfoSize = msft::kTypeInfoSize;
constexpr std::size_t kSegDirSize = msft::kSegmentCount * msft::kSegDirEntrySize;

void Require(bool condition, const char* what) {
    if (!condition) {
        throw FormatError(what);
    }
}

// Counts and offsets are signed in the file. A negative one has to be refused before the cast,
// which would turn -1 into a huge size.
std::size_t Checked(std::int32_t value, const char* what) {
    Require(value >= 0, what);
    return static_cast<std::size_t>(value);
}

// The length is compared with what is left after the start, not the sum with the size, so the test
// cannot wrap around. A zero length at the very end passes and gives an empty copy.
Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t length, const char* what) {
    Require(at <= bytes.size() && length <= bytes.size() - at, what);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// Puts the low byte first on any host: 0x01020304 is added as 04 03 02 01. The shifts work on the
// unsigned value, so -1 becomes four FF bytes.
void Append32(Bytes& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// The block states only the byte length of its records. The arrays behind them have one entry per
// member each, so their size follows from the member count in the type's record.
std::size_t MemberBlockSize(const Bytes& file, std::size_t at, std::size_t members) {
    const std::size_t records =
        Checked(Read32(file, at + msft::kMemberRecordsLength), "negative member data length");
    return msft::kMemberRecords + records +
           msft::kMemberArrayCount * msft::kMemberArrayEntrySize * members;
}

} // namespace

// The offset leads to the head of a name entry, not to its characters. The head must fit in the
// table before the length is read from it, and the masked length must fit before the text is
// copied.
std::string MsftFile::NameAt(std::int32_t nameOffset) const {
    const Bytes& names = segments[msft::kSegName].bytes;
    const std::size_t at = Checked(nameOffset, "negative name offset");
    const std::size_t chars = at + msft::kNameChars;
    Require(chars <= names.size(), "name offset outside the name table");
    const std::size_t length = Read32(names, at + msft::kNameLength) & msft::kNameLengthMask;
    Require(chars + length <= names.size(), "name runs past the name table");
    return std::string(names.begin() + static_cast<std::ptrdiff_t>(chars),
                       names.begin() + static_cast<std::ptrdiff_t>(chars + length));
}

std::string MsftFile::TypeName(std::size_t index) const {
    return NameAt(Read32(types.at(index).record, msft::kTypeInfoName));
}

MsftFile ParseMsft(const Bytes& file) {
    Require(file.size() >= msft::kHeaderSize, "too short for a type library header");
    Require(static_cast<std::uint32_t>(Read32(file, msft::kHeaderMagic)) == msft::kMagic,
            "not an MSFT type library");
    MsftFile result;
    // This flag makes the header longer by kHelpDllSize, which moves everything behind it, so it
    // is read before any later position is worked out.
    const bool helpDll = (Read32(file, msft::kHeaderVarFlags) & msft::kHelpDllFlag) != 0;
    const std::size_t headerSize = msft::kHeaderSize + (helpDll ? msft::kHelpDllSize : 0);
    const std::size_t typeCount =
        Checked(Read32(file, msft::kHeaderTypeCount), "negative type count");
    Require(typeCount <= 0xFFFF, "too many type descriptions");
    result.header = Slice(file, 0, headerSize, "truncated header");

    const std::size_t offsetsAt = headerSize;
    const std::size_t segDirAt = offsetsAt + msft::kTypeOffsetSize * typeCount;
    Require(segDirAt + kSegDirSize <= file.size(), "truncated segments");

    // The file offset comes first in the pair, so sorting gives the order of the segments in the
    // file, which need not be that of the directory.
    std::vector<std::pair<std::int32_t, std::size_t>> placed;
    for (std::size_t s = 0; s < msft::kSegmentCount; ++s) {
        const std::size_t entry = segDirAt + s * msft::kSegDirEntrySize;
        const std::int32_t offset = Read32(file, entry + msft::kSegDirOffset);
        const std::int32_t length = Read32(file, entry + msft::kSegDirLength);
        SegmentData& seg = result.segments[s];
        seg.reserved08 = Read32(file, entry + msft::kSegDirReserved08);
        seg.reserved0C = Read32(file, entry + msft::kSegDirReserved0C);
        // Offset -1 marks an absent segment. It stays out of segmentOrder, and the serializer
        // therefore writes -1 for it again.
        if (offset == -1) {
            Require(length == 0, "absent segment with a length");
            continue;
        }
        seg.present = true;
        seg.bytes = Slice(file, Checked(offset, "bad segment offset"),
                          Checked(length, "bad segment length"), "segment outside the file");
        placed.emplace_back(offset, s);
    }
    std::sort(placed.begin(), placed.end());
    // The position where the next part must begin, carried over the segments and then the member
    // blocks. If the directory ends at 1000 and two segments have 200 and 40 bytes, they must lie
    // at 1000 and 1200, and the first member block at 1240.
    std::size_t expected = segDirAt + kSegDirSize;
    for (const auto& [offset, s] : placed) {
        Require(static_cast<std::size_t>(offset) == expected, "segments not laid end to end");
        expected += result.segments[s].bytes.size();
        result.segmentOrder.push_back(s);
    }
    Require(result.segments[msft::kSegTypeInfo].bytes.size() == typeCount * kTypeInfoSize,
            "type description table does not match the type count");
    Require(result.segments[msft::kSegName].present, "no name table");

    // SerializeMsft puts type i at i * kTypeInfoSize, so a file with another order could not be
    // written back as it was.
    for (std::size_t i = 0; i < typeCount; ++i) {
        Require(Read32(file, offsetsAt + msft::kTypeOffsetSize * i) ==
                    static_cast<std::int32_t>(i * kTypeInfoSize),
                "type descriptions not in table order");
        TypeInfo type;
        type.record = Slice(result.segments[msft::kSegTypeInfo].bytes, i * kTypeInfoSize,
                            kTypeInfoSize, "type description outside its table");
        const auto members = static_cast<std::size_t>(type.FunctionCount() + type.VariableCount());
        const std::size_t memAt =
            Checked(Read32(type.record, msft::kTypeInfoMemberOffset), "bad member offset");
        // For a type without members the offset only has to be non-negative; where it points is
        // not checked.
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

Bytes SerializeMsft(const MsftFile& file) {
    Bytes out = file.header;
    Write32(out, msft::kHeaderTypeCount, static_cast<std::int32_t>(file.types.size()));
    for (std::size_t i = 0; i < file.types.size(); ++i) {
        Append32(out, static_cast<std::int32_t>(i * kTypeInfoSize));
    }

    // A copy, because the type table is rebuilt with new member offsets while the caller's file
    // stays as it is.
    std::array<SegmentData, msft::kSegmentCount> segments = file.segments;
    Bytes& table = segments[msft::kSegTypeInfo].bytes;
    table.clear();
    std::size_t segmentsEnd = out.size() + kSegDirSize;
    // The records need the position behind the last segment before the type table is filled. The
    // table is still empty here, so its size is taken from the number of types.
    for (std::size_t s : file.segmentOrder) {
        segmentsEnd +=
            s == msft::kSegTypeInfo ? file.types.size() * kTypeInfoSize : segments[s].bytes.size();
    }
    std::size_t memAt = segmentsEnd;
    for (const TypeInfo& type : file.types) {
        Bytes record = type.record;
        // A type without members gets the position of the next block and does not advance it.
        Write32(record, msft::kTypeInfoMemberOffset, static_cast<std::int32_t>(memAt));
        memAt += type.members.size();
        table.insert(table.end(), record.begin(), record.end());
    }

    // Segments that are not in segmentOrder keep -1, the mark of an absent segment.
    std::array<std::int32_t, msft::kSegmentCount> offsets{};
    offsets.fill(-1);
    std::size_t at = out.size() + kSegDirSize;
    for (std::size_t s : file.segmentOrder) {
        offsets[s] = static_cast<std::int32_t>(at);
        at += segments[s].bytes.size();
    }
    for (std::size_t s = 0; s < msft::kSegmentCount; ++s) {
        Append32(out, offsets[s]);
        Append32(out, static_cast<std::int32_t>(segments[s].bytes.size()));
        Append32(out, segments[s].reserved08);
        Append32(out, segments[s].reserved0C);
    }
    // The bytes must follow in the same order in which the offsets were given out, or the
    // directory would point into the wrong segment.
    for (std::size_t s : file.segmentOrder) {
        out.insert(out.end(), segments[s].bytes.begin(), segments[s].bytes.end());
    }
    for (const TypeInfo& type : file.types) {
        out.insert(out.end(), type.members.begin(), type.members.end());
    }
    return out;
}

} // namespace tlbfix
