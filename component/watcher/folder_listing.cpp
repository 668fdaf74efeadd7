#include "watcher/folder_listing.h"

#include "contract/errors.h"

#include <cstring>
#include <limits>

namespace wex {

namespace {

constexpr DWORD kDirectoryBit = 0x10;
constexpr DWORD kSystemBit = 0x4;

const FILETIME& TimeOf(const WIN32_FIND_DATAA& record, TimeKind kind) {
    switch (kind) {
    case TimeKind::Created:
        return record.ftCreationTime;
    case TimeKind::LastAccessed:
        return record.ftLastAccessTime;
    case TimeKind::LastWritten:
        break;
    }
    return record.ftLastWriteTime;
}

// Ends the search on every way out, the overflow included.
class SearchHandle {
public:
    explicit SearchHandle(HANDLE h) : h_(h) {}
    ~SearchHandle() {
        if (h_ != INVALID_HANDLE_VALUE) {
            FindClose(h_);
        }
    }
    SearchHandle(const SearchHandle&) = delete;
    SearchHandle& operator=(const SearchHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

enum class EntryKind { File, Folder, Neither };

// For a folder or a plain file, the record's attributes come from the same lookup (links
// followed) that a separate attribute query would repeat, so the query is made only for the other
// kinds, where the two can differ: a dangling link is described as itself, yet cannot be queried.
EntryKind KindOf(std::string_view path, std::string_view name, DWORD recorded,
                 std::string& scratch) {
    // A link to a folder (or a junction) is neither: a walk that entered it could leave the tree.
    if ((recorded & kDirectoryBit) != 0 && (recorded & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Neither;
    }
    DWORD attributes = recorded;
    if ((recorded & kSystemBit) != 0) {
        scratch.assign(path).append(name);
        attributes = GetFileAttributesA(scratch.c_str());
        const DWORD error = GetLastError();
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // A file held open exclusively is still listed.
            return error == ERROR_SHARING_VIOLATION ? EntryKind::File : EntryKind::Neither;
        }
    }
    return (attributes & kDirectoryBit) != 0 ? EntryKind::Folder : EntryKind::File;
}

} // namespace

bool IsListingFailure(DWORD code) {
    return code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY ||
           code == ERROR_OUTOFMEMORY || code == ERROR_FILENAME_EXCED_RANGE;
}

std::string_view TrimAtNull(const char* field, size_t size) {
    const void* nul = std::memchr(field, '\0', size);
    return {field,
            nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size};
}

LocalTime FileTimeToText(const WIN32_FIND_DATAA& record, TimeKind kind, ZoneCache& cache) {
    return LocalTimeFromFileTime(TimeOf(record, kind), cache);
}

int32_t ListFolder(std::string_view path, const ListingTarget& target) {
    std::string pattern;
    pattern.reserve(path.size() + 3);
    pattern.append(path).append("*.*");
    WIN32_FIND_DATAA record;
    const SearchHandle search(FindFirstFileA(pattern.c_str(), &record));
    const DWORD openError = GetLastError();
    if (target.enumerated != nullptr) {
        *target.enumerated = search.get() != INVALID_HANDLE_VALUE;
    }
    if (search.get() == INVALID_HANDLE_VALUE) {
        if (IsListingFailure(openError)) {
            throw ListingFailure{openError};
        }
        return 0;
    }
    FileList& files = *target.files;
    ZoneCache zones;
    int32_t listed = 0;
    std::string scratch;
    for (;;) {
        const std::string_view name = TrimAtNull(record.cFileName, sizeof record.cFileName);
        if (!name.empty() && name.front() != '.') {
            const EntryKind kind = KindOf(path, name, record.dwFileAttributes, scratch);
            if (kind == EntryKind::File) {
                if (target.count != nullptr &&
                    *target.count == std::numeric_limits<int16_t>::max()) {
                    throw Error(kErrOverflow, kSourceRuntime, kTextOverflow);
                }
                if (static_cast<size_t>(listed) < files.size()) {
                    files[static_cast<size_t>(listed)].Name.assign(name);
                } else {
                    files.emplace_back().Name.assign(name);
                }
                FileEntry& entry = files[static_cast<size_t>(listed)];
                entry.TimeCreated = FileTimeToText(record, TimeKind::Created, zones);
                entry.TimeLastAccessed = FileTimeToText(record, TimeKind::LastAccessed, zones);
                entry.TimeLastWritten = FileTimeToText(record, TimeKind::LastWritten, zones);
                entry.Size = static_cast<int32_t>(record.nFileSizeLow);
                entry.Attributes = record.dwFileAttributes;
                if (target.count != nullptr) {
                    ++*target.count;
                }
                if (listed == std::numeric_limits<int32_t>::max()) {
                    throw Error(kErrOverflow, kSourceRuntime, kTextOverflow);
                }
                ++listed;
            } else if (kind == EntryKind::Folder && target.subfolders != nullptr) {
                target.subfolders->emplace_back(name);
            }
        }
        // Any failure other than the end of the listing also ends it: the same entry is never
        // processed twice, and the files found so far stay.
        if (FindNextFileA(search.get(), &record) == FALSE) {
            const DWORD nextError = GetLastError();
            if (IsListingFailure(nextError)) {
                throw ListingFailure{nextError};
            }
            // Cut short: what was not reached says nothing of the files there.
            if (nextError != ERROR_NO_MORE_FILES && target.enumerated != nullptr) {
                *target.enumerated = false;
            }
            break;
        }
    }
    return listed;
}

} // namespace wex
