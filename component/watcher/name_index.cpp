/*
 * Hash table with linear probing that maps folded names to list positions. Lookups, erasure and
 * moves start at the hash's home slot and walk to the first free one, so growth must always leave
 * a free slot and erasure must close gaps. Capacities are powers of two, which lets a mask replace
 * the modulo.
 */
#include "watcher/name_index.h"

namespace wex {

namespace {

// Kept at most this full (in tenths), so that a probe ends after a few slots.
constexpr size_t kMaxLoadTenths = 7;

} // namespace

void NameIndex::Reset() {
    std::vector<Slot>().swap(slots_);
    size_ = 0;
}

void NameIndex::Build(const FileList& files) {
    size_t capacity = 16;
    // Sized with room for one more: 10 files fit in 16 slots (112 against 110), while 11 need 32
    // (112 against 120).
    while (capacity * kMaxLoadTenths < (files.size() + 1) * 10) {
        capacity *= 2;
    }
    slots_.assign(capacity, Slot{});
    size_ = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        Place(static_cast<uint32_t>(i), platform::FoldedNameHash(files[i].Name));
    }
}

void NameIndex::Place(uint32_t i, uint32_t hash) {
    size_t s = hash & Mask();
    while (slots_[s].entry != 0) {
        s = (s + 1) & Mask();
    }
    slots_[s] = {i + 1, hash};
    ++size_;
}

void NameIndex::Grow() {
    if (slots_.empty() || (size_ + 1) * 10 > slots_.size() * kMaxLoadTenths) {
        std::vector<Slot> old;
        old.swap(slots_);
        size_t capacity = old.empty() ? 16 : old.size() * 2;
        while (capacity * kMaxLoadTenths < (size_ + 1) * 10) {
            capacity *= 2;
        }
        slots_.assign(capacity, Slot{});
        size_ = 0;
        // Stored hashes are enough to place the entries again, so no name is read here.
        for (const Slot& slot : old) {
            if (slot.entry != 0) {
                Place(slot.entry - 1, slot.hash);
            }
        }
    }
}

bool NameIndex::Matches(const FileList& files, const Slot& slot, uint32_t hash,
                        std::string_view name) const {
    return slot.hash == hash && files[slot.entry - 1].Name == name;
}

int32_t NameIndex::FindExact(const FileList& files, std::string_view name) const {
    if (slots_.empty()) {
        return kNone;
    }
    const uint32_t hash = platform::FoldedNameHash(name);
    int32_t best = kNone;
    for (size_t s = hash & Mask(); slots_[s].entry != 0; s = (s + 1) & Mask()) {
        const auto i = static_cast<int32_t>(slots_[s].entry - 1);
        // The walk goes on after a hit because probe order need not follow list order, and the
        // lowest position must win.
        if ((best == kNone || i < best) && Matches(files, slots_[s], hash, name)) {
            best = i;
        }
    }
    return best;
}

void NameIndex::Insert(const FileList& files, uint32_t i) {
    Grow();
    Place(i, platform::FoldedNameHash(files[i].Name));
}

// Needs a built table. The table size as result means that the position has no slot.
size_t NameIndex::SlotOf(const FileList& files, uint32_t i) const {
    const uint32_t hash = platform::FoldedNameHash(files[i].Name);
    for (size_t s = hash & Mask(); slots_[s].entry != 0; s = (s + 1) & Mask()) {
        if (slots_[s].entry == i + 1) {
            return s;
        }
    }
    return slots_.size();
}

void NameIndex::Erase(const FileList& files, uint32_t i) {
    size_t hole = SlotOf(files, i);
    if (hole == slots_.size()) {
        return;
    }
    // Backward-shift deletion: every later member of the probe run that may move into the hole
    // does, so that no lookup stops early at it.
    slots_[hole] = Slot{};
    --size_;
    for (size_t s = (hole + 1) & Mask(); slots_[s].entry != 0; s = (s + 1) & Mask()) {
        const size_t home = slots_[s].hash & Mask();
        // An entry may move only if the hole lies between its home and its present slot, wrapping
        // included. With the hole at 5 and s at 7, home 5 moves but home 6 stays; with the hole at
        // 15 and s at 1, home 15 moves but home 0 stays.
        const bool movable = hole <= s ? (home <= hole || home > s) : (home <= hole && home > s);
        if (movable) {
            slots_[hole] = slots_[s];
            slots_[s] = Slot{};
            hole = s;
        }
    }
}

void NameIndex::Moved(const FileList& files, uint32_t from, uint32_t to) {
    // Looked up by the name it carries, now at `to`.
    const uint32_t hash = platform::FoldedNameHash(files[to].Name);
    for (size_t s = hash & Mask(); slots_[s].entry != 0; s = (s + 1) & Mask()) {
        if (slots_[s].entry == from + 1) {
            // The name is unchanged, so the slot and its hash stay valid.
            slots_[s].entry = to + 1;
            return;
        }
    }
}

} // namespace wex
