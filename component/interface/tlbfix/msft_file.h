// A type library in the MSFT binary format, split into the parts the post-pass rewrites: the
// header, one fixed-size record per type description with its member block, and the segments.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlbfix {

using Bytes = std::vector<std::uint8_t>;

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::int32_t Read32(const Bytes& bytes, std::size_t at);
void Write32(Bytes& bytes, std::size_t at, std::int32_t value);

// The segment directory's slots, in directory order.
enum Segment : std::size_t {
    kSegTypeInfo,
    kSegImportInfo,
    kSegImportFiles,
    kSegReferences,
    kSegGuidHash,
    kSegGuids,
    kSegNameHash,
    kSegNames,
    kSegStrings,
    kSegTypeDescs,
    kSegArrayDescs,
    kSegCustData,
    kSegCustDataGuids,
    kSegReserved0E,
    kSegReserved0F,
    kSegmentCount
};

inline constexpr std::size_t kTypeInfoSize = 0x64;

// Field offsets inside a type description record.
inline constexpr std::size_t kTiTypeKind = 0x00;
inline constexpr std::size_t kTiMemOffset = 0x04;
inline constexpr std::size_t kTiElements = 0x18;
inline constexpr std::size_t kTiFlags = 0x30;
inline constexpr std::size_t kTiName = 0x34;
inline constexpr std::size_t kTiVersion = 0x38;
inline constexpr std::size_t kTiDataType1 = 0x54;

inline constexpr std::int32_t kTkindEnum = 0;
inline constexpr std::int32_t kTkindInterface = 3;
inline constexpr std::int32_t kTkindDispatch = 4;

struct TypeInfo {
    Bytes record;  // kTypeInfoSize bytes
    Bytes members; // the member block (length word, records, ids, names, offsets); may be empty

    std::int32_t Kind() const { return Read32(record, kTiTypeKind) & 0xF; }
    std::int32_t FunctionCount() const { return Read32(record, kTiElements) & 0xFFFF; }
    std::int32_t VariableCount() const { return (Read32(record, kTiElements) >> 16) & 0xFFFF; }
};

struct SegmentData {
    Bytes bytes;
    std::int32_t reserved08 = -1;
    std::int32_t reserved0C = 0x0F;
    bool present = false;
};

struct MsftFile {
    Bytes header; // up to the type description offsets
    std::vector<TypeInfo> types;
    std::array<SegmentData, kSegmentCount> segments;
    // The order in which the segments lie in the file; kept so that a rewrite moves nothing
    // the post-pass did not change.
    std::vector<std::size_t> segmentOrder;

    std::string TypeName(std::size_t index) const;
    std::string NameAt(std::int32_t nameOffset) const;
};

// Throws FormatError for anything outside the layout that widl writes.
MsftFile ParseMsft(const Bytes& file);
Bytes SerializeMsft(const MsftFile& file);

} // namespace tlbfix
