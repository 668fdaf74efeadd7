/*
 * Pairs a fresh listing with a snapshot list in two passes, exact names before names that differ
 * in case. The taken flags carry the first pass's claims into the second.
 */
#include "watcher/listing_pairs.h"

namespace wex {

void PairListings(const FileList& oldList, const NameIndex& oldIndex, const FileList& newList,
                  std::vector<int32_t>& counterpart) {
    counterpart.assign(newList.size(), NameIndex::kNone);
    std::vector<uint8_t> taken(oldList.size(), 0);
    bool unpaired = false;
    for (size_t i = 0; i < newList.size(); ++i) {
        const int32_t o = oldIndex.FindExact(oldList, newList[i].Name);
        if (o != NameIndex::kNone) {
            counterpart[i] = o;
            taken[static_cast<size_t>(o)] = 1;
        } else {
            unpaired = true;
        }
    }
    if (!unpaired) {
        return;
    }
    // Exact matches must all be claimed first: with old "a" and new "A", "a", a single pass would
    // give the old element to "A".
    for (size_t i = 0; i < newList.size(); ++i) {
        if (counterpart[i] != NameIndex::kNone) {
            continue;
        }
        const int32_t o = oldIndex.FindIgnoringCase(oldList, newList[i].Name, [&](int32_t c) {
            return taken[static_cast<size_t>(c)] == 0;
        });
        if (o != NameIndex::kNone) {
            counterpart[i] = o;
            taken[static_cast<size_t>(o)] = 1;
        }
    }
}

} // namespace wex
