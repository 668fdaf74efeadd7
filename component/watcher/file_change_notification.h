// FileChangeNotification: the watcher. It keeps the watched folders and a snapshot of each, and
// on the caller's own thread waits for their change notifications, raising ChangeOccured with
// every new or changed file, once, and ScanStatus for every folder a subfolder scan enters or a
// watched tree gains.
#pragma once

#include "contract/wexmoor_interfaces.h"
#include "platform/folder_identity.h"
#include "watcher/snapshot_records.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/connection_point.h>
#include <comrt/cpp/dispatch.h>
#include <comrt/cpp/object.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wex {

class FileChangeNotification final
    : public comrt::Object<FileChangeNotification,
                           comrt::DualDispatch<FileChangeNotification, _FileChangeNotification>,
                           comrt::EventSource<DIID___FileChangeNotification>, ISupportErrorInfo> {
    using Dual = comrt::DualDispatch<FileChangeNotification, _FileChangeNotification>;

public:
    static comrt::InterfaceTable<FileChangeNotification> Interfaces();

    FileChangeNotification() = default;
    // Closes any change handle still open (a watch stopped by an error and never ended).
    ~FileChangeNotification();

    static HRESULT DispatchTypeInfo(ITypeInfo** info);
    // AddWatchFolder's omitted Boolean is filled in here; every other call goes through as given.
    HRESULT InvokeMember(ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError);

    HRESULT STDMETHODCALLTYPE StartWatch() override;
    HRESULT STDMETHODCALLTYPE get_IsRunning(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_IsRunning(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE EndWatch() override;
    HRESULT STDMETHODCALLTYPE AddWatchFolder(BSTR FolderName, wxmNOTIFY_FLAGS* WatchFlags,
                                             VARIANT_BOOL* IncludeSubFolders) override;

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    // Read-only views of the watcher's state, for the component's own code and its tests.
    const std::vector<WatchEntry>& WatchList() const { return watchList_; }
    int16_t WatchCount() const { return watchCount_; }
    const FileList& NewListing() const { return newListing_; }
    int32_t ListedCount() const { return listedCount_; }

private:
    // The component's tests reach the private operations through it.
    friend class FileChangeNotificationPeer;

    enum class ListTarget : int16_t { WatchFiles = 1, SubFolderFiles = 2, NewListing = 3 };

    void AddFolder(std::string folder, uint32_t flags, int16_t includeSubFolders);
    void TakeSnapshot(int16_t index);
    // Only the entry whose snapshot was just taken can hold an empty list: every other entry's
    // lists were released after its own snapshot. Releasing them all again after each snapshot
    // gives the same lists at a cost that grows with the square of the number of folders.
    static void ReleaseEmptyLists(WatchEntry& entry);
    void ListFolderFiles(std::string_view path, int16_t watchIndex, ListTarget target,
                         int16_t subIndex, std::vector<std::string>* subfolders = nullptr,
                         bool* enumerated = nullptr);
    // One subfolder walk: its own count and the folders it has reached, kept with the walk
    // rather than the watcher, since a client handler inside the walk may start another one.
    struct ScanWalk {
        int16_t subFolderCount = 0;
        std::unordered_set<FolderIdentity, FolderIdentityHash> reached;
    };
    void ScanSubFolders(const std::string& path, int16_t watchIndex,
                        const std::vector<std::string>& subfolders, ScanWalk& walk);
    void RaiseScanStatus(const std::string& folder);

    using Clock = std::chrono::steady_clock;
    // A folder of an entry: -1 for the watched folder itself, else the index of its subfolder.
    static constexpr int32_t kWatchedFolder = -1;
    struct Difference {
        int32_t slot = kWatchedFolder;
        // The folder's path without a trailing separator, so that a pass cut short can leave the
        // name to a later one.
        uint32_t folderKey = 0;
        // The name of the snapshot element it replaces (which may differ in case); empty for a new
        // file.
        std::string replaces;
        FileEntry now;
    };
    struct PassWork;
    enum class PassEnd { Done, Yielded, Stopped };

    PassEnd RunPass(uint64_t generation, DWORD index, comrt::ComPtr<_ChangedFileInfo>& last,
                    Clock::time_point& lastPump);
    void SplitDue(WatchEntry& entry, Clock::time_point now, PassWork& work);
    void LeaveWhatIsBeingWritten(DWORD index, PassWork& work, Clock::time_point now);
    void ReconcileSubtree(DWORD index, const std::string& top, PassWork& work);
    void ReorderSubFolders(DWORD index, PassWork& work);
    void MapSubFolders(WatchEntry& entry);
    void CollectDifferences(DWORD index, PassWork& work);
    void ExamineListing(WatchEntry& entry, int32_t slot, uint32_t key, PassWork& work);
    void ExamineNames(WatchEntry& entry, int32_t slot, uint32_t key,
                      std::vector<std::string_view>& names, PassWork& work);
    PassEnd RaiseDifferences(uint64_t generation, DWORD index, PassWork& work,
                             comrt::ComPtr<_ChangedFileInfo>& last, Clock::time_point passStart,
                             Clock::time_point& lastPump);
    void LeaveForLater(DWORD index, const PassWork& work, size_t from);

    void Start();
    void Wait(uint64_t generation, DWORD count);
    // The lowest entry in [from, count) that is signalled or has work left; WAIT_TIMEOUT if none.
    DWORD NextReady(DWORD from, DWORD count, Clock::time_point now, DWORD& error);
    void End();

    std::vector<WatchEntry> watchList_;
    FileList newListing_;
    std::vector<HANDLE> waitHandles_;
    int32_t listedCount_ = 0;
    int16_t watchCount_ = 0;
    VARIANT_BOOL running_ = VARIANT_FALSE;

    // Nonzero while a snapshot is being taken: the list must not be resized under it.
    int snapshotDepth_ = 0;
    // Counts the watches started, so that a loop can tell its handles were replaced under it.
    uint64_t generation_ = 0;
};

// A new watcher with an empty list, as the concrete class, for the tests and benchmarks that read
// its state; throws Error(kErrOutOfMemory) when it cannot be allocated.
comrt::ComPtr<FileChangeNotification> MakeFileChangeNotification();

} // namespace wex
