// The two comparisons of change detection: a fresh listing against its snapshot, and a newly
// found change against the one reported last.
#pragma once

#include "contract/file_entry.h"
#include "contract/wexmoor_interfaces.h"
#include "watcher/name_index.h"

#include <cstdint>
#include <vector>

namespace wex {

// Whether a file differs from its snapshot: a time (at the precision kept), the attributes or the
// size. A time that is null on either side is no difference.
bool Differs(const FileEntry& now, const FileEntry& then);

// For each element of newList, the position of its counterpart in oldList (over which oldIndex is
// built), or NameIndex::kNone for a new file. The counterpart is the first old element with
// exactly the same name, or else the first whose name differs only in letter case and that is no
// other element's counterpart: pairs are one to one, so that beside an old "Case" a new "case"
// is a new file on a file system that tells them apart.
void PairListings(const FileList& oldList, const NameIndex& oldIndex, const FileList& newList,
                  std::vector<int32_t>& counterpart);

// The first element of newList, in its own order, that has no counterpart in oldList or differs
// from it in a time, the attributes or the size; null when there is none. Points into newList.
//
// Counterparts as PairListings gives them; a file renamed only in case is still the same file.
// Old elements without a counterpart never matter. The cost is linear in the lengths of both lists,
// whatever they are (no 16-bit limit applies here). Raises no error of its own; only
// std::bad_alloc when memory runs out.
const FileEntry* CompareFileLists(const FileList& oldList, const FileList& newList);

// Whether found repeats last: path and name equal regardless of letter case, equal sizes and equal
// times; attributes take no part. Times are compared at the precision the snapshot keeps when both
// are records this component made, else as texts regardless of case; two null times are equal, a
// null and a text differ. False when either record is missing. A getter's failure is thrown with
// its HRESULT.
bool IsSameFileState(_ChangedFileInfo* found, _ChangedFileInfo* last);

} // namespace wex
