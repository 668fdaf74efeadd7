// A type library in the MSFT binary format, split into the parts the post-pass rewrites: the
// header, one fixed-size record per type description with its member block, and the segments.
#pragma once

#include "typelib/msft_layout.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tlbfix {

namespace msft = comrt::typelib::msft;
using comrt::typelib::FormatError;
using Bytes = std::vector<std::uint8_t>;

inline std::int32_t Read32(const Bytes& bytes, std::size_t at) {
    return comrt::typelib::ByteView(bytes.data(), bytes.size()).I32(static_cast<std::int64_t>(at));
}

inline void Write32(Bytes& bytes, std::size_t at, std::int32_t value) {
    comrt::typelib::MutableByteView(bytes.data(), bytes.size())
        .SetI32(static_cast<std::int64_t>(at), value);
}

struct TypeInfo {
    Bytes record;  // msft::kTypeInfoSize bytes
    Bytes members; // the member block (length word, records, ids, names, offsets); may be empty

    std::int32_t Kind() const { return Read32(record, msft::kTypeInfoKind) & msft::kTypeKindMask; }
    std::int32_t FunctionCount() const {
        return msft::LowWord(Read32(record, msft::kTypeInfoElements));
    }
    std::int32_t VariableCount() const {
        return msft::HighWord(Read32(record, msft::kTypeInfoElements));
    }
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
    std::array<SegmentData, msft::kSegmentCount> segments;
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
