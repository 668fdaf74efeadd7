// The two comparisons of change detection: a fresh listing against its snapshot, and a newly
// found change against the one reported last.
#pragma once

#include "interface/wexmoor_interfaces.h"
#include "watcher/snapshot_records.h"

namespace wex {

// The first element of newList, in its own order, that has no counterpart in oldList or differs
// from it in a time, the attributes or the size; null when there is none. Points into newList.
//
// An element's counterpart is the first old element with exactly the same name, or, when there
// is none, the first whose name differs only in letter case: a folder may hold "Readme" and
// "README" side by side, and a file renamed only in case is still the same file. A time that is
// null on either side counts as no difference. Old elements without a counterpart never matter.
// The old list is looked up through a hash index, so the cost is linear in the lengths of both
// lists, whatever they are (no 16-bit limit applies here). Raises no error of its own; only
// std::bad_alloc when memory runs out.
const FileEntry* CompareFileLists(const FileList& oldList, const FileList& newList);

// Whether found repeats last: path, name and the three time texts equal regardless of letter
// case, and equal sizes; attributes take no part. False when either is null or any comparison is
// false. When none is false but a time is null on one side, the answer is unknown and the
// run-time error 94 (kErrInvalidUseOfNull) is thrown. Both are read only through their getters;
// a getter's failure is thrown with its HRESULT.
bool IsSameFileState(_ChangedFileInfo* found, _ChangedFileInfo* last);

} // namespace wex
