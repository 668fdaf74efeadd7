// The resources a module embeds, in its ELF section ".comrt_rsrc". The section holds one or more
// blocks (one per object that contributed resources), each 8-byte aligned, zero padding between:
//
//   u32 magic "CRS1", u32 block size in bytes, u32 entry count, u32 reserved
//   entries, 24 bytes each: u32 type id, u32 type name, u32 name id, u32 name name,
//                           u32 data offset, u32 data size
//   strings (NUL-terminated UTF-8) and data
//
// A zero name offset means the resource is identified by the number beside it; offsets count from
// the start of the block. Everything is little-endian on the host.
#pragma once

#include <comrt/ole.h>

#include <memory>
#include <string>
#include <vector>

namespace comrt::resources {

inline constexpr const char* kSectionName = ".comrt_rsrc";
inline constexpr uint32_t kBlockMagic = 0x31535243; // "CRS1"

// A resource type or name: a number, or a text compared without regard to case.
struct ResourceKey {
    bool isNumber = true;
    WORD number = 0;
    std::string folded;
};

struct Resource {
    ResourceKey type;
    ResourceKey name;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

struct ResourceTable {
    std::vector<BYTE> bytes;
    std::vector<Resource> resources;
};

// Parses the section's bytes; false when any block is malformed.
bool ParseResourceSection(ResourceTable& table);

// The key for a MAKEINTRESOURCEW value, a "#123" text, or a name.
ResourceKey KeyOf(LPCWSTR nameOrId);

// The resources of the module file at path, read once and kept for the life of the process (their
// addresses are handed out by LockResource). Null when the file cannot be read or is malformed;
// an empty table when it embeds nothing.
std::shared_ptr<const ResourceTable> ResourcesOfFile(const std::string& path);

const Resource* FindResource(const ResourceTable& table, const ResourceKey& type,
                             const ResourceKey& name);

} // namespace comrt::resources
