// The result window: one reported change, shown modally over the main window.
#pragma once

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/com_ptr.h>

#include <QDialog>

class QPushButton;
class frmMain;

namespace client {
class ElidedLabel;
}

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
    client::ElidedLabel* lblPath = nullptr;
    client::ElidedLabel* lblName = nullptr;
    client::ElidedLabel* lblSize = nullptr;
    client::ElidedLabel* lblTimeCreated = nullptr;
    client::ElidedLabel* lblTimeLastAccessed = nullptr;
    client::ElidedLabel* lblTimeModified = nullptr;

    comrt::ComPtr<_ChangedFileInfo> cfi_;
};
