// Which element of a snapshot list each element of a fresh listing stands for, found through the
// snapshot's name index so that pairing costs nothing that grows with the square of the folder.
#pragma once

#include "contract/file_entry.h"
#include "watcher/name_index.h"

#include <cstdint>
#include <vector>

namespace wex {

// For each element of newList, the position of its counterpart in oldList (over which oldIndex is
// built), or NameIndex::kNone for a new file. The counterpart is the first old element with
// exactly the same name, or else the first whose name differs only in letter case and that is no
// other element's counterpart: pairs are one to one, so that beside an old "Case" a new "case"
// is a new file on a file system that tells them apart.
void PairListings(const FileList& oldList, const NameIndex& oldIndex, const FileList& newList,
                  std::vector<int32_t>& counterpart);

} // namespace wex
