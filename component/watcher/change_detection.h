// The two comparisons of change detection: a fresh listing against its snapshot, and a newly
// found change against the one reported last.
#pragma once

#include "contract/file_entry.h"
#include "contract/wexmoor_interfaces.h"

namespace wex {

// Whether a file differs from its snapshot: a time (at the precision kept), the attributes or the
// size. A time that is null on either side is no difference.
bool Differs(const FileEntry& now, const FileEntry& then);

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
