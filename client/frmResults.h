// The result window: one reported change, shown modally over the main window.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>

#include <QDialog>

class QLabel;
class QPushButton;
class frmMain;

class frmResults final : public QDialog {
    Q_OBJECT

public:
    // Loads the window: takes the owner's last change record and fills the labels from it.
    explicit frmResults(frmMain& owner);

    void done(int result) override;

private:
    void BuildControls();
    void Form_Load(const frmMain& owner);
    void Form_Unload();

    QPushButton* cmdClose = nullptr;
    QLabel* lblPath = nullptr;
    QLabel* lblName = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lblTimeCreated = nullptr;
    QLabel* lblTimeLastAccessed = nullptr;
    QLabel* lblTimeModified = nullptr;

    comrt::ComPtr<_ChangedFileInfo> cfi_;
};
