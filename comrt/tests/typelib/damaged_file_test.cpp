// Damaged libraries fail with TYPE_E_* and never read outside the file. The cases are the
// systematic ones (every truncation, every single-byte corruption, the counts and offsets an
// attacker would pick); the fuzz target explores the rest.
#include "typelib_test_support.h"
#include "walk_type_lib.h"

#include "support/scoped_registry.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using comrt::ComPtr;
using namespace typelib_test;

namespace {

// TYPE_E_* codes carry the dispatch facility, so the facility test accepts them as a group.
// E_OUTOFMEMORY belongs to another facility and needs its own comparison; a huge count may end in
// it.
bool IsTypeLibFailure(HRESULT hr) {
    return FAILED(hr) && (HRESULT_FACILITY(hr) == FACILITY_DISPATCH || hr == E_OUTOFMEMORY);
}

// Holds one intact library in memory. Tests damage a copy, write it to a single path that is
// reused, and load it from there, so original_ must stay unchanged for the offset helpers to
// remain right.
class DamagedFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(COMRT_TEST_TLB, std::ios::binary);
        original_.assign(std::istreambuf_iterator<char>(in), {});
        // The minimum size keeps the fixed header offsets that the helpers read within the vector,
        // since Int does no bounds check.
        ASSERT_GT(original_.size(), 0x200u);
        path_ = Path16((dir_ + "/damaged.tlb").c_str());
    }

    HRESULT Load(const std::vector<uint8_t>& bytes, ComPtr<ITypeLib>& lib) {
        {
            // The inner scope closes the stream, which flushes it, before the library is loaded.
            // Truncation removes what a longer earlier case left behind.
            std::ofstream out(dir_ + "/damaged.tlb", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        return LoadTypeLib(path_.c_str(), lib.put());
    }

    // Reads from the intact file, never from a damaged copy, so positions come from the true
    // layout. Copying with memcpy allows any offset, aligned or not.
    int32_t Int(size_t offset) const {
        int32_t value;
        std::memcpy(&value, original_.data() + offset, 4);
        return value;
    }
    static void Put(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
        std::memcpy(bytes.data() + offset, &value, 4);
    }
    // The segment directory follows the header and the type-info offsets.
    size_t Segment(int index) const {
        // The value at 0x20 is the type count, with 4 bytes per type before the directory and 16
        // bytes per directory entry. With 5 types the directory starts at 0x68, and entry 7 lies
        // at 0xD8.
        return 0x54 + 4 * static_cast<size_t>(Int(0x20)) + 16 * index;
    }
    // The first field of directory entry 0 is the file offset of the type-info records, each 0x64
    // bytes long; record 4 therefore starts 0x190 bytes in.
    size_t TypeInfo(int index) const {
        return static_cast<size_t>(Int(Segment(0))) + 0x64 * static_cast<size_t>(index);
    }

    // A corrupted import names some other library, which is then looked up in the registry: an
    // empty one of this test's own.
    const wex::support::ScopedRegistry registry_;
    // Initialised from registry_, so it must stay declared after it: members are built in
    // declaration order.
    const std::string dir_ = registry_.Folder().Path();
    std::vector<uint8_t> original_;
    std::u16string path_;
};

TEST_F(DamagedFile, EveryTruncationFails) {
    // Runs from the empty file up to one byte short of the full one; the full length is left out
    // because it is the valid library.
    for (size_t length = 0; length < original_.size(); ++length) {
        std::vector<uint8_t> bytes(original_.begin(),
                                   original_.begin() + static_cast<long>(length));
        ComPtr<ITypeLib> lib;
        const HRESULT hr = Load(bytes, lib);
        ASSERT_TRUE(IsTypeLibFailure(hr)) << "length " << length << " gave " << std::hex << hr;
        ASSERT_FALSE(lib);
    }
}

TEST_F(DamagedFile, HugeCountsAndWildOffsetsFail) {
    // Close enough to the 32-bit maximum that adding 16 already overflows a signed int, which
    // exercises range checks that add before comparing.
    const int32_t huge = 0x7FFFFFF0;
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
        HRESULT expected;
    };
    const size_t first = TypeInfo(0);
    const size_t typeDescs = static_cast<size_t>(Int(Segment(9)));
    // The values probe different edges. A segment offset equal to the file size starts just past
    // the end, while size minus 2 starts inside but leaves too little for a 4-byte read. The last
    // row makes the first type descriptor refer to offset 0, which is itself.
    const Case cases[] = {
        {"magic", 0x00, 0x47544C53, TYPE_E_UNSUPFORMAT},
        {"type count huge", 0x20, huge, TYPE_E_INVDATAREAD},
        {"type count negative", 0x20, -5, TYPE_E_INVDATAREAD},
        {"import count huge", 0x50, huge, TYPE_E_INVDATAREAD},
        {"library name offset", 0x38, huge, TYPE_E_INVDATAREAD},
        {"help string offset", 0x24, huge, TYPE_E_INVDATAREAD},
        {"library guid offset", 0x08, huge, TYPE_E_INVDATAREAD},
        {"type-info segment length", Segment(0) + 4, huge, TYPE_E_INVDATAREAD},
        {"type-info segment offset", Segment(0), huge, TYPE_E_INVDATAREAD},
        {"name segment past the end", Segment(7), static_cast<int32_t>(original_.size()),
         TYPE_E_INVDATAREAD},
        {"string segment length negative", Segment(8) + 4, -100, TYPE_E_INVDATAREAD},
        {"member block offset", first + 0x04, static_cast<int32_t>(original_.size()) - 2,
         TYPE_E_INVDATAREAD},
        {"function count", first + 0x18, 0xFFFF, TYPE_E_INVDATAREAD},
        {"variable count", TypeInfo(1) + 0x18, 0x7FFF0000, TYPE_E_INVDATAREAD},
        {"type name offset", first + 0x34, huge, TYPE_E_INVDATAREAD},
        {"type guid offset", first + 0x2C, huge, TYPE_E_INVDATAREAD},
        {"type kind", first, 0x0F, TYPE_E_INVDATAREAD},
        {"coclass reference chain", TypeInfo(4) + 0x54, huge, TYPE_E_INVDATAREAD},
        {"pointer to itself", typeDescs + 4, 0, TYPE_E_CIRCULARTYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps damage from adding up, so the expected code belongs to
        // this one change.
        std::vector<uint8_t> bytes = original_;
        Put(bytes, c.offset, c.value);
        ComPtr<ITypeLib> lib;
        EXPECT_EQ(Load(bytes, lib), c.expected);
        EXPECT_FALSE(lib);
    }
}

TEST_F(DamagedFile, EverySingleByteCorruptionFailsOrLoadsSafely) {
    // Counts the loads that succeed, so the final check can show that the walking branch really
    // ran.
    int loaded = 0;
    for (size_t offset = 0; offset < original_.size(); ++offset) {
        for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0x80}}) {
            std::vector<uint8_t> bytes = original_;
            // Neither mask is zero, so the byte always changes: 0x05 becomes 0xFA with the first
            // mask and 0x85 with the second.
            bytes[offset] ^= mask;
            ComPtr<ITypeLib> lib;
            const HRESULT hr = Load(bytes, lib);
            if (SUCCEEDED(hr)) {
                ++loaded;
                // A successful load does not prove that the contents can be read, so the library
                // is also walked.
                typelib_walk::WalkLibrary(lib.get());
            } else {
                ASSERT_TRUE(IsTypeLibFailure(hr))
                    << "offset " << offset << " gave " << std::hex << hr;
            }
        }
    }
    // Names, strings and GUIDs carry no checksum, so many corruptions still load.
    EXPECT_GT(loaded, 0);
}

} // namespace
