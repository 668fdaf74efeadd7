// Bounds-checked little-endian reads over a loaded type-library image. Every offset in the file
// is untrusted, so each read states its size and a bad one throws FormatError, which the loader
// turns into the HRESULT it carries.
#pragma once

#include <comrt/ole.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace comrt::typelib {

struct FormatError {
    HRESULT hr;
};

[[noreturn]] inline void FailFormat(HRESULT hr = TYPE_E_INVDATAREAD) {
    throw FormatError{hr};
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
            FailFormat();
        }
        T value;
        std::memcpy(&value, data_ + offset, sizeof(T));
        return value;
    }

    int32_t I32(int64_t offset) const { return Read<int32_t>(offset); }
    uint32_t U32(int64_t offset) const { return Read<uint32_t>(offset); }
    int16_t I16(int64_t offset) const { return Read<int16_t>(offset); }
    uint16_t U16(int64_t offset) const { return Read<uint16_t>(offset); }

    // A sub-range that must lie wholly inside this one.
    ByteView Slice(int64_t offset, int64_t length) const {
        if (!Contains(offset, length)) {
            FailFormat();
        }
        return ByteView(data_ + offset, static_cast<size_t>(length));
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace comrt::typelib
