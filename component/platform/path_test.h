// The existence test the watch list applies to a folder it is asked to add.
#pragma once

namespace wex::platform {

// True when an entry of that name exists, folders and plain files alike. Never sets an error.
bool PathEntryExists(const char* path);

} // namespace wex::platform
