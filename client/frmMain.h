// The start-up window: the list of folders to watch, the four buttons that build the list and
// start and end the watch, and the status line that follows a subfolder scan.
#pragma once

#include "watcher_events.h"

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace client {
class ElidedLabel;
}

class frmMain final : public QWidget, private client::WatcherEventHandler {
    Q_OBJECT

public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The last change record, empty before the first change; read by the result window.
    comrt::ComPtr<_ChangedFileInfo> CFIInstance() const { return lastChange_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void Form_Load();
    void Form_Unload();

    void cmdAddFolder_Click();
    void cmdStartWatch_Click();
    void cmdEndWatch_Click();
    void cmdClear_Click();
    void clsWXM_ChangeOccured(_ChangedFileInfo* cfi) override;
    void clsWXM_ScanStatus(const QString& FolderName) override;

    QLabel* Label1 = nullptr;
    QListWidget* lbxFolders = nullptr;
    QPushButton* cmdAddFolder = nullptr;
    QPushButton* cmdStartWatch = nullptr;
    QPushButton* cmdEndWatch = nullptr;
    QPushButton* cmdClear = nullptr;
    client::ElidedLabel* lblStatus = nullptr;

    // Where the Start Watch handler is. Ending: its watch has been told to end, and its
    // StartWatch call returns as soon as the pump step it is in does.
    enum class StartWatchPhase { Idle, AddingFolders, Watching, Ending };
    void EndRunningWatch();
    void FinishStartWatch();

    client::WatcherWithEvents clsWXM{*this};
    comrt::ComPtr<_ChangedFileInfo> lastChange_;
    StartWatchPhase phase_ = StartWatchPhase::Idle;
    // Start Watch pressed while the ended watch was still returning: it runs once that has.
    bool startAfterEnd_ = false;
    bool unloaded_ = false;
};
