// An index over one file list by name, kept beside a snapshot list so that looking up the few
// names a change touched costs nothing that grows with the folder.
#pragma once

#include "contract/file_entry.h"
#include "platform/name_case.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace wex {

// Open addressing over positions in the list, keyed by the case-folded name, so that one table
// answers both the exact lookup and the one that ignores case. It holds no pointer to the list:
// every call is given the list it indexes, which must be the one it was built over, with the
// changes reported through Insert, Erase and Moved.
class NameIndex {
public:
    static constexpr int32_t kNone = -1;

    bool Built() const { return !slots_.empty(); }
    void Build(const FileList& files);
    void Reset();

    // The first position (lowest) whose name is exactly `name`.
    int32_t FindExact(const FileList& files, std::string_view name) const;
    // The first position whose name equals `name` ignoring case and that `accept` takes.
    template <class Accept>
    int32_t FindIgnoringCase(const FileList& files, std::string_view name, Accept accept) const;

    // files[i] was added, or renamed.
    void Insert(const FileList& files, uint32_t i);
    // files[i] is about to go, or to be renamed: call while it still holds its old name.
    void Erase(const FileList& files, uint32_t i);
    // The element at `from` now stands at `to`.
    void Moved(const FileList& files, uint32_t from, uint32_t to);

private:
    struct Slot {
        uint32_t entry = 0; // position + 1; 0 marks a free slot
        uint32_t hash = 0;
    };
    size_t Mask() const { return slots_.size() - 1; }
    void Grow();
    void Place(uint32_t i, uint32_t hash);
    size_t SlotOf(const FileList& files, uint32_t i) const;
    bool Matches(const FileList& files, const Slot& slot, uint32_t hash,
                 std::string_view name) const;

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

template <class Accept>
int32_t NameIndex::FindIgnoringCase(const FileList& files, std::string_view name,
                                    Accept accept) const {
    if (slots_.empty()) {
        return kNone;
    }
    const uint32_t hash = platform::FoldedNameHash(name);
    int32_t best = kNone;
    for (size_t s = hash & Mask(); slots_[s].entry != 0; s = (s + 1) & Mask()) {
        const Slot& slot = slots_[s];
        const auto i = static_cast<int32_t>(slot.entry - 1);
        if (slot.hash == hash && (best == kNone || i < best) &&
            platform::NamesEqualIgnoringCase(files[static_cast<size_t>(i)].Name, name) &&
            accept(i)) {
            best = i;
        }
    }
    return best;
}

} // namespace wex
