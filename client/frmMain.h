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
    QLabel* lblStatus = nullptr;

    client::WatcherWithEvents clsWXM{*this};
    comrt::ComPtr<_ChangedFileInfo> lastChange_;
    bool startWatchRunning_ = false;
    bool unloaded_ = false;
};
