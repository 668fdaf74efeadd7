// Version data: the module's RT_VERSION resource 1, a VS_VERSIONINFO tree of nodes
// (wLength, wValueLength, wType, a UTF-16 key, then the value and the children, each 32-bit
// aligned from the start of the block).
#include "registry/resource_directory.h"

#include <comrt/cpp/utf.h>

#include <cstring>
#include <string_view>

namespace {

constexpr WORD kVersionType = 16;
constexpr WORD kVersionId = 1;
constexpr size_t kNodeHeader = 6;

// The resource belongs to the table, so the caller passes in the pointer that keeps the table
// alive and holds it while using the result. A null name, a file without a table and a missing
// resource all give null.
const comrt::resources::Resource*
VersionResource(LPCWSTR file, std::shared_ptr<const comrt::resources::ResourceTable>& table) {
    if (file == nullptr) {
        return nullptr;
    }
    table = comrt::resources::ResourcesOfFile(comrt::Utf16ToUtf8(file));
    if (!table) {
        return nullptr;
    }
    return comrt::resources::FindResource(*table,
                                          comrt::resources::ResourceKey{true, kVersionType, {}},
                                          comrt::resources::ResourceKey{true, kVersionId, {}});
}

WORD U16(const BYTE* p) {
    WORD v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Rounds up to a multiple of four: 10 becomes 12, and 12 stays 12.
size_t Align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// One node of the tree, as offsets from the start of the block.
struct Node {
    size_t start = 0;
    size_t end = 0;
    // Counts UTF-16 units when type is 1, and bytes otherwise.
    WORD valueLength = 0;
    WORD type = 0;
    std::u16string_view key;
    size_t keyEnd = 0; // offset of the key's NUL
    size_t value = 0;
    size_t children = 0;
};

// Reads the node at start, which has to end by limit, the end of its parent. For a node at 0 of
// length 16 with key "A" and a 4-byte binary value, the key is at 6, its NUL at 8, the value at
// Align4(10) = 12 and the children at 16, which is the end, so there are none.
bool ReadNode(const BYTE* block, size_t limit, size_t start, Node& node) {
    // Comparing start first keeps limit - start from wrapping around.
    if (start > limit || limit - start < kNodeHeader) {
        return false;
    }
    const size_t length = U16(block + start);
    if (length < kNodeHeader || length > limit - start) {
        return false;
    }
    node.start = start;
    node.end = start + length;
    node.valueLength = U16(block + start + 2);
    node.type = U16(block + start + 4);
    size_t at = start + kNodeHeader;
    while (at + 2 <= node.end && U16(block + at) != 0) {
        at += 2;
    }
    // The key ran to the end of the node without a NUL.
    if (at + 2 > node.end) {
        return false;
    }
    node.key = std::u16string_view(reinterpret_cast<const char16_t*>(block + start + kNodeHeader),
                                   (at - start - kNodeHeader) / 2);
    node.keyEnd = at;
    node.value = Align4(at + 2);
    const size_t valueBytes = node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength;
    if (node.value > node.end || valueBytes > node.end - node.value) {
        // A node without a value may stop right after its key, before the padding: with the end at
        // 10, the aligned value offset is 12. The offset is then pulled back to the end, whereas a
        // non-empty value that does not fit makes the node invalid.
        if (node.valueLength != 0) {
            return false;
        }
        node.value = node.end;
    }
    // May lie past the end of the node, in which case FindChild's loop does not start.
    node.children = Align4(node.value + valueBytes);
    return true;
}

// Folds ASCII letters only; other characters have to match exactly.
bool SameKey(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

// The first match wins. A malformed sibling ends the search as not found, since its length is
// needed to reach the next one. An accepted node is at least six bytes long, so the loop moves
// forward each time.
bool FindChild(const BYTE* block, const Node& parent, std::u16string_view key, Node& child) {
    size_t at = parent.children;
    while (at < parent.end) {
        Node node;
        if (!ReadNode(block, parent.end, at, node)) {
            return false;
        }
        if (SameKey(node.key, key)) {
            child = node;
            return true;
        }
        at = Align4(node.end);
    }
    return false;
}

} // namespace

// Zero stands for every failure. Otherwise this is the smallest buffer size GetFileVersionInfoW
// accepts.
STDAPI_(DWORD) GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr) {
        *lpdwHandle = 0;
    }
    std::shared_ptr<const comrt::resources::ResourceTable> table;
    const comrt::resources::Resource* r = VersionResource(lptstrFilename, table);
    return r == nullptr ? 0 : r->size;
}

// Unlike Windows, a buffer smaller than the block is refused instead of filled with a cut copy
// that VerQueryValueW would then read past.
STDAPI_(BOOL) GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    std::shared_ptr<const comrt::resources::ResourceTable> table;
    const comrt::resources::Resource* r = VersionResource(lptstrFilename, table);
    if (r == nullptr || lpData == nullptr || dwLen < r->size) {
        return FALSE;
    }
    std::memcpy(lpData, r->data, r->size);
    return TRUE;
}

// Walks the path from the root, one node per name. The result points into the caller's block, so
// it lasts as long as the block does, and the length has the unit of the node: characters for
// text, bytes for binary data.
STDAPI_(BOOL) VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
        return FALSE;
    }
    *lplpBuffer = nullptr;
    if (puLen != nullptr) {
        *puLen = 0;
    }
    const auto* block = static_cast<const BYTE*>(pBlock);
    Node node;
    // The root's own length bounds every read below it.
    if (!ReadNode(block, U16(block), 0, node)) {
        return FALSE;
    }
    std::u16string_view path(lpSubBlock);
    while (!path.empty()) {
        // "\VarFileInfo\Translation" gives an empty piece, which is skipped, then "VarFileInfo",
        // then "Translation". The path "\" alone stays at the root, whose value is the fixed
        // version data.
        const size_t end = path.find(u'\\');
        const std::u16string_view key = path.substr(0, end);
        path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
        if (key.empty()) {
            continue;
        }
        Node child;
        if (!FindChild(block, node, key, child)) {
            return FALSE;
        }
        node = child;
    }
    // Only the root starts at 0. A root without a value is a failure, while a child with an empty
    // value is still found.
    if (node.start == 0 && node.valueLength == 0) {
        return FALSE;
    }
    // An empty text points at the key's NUL, which is a valid empty string.
    const size_t at = node.valueLength == 0 ? node.keyEnd : node.value;
    *lplpBuffer = const_cast<BYTE*>(block + at);
    if (puLen != nullptr) {
        *puLen = node.valueLength;
    }
    return TRUE;
}
