// The MSFT type-library format (what IDL compilers write): where each field lies, its flag bits,
// and bounds-checked little-endian access to an image of one. Every offset in a file is
// untrusted, so each access states its size and a bad one throws FormatError.
#pragma once

#include <comrt/ole.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace comrt::typelib {

// hr is what the loader returns for the file; what() says why, for a tool's message.
struct FormatError : std::runtime_error {
    explicit FormatError(HRESULT code, const char* why = "malformed type library")
        : std::runtime_error(why), hr(code) {}
    explicit FormatError(const std::string& why)
        : std::runtime_error(why), hr(TYPE_E_INVDATAREAD) {}
    HRESULT hr;
};

[[noreturn]] inline void FailFormat(HRESULT hr = TYPE_E_INVDATAREAD) {
    throw FormatError(hr);
}

[[noreturn]] inline void FailOutOfBounds() {
    throw FormatError(TYPE_E_INVDATAREAD, "access outside the type library");
}

class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) noexcept : data_(data), size_(size) {}

    size_t size() const noexcept { return size_; }
    const uint8_t* data() const noexcept { return data_; }

    bool Contains(int64_t offset, int64_t length) const noexcept {
        return offset >= 0 && length >= 0 && static_cast<uint64_t>(offset) <= size_ &&
               static_cast<uint64_t>(length) <= size_ - static_cast<uint64_t>(offset);
    }

    template <class T>
    T Read(int64_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!Contains(offset, sizeof(T))) {
            FailOutOfBounds();
        }
        T value;
        std::memcpy(&value, data_ + offset, sizeof(T));
        return value;
    }

    int32_t I32(int64_t offset) const { return Read<int32_t>(offset); }
    uint32_t U32(int64_t offset) const { return Read<uint32_t>(offset); }
    int16_t I16(int64_t offset) const { return Read<int16_t>(offset); }
    uint16_t U16(int64_t offset) const { return Read<uint16_t>(offset); }
    uint8_t U8(int64_t offset) const { return Read<uint8_t>(offset); }

    // A sub-range that must lie wholly inside this one.
    ByteView Slice(int64_t offset, int64_t length) const {
        if (!Contains(offset, length)) {
            FailOutOfBounds();
        }
        return ByteView(data_ + offset, static_cast<size_t>(length));
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The same bounds for a tool that rewrites an image in place.
class MutableByteView : public ByteView {
public:
    MutableByteView(uint8_t* data, size_t size) noexcept : ByteView(data, size), bytes_(data) {}

    template <class T>
    void Write(int64_t offset, T value) const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!Contains(offset, sizeof(T))) {
            FailOutOfBounds();
        }
        std::memcpy(bytes_ + offset, &value, sizeof(T));
    }

    void SetI32(int64_t offset, int32_t value) const { Write(offset, value); }

private:
    uint8_t* bytes_;
};

namespace msft {

// Several fields pack two 16-bit halves: counts of functions and variables, major and minor
// version, a record's size and index.
constexpr int32_t LowWord(int32_t packed) {
    return packed & 0xFFFF;
}
constexpr int32_t HighWord(int32_t packed) {
    return (packed >> 16) & 0xFFFF;
}

// The header.
constexpr uint32_t kMagic = 0x5446534D; // "MSFT"
constexpr int64_t kHeaderMagic = 0x00;
constexpr int64_t kHeaderLibGuid = 0x08;
constexpr int64_t kHeaderLcid = 0x0C;
constexpr int64_t kHeaderVarFlags = 0x14;
constexpr int64_t kHeaderVersion = 0x18;
constexpr int64_t kHeaderFlags = 0x1C;
constexpr int64_t kHeaderTypeCount = 0x20;
constexpr int64_t kHeaderHelpString = 0x24;
constexpr int64_t kHeaderHelpContext = 0x2C;
constexpr int64_t kHeaderName = 0x38;
constexpr int64_t kHeaderHelpFile = 0x3C;
constexpr int64_t kHeaderDispatchHref = 0x4C;
constexpr int64_t kHeaderImportCount = 0x50;
constexpr int64_t kHeaderSize = 0x54;
// In the header's variable flags: the low bits are the system kind; a help DLL adds one word
// after the header.
constexpr int32_t kSysKindMask = 0xF;
constexpr int32_t kHelpDllFlag = 0x100;
constexpr int64_t kHelpDllSize = 4;
// After the header (and the help DLL word): one offset word per type description, then the
// segment directory.
constexpr int64_t kTypeOffsetSize = 4;

// The segment directory's slots, in directory order.
enum Segment : size_t {
    kSegTypeInfo = 0,
    kSegImpInfo,
    kSegImpFiles,
    kSegRef,
    kSegGuidHash,
    kSegGuid,
    kSegNameHash,
    kSegName,
    kSegString,
    kSegTypeDesc,
    kSegArrayDesc,
    kSegCustData,
    kSegCustDataGuid,
    kSegReserved0,
    kSegReserved1
};
constexpr size_t kSegmentCount = kSegReserved1 + 1;
// A directory entry: offset (-1 for an absent segment), length and two reserved words.
constexpr int64_t kSegDirEntrySize = 16;
constexpr int64_t kSegDirOffset = 0;
constexpr int64_t kSegDirLength = 4;
constexpr int64_t kSegDirReserved08 = 8;
constexpr int64_t kSegDirReserved0C = 12;

// A type description record, one per type in the type-info segment.
constexpr int64_t kTypeInfoSize = 0x64;
constexpr int64_t kTypeInfoKind = 0x00;
constexpr int64_t kTypeInfoMemberOffset = 0x04;
constexpr int64_t kTypeInfoElements = 0x18;
constexpr int64_t kTypeInfoGuid = 0x2C;
constexpr int64_t kTypeInfoFlags = 0x30;
constexpr int64_t kTypeInfoName = 0x34;
constexpr int64_t kTypeInfoVersion = 0x38;
constexpr int64_t kTypeInfoDocString = 0x3C;
constexpr int64_t kTypeInfoHelpContext = 0x44;
constexpr int64_t kTypeInfoImplCount = 0x4C;
constexpr int64_t kTypeInfoVftSize = 0x4E;
constexpr int64_t kTypeInfoInstanceSize = 0x50;
constexpr int64_t kTypeInfoDataType1 = 0x54;
// The kind word: the type kind, the alignment, and the record's own index in the upper half.
constexpr int32_t kTypeKindMask = 0xF;
constexpr int kAlignmentShift = 11;
constexpr int32_t kAlignmentMask = 0x1F;
constexpr int kTypeIndexShift = 16;

// A type's member block: a length word, the records, then one word each per member of ids,
// names and record offsets.
constexpr int64_t kMemberRecordsLength = 0;
constexpr int64_t kMemberRecords = 4;
constexpr int64_t kMemberArrayEntrySize = 4;
constexpr int64_t kMemberArrayCount = 3;
// Every member record starts with its info word, whose low half is the record's size.
constexpr int64_t kRecordInfo = 0x00;

// A function record, its parameters at its end, and optional attribute words after the fixed
// part (help context first, then help string).
constexpr int64_t kFuncDataType = 0x04;
constexpr int64_t kFuncFlags = 0x08;
constexpr int64_t kFuncVtableOffset = 0x0C;
constexpr int64_t kFuncBits = 0x10;
constexpr int64_t kFuncArgCount = 0x14;
constexpr int64_t kFuncOptArgCount = 0x16;
constexpr int64_t kFuncFixedSize = 0x18;
constexpr int32_t kFuncKindMask = 0x7;
constexpr int kInvokeKindShift = 3;
constexpr int32_t kInvokeKindMask = 0xF;
constexpr int kCallConvShift = 8;
constexpr int32_t kCallConvMask = 0xF;
constexpr int32_t kFuncHasDefaults = 0x1000;
constexpr int64_t kDefaultValueSize = 4;
constexpr int64_t kParamDataType = 0;
constexpr int64_t kParamName = 4;
constexpr int64_t kParamFlags = 8;
constexpr int64_t kParamSize = 12;

// A variable record, with the same optional attribute words.
constexpr int64_t kVarDataType = 0x04;
constexpr int64_t kVarFlags = 0x08;
constexpr int64_t kVarKind = 0x0C;
constexpr int64_t kVarValue = 0x10;
constexpr int64_t kVarFixedSize = 0x14;

constexpr int64_t kAttributeSize = 4;
constexpr int64_t kAttrHelpContext = 0;
constexpr int64_t kAttrHelpString = 1;

// A value word that is negative packs a small constant: its type and its value.
constexpr int32_t kPackedValueTypeMask = 0x7C000000;
constexpr int kPackedValueTypeShift = 26;
constexpr int32_t kPackedValueMask = 0x03FFFFFF;
// Otherwise it is an offset into the custom-data segment: a type word, then the value (for a
// string, a length word and then its chars).
constexpr int64_t kCustDataType = 0;
constexpr int64_t kCustDataValue = 2;
constexpr int64_t kCustDataStringChars = 4;

// The name table: hash chain words, the length in the low byte of the third, then the chars.
constexpr int64_t kNameHref = 0;
constexpr int64_t kNameLength = 8;
constexpr int32_t kNameLengthMask = 0xFF;
constexpr int64_t kNameChars = 12;

// The string table: a 16-bit length, then the chars.
constexpr int64_t kStringLength = 0;
constexpr int64_t kStringChars = 2;

constexpr int64_t kGuidEntrySize = 24;
constexpr int64_t kGuidHref = 16;

// The references table: one entry per implemented interface of a coclass, chained.
constexpr int64_t kRefEntrySize = 16;
constexpr int64_t kRefHref = 0;
constexpr int64_t kRefFlags = 4;
constexpr int64_t kRefNext = 12;

// The type-descriptor table: a variant type word, then a value (a base type, an offset, or a
// type reference).
constexpr int64_t kTypeDescSize = 8;
constexpr int64_t kTypeDescVt = 0;
constexpr int64_t kTypeDescValue = 4;

constexpr int64_t kArrayDescElement = 0;
constexpr int64_t kArrayDescDims = 4;
constexpr int64_t kArrayDescBounds = 8;
constexpr int64_t kArrayBoundSize = 8;
constexpr int64_t kArrayBoundElements = 0;
constexpr int64_t kArrayBoundLower = 4;

constexpr int64_t kImpInfoSize = 12;
constexpr int64_t kImpInfoFlags = 0;
constexpr int64_t kImpInfoFile = 4;
constexpr int64_t kImpInfoTarget = 8;
constexpr int32_t kImpInfoByGuid = 0x00010000;
constexpr int64_t kImpFileGuid = 0;
constexpr int64_t kImpFileLcid = 4;
constexpr int64_t kImpFileVersion = 8;
// A type reference to an imported type is its import entry's offset with this bit set; one
// into this library is its record's offset in the type-info segment, so a multiple of four.
constexpr uint32_t kImportedHrefBit = 1;
constexpr int32_t kHrefAlignMask = 3;

constexpr int kFileSlotSize = 4;
constexpr int kDispatchSlots = 7;
// Deeper than any real declaration; bounds the walk of a looping descriptor chain.
constexpr int kMaxTypeDepth = 32;

} // namespace msft

} // namespace comrt::typelib
