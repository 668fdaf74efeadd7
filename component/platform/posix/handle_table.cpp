#include "handle_table.h"

#include <new>
#include <vector>

namespace wex::platform::posix {
namespace {

// Handles are used from the engine's one thread, as every other part of it; the table takes no
// lock.
struct Slot {
    std::unique_ptr<HandleObject> object;
    HandleKind kind = HandleKind::Find;
    uint32_t generation = 0;
};

constexpr unsigned kSlotBits = sizeof(uintptr_t) * 4;
constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;
// The generation stays below the top bit, so no handle can equal INVALID_HANDLE_VALUE.
constexpr uint32_t kGenerationLimit = static_cast<uint32_t>((uintptr_t{1} << (kSlotBits - 1)) - 1);

struct Table {
    std::vector<Slot> slots;
    std::vector<uint32_t> free;
};

Table& TheTable() {
    static Table table;
    return table;
}

HANDLE Encode(uint32_t slot, uint32_t generation) {
    const uintptr_t value = (static_cast<uintptr_t>(generation) << kSlotBits) | (slot + 1u);
    return reinterpret_cast<HANDLE>(value);
}

Slot* Decode(HANDLE handle, HandleKind kind) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t slotPlusOne = value & kSlotMask;
    if (slotPlusOne == 0)
        return nullptr;
    Table& table = TheTable();
    if (slotPlusOne > table.slots.size())
        return nullptr;
    Slot& slot = table.slots[slotPlusOne - 1];
    if (!slot.object || slot.kind != kind || slot.generation != (value >> kSlotBits))
        return nullptr;
    return &slot;
}

} // namespace

HANDLE RegisterHandle(HandleKind kind, std::unique_ptr<HandleObject> object) {
    Table& table = TheTable();
    try {
        uint32_t index;
        if (!table.free.empty()) {
            index = table.free.back();
            table.free.pop_back();
        } else {
            if (table.slots.size() >= kSlotMask - 1)
                return INVALID_HANDLE_VALUE;
            table.slots.emplace_back();
            index = static_cast<uint32_t>(table.slots.size() - 1);
        }
        Slot& slot = table.slots[index];
        slot.generation = slot.generation >= kGenerationLimit ? 1 : slot.generation + 1;
        slot.kind = kind;
        slot.object = std::move(object);
        return Encode(index, slot.generation);
    } catch (const std::bad_alloc&) {
        return INVALID_HANDLE_VALUE;
    }
}

HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
    Slot* slot = Decode(handle, kind);
    return slot ? slot->object.get() : nullptr;
}

bool ReleaseHandle(HANDLE handle, HandleKind kind) {
    Slot* slot = Decode(handle, kind);
    if (!slot)
        return false;
    // Taken out of the slot first: the object's destructor may not see itself still registered.
    std::unique_ptr<HandleObject> object = std::move(slot->object);
    Table& table = TheTable();
    const auto index = static_cast<uint32_t>(slot - table.slots.data());
    try {
        table.free.push_back(index);
    } catch (const std::bad_alloc&) {
        // The slot is merely not reused.
    }
    return true;
}

} // namespace wex::platform::posix
